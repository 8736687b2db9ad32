#!/usr/bin/env python3
"""Reads the project's IDL files and writes the code generated from them.

    idlgen.py --out DIR [-I DIR]... [--include-prefix P]
              [--constants NAME] [--code [--skeletons I,...]] file.idl...

--constants writes NAME.h and NAME.cpp with the constants of every file
named. --code writes, for every file named, <stem>.h and <stem>.cpp (struct
classes and client stubs) and <stem>_skel.h and <stem>_skel.cpp (skeletons
of the interfaces listed in --skeletons). Without an emitter option the files
are only checked. Faults in the input
are reported as "file:line: error: message" with exit status 1.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from constants_emitter import emit_constants  # noqa: E402
from idl_model import IdlError  # noqa: E402
from idl_parser import parse_files  # noqa: E402
from unit_emitter import emit_unit  # noqa: E402


def _write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="idlgen", description="IDL code generator")
    ap.add_argument("--out", help="directory for the generated files")
    ap.add_argument("-I", dest="include_dirs", action="append", default=[],
                    help="directory searched for included files")
    ap.add_argument("--constants", metavar="NAME",
                    help="write NAME.h and NAME.cpp exporting the constants")
    ap.add_argument("--include-prefix", default="",
                    help="directory of the generated headers as the sources include them")
    ap.add_argument("--code", action="store_true",
                    help="write the struct, stub and skeleton files of every file named")
    ap.add_argument("--skeletons", default="", metavar="I,...",
                    help="interfaces that get a skeleton")
    ap.add_argument("files", nargs="+", metavar="file.idl")
    args = ap.parse_args(argv)
    if (args.constants or args.code) and not args.out:
        ap.error("--constants and --code need --out")
    if args.constants and (os.sep in args.constants or not args.constants.isidentifier()):
        ap.error("--constants takes a plain file stem")
    try:
        program = parse_files(args.files, args.include_dirs)
    except IdlError as e:
        print(e, file=sys.stderr)
        return 1
    except RecursionError:
        print("idlgen: error: input nested too deeply", file=sys.stderr)
        return 1
    files = {}
    try:
        if args.constants:
            header, source = emit_constants(program.main_units, args.constants, args.include_prefix)
            files[args.constants + ".h"] = header
            files[args.constants + ".cpp"] = source
        if args.code:
            skeletons = {n for n in args.skeletons.split(",") if n}
            for unit in program.main_units:
                files.update(emit_unit(unit, args.include_prefix, skeletons))
    except IdlError as e:
        print(e, file=sys.stderr)
        return 1
    try:
        if files:
            os.makedirs(args.out, exist_ok=True)
        for name, text in files.items():
            _write(os.path.join(args.out, name), text)
    except OSError as e:
        print(f"idlgen: error: cannot write to {args.out}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
