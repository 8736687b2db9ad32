"""Codec checks against octets written out by hand from the wire tables."""

import unittest

from simtest import TimedCase

from devsim import cdr, giop, idl, ior
from devsim.cdr import BIG_ENDIAN, LITTLE_ENDIAN


def h(text):
    return bytes.fromhex(text.replace(" ", "").replace("\n", ""))


# _is_a("IDL:Device:1.0") on key "DEV", request id 5, size not given.
IS_A_LE = h(
    "47494F50 0100 01 00 FFFFFFFF"
    "00000000 05000000 01 000000 03000000 444556 00"
    "06000000 5F69735F6100 0000 00000000"
    "0F000000 49444C3A4465766963653A312E3000"
)
IS_A_BE = h(
    "47494F50 0100 00 00 FFFFFFFF"
    "00000000 00000005 01 000000 00000003 444556 00"
    "00000006 5F69735F6100 0000 00000000"
    "0000000F 49444C3A4465766963653A312E3000"
)

# ScanSettings2 at origin 0, big-endian: 300x300 dpi, 1200x600 window, sRGB
# 24 bits on the platen, grey channel Mono, transport IP to 127.0.0.1:40000.
SETTINGS_BE = h(
    "0000012C 0000012C 00000000 000004B0 00000000 00000258"
    "00000001 00000000 00000001 00000003 00000004 00000018"
    "00 00 0000 00000000 00000000 00000002 00000000"
    "9C40 0000 0000000A 3132372E302E302E3100"
    "00 00 00"
)
SETTINGS = idl.ScanSettings2.make(
    xResolution=300,
    yResolution=300,
    xExtent=1200,
    yExtent=600,
    compression=1,
    colorMode=1,
    inputSource=3,
    greyChannel=4,
    bitDepth=24,
    transportType=2,
    port=40000,
    hostName="127.0.0.1",
)


class EncoderGolden(TimedCase):
    def test_headers(self):
        cases = [
            ("request header, LE", giop.message(LITTLE_ENDIAN, giop.REQUEST), h("47494F50 0100 01 00 FFFFFFFF")),
            ("object-reference request, LE", giop.bare_message(LITTLE_ENDIAN, 7), h("47494F50 0100 01 07 00000000")),
            ("close connection, BE", giop.bare_message(BIG_ENDIAN, 5), h("47494F50 0100 00 05 00000000")),
            ("message error, LE", giop.bare_message(LITTLE_ENDIAN, 6), h("47494F50 0100 01 06 00000000")),
        ]
        for name, got, want in cases:
            with self.subTest(name):
                self.assertEqual(got.hex(), want.hex())

    def test_is_a_request_both_orders(self):
        for order, want in ((LITTLE_ENDIAN, IS_A_LE), (BIG_ENDIAN, IS_A_BE)):
            with self.subTest(order=order):

                def fill(enc):
                    giop.encode_request_header(enc, 5, True, b"DEV", "_is_a")
                    enc.string("IDL:Device:1.0")

                self.assertEqual(giop.message(order, giop.REQUEST, fill).hex(), want.hex())

    def test_system_exception_reply_with_true_size(self):
        def fill(enc):
            giop.encode_reply_header(enc, 9, giop.SYSTEM_EXCEPTION)
            giop.encode_system_exception(enc, "Transient", 7, giop.COMPLETED_NO)

        want = h(
            "47494F50 0100 00 01 00000030"
            "00000000 00000009 00000002"
            "00000018 49444C3A434F5242412F5472616E7369656E743A312E3000"
            "00000007 00000001"
        )
        self.assertEqual(giop.message(BIG_ENDIAN, giop.REPLY, fill, size="true").hex(), want.hex())

    def test_iiop_profile_body_is_27_octets(self):
        body = ior.iiop_profile_body(LITTLE_ENDIAN, "scanner", 9500, b"KEY")
        want = h("01 0100 00 08000000 7363616E6E657200 1C25 0000 03000000 4B4559")
        self.assertEqual(body.hex(), want.hex())
        self.assertEqual(ior.parse_iiop_profile(body), ((1, 0), "scanner", 9500, b"KEY"))
        be = ior.iiop_profile_body(BIG_ENDIAN, "scanner", 9500, b"KEY")
        self.assertEqual(be.hex(), h("00 0100 00 00000008 7363616E6E657200 251C 0000 00000003 4B4559").hex())
        self.assertEqual(ior.parse_iiop_profile(be), ((1, 0), "scanner", 9500, b"KEY"))

    def test_composite_key(self):
        key = ior.composite_key(BIG_ENDIAN, "ep", "DEV")
        self.assertEqual(key.hex(), h("00 49494F50312E30 00000002 6570 0000 00000003 444556").hex())

    def test_nil_reference_text(self):
        self.assertEqual(ior.stringify(LITTLE_ENDIAN, "", []), "IOR:01000000010000000000000000000000")
        self.assertEqual(ior.stringify(BIG_ENDIAN, "", []), "IOR:00000000000000010000000000000000")

    def test_scan_settings2(self):
        enc = cdr.Encoder(BIG_ENDIAN)
        cdr.encode(enc, idl.ScanSettings2, SETTINGS)
        self.assertEqual(enc.getvalue().hex(), SETTINGS_BE.hex())
        default = cdr.Encoder(LITTLE_ENDIAN)
        cdr.encode(default, idl.ScanSettings2, idl.ScanSettings2.default())
        want = bytearray(80)
        want[72:76] = h("01000000")  # the empty host name still counts its NUL
        self.assertEqual(default.getvalue().hex(), bytes(want).hex())

    def test_scan_packet_alignment(self):
        # Frame origin: 4 octets, byte order, 3 pads, then the packet.
        for order, want in (
            (
                LITTLE_ENDIAN,
                h("41424344 01 000000 05000000 0102030405 000000 01000000 01000000 01 00 00 00 02000000"),
            ),
            (
                BIG_ENDIAN,
                h("41424344 00 000000 00000005 0102030405 000000 00000001 00000001 01 00 00 00 00000002"),
            ),
        ):
            with self.subTest(order=order):
                enc = cdr.Encoder(order)
                enc.raw(b"ABCD")
                enc.octet(order)
                packet = idl.ScanPacket.make(
                    buffer=b"\1\2\3\4\5", imageOrientation=1, stitchOrientation=1, endOfPage=1, totalLines=2
                )
                cdr.encode(enc, idl.ScanPacket, packet)
                self.assertEqual(enc.getvalue().hex(), want.hex())
        empty = cdr.Encoder(LITTLE_ENDIAN)
        cdr.encode(empty, idl.ScanPacket, idl.ScanPacket.default())
        self.assertEqual(len(empty.getvalue()), 20)

    def test_first_generation_settings_is_340_octets(self):
        enc = cdr.Encoder(LITTLE_ENDIAN)
        cdr.encode(enc, idl.ScanSettings, idl.ScanSettings.default())
        data = enc.getvalue()
        self.assertEqual(len(data), 340)
        self.assertEqual(data[328:332], h("01000000"))


class DecoderChecks(TimedCase):
    def test_reads_request_in_both_orders(self):
        for data in (IS_A_LE, IS_A_BE):
            with self.subTest(order=data[6]):
                msg = giop.parse_message(data, request_body=lambda m, d: d.string())
                self.assertEqual(msg.type, giop.REQUEST)
                self.assertEqual((msg.request_id, msg.response_expected), (5, True))
                self.assertEqual((msg.object_key, msg.operation, msg.args), (b"DEV", "_is_a", "IDL:Device:1.0"))
                self.assertEqual(msg.consumed, len(data))

    def test_request_cut_anywhere_needs_more(self):
        for n in range(len(IS_A_LE)):
            with self.assertRaises(cdr.NeedMore):
                giop.parse_message(IS_A_LE[:n], request_body=lambda m, d: d.string())

    def test_true_size_bounds_the_request(self):
        sized = bytearray(IS_A_LE)
        sized[8:12] = (len(IS_A_LE) - 12).to_bytes(4, "little")
        msg = giop.parse_message(bytes(sized) + b"next", request_body=lambda m, d: d.string())
        self.assertEqual(msg.consumed, len(IS_A_LE))
        short = bytearray(sized)
        short[8:12] = (len(IS_A_LE) - 14).to_bytes(4, "little")
        with self.assertRaises(cdr.CdrError):
            giop.parse_message(bytes(short) + b"xx", request_body=lambda m, d: d.string())

    def test_reply_with_two_service_contexts(self):
        data = h(
            "47494F50 0100 01 01 FFFFFFFF"
            "02000000 01000000 02000000 AABB 0000 02000000 00000000"
            "07000000 00000000 01"
        )
        msg = giop.parse_message(data, reply_body=lambda m, d: d.boolean())
        self.assertEqual(msg.contexts, [(1, b"\xaa\xbb"), (2, b"")])
        self.assertEqual((msg.request_id, msg.status, msg.body, msg.consumed), (7, 0, True, len(data)))

    def test_rejected_headers(self):
        for name, data in (
            ("bad magic", h("58585858 0100 01 00 FFFFFFFF")),
            ("version 1.1", h("47494F50 0101 01 00 FFFFFFFF")),
            ("version 2.0", h("47494F50 0200 01 00 FFFFFFFF")),
            ("byte order 2", h("47494F50 0100 02 00 FFFFFFFF")),
        ):
            with self.subTest(name):
                with self.assertRaises(giop.ProtocolError):
                    giop.read_header(data)

    def test_bad_values(self):
        cases = [
            ("string without NUL", h("03000000 414243"), lambda d: d.string()),
            ("count beyond the octets", h("10000000 41"), lambda d: d.octets()),
            ("count above the cap", h("FFFFFFFF"), lambda d: d.seq_count()),
            ("padding not zero", h("01 FF0000 01000000"), lambda d: (d.octet(), d.ulong())),
            ("boolean 2", h("02"), lambda d: d.boolean()),
        ]
        for name, data, read in cases:
            with self.subTest(name):
                with self.assertRaises(cdr.CdrError):
                    read(cdr.Decoder(data, LITTLE_ENDIAN))

    def test_empty_string_count_zero(self):
        self.assertEqual(cdr.Decoder(h("00000000"), LITTLE_ENDIAN).string(), "")

    def test_settings_round_trip_from_golden(self):
        value = cdr.decode(cdr.Decoder(SETTINGS_BE, BIG_ENDIAN), idl.ScanSettings2)
        self.assertEqual(value, SETTINGS)

    def test_ior_text_round_trip(self):
        body = ior.iiop_profile_body(BIG_ENDIAN, "127.0.0.1", 9500, b"DEV")
        text = ior.stringify(BIG_ENDIAN, idl.DEVICE_ID, [(0, body)])
        self.assertTrue(text.startswith("IOR:000000000000000F49444C3A"))
        self.assertEqual(ior.destringify(text), (idl.DEVICE_ID, [(0, body)]))


if __name__ == "__main__":
    unittest.main()
