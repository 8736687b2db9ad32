"""The device as a child process, spoken to with raw octets over loopback."""

import time
import unittest

from simtest import DeviceProcess, TimedCase, h

from devsim import cdr, giop, idl, ior, model
from devsim.cdr import BIG_ENDIAN, LITTLE_ENDIAN

HOST = "127.0.0.21"
DEV, SC2, SC2X = b"DEV", b"SC2", b"SC2X"

BOOTSTRAP_LE = h("47494F50 0100 01 07 00000000")
BOOTSTRAP_BE = h("47494F50 0100 00 07 00000000")

# _is_a("IDL:Device:1.0") on "DEV", request id 5, and the device's answers.
IS_A = {
    LITTLE_ENDIAN: (
        h(
            "47494F50 0100 01 00 FFFFFFFF 00000000 05000000 01 000000 03000000 444556 00"
            "06000000 5F69735F6100 0000 00000000 0F000000 49444C3A4465766963653A312E3000"
        ),
        h("47494F50 0100 01 01 FFFFFFFF 00000000 05000000 00000000 01"),
    ),
    BIG_ENDIAN: (
        h(
            "47494F50 0100 00 00 FFFFFFFF 00000000 00000005 01 000000 00000003 444556 00"
            "00000006 5F69735F6100 0000 00000000 0000000F 49444C3A4465766963653A312E3000"
        ),
        h("47494F50 0100 00 01 FFFFFFFF 00000000 00000005 00000000 01"),
    ),
}


def settings_for(peer, **changes):
    host, port = peer.local()
    values = dict(
        xResolution=100,
        yResolution=100,
        xExtent=1200,
        yExtent=120,
        compression=idl.COMPRESSION_NONE,
        colorMode=idl.COLOR_SRGB,
        inputSource=idl.PLATEN,
        bitDepth=24,
        transportType=idl.TRANSPORT_IP,
        port=port,
        hostName=host,
    )
    values.update(changes)
    return idl.ScanSettings2.make(**values)


def bootstrap(device, request=BOOTSTRAP_LE):
    peer = device.connect()
    try:
        peer.send(request)
        length = int.from_bytes(peer.recv_exact(4), "big")
        text = peer.recv_exact(length) if length else b""
        return length, text, peer.closed_within()
    finally:
        peer.close()


class Bootstrap(TimedCase):
    time_limit = 30

    def test_answers_with_the_device_reference_then_closes(self):
        with DeviceProcess(HOST) as device:
            for request in (BOOTSTRAP_LE, BOOTSTRAP_BE):
                length, text, closed = bootstrap(device, request)
                self.assertEqual(length, len(text))
                self.assertTrue(closed)
                type_id, profiles = ior.destringify(text.decode("ascii"))
                self.assertEqual(type_id, idl.DEVICE_ID)
                self.assertEqual([tag for tag, _ in profiles], [ior.TAG_INTERNET_IIOP])
                self.assertEqual(ior.parse_iiop_profile(profiles[0][1]), ((1, 0), HOST, device.port, DEV))

    def test_answer_forms_and_faults(self):
        cases = [
            ("bootstrap-nul", lambda n, t, c: self.assertTrue(t.endswith(b"\0") and t.startswith(b"IOR:") and c)),
            ("bootstrap-split", lambda n, t, c: self.assertTrue(t.startswith(b"IOR:") and n == len(t) and c)),
            ("bootstrap-too-long", lambda n, t, c: self.assertTrue(n > 4095 and ior.destringify(t.decode())[0] == idl.DEVICE_ID)),
            ("bootstrap-empty", lambda n, t, c: self.assertEqual((n, t, c), (0, b"", True))),
        ]
        for scenario, check in cases:
            with self.subTest(scenario), DeviceProcess(HOST, scenario) as device:
                check(*bootstrap(device))

    def test_silent_and_closing_bootstraps(self):
        with DeviceProcess(HOST, "bootstrap-silent") as device:
            peer = device.connect()
            peer.send(BOOTSTRAP_LE)
            self.assertTrue(peer.silent_for(0.5))
            peer.close()
        with DeviceProcess(HOST, "bootstrap-huge") as device:
            peer = device.connect()
            peer.send(BOOTSTRAP_LE)
            self.assertEqual(peer.recv_exact(4), h("FFFFFFF0"))
            peer.close()
        with DeviceProcess(HOST, "bootstrap-close") as device:
            peer = device.connect()
            peer.send(BOOTSTRAP_LE)
            self.assertTrue(peer.closed_within())
            self.assertEqual(bytes(peer.buf), b"")
            peer.close()


class Requests(TimedCase):
    def test_is_a_in_both_byte_orders(self):
        with DeviceProcess(HOST) as device:
            peer = device.connect()
            for order, (request, reply) in IS_A.items():
                with self.subTest(order=order):
                    peer.send(request)
                    self.assertEqual(peer.recv_exact(len(reply)).hex(), reply.hex())
            peer.close()

    def test_request_with_true_size_and_service_contexts(self):
        with DeviceProcess(HOST) as device:
            peer = device.connect()

            def fill(enc):
                giop.encode_request_header(enc, 3, True, SC2, "_is_a", contexts=[(1, b"\1\2\3"), (9, b"")])
                enc.string(idl.SCAN2_ID)

            peer.send(giop.message(BIG_ENDIAN, giop.REQUEST, fill, size="true"))
            msg = peer.message(idl.OBJECT_OPS["_is_a"])
            self.assertEqual((msg.order, msg.request_id, msg.status, msg.body), (BIG_ENDIAN, 3, 0, {"result": True}))
            peer.close()

    def test_query_interface(self):
        with DeviceProcess(HOST) as device:
            peer = device.connect()
            for rep_id, key in ((idl.SCAN2_ID, b"SC2"), (idl.SCAN2EX_ID, b"SC2X"), (idl.MFGSCAN_ID, b"MFG")):
                with self.subTest(rep_id):
                    msg = peer.call(DEV, "QueryInterface", {"rep_id": rep_id})
                    type_id, profiles = msg.body["objref"]
                    self.assertEqual(type_id, rep_id)
                    self.assertEqual(ior.parse_iiop_profile(profiles[0][1]), ((1, 0), HOST, device.port, key))
            msg = peer.call(DEV, "QueryInterface", {"rep_id": "IDL:Scan:1.0"})
            self.assertEqual(msg.body["objref"], ("", []))
            peer.close()
        with DeviceProcess(HOST, "no-scan2ex") as device:
            peer = device.connect()
            self.assertEqual(peer.call(DEV, "QueryInterface", {"rep_id": idl.SCAN2EX_ID}).body["objref"], ("", []))
            self.assertNotEqual(peer.call(DEV, "QueryInterface", {"rep_id": idl.SCAN2_ID}).body["objref"], ("", []))
            peer.close()

    def test_wrong_object_or_operation_gets_an_exception(self):
        with DeviceProcess(HOST) as device:
            peer = device.connect()
            cases = [
                (b"NOPE", "GetStatus", "IDL:CORBA/NonexistentObject:1.0"),
                (DEV, "GetStatus", "IDL:CORBA/BadOperation:1.0"),
            ]
            for key, op, rep_id in cases:
                with self.subTest(key=key, op=op):
                    peer.request(key, op, {})
                    msg = peer.message()
                    self.assertEqual((msg.status, msg.body), (giop.SYSTEM_EXCEPTION, (rep_id, 0, giop.COMPLETED_NO)))
            # The device still serves the connection afterwards.
            self.assertEqual(peer.call(SC2, "GetStatus").body["result"], 0)
            peer.close()

    def test_unreadable_arguments_get_marshaling_and_a_close(self):
        with DeviceProcess(HOST) as device:
            peer = device.connect()

            def fill(enc):
                giop.encode_request_header(enc, 1, True, DEV, "_is_a")
                enc.ulong(3)
                enc.raw(b"abc")  # no terminating NUL

            peer.send(giop.message(LITTLE_ENDIAN, giop.REQUEST, fill, size="true"))
            msg = peer.message()
            self.assertEqual(msg.body, ("IDL:CORBA/Marshaling:1.0", 0, giop.COMPLETED_NO))
            self.assertTrue(peer.closed_within())
            peer.close()

    def test_scan2_queries(self):
        with DeviceProcess(HOST, "model-5230") as device:
            peer = device.connect()
            caps = peer.call(SC2, "GetCapabilities", order=BIG_ENDIAN)
            self.assertEqual(caps.order, BIG_ENDIAN)
            self.assertEqual(caps.body["scanCapabilities"]["modelId"], "vrtm5230")
            self.assertEqual([s["inputSourceType"] for s in caps.body["scanCapabilities"]["inputSources"]], [idl.PLATEN, idl.ADF_SIMPLEX])
            spf = peer.call(SC2, "GetSpfFile").body
            self.assertEqual((spf["result"], spf["encryption"]), (0, idl.SPF_ENCRYPTION_NONE))
            self.assertEqual(peer.call(SC2, "QueryTMAOrientation", {"reservationId": 0}).body["tmaOrientation"], 1)
            reserved = peer.call(SC2, "Reserve", {"timeout": 10}).body
            self.assertEqual(peer.call(SC2, "Unreserve", {"reservationId": reserved["reservationId"]}).body["result"], 0)
            self.assertEqual(peer.call(SC2, "Unreserve", {"reservationId": 999}).body["result"], idl.INVALID_PARAMETER)
            self.assertEqual(peer.call(SC2, "_set_userReadyToScan", {"arg": 3}).status, 0)
            self.assertEqual(peer.call(SC2, "_get_userReadyToScan").body["result"], 3)
            key = peer.call(b"MFG", "MfgGetCapabilities", {"securityKey": 0, "mfgScanCapabilities": idl.MfgScanCapabilities.default()})
            self.assertEqual(len(key.body["mfgScanCapabilities"]["mfgInputSources"]), 2)
            peer.close()


class Pages(TimedCase):
    def read_page(self, peer):
        frames = []
        while True:
            order, packet = peer.frame()
            frames.append((order, packet))
            if packet["endOfPage"] == 1 or packet["jobCancelled"]:
                return frames

    def test_submit_start_page_and_frames(self):
        with DeviceProcess(HOST, "frames-mixed") as device:
            peer = device.connect()
            settings = settings_for(peer)
            submitted = peer.call(SC2, "SubmitJob", {"scanSettings": settings}).body
            self.assertEqual((submitted["result"], submitted["jobId"], submitted["scanSettings"]), (0, 1, settings))
            info = peer.call(SC2, "GetBufferInfo", {"scanSettings": settings}).body
            self.assertEqual((info["pixelWidth"], info["pixelHeight"], info["bytesPerLine"]), (100, 10, 300))
            self.assertEqual(peer.call(SC2, "GetStatus").body["scanStatus"]["currentJobId"], 1)
            peer.request(SC2, "StartPage", {"jobId": 1}, order=BIG_ENDIAN, response=False)
            frames = self.read_page(peer)
            image = b"".join(p["buffer"] for _, p in frames)
            self.assertEqual(image, bytes(model.page_octet(0, k, 300) for k in range(3000)))
            self.assertEqual([len(p["buffer"]) for _, p in frames[:5]], [1, 5, 7, 2987])
            self.assertEqual([o for o, _ in frames], [BIG_ENDIAN, LITTLE_ENDIAN, BIG_ENDIAN, LITTLE_ENDIAN])
            last = frames[-1][1]
            self.assertEqual((last["endOfPage"], last["endOfJob"], last["jobCancelled"], last["totalLines"]), (1, 1, 0, 10))
            self.assertEqual([p["endOfPage"] for _, p in frames[:-1]], [0, 0, 0])
            # The job is over: the device answers requests again on the same connection.
            self.assertEqual(peer.call(SC2, "GetStatus").body["scanStatus"]["currentJobId"], 0)
            peer.close()

    def test_a_page_larger_than_64_mib_comes_whole_and_is_never_held_whole(self):
        # 600 dpi colour over a letter page: 5100 x 6600 pixels, 100 980 000 octets.
        with DeviceProcess(HOST, "frames-large", lifetime=60) as device:
            peer = device.connect(timeout=30)
            settings = settings_for(peer, xResolution=600, yResolution=600, xExtent=10200, yExtent=13200)
            info = peer.call(SC2, "GetBufferInfo", {"scanSettings": settings}).body
            self.assertEqual((info["pixelWidth"], info["pixelHeight"], info["bytesPerLine"]), (5100, 6600, 15300))
            job = peer.call(SC2, "SubmitJob", {"scanSettings": settings}).body["jobId"]
            peer.request(SC2, "StartPage", {"jobId": job}, response=False)
            image = bytearray()
            frames = []
            while True:
                _, packet = peer.frame(timeout=30)
                image += packet["buffer"]
                frames.append((len(packet["buffer"]), packet["endOfPage"], packet["endOfJob"], packet["totalLines"]))
                if packet["endOfPage"] == 1:
                    break
            self.assertEqual(len(image), 15300 * 6600)
            self.assertEqual(frames[0], (65536, 0, 0, 4))
            self.assertEqual(frames[-1][1:], (1, 1, 6600))
            self.assertEqual(len(frames), -(-15300 * 6600 // 65536))
            # Line y of page 0 is (7 y + column) mod 256, a window onto one pattern.
            pattern = bytes(c & 0xFF for c in range(15300 + 256))
            for y in range(6600):
                start = 7 * y % 256
                if image[y * 15300 : (y + 1) * 15300] != pattern[start : start + 15300]:
                    self.fail("line %d differs" % y)
            with open("/proc/%d/status" % device.proc.pid) as status:
                peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
            self.assertLess(peak * 1024, 64 * 1024 * 1024)
            peer.close()

    def test_a_geometry_out_of_its_wire_range_gets_an_exception(self):
        with DeviceProcess(HOST) as device:
            peer = device.connect()
            get_buffer_info = idl.find_operation(None, "GetBufferInfo")
            cases = [
                # bytes per line (100 pixels of 0xFFFFFFFF bits) past an unsigned long
                dict(bitDepth=0xFFFFFFFF),
                # pixel width and height past an unsigned long
                dict(xExtent=0x7FFFFFFF, xResolution=0x7FFFFFFF, bitDepth=1),
                dict(yExtent=0x7FFFFFFF, yResolution=0x7FFFFFFF),
            ]
            for changes in cases:
                with self.subTest(**changes):
                    rid = peer.request(SC2, "GetBufferInfo", {"scanSettings": settings_for(peer, **changes)})
                    msg = peer.message(get_buffer_info)
                    self.assertEqual((msg.request_id, msg.status), (rid, giop.SYSTEM_EXCEPTION))
                    self.assertEqual(msg.body, ("IDL:CORBA/Marshaling:1.0", 0, giop.COMPLETED_YES))
            # The connection's thread lives on.
            self.assertEqual(peer.call(SC2, "GetStatus").body["result"], 0)
            self.assertEqual(peer.call(SC2, "GetBufferInfo", {"scanSettings": settings_for(peer)}).body["pixelHeight"], 10)
            peer.close()

    def test_listening_point_must_be_a_connection(self):
        with DeviceProcess(HOST) as device:
            peer = device.connect()
            wrong = settings_for(peer, port=(peer.local()[1] % 60000) + 1)
            self.assertEqual(peer.call(SC2, "SubmitJob", {"scanSettings": wrong}).body["result"], idl.INVALID_PARAMETER)
            peer.close()

    def test_cancel_mid_page(self):
        with DeviceProcess(HOST, "frames-slow") as device:
            peer = device.connect()
            settings = settings_for(peer, yExtent=1200)  # 100 lines, 30000 octets: 30 frames of 1024
            job = peer.call(SC2, "SubmitJob", {"scanSettings": settings}).body["jobId"]
            peer.request(SC2, "StartPage", {"jobId": job}, response=False)
            peer.frame()
            peer.request(SC2, "CancelJob", {"jobId": job}, response=False)
            frames = self.read_page(peer)
            last = frames[-1][1]
            self.assertEqual((last["jobCancelled"], last["buffer"]), (1, b""))
            self.assertLess(len(frames), 29)
            # The next call on the connection is answered behind the frames.
            self.assertEqual(peer.call(SC2, "GetStatus").body["scanStatus"]["currentJobId"], 0)
            peer.close()

    def test_cancel_before_the_page(self):
        # No page was being pushed: the frame that says the job is cancelled comes all the same.
        with DeviceProcess(HOST) as device:
            peer = device.connect()
            job = peer.call(SC2, "SubmitJob", {"scanSettings": settings_for(peer)}).body["jobId"]
            peer.request(SC2, "CancelJob", {"jobId": job}, response=False)
            frames = self.read_page(peer)
            self.assertEqual(len(frames), 1)
            last = frames[0][1]
            self.assertEqual((last["jobCancelled"], last["endOfPage"], last["endOfJob"], last["buffer"]), (1, 1, 1, b""))
            peer.close()

    def test_realignment_paging(self):
        with DeviceProcess(HOST, "realign") as device:
            peer = device.connect()
            info = peer.call(SC2X, "GetRealignmentInfo").body["realignmentInfo"]
            self.assertEqual((info["needsRealignment"], info["lColumns"], info["lMaxOffset"]), (True, 250, 40))
            data = idl.RealignmentData.make(offsets_size=250)
            table = []
            while data["offset_read"] < 250:
                reply = peer.call(SC2X, "GetRealignmentData", {"realignmentData": data}).body
                self.assertEqual(reply["result"], 0)
                data = reply["realignmentData"]
                self.assertEqual(data["offsets_size"], 250)
                table += data["offsets"]
                data["offset_read"] = len(table)
            self.assertEqual(table, [(5 * c) % 41 for c in range(250)])
            self.assertIn("offset_read=100 offsets_size=250", device.stderr())
            # A request that does not carry the last page back is refused.
            data["offsets"] = []
            data["offset_read"] = 100
            self.assertEqual(peer.call(SC2X, "GetRealignmentData", {"realignmentData": data}).body["result"], 1)
            peer.close()


class Faults(TimedCase):
    time_limit = 60

    def is_a(self, peer, order=LITTLE_ENDIAN):
        return peer.request(DEV, "_is_a", {"repository_id": idl.DEVICE_ID}, order)

    def test_faults_in_replies(self):
        is_a = idl.OBJECT_OPS["_is_a"]

        def silent(peer, rid):
            self.assertTrue(peer.silent_for(0.5))

        def half(peer, rid):
            self.assertEqual(len(peer.recv_exact(12)), 12)
            self.assertTrue(peer.silent_for(0.5))

        def close_mid(peer, rid):
            self.assertTrue(peer.closed_within())
            self.assertEqual(len(peer.buf), 12)

        def wrong_id(peer, rid):
            self.assertEqual(peer.message(is_a).request_id, rid + 1000)
            self.assertEqual(peer.message(is_a).request_id, rid)

        def close_connection(peer, rid):
            self.assertEqual(peer.recv_exact(12), h("47494F50 0100 01 05 00000000"))
            self.assertTrue(peer.closed_within())

        def message_error(peer, rid):
            self.assertEqual(peer.recv_exact(12), h("47494F50 0100 01 06 00000000"))
            self.assertTrue(peer.closed_within())

        def bad_magic(peer, rid):
            self.assertEqual(peer.recv_exact(25), h("58585858 0100 01 01 FFFFFFFF 00000000") + rid.to_bytes(4, "little") + h("00000000 01"))

        def exception(peer, rid):
            msg = peer.message()
            self.assertEqual((msg.request_id, msg.status, msg.body), (rid, 2, ("IDL:CORBA/Transient:1.0", 7, 1)))
            self.assertEqual(msg.header.size, msg.consumed - 12)

        def forward(peer, rid):
            msg = peer.message()
            self.assertEqual(msg.status, giop.LOCATION_FORWARD)
            type_id, profiles = msg.body
            self.assertEqual(ior.parse_iiop_profile(profiles[0][1])[3], b"DEV/fwd")
            peer.request(b"DEV/fwd", "_is_a", {"repository_id": idl.DEVICE_ID})
            self.assertEqual(peer.message(is_a).body, {"result": True})

        def huge(peer, rid):
            head = peer.recv_exact(12)
            self.assertEqual(head[8:12], h("F0FFFF7F"))

        def device_request(peer, rid):
            msg = peer.message()
            self.assertEqual((msg.type, msg.object_key, msg.operation, msg.args), (giop.REQUEST, b"NOBODY", "_is_a", {"repository_id": idl.DEVICE_ID}))
            self.assertEqual(peer.message(is_a).request_id, rid)

            def fill(enc):
                giop.encode_reply_header(enc, msg.request_id, giop.SYSTEM_EXCEPTION)
                giop.encode_system_exception(enc, "InvalidObjRef", 0, giop.COMPLETED_MAYBE)

            peer.send(giop.message(LITTLE_ENDIAN, giop.REPLY, fill))
            # Every two-way request meets one; the device still answers after reading the reply.
            rid = self.is_a(peer)
            self.assertEqual(peer.message().type, giop.REQUEST)
            self.assertEqual(peer.message(is_a).request_id, rid)

        cases = [
            ("silence", silent),
            ("half-message", half),
            ("close-mid", close_mid),
            ("wrong-id", wrong_id),
            ("close-connection", close_connection),
            ("message-error", message_error),
            ("bad-magic", bad_magic),
            ("exception-transient", exception),
            ("location-forward", forward),
            ("huge-size", huge),
            ("device-request", device_request),
        ]
        for scenario, check in cases:
            with self.subTest(scenario), DeviceProcess(HOST, scenario) as device:
                peer = device.connect()
                check(peer, self.is_a(peer))
                peer.close()

    def test_fault_on_one_operation_only(self):
        with DeviceProcess(HOST, "exception-noresponse@GetStatus") as device:
            peer = device.connect()
            self.assertEqual(peer.call(DEV, "_is_a", {"repository_id": idl.DEVICE_ID}).body, {"result": True})
            peer.request(SC2, "GetStatus", {})
            self.assertEqual(peer.message().body, ("IDL:CORBA/NoResponse:1.0", 7, 1))
            peer.close()

    def test_every_system_exception_id(self):
        for kind in giop.EXCEPTION_KINDS:
            with self.subTest(kind), DeviceProcess(HOST, "exception-" + kind.lower()) as device:
                peer = device.connect()
                rid = self.is_a(peer, BIG_ENDIAN)
                msg = peer.message()
                self.assertEqual((msg.order, msg.request_id, msg.body), (BIG_ENDIAN, rid, ("IDL:CORBA/%s:1.0" % kind, 7, 1)))
                peer.close()


class Scenarios(TimedCase):
    time_limit = 60

    def submit_and_start(self, peer, order=LITTLE_ENDIAN, **changes):
        job = peer.call(SC2, "SubmitJob", {"scanSettings": settings_for(peer, **changes)}).body["jobId"]
        peer.request(SC2, "StartPage", {"jobId": job}, order=order, response=False)
        return job

    def test_page_scenarios(self):
        def odd(peer):
            self.submit_and_start(peer, yExtent=1200)  # 30000 octets
            sizes = []
            while True:
                _, packet = peer.frame()
                sizes.append(len(packet["buffer"]))
                if packet["endOfPage"] == 1:
                    break
            self.assertEqual(sizes, [0, 5, 10000, 19995])

        def flag7(peer):
            self.submit_and_start(peer, yExtent=1200)
            flags = []
            while not flags or flags[-1] != (1, 1):
                _, packet = peer.frame()
                flags.append((packet["endOfPage"], packet["endOfJob"]))
            self.assertEqual(flags, [(7, 7)] * 7 + [(1, 1)])

        def cut(peer):
            self.submit_and_start(peer, yExtent=1200)
            for _ in range(3):
                peer.frame()
            self.assertTrue(peer.closed_within())
            self.assertTrue(0 < len(peer.buf) < 4096)

        def empty(peer):
            self.submit_and_start(peer, order=BIG_ENDIAN)
            order, packet = peer.frame()
            self.assertEqual((order, packet["buffer"], packet["endOfPage"], packet["endOfJob"]), (BIG_ENDIAN, b"", 1, 1))

        def adf(peer):
            job = self.submit_and_start(peer, yExtent=12)
            ends = []
            for page in range(3):
                if page:
                    peer.request(SC2, "StartPage", {"jobId": job}, response=False)
                _, packet = peer.frame()
                self.assertEqual(packet["buffer"], bytes(model.page_octet(page, k, 300) for k in range(300)))
                ends.append((packet["endOfPage"], packet["endOfJob"]))
            self.assertEqual(ends, [(1, 0), (1, 0), (1, 1)])
            peer.request(SC2, "StartPage", {"jobId": job}, response=False)
            self.assertTrue(peer.silent_for(0.3))

        for scenario, check in (("frames-odd", odd), ("frames-flag7", flag7), ("page-cut", cut), ("empty-page", empty), ("adf-loaded", adf)):
            with self.subTest(scenario), DeviceProcess(HOST, scenario) as device:
                peer = device.connect()
                check(peer)
                peer.close()

    def test_reply_scenarios(self):
        def alternate(peer):
            orders = [peer.call(SC2, "GetStatus").order for _ in range(3)]
            self.assertEqual(orders, [BIG_ENDIAN, LITTLE_ENDIAN, BIG_ENDIAN])

        def true_size(peer):
            msg = peer.call(SC2, "GetStatus")
            self.assertEqual(msg.header.size, msg.consumed - 12)

        def contexts(peer):
            self.assertEqual(len(peer.call(SC2, "GetStatus").contexts), 2)

        def composite(peer):
            objref = peer.call(ior.composite_key(BIG_ENDIAN, "devsim", "DEV"), "QueryInterface", {"rep_id": idl.SCAN2_ID}).body["objref"]
            key = ior.parse_iiop_profile(objref[1][0][1])[3]
            self.assertEqual(key, h("00 49494F50312E30 00000006 64657673696D 0000 00000003 534332"))
            self.assertEqual(peer.call(key, "GetStatus").body["result"], 0)

        def huge_count(peer):
            peer.request(SC2, "GetSpfFile", {})
            # result 0, then the string count claims 0x7FFFFFF0 octets.
            reply = peer.recv_exact(48)
            self.assertEqual(reply[24:32], h("00000000 F0FFFF7F"))
            self.assertEqual(reply[32:], b"A" * 16)
            self.assertTrue(peer.silent_for(0.3))

        def refused(peer):
            body = peer.call(SC2, "SubmitJob", {"scanSettings": settings_for(peer)}).body
            self.assertEqual((body["result"], body["jobId"]), (idl.INVALID_STATE, 0))

        for scenario, check in (
            ("replies-alternate", alternate),
            ("replies-true-size", true_size),
            ("replies-contexts", contexts),
            ("composite-keys", composite),
            ("huge-length", huge_count),
            ("submit-refused", refused),
        ):
            with self.subTest(scenario), DeviceProcess(HOST, scenario) as device:
                peer = device.connect()
                check(peer)
                peer.close()

    def test_realignment_faults(self):
        with DeviceProcess(HOST, "realign-overrun") as device:
            peer = device.connect()
            data = peer.call(SC2X, "GetRealignmentData", {"realignmentData": idl.RealignmentData.make(offsets_size=250)}).body["realignmentData"]
            self.assertEqual((len(data["offsets"]), data["offsets_size"]), (150, 500))
            peer.close()
        with DeviceProcess(HOST, "realign-empty") as device:
            peer = device.connect()
            data = peer.call(SC2X, "GetRealignmentData", {"realignmentData": idl.RealignmentData.make(offsets_size=250)}).body["realignmentData"]
            self.assertEqual(data["offsets"], [])
            peer.close()


class Lifetime(TimedCase):
    def test_exits_by_itself_with_a_connection_open(self):
        with DeviceProcess(HOST, "silence", lifetime=1.5) as device:
            peer = device.connect()
            start = time.monotonic()
            self.assertEqual(device.proc.wait(timeout=5), 0)
            self.assertLess(time.monotonic() - start, 3.0)
            peer.close()


if __name__ == "__main__":
    unittest.main()
