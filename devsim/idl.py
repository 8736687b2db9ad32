"""The scan interfaces' data types, operation signatures and constants."""

from .cdr import Struct

ULONG_SEQ = ("seq", "ulong")
USHORT_SEQ = ("seq", "ushort")
OCTET_SEQ = ("seq", "octet")

# Repository ids of the served interfaces.
DEVICE_ID = "IDL:Device:1.0"
SCAN2_ID = "IDL:Scan2:1.0"
SCAN2EX_ID = "IDL:Scan2Ex:1.0"
MFGSCAN_ID = "IDL:MfgScan:1.0"

# Results.
SUCCESS = 0
INVALID_PARAMETER = 1
INSUFFICIENT_RESOURCES = 2
INVALID_STATE = 3
NOT_SUPPORTED = 4

TRANSPORT_USB = 1
TRANSPORT_IP = 2

ADF_SIMPLEX, ADF_DUPLEX, PLATEN, TMA_FILM, TMA_SLIDE = 1, 2, 3, 4, 5
COLOR_SRGB, GREYSCALE = 1, 6
RED, BLUE, GREEN, MONO, RGB_NTSC = 1, 2, 3, 4, 5
COMPRESSION_NONE, COMPRESSION_JPEG = 1, 2
ORIENTATION_NORMAL, ORIENTATION_ROT180 = 1, 2
ADF_EMPTY, ADF_LOADED, ADF_JAMMED = 1, 2, 3
STITCH_NONE = 1
SPF_ENCRYPTION_NONE = 1
USER_READY_IDLE = 1
TMA_FILM_HOLDER = 1

ScanStatus = Struct("ScanStatus", [("adfState", "ulong"), ("currentJobId", "ulong")])

ColorMode2 = Struct(
    "ColorMode2",
    [
        ("colorModeType", "ulong"),
        ("previewSupported", "boolean"),
        ("rgbPixelOrder", "boolean"),
        ("greyChannels", ULONG_SEQ),
        ("bwDither", "boolean"),
        ("bitDepth", "ulong"),
        ("minimumXResolution", "long"),
        ("maximumXResolution", "long"),
        ("minimumYResolution", "long"),
        ("maximumYResolution", "long"),
        ("compressionTypes", ULONG_SEQ),
        ("minCompressionQFactor", "long"),
        ("maxCompressionQFactor", "long"),
    ],
)

InputSource2 = Struct(
    "InputSource2",
    [
        ("xStart", "long"),
        ("xExtent", "long"),
        ("yStart", "long"),
        ("yExtent", "long"),
        ("online", "boolean"),
        ("inputSourceType", "ulong"),
        ("colorModes", ("seq", ColorMode2)),
        ("adfReverseOrder", "boolean"),
        ("detectEndOfPage", "boolean"),
        ("scrollFed", "boolean"),
        ("duplexOutputOrientations", ULONG_SEQ),
    ],
)

ScanCapabilities2 = Struct(
    "ScanCapabilities2",
    [
        ("modelId", "string"),
        ("inputSources", ("seq", InputSource2)),
        ("coordinates", "ulong"),
        ("maxFrontPanelEntries", "ulong"),
        ("scanVendor", "ulong"),
    ],
)

ScanPacket = Struct(
    "ScanPacket",
    [
        ("buffer", OCTET_SEQ),
        ("imageOrientation", "ulong"),
        ("stitchOrientation", "ulong"),
        ("endOfPage", "octet"),
        ("jobCancelled", "octet"),
        ("endOfJob", "octet"),
        ("totalLines", "ulong"),
    ],
)
# The flags are booleans on the wire; they are written as octets so that a
# scenario can send values other than 0 and 1.

ScanSettings2 = Struct(
    "ScanSettings2",
    [
        ("xResolution", "long"),
        ("yResolution", "long"),
        ("xStart", "long"),
        ("xExtent", "long"),
        ("yStart", "long"),
        ("yExtent", "long"),
        ("compression", "ulong"),
        ("compressionQFactor", "long"),
        ("colorMode", "ulong"),
        ("inputSource", "ulong"),
        ("greyChannel", "ulong"),
        ("bitDepth", "ulong"),
        ("bwDither", "boolean"),
        ("preview", "boolean"),
        ("coordinates", "ulong"),
        ("gammaTable", OCTET_SEQ),
        ("transportType", "ulong"),
        ("reservationId", "ulong"),
        ("port", "ushort"),
        ("hostName", "string"),
        ("usbClass", "octet"),
        ("usbSubclass", "octet"),
        ("usbProtocol", "octet"),
    ],
)

Quantization = Struct(
    "Quantization",
    [
        ("colorModeType", "ulong"),
        ("bitDepth", "ulong"),
        ("minQuantRes", "long"),
        ("maxQuantRes", "long"),
        ("NumCCD", "long"),
        ("Multiplier", "long"),
    ],
)

InputSource2x = Struct(
    "InputSource2x",
    [
        ("needsQuantization", "boolean"),
        ("inputSourceType", "ulong"),
        ("quantization", ("seq", Quantization)),
        ("xMagCorrect", "long"),
    ],
)

ScanCapabilities2x = Struct(
    "ScanCapabilities2x",
    [("modelId", "string"), ("mayNeedRealignment", "ulong"), ("inputSources", ("seq", InputSource2x))],
)

RealignmentInfo = Struct(
    "RealignmentInfo",
    [
        ("cancel", "boolean"),
        ("needsRealignment", "boolean"),
        ("lColumns", "ulong"),
        ("lMaxOffset", "ulong"),
        ("lChannels", "ulong"),
    ],
)

RealignmentData = Struct(
    "RealignmentData",
    [
        ("cancel", "boolean"),
        ("channel_offsets", USHORT_SEQ),
        ("offsets", USHORT_SEQ),
        ("offsets_size", "ulong"),
        ("offset_read", "ulong"),
    ],
)

# First-generation types carried by the manufacturing interface.
RangeValue = Struct("RangeValue", [("minimum", "long"), ("maximum", "long")])
ScanWindow = Struct("ScanWindow", [("xStart", "long"), ("xExtent", "long"), ("yStart", "long"), ("yExtent", "long")])
AdfProperties = Struct(
    "AdfProperties",
    [
        ("adfReverseOrder", "boolean"),
        ("detectEndOfPage", "boolean"),
        ("scrollFed", "boolean"),
        ("duplexOutputOrientations", ULONG_SEQ),
    ],
)
ColorMode = Struct(
    "ColorMode",
    [
        ("colorModeType", "ulong"),
        ("previewSupported", "boolean"),
        ("rgbPixelOrder", "boolean"),
        ("greyChannels", ULONG_SEQ),
        ("bwDither", "boolean"),
        ("bitDepth", "ulong"),
        ("xResolution", RangeValue),
        ("yResolution", RangeValue),
        ("compressionTypes", ULONG_SEQ),
        ("compressionQFactor", RangeValue),
    ],
)
InputSource = Struct(
    "InputSource",
    [
        ("cleanWindow", ScanWindow),
        ("online", "boolean"),
        ("inputSourceType", "ulong"),
        ("colorModes", ("seq", ColorMode)),
        ("adfProperties", AdfProperties),
    ],
)
UsbBinding = Struct("UsbBinding", [("usb_class", "octet"), ("usb_subclass", "octet"), ("usb_protocol", "octet")])
IPBinding = Struct("IPBinding", [("port", "ushort"), ("hostname", "string")])
ScanSettings = Struct(
    "ScanSettings",
    [
        ("xResolution", "long"),
        ("yResolution", "long"),
        ("xStart", "long"),
        ("xExtent", "long"),
        ("yStart", "long"),
        ("yExtent", "long"),
        ("compression", "ulong"),
        ("compressionQFactor", "long"),
        ("colorMode", "ulong"),
        ("inputSource", "ulong"),
        ("greyChannel", "ulong"),
        ("bitDepth", "ulong"),
        ("bwDither", "boolean"),
        ("preview", "boolean"),
        ("coordinates", "ulong"),
        ("duplexFirstPreference", "ulong"),
        ("duplexSecondPreference", "ulong"),
        ("gammaTable", ("array", 256, "octet")),
        ("transportType", "ulong"),
        ("ipBinding", IPBinding),
        ("usbBinding", UsbBinding),
        ("reservationId", "ulong"),
    ],
)
MfgInputSource = Struct("MfgInputSource", [("inputSource", InputSource), ("physicalWindow", ScanWindow)])
MfgScanCapabilities = Struct(
    "MfgScanCapabilities", [("mfgInputSources", ("seq", MfgInputSource)), ("continuousScan", "boolean")]
)
MfgScanSettings = Struct(
    "MfgScanSettings",
    [
        ("scanSettings", ScanSettings),
        ("securityKey", "ulong"),
        ("enableContinuousScan", "boolean"),
        ("disablePrnu", "boolean"),
        ("disableSharpening", "boolean"),
        ("disableNoiseRemoval", "boolean"),
    ],
)


class Operation:
    """Signature of one operation: the request's and the reply's body, in wire order.

    Each list holds (name, type); the reply list starts with the result when
    the operation has one. "object" stands for an object reference.
    """

    def __init__(self, name, request, reply, oneway=False):
        self.name = name
        self.request = request
        self.reply = reply
        self.oneway = oneway


def _ops(*ops):
    return {op.name: op for op in ops}


RESULT = ("result", "ulong")

DEVICE_OPS = _ops(
    Operation("QueryInterface", [("rep_id", "string")], [("objref", "object")]),
)

SCAN2_OPS = _ops(
    Operation("_get_userReadyToScan", [], [RESULT]),
    Operation("_set_userReadyToScan", [("arg", "ulong")], []),
    Operation("Reserve", [("timeout", "ulong")], [RESULT, ("reservationId", "ulong")]),
    Operation("Unreserve", [("reservationId", "ulong")], [RESULT]),
    Operation("SubmitJob", [("scanSettings", ScanSettings2)], [RESULT, ("scanSettings", ScanSettings2), ("jobId", "ulong")]),
    Operation("GetCapabilities", [], [RESULT, ("scanCapabilities", ScanCapabilities2)]),
    Operation(
        "GetBufferInfo",
        [("scanSettings", ScanSettings2)],
        [RESULT, ("scanSettings", ScanSettings2), ("pixelWidth", "ulong"), ("pixelHeight", "ulong"), ("bytesPerLine", "ulong")],
    ),
    Operation("GetStatus", [], [RESULT, ("scanStatus", ScanStatus)]),
    Operation("CancelJob", [("jobId", "ulong")], None, oneway=True),
    Operation("StartPage", [("jobId", "ulong")], None, oneway=True),
    Operation("GetSpfFile", [], [RESULT, ("spfFile", "string"), ("encryption", "ulong")]),
    Operation("QueryTMAOrientation", [("reservationId", "ulong")], [RESULT, ("tmaOrientation", "long")]),
)

SCAN2EX_OPS = _ops(
    Operation("GetCapabilitiesEx", [], [RESULT, ("scanCapabilities2x", ScanCapabilities2x)]),
    Operation("GetRealignmentInfo", [], [RESULT, ("realignmentInfo", RealignmentInfo)]),
    Operation("GetRealignmentData", [("realignmentData", RealignmentData)], [RESULT, ("realignmentData", RealignmentData)]),
)

MFGSCAN_OPS = _ops(
    Operation("MfgSubmitJob", [("mfgScanSettings", MfgScanSettings)], [RESULT, ("mfgScanSettings", MfgScanSettings), ("jobId", "ulong")]),
    Operation(
        "MfgGetCapabilities",
        [("securityKey", "ulong"), ("mfgScanCapabilities", MfgScanCapabilities)],
        [RESULT, ("mfgScanCapabilities", MfgScanCapabilities)],
    ),
    Operation("MfgGetScanLine", [], [RESULT, ("buffer", OCTET_SEQ)]),
)

# Operations every object answers.
OBJECT_OPS = _ops(Operation("_is_a", [("repository_id", "string")], [("result", "boolean")]))

INTERFACE_OPS = {
    DEVICE_ID: DEVICE_OPS,
    SCAN2_ID: SCAN2_OPS,
    SCAN2EX_ID: SCAN2EX_OPS,
    MFGSCAN_ID: MFGSCAN_OPS,
}


def find_operation(interface_id, name):
    """The signature to read a request with: the interface's own, else any served one of that name."""
    if name in OBJECT_OPS:
        return OBJECT_OPS[name]
    ops = INTERFACE_OPS.get(interface_id, {})
    if name in ops:
        return ops[name]
    for table in INTERFACE_OPS.values():
        if name in table:
            return table[name]
    return None
