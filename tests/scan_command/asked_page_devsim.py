"""The simulated scanner, but announcing in GetBufferInfo the page of the settings that SubmitJob
was asked for, not those it answered with: with a scenario that changes the job's settings
in its reply, the frames that follow run past the announced page, or end short of it.

    python3 tests/scan_command/asked_page_devsim.py DEVSIM-ARGUMENTS
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

from devsim import __main__ as devsim_main  # noqa: E402
from devsim import model  # noqa: E402

asked = {}
submit = model.Device.op_SubmitJob
buffer_info = model.Device.op_GetBufferInfo


def op_SubmitJob(self, link, msg, args):
    asked["settings"] = dict(args["scanSettings"])
    return submit(self, link, msg, args)


def op_GetBufferInfo(self, link, msg, args):
    if "settings" in asked:
        args = dict(args, scanSettings=asked["settings"])
    return buffer_info(self, link, msg, args)


model.Device.op_SubmitJob = op_SubmitJob
model.Device.op_GetBufferInfo = op_GetBufferInfo

if __name__ == "__main__":
    sys.exit(devsim_main.main())
