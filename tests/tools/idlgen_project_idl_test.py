"""The project's IDL against the interface contracts, written out by hand."""

import glob
import os
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "idlgen"))

import idl_model as m  # noqa: E402
from idl_parser import parse_files  # noqa: E402

IDL_DIR = os.path.join(ROOT, "vantrel_core", "interfaces")

# interface: stub order of (wire name, oneway, result, [(parameter, mode, type)])
UL, L, S = "unsigned long", "long", "string"
SCAN_COMMON_OPS = [
    ("_get_userReadyToScan", False, UL, []),
    ("_set_userReadyToScan", False, "void", [("arg", "in", UL)]),
    ("Reserve", False, UL, [("reservationId", "out", UL), ("timeout", "in", UL)]),
    ("Unreserve", False, UL, [("reservationId", "in", UL)]),
    ("SubmitJob", False, UL, [("scanSettings", "inout", "@Settings"), ("jobId", "out", UL)]),
    ("GetCapabilities", False, UL, [("scanCapabilities", "out", "@Capabilities")]),
    ("GetBufferInfo", False, UL, [("scanSettings", "inout", "@Settings"),
                                  ("pixelWidth", "out", UL), ("pixelHeight", "out", UL),
                                  ("bytesPerLine", "out", UL)]),
    ("GetStatus", False, UL, [("scanStatus", "out", "ScanStatus")]),
    ("CancelJob", True, "void", [("jobId", "in", UL)]),
    ("StartPage", True, "void", [("jobId", "in", UL)]),
    ("GetSpfFile", False, UL, [("spfFile", "out", S), ("encryption", "out", UL)]),
]


def generation(ops, settings, capabilities):
    def fix(t):
        return {"@Settings": settings, "@Capabilities": capabilities}.get(t, t)
    return [(n, o, r, [(p, md, fix(t)) for p, md, t in ps]) for n, o, r, ps in ops]


INTERFACES = {
    "Device": [("QueryInterface", False, "void", [("rep_id", "in", S), ("objref", "out",
                                                                         "Object")])],
    "Scan2": generation(SCAN_COMMON_OPS, "ScanSettings2", "ScanCapabilities2") + [
        ("QueryTMAOrientation", False, UL, [("reservationId", "in", UL),
                                            ("tmaOrientation", "out", L)])],
    "Scan2Ex": [
        ("GetCapabilitiesEx", False, UL, [("scanCapabilities2x", "out", "ScanCapabilities2x")]),
        ("GetRealignmentInfo", False, UL, [("realignmentInfo", "out", "RealignmentInfo")]),
        ("GetRealignmentData", False, UL, [("realignmentData", "inout", "RealignmentData")]),
    ],
    "Scan": generation(SCAN_COMMON_OPS, "ScanSettings", "ScanCapabilities"),
    "MfgScan": [
        ("MfgSubmitJob", False, UL, [("mfgScanSettings", "inout", "MfgScanSettings"),
                                     ("jobId", "out", UL)]),
        ("MfgGetCapabilities", False, UL, [("securityKey", "in", UL),
                                           ("mfgScanCapabilities", "inout",
                                            "MfgScanCapabilities")]),
        ("MfgGetScanLine", False, UL, [("buffer", "out", "sequence<octet>")]),
    ],
}

# struct: member count, with the members whose types are easiest to get wrong
STRUCTS = {
    "ScanStatus": (2, {}),
    "ColorMode2": (13, {"greyChannels": "sequence<unsigned long>", "bitDepth": UL,
                        "minimumXResolution": L}),
    "InputSource2": (11, {"colorModes": "sequence<ColorMode2>", "online": "boolean"}),
    "ScanCapabilities2": (5, {"modelId": S, "inputSources": "sequence<InputSource2>"}),
    "ScanPacket": (7, {"buffer": "sequence<octet>", "stitchOrientation": UL}),
    "ScanSettings2": (23, {"compressionQFactor": L, "gammaTable": "sequence<octet>",
                           "port": "unsigned short", "hostName": S, "usbProtocol": "octet"}),
    "Quantization": (6, {"NumCCD": L, "Multiplier": L}),
    "InputSource2x": (4, {"quantization": "sequence<Quantization>", "xMagCorrect": L}),
    "ScanCapabilities2x": (3, {"mayNeedRealignment": UL,
                               "inputSources": "sequence<InputSource2x>"}),
    "RealignmentInfo": (5, {"needsRealignment": "boolean", "lChannels": UL}),
    "RealignmentData": (5, {"channel_offsets": "sequence<unsigned short>",
                            "offsets": "sequence<unsigned short>", "offset_read": UL}),
    "RangeValue": (2, {"minimum": L}),
    "ScanWindow": (4, {"yExtent": L}),
    "AdfProperties": (4, {"duplexOutputOrientations": "sequence<unsigned long>"}),
    "ColorMode": (10, {"xResolution": "RangeValue", "compressionQFactor": "RangeValue"}),
    "InputSource": (5, {"cleanWindow": "ScanWindow", "colorModes": "sequence<ColorMode>",
                        "adfProperties": "AdfProperties"}),
    "ScanCapabilities": (5, {"inputSources": "sequence<InputSource>"}),
    "UsbBinding": (3, {"usb_class": "octet"}),
    "IPBinding": (2, {"port": "unsigned short", "hostname": S}),
    "ScanSettings": (22, {"gammaTable": "octet[256]", "ipBinding": "IPBinding",
                          "usbBinding": "UsbBinding", "reservationId": UL}),
    "BulkTransferPacket": (7, {"magic": "char[4]", "buffer": "sequence<octet>"}),
    "MfgInputSource": (2, {"inputSource": "InputSource", "physicalWindow": "ScanWindow"}),
    "MfgScanCapabilities": (2, {"mfgInputSources": "sequence<MfgInputSource>"}),
    "MfgScanSettings": (6, {"scanSettings": "ScanSettings", "disableNoiseRemoval": "boolean"}),
}


class ProjectIdl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        files = sorted(glob.glob(os.path.join(IDL_DIR, "*", "*.idl")))
        cls.program = parse_files(files)

    def test_interfaces_match_their_contracts(self):
        interfaces = [d for u in self.program.units for d in u.interfaces]
        self.assertEqual(sorted(i.name for i in interfaces), sorted(INTERFACES))
        for iface in interfaces:
            with self.subTest(interface=iface.name):
                self.assertEqual(iface.bases, [])
                got = [(w.wire_name, w.oneway, m.type_name(w.result),
                        [(p.name, p.mode, m.type_name(p.type)) for p in w.parameters])
                       for w in iface.stub_operations()]
                self.assertEqual(got, INTERFACES[iface.name])

    def test_skeletons_put_the_attribute_accessors_last(self):
        names = [w.wire_name for w in self.program.lookup("Scan").skeleton_operations()]
        self.assertEqual(names[:2], ["Reserve", "Unreserve"])
        self.assertEqual(names[-2:], ["_get_userReadyToScan", "_set_userReadyToScan"])

    def test_structs_match_their_contracts(self):
        structs = [d for u in self.program.units for d in u.structs]
        self.assertEqual(sorted(s.name for s in structs), sorted(STRUCTS))
        for s in structs:
            count, typed = STRUCTS[s.name]
            with self.subTest(struct=s.name):
                self.assertEqual(s.repository_id, f"IDL:{s.name}:1.0")
                self.assertEqual(len(s.members), count)
                types = {mem.name: m.type_name(mem.type) for mem in s.members}
                self.assertEqual({k: types.get(k) for k in typed}, typed)

    def test_only_the_tma_holder_orientations_are_signed(self):
        constants = [c for u in self.program.units for c in u.constants]
        self.assertEqual(len(constants), 62)
        signed = [c.name for c in constants if c.signed]
        self.assertEqual(signed, [n for n in (c.name for c in constants)
                                  if n.startswith("TMAHolderOrientation")])
        self.assertEqual(len(signed), 6)
        self.assertTrue(all(c.type.bits == 32 for c in constants))


if __name__ == "__main__":
    unittest.main()
