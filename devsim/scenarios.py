"""Named scenarios: what the device reports and which faults it injects.

A scenario is the base configuration with some entries replaced. On the
command line a fault scenario may name the one operation it hits:
"silence@GetStatus" is "silence" for GetStatus requests only; without "@"
a fault hits every two-way request.
"""

import copy

from . import giop, idl

BASE = {
    # What the device is.
    "model_id": "vrtm4100",
    "offers": {idl.SCAN2_ID: True, idl.SCAN2EX_ID: True, idl.MFGSCAN_ID: True},
    "is_a": True,
    "composite_keys": False,
    "ior_order": 0,
    "foreign_profile": 0,  # octets of an extra profile of a foreign tag placed first; 0 for none
    # Replies.
    "reply_order": "request",  # request, le, be, alternate
    "reply_size": "unknown",  # unknown (0xFFFFFFFF) or true; exception replies always carry the true size
    "reply_contexts": 0,
    "results": {},  # operation name -> result word, replacing SUCCESS
    # Operation values.
    "settings_changes": {},  # ScanSettings2 members the device changes in SubmitJob's reply
    "adf_state": idl.ADF_EMPTY,
    "spf_file": "SPF 1.0\nscan.resolution=300\n",
    "spf_encryption": idl.SPF_ENCRYPTION_NONE,
    "tma_orientation": idl.TMA_FILM_HOLDER,
    "user_ready": idl.USER_READY_IDLE,
    "mfg_security_key": None,  # None accepts every key
    # Pages.
    "pages": 1,  # pages per job
    "pacing": "page",  # page (each page waits for its StartPage) or job (every page after the first StartPage)
    "image": "ramp",  # ramp (every octet from a formula) or chart (pages.py)
    "geometry": None,  # {"width", "height", "bytes_per_line"} in place of the computed ones
    "frame_sizes": [4096],  # image octets per frame, used in turn
    "frame_order": "request",  # request (StartPage's order), le, be, alternate
    "frame_delay": 0.0,  # seconds between frames
    "inner_flag": 0,  # endOfPage and endOfJob value of frames that end nothing
    "page_fault": None,  # cut (half a frame, then close) or stall (half a frame, then silence)
    "check_listening_point": True,
    # Realignment.
    "realignment": {
        "needed": False,
        "columns": 0,
        "max_offset": 0,
        "channels": 3,
        "channel_offsets": [0, 2, 4],
        "page": 100,
        "spread": None,  # entries range over 0..spread (default: max_offset)
        "mode": "normal",  # normal, overrun (pages past the table, offsets_size changed), empty
    },
    # Bootstrap: normal, nul, split, too-long, empty, huge, silent, close, giop.
    "bootstrap": "normal",
    # Fault injected into replies of two-way requests: None or {"kind", "op", ...}.
    "fault": None,
    "slow_reply": 3.0,
}

REALIGN = {"needed": True, "columns": 250, "max_offset": 40, "page": 100}


def _fault(kind, **extra):
    return {"fault": dict(kind=kind, op="*", **extra)}


SCENARIOS = {
    "default": {"image": "chart"},
    # What the device reports.
    "model-5230": {"model_id": "vrtm5230"},
    "no-scan2": {"offers": {idl.SCAN2_ID: False, idl.SCAN2EX_ID: True, idl.MFGSCAN_ID: True}},
    "no-scan2ex": {"offers": {idl.SCAN2_ID: True, idl.SCAN2EX_ID: False, idl.MFGSCAN_ID: True}},
    "no-mfgscan": {"offers": {idl.SCAN2_ID: True, idl.SCAN2EX_ID: True, idl.MFGSCAN_ID: False}},
    "scan2-only": {"offers": {idl.SCAN2_ID: True, idl.SCAN2EX_ID: False, idl.MFGSCAN_ID: False}},
    "is-a-false": {"is_a": False},
    "composite-keys": {"composite_keys": True},
    "ior-le": {"ior_order": 1},
    "ior-foreign": {"foreign_profile": 24},
    "submit-refused": {"results": {"SubmitJob": idl.INVALID_STATE}},
    "results-busy": {
        "results": {
            op: idl.INSUFFICIENT_RESOURCES
            for op in list(idl.SCAN2_OPS) + list(idl.SCAN2EX_OPS) + list(idl.MFGSCAN_OPS)
            if idl.find_operation(None, op).reply and idl.find_operation(None, op).reply[0] == idl.RESULT
        }
    },
    "settings-changed": {"settings_changes": {"xResolution": 600, "yResolution": 600, "bitDepth": 8, "colorMode": idl.GREYSCALE}},
    "adf-loaded": {"adf_state": idl.ADF_LOADED, "pages": 3},
    "adf-burst": {"adf_state": idl.ADF_LOADED, "pages": 3, "pacing": "job"},
    "tma-unplugged": {"tma_orientation": -3},
    "spf-encrypted": {"spf_encryption": 2, "spf_file": ""},
    "listening-point-unchecked": {"check_listening_point": False},
    # Replies.
    "replies-be": {"reply_order": "be"},
    "replies-le": {"reply_order": "le"},
    "replies-alternate": {"reply_order": "alternate"},
    "replies-true-size": {"reply_size": "true"},
    "replies-contexts": {"reply_contexts": 2},
    # Pages and frames.
    "frames-be": {"frame_order": "be"},
    "frames-le": {"frame_order": "le"},
    "frames-mixed": {"frame_order": "alternate", "frame_sizes": [1, 5, 7, 4096]},
    "frames-odd": {"frame_sizes": [0, 5, 10000, 70000, 1, 7]},
    "frames-large": {"frame_sizes": [65536]},
    "frames-flag7": {"inner_flag": 7},
    "frames-slow": {"frame_delay": 0.05, "frame_sizes": [1024]},
    "page-cut": {"page_fault": "cut"},
    "page-stall": {"page_fault": "stall"},
    "small-page": {"geometry": {"width": 10, "height": 4, "bytes_per_line": 30}},
    "empty-page": {"geometry": {"width": 0, "height": 0, "bytes_per_line": 0}},
    "page-short": {"geometry": {"width": 75, "height": 75, "bytes_per_line": 225}, "frame_sizes": [37 * 225], "inner_flag": 1},
    "page-endless": {"settings_changes": {"yExtent": 0x7FFFFFFF}, "frame_sizes": [65536]},
    "feeder-3-pages": {"pages": 3},
    "feeder-3-pages-slow": {"pages": 3, "frame_delay": 0.05, "frame_sizes": [1024]},
    "feeder-3-pages-burst": {"pages": 3, "pacing": "job"},
    # Realignment.
    "realign": {"realignment": dict(BASE["realignment"], **REALIGN)},
    "realign-adf": {"realignment": dict(BASE["realignment"], **REALIGN), "adf_state": idl.ADF_LOADED, "pages": 3},
    "realign-adf-burst": {
        "realignment": dict(BASE["realignment"], **REALIGN),
        "adf_state": idl.ADF_LOADED,
        "pages": 3,
        "pacing": "job",
    },
    "realign-clamp": {"realignment": dict(BASE["realignment"], spread=60, **REALIGN)},
    "realign-overrun": {"realignment": dict(BASE["realignment"], mode="overrun", **REALIGN)},
    "realign-empty": {"realignment": dict(BASE["realignment"], mode="empty", **REALIGN)},
    "realign-feeder-3-pages": {"realignment": dict(BASE["realignment"], **REALIGN), "pages": 3},
    "realign-feeder-3-pages-burst": {"realignment": dict(BASE["realignment"], **REALIGN), "pages": 3, "pacing": "job"},
    "realign-exception": {
        "realignment": dict(BASE["realignment"], **REALIGN),
        "fault": dict(kind="exception", op="GetRealignmentData", id=giop.exception_id("Unknown")),
    },
    # Bootstrap faults and forms.
    "bootstrap-nul": {"bootstrap": "nul"},
    "bootstrap-split": {"bootstrap": "split"},
    "bootstrap-too-long": {"bootstrap": "too-long"},
    "bootstrap-empty": {"bootstrap": "empty"},
    "bootstrap-huge": {"bootstrap": "huge"},
    "bootstrap-silent": {"bootstrap": "silent"},
    "bootstrap-close": {"bootstrap": "close"},
    "bootstrap-giop": {"bootstrap": "giop"},
    # Faults in replies.
    "silence": _fault("silence"),
    "half-message": _fault("half"),
    "close-mid": _fault("close-mid"),
    "wrong-id": _fault("wrong-id"),
    "wrong-id-only": _fault("wrong-id-only"),
    "close-connection": _fault("close-connection"),
    "message-error": _fault("message-error"),
    "bad-magic": _fault("bad-magic"),
    "bad-version": _fault("bad-version"),
    "user-exception": _fault("user-exception"),
    "foreign-exception": _fault("exception", id="IDL:omg.org/CORBA/TRANSIENT:1.0"),
    "location-forward": _fault("forward"),
    "forward-loop": _fault("forward-loop"),
    "huge-length": _fault("huge-length"),
    "huge-size": _fault("huge-size"),
    "slow-reply": _fault("slow-reply"),
    "device-request": _fault("device-request"),
}
for _kind in giop.EXCEPTION_KINDS:
    SCENARIOS["exception-" + _kind.lower()] = _fault("exception", id=giop.exception_id(_kind))


class UnknownScenario(Exception):
    pass


def load(name):
    """The configuration of scenario NAME or NAME@OPERATION."""
    base_name, _, op = name.partition("@")
    if base_name not in SCENARIOS:
        raise UnknownScenario(base_name)
    config = copy.deepcopy(BASE)
    config.update(copy.deepcopy(SCENARIOS[base_name]))
    config["name"] = name
    if op:
        if config["fault"] is None:
            raise UnknownScenario("%s injects no fault, so it takes no @operation" % base_name)
        if idl.find_operation(None, op) is None:
            raise UnknownScenario("%s: no operation %s" % (name, op))
        config["fault"]["op"] = op
    return config
