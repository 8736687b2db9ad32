"""The device model: objects, operations, jobs and pages, independent of the transport.

A front end hands the octets received on one of its links to
`Device.receive` and carries out the actions that come back:

    ("send", octets)        write the octets on the link
    ("close",)              close the link
    ("mute",)               read and drop everything from now on, send nothing
    ("delay", seconds)      wait before the next action
    ("push", link, page)    queue a page of frames for the link
"""

import struct
import sys
import threading

from . import cdr, giop, idl, ior, pages

KEYS = {idl.DEVICE_ID: "DEV", idl.SCAN2_ID: "SC2", idl.SCAN2EX_ID: "SC2X", idl.MFGSCAN_ID: "MFG"}
FORWARD_SUFFIX = b"/fwd"
ENDPOINT_ID = "devsim"

# Units of the scan window: 1/1200 inch.
WINDOW_UNITS_PER_INCH = 1200

DEVICE_REQUEST_KEY = b"NOBODY"


def log(text):
    sys.stderr.write("devsim: %s\n" % text)
    sys.stderr.flush()


class Link:
    """One connection end as the model sees it.

    `kind` is "ip" with the peer's host and port, or "usb" with the
    interface's class, subclass and protocol.
    """

    def __init__(self, link_id, kind, address):
        self.id = link_id
        self.kind = kind
        self.address = address

    def __repr__(self):
        return "link %d" % self.id


def page_geometry(settings, config):
    """(pixel width, pixel height, bytes per line) of a page scanned with these settings."""
    g = config.get("geometry")
    if g is not None:
        return g["width"], g["height"], g["bytes_per_line"]
    width = max(0, settings["xExtent"]) * max(0, settings["xResolution"]) // WINDOW_UNITS_PER_INCH
    height = max(0, settings["yExtent"]) * max(0, settings["yResolution"]) // WINDOW_UNITS_PER_INCH
    bpl = (width * settings["bitDepth"] + 7) // 8
    return width, height, bpl


def page_octet(page_index, offset, bpl):
    """The ramp image's octet at `offset` of page `page_index` (0 first): (31 p + 7 line + column) mod 256."""
    line, column = divmod(offset, bpl)
    return (31 * page_index + 7 * line + column) & 0xFF


page_line = pages.ramp_line
frame = pages.frame


class Page:
    """The frames of one page.

    Without delays or faults the page is pushed in writes of whole frames of at
    least pages.WRITE_OCTETS octets. A page of up to pages.WHOLE_PAGE_OCTETS
    octets is encoded whole before its StartPage (the first when the job is
    submitted, each next one when the page before it ends); a larger one is
    encoded write by write as it is sent, so that no page is held whole. With
    delays or faults each frame is made when the front end asks for it.
    """

    def __init__(self, job, index, last, request_order, config):
        self.job = job
        self.index = index
        self.last = last
        self.config = config
        self.request_order = request_order
        width, self.height, self.bpl = page_geometry(job.settings, config)
        bit_depth = job.settings.get("bitDepth", 0)
        self.image = pages.Image(config["image"], index, width, self.height, self.bpl, bit_depth)
        if config["realignment"]["needed"] and bit_depth >= 8 and bit_depth % 8 == 0 and self.bpl == width * (bit_depth // 8):
            self.image = pages.ShiftedImage(self.image, config, bit_depth // 8)
        self.total = self.bpl * self.height
        self.offset = 0
        self.frames = 0
        self.done = False
        self.cancelled = False
        self.lock = threading.Lock()
        self.writes = None
        if not config["frame_delay"] and not config["page_fault"]:
            self.writes = pages.group_writes(self._frames())
            if self.total <= pages.WHOLE_PAGE_OCTETS:
                self.writes = iter(list(self.writes))

    def _order(self):
        mode = self.config["frame_order"]
        if mode == "le":
            return cdr.LITTLE_ENDIAN
        if mode == "be":
            return cdr.BIG_ENDIAN
        if mode == "alternate":
            return self.request_order ^ (self.frames & 1)
        return self.request_order

    def cancel(self):
        with self.lock:
            if not self.done:
                self.cancelled = True

    def _frames(self):
        """The page's frames, each made when it is asked for."""
        while True:
            data, final = self._next_frame()
            yield data
            if final:
                return

    def _next_frame(self):
        """The next frame's octets and whether it ends the page; advances the page."""
        sizes = self.config["frame_sizes"]
        left = self.total - self.offset
        size = left if max(sizes) == 0 else min(sizes[self.frames % len(sizes)], left)
        end = self.offset + size
        final = end >= self.total
        inner = self.config["inner_flag"]
        packet = idl.ScanPacket.make(
            buffer=self.image.octets(self.offset, size),
            imageOrientation=idl.ORIENTATION_NORMAL,
            stitchOrientation=idl.STITCH_NONE,
            endOfPage=1 if final else inner,
            jobCancelled=0,
            endOfJob=1 if final and self.last else inner,
            totalLines=end // self.bpl if self.bpl else 0,
        )
        data = frame(self._order(), packet, self.frames)
        self.offset = end
        self.frames += 1
        return data, final

    def _finish(self):
        self.done = True
        self.job.page_done(self)
        if not self.last and not self.job.finished:
            # The next page is encoded before its StartPage arrives.
            self.job.prepared = Page(self.job, self.index + 1, self.index + 1 == self.job.pages - 1, self.request_order, self.config)
        log(
            "page %d of job %d: %d frames, %d octets%s"
            % (self.index, self.job.id, self.frames, self.total, ", end of job" if self.last else "")
        )

    def next_actions(self):
        """The actions that send the next frame or write; [] once the page is over."""
        with self.lock:
            if self.done:
                return []
            if self.cancelled:
                # The device says so after a cancelled job, on every transport.
                self.done = True
                packet = idl.ScanPacket.make(
                    imageOrientation=idl.ORIENTATION_NORMAL,
                    stitchOrientation=idl.STITCH_NONE,
                    endOfPage=1,
                    jobCancelled=1,
                    endOfJob=1,
                    totalLines=self.offset // self.bpl if self.bpl else 0,
                )
                log("page %d of job %d: cancel frame after %d frames" % (self.index, self.job.id, self.frames))
                return [("send", frame(self._order(), packet, self.frames))]
            if self.writes is not None:
                data, last = next(self.writes)
                if last:
                    self._finish()
                return [("send", data)]
            start = self.offset
            data, final = self._next_frame()
            fault = self.config["page_fault"]
            if fault and self.offset > self.total // 2:
                self.done = True
                self.offset = start
                self.frames -= 1
                log("page %d of job %d: %s in frame %d" % (self.index, self.job.id, fault, self.frames))
                return [("send", data[: len(data) // 2]), ("close",) if fault == "cut" else ("mute",)]
            actions = [("send", data)]
            if final:
                self._finish()
            elif self.config["frame_delay"]:
                actions.append(("delay", self.config["frame_delay"]))
            return actions


class Job:
    def __init__(self, job_id, settings, target, pages):
        self.id = job_id
        self.settings = settings
        self.target = target
        self.pages = pages
        self.started = 0
        self.page = None
        self.finished = False
        self.prepared = None  # the next page, encoded ahead of its StartPage

    def page_done(self, page):
        if page.last:
            self.finished = True


class Device:
    """The scanner: its objects, state and answers; shared by every link."""

    def __init__(self, host, port, config, links):
        """`links` finds a link by the listening point a client announces: links.find(kind, address)."""
        self.host = host
        self.port = port
        self.config = config
        self.links = links
        self.lock = threading.Lock()
        self.objects = {}
        for rep_id, name in KEYS.items():
            self.objects[self._key(name)] = rep_id
        self.job_ids = 0
        self.job = None
        self.reservations = set()
        self.reservation_ids = 0
        self.user_ready = config["user_ready"]
        self.mfg_job = None
        self.mfg_lines = 0
        self.realign_sent = {}
        self.reply_count = 0
        self.device_request_id = 0x4000
        self.pending_device_requests = {}
        self.muted = set()

    # ---- object references

    def _key(self, name):
        if self.config["composite_keys"]:
            return ior.composite_key(self.config["ior_order"], ENDPOINT_ID, name)
        return name.encode("latin-1")

    def reference(self, rep_id, key=None):
        order = self.config["ior_order"]
        if key is None:
            key = self._key(KEYS[rep_id])
        profiles = []
        if self.config["foreign_profile"]:
            profiles.append((0x56540001, bytes([order]) + bytes(range(1, self.config["foreign_profile"]))))
        profiles.append((ior.TAG_INTERNET_IIOP, ior.iiop_profile_body(order, self.host, self.port, key)))
        return rep_id, profiles

    def bootstrap_text(self):
        return ior.stringify(self.config["ior_order"], *self.reference(idl.DEVICE_ID))

    def offered(self, rep_id):
        return rep_id == idl.DEVICE_ID or self.config["offers"].get(rep_id, False)

    # ---- octets in, actions out

    def receive(self, link, buf):
        """Reads one message from the start of `buf`: (octets consumed, actions); (0, []) until it is whole."""
        with self.lock:
            return self._receive(link, buf)

    def _receive(self, link, buf):
        try:
            msg = giop.parse_message(buf, self._request_body, self._reply_body)
        except cdr.NeedMore:
            return 0, []
        except giop.ProtocolError as e:
            log("%r: unreadable message (%s): MessageError" % (link, e))
            return len(buf), [("send", giop.bare_message(self._order(None), giop.MESSAGE_ERROR)), ("close",)]
        except KeyError as e:
            # Without a size the end of an unknown operation's arguments cannot be found.
            log("%r: operation %s unknown, message end unknown: BadOperation, then close" % (link, e))
            order = buf[6] if len(buf) > 6 and buf[6] <= 1 else 0
            return len(buf), self._exception_after_unreadable(buf, order, "BadOperation") + [("close",)]
        except cdr.CdrError as e:
            log("%r: arguments unreadable (%s): Marshaling, then close" % (link, e))
            order = buf[6] if buf[6] <= 1 else 0
            return len(buf), self._exception_after_unreadable(buf, order, "Marshaling") + [("close",)]
        return msg.consumed, self._dispatch_message(link, msg)

    def _exception_after_unreadable(self, buf, order, kind):
        """An exception reply to a request whose header could be read, when it asked for one."""
        try:
            dec = cdr.Decoder(buf, order, pos=giop.HEADER_SIZE, complete=True)
            if buf[7] != giop.REQUEST:
                return []
            giop.decode_service_contexts(dec)
            request_id = dec.ulong()
            if not dec.boolean():
                return []
        except cdr.CdrError:
            return []
        return [("send", self._exception_reply(order, request_id, giop.exception_id(kind), 0, giop.COMPLETED_NO))]

    def _request_body(self, msg, dec):
        rep_id = self._interface(msg.object_key)
        op = idl.find_operation(rep_id, msg.operation)
        if op is None:
            raise KeyError(msg.operation)
        return {name: self._decode(dec, t) for name, t in op.request}

    def _reply_body(self, msg, dec):
        op = self.pending_device_requests.get(msg.request_id)
        if op is None:
            raise giop.ProtocolError("reply %d without size to no request of this device" % msg.request_id)
        return {name: self._decode(dec, t) for name, t in op.reply}

    def _decode(self, dec, t):
        if t == "object":
            return ior.decode_ior(dec)
        return cdr.decode(dec, t)

    def _encode(self, enc, t, v):
        if t == "object":
            ior.encode_ior(enc, *v)
        else:
            cdr.encode(enc, t, v)

    def _interface(self, key):
        if key in self.objects:
            return self.objects[key]
        if key.endswith(FORWARD_SUFFIX):
            return self.objects.get(key[: -len(FORWARD_SUFFIX)])
        return None

    def _order(self, msg):
        mode = self.config["reply_order"]
        if mode == "le":
            return cdr.LITTLE_ENDIAN
        if mode == "be":
            return cdr.BIG_ENDIAN
        request = msg.order if msg is not None else cdr.LITTLE_ENDIAN
        if mode == "alternate":
            self.reply_count += 1
            return request ^ (self.reply_count & 1)
        return request

    def _contexts(self):
        return [(0x56540000 + i, bytes(range(i + 1))) for i in range(self.config["reply_contexts"])]

    def _exception_reply(self, order, request_id, rep_id, minor, completed):
        def fill(enc):
            giop.encode_reply_header(enc, request_id, giop.SYSTEM_EXCEPTION, self._contexts())
            giop.encode_system_exception(enc, rep_id, minor, completed)

        return giop.message(order, giop.REPLY, fill, size="true")

    def _dispatch_message(self, link, msg):
        t = msg.type
        if t == giop.OBJECT_REFERENCE_REQUEST:
            return self._bootstrap(link)
        if t == giop.REQUEST:
            return self._request(link, msg)
        if t == giop.REPLY:
            op = self.pending_device_requests.pop(msg.request_id, None)
            log(
                "%r: reply %d to the device's request%s: status %d %s"
                % (link, msg.request_id, "" if op else " (unknown)", msg.status, msg.body)
            )
            return []
        if t == giop.LOCATE_REQUEST:
            status = 1 if self._interface(msg.object_key) else 0

            def fill(enc):
                enc.ulong(msg.request_id)
                enc.ulong(status)

            return [("send", giop.message(self._order(msg), giop.LOCATE_REPLY, fill, size="true"))]
        if t in (giop.CLOSE_CONNECTION, giop.MESSAGE_ERROR):
            log("%r: peer sent %s" % (link, "CloseConnection" if t == giop.CLOSE_CONNECTION else "MessageError"))
            return [("close",)]
        return []  # CancelRequest, LocateReply

    # ---- bootstrap

    def _bootstrap(self, link):
        mode = self.config["bootstrap"]
        text = self.bootstrap_text().encode("ascii")
        log("%r: bootstrap (%s)" % (link, mode))
        if mode == "silent":
            return [("mute",)]
        if mode == "close":
            return [("close",)]
        if mode == "giop":
            return [("send", giop.bare_message(cdr.BIG_ENDIAN, giop.MESSAGE_ERROR)), ("close",)]
        if mode == "empty":
            return [("send", b"\0\0\0\0"), ("close",)]
        if mode == "huge":
            return [("send", b"\xff\xff\xff\xf0" + text[:16]), ("mute",)]
        if mode == "too-long":
            rep_id, profiles = self.reference(idl.DEVICE_ID)
            order = self.config["ior_order"]
            profiles.insert(0, (0x56540002, bytes([order]) + b"\x5a" * 2100))
            text = ior.stringify(order, rep_id, profiles).encode("ascii")
        elif mode == "nul":
            text += b"\0"
        answer = len(text).to_bytes(4, "big") + text
        if mode == "split":
            return [
                ("send", answer[:2]),
                ("delay", 0.05),
                ("send", answer[2:7]),
                ("delay", 0.05),
                ("send", answer[7:]),
                ("close",),
            ]
        return [("send", answer), ("close",)]

    # ---- requests

    def _request(self, link, msg):
        rep_id = self._interface(msg.object_key)
        log(
            "%r: request %d %s on %r (%s, %s)"
            % (
                link,
                msg.request_id,
                msg.operation,
                msg.object_key,
                "LE" if msg.order else "BE",
                "two-way" if msg.response_expected else "oneway",
            )
        )
        if msg.body_error:
            return self._reply_exception(msg, "BadOperation")
        if rep_id is None:
            return self._reply_exception(msg, "NonexistentObject")
        op = idl.find_operation(rep_id, msg.operation)
        if msg.operation not in idl.OBJECT_OPS and msg.operation not in idl.INTERFACE_OPS[rep_id]:
            return self._reply_exception(msg, "BadOperation")
        if op.oneway != (not msg.response_expected):
            log("%r: %s sent %s" % (link, msg.operation, "two-way" if msg.response_expected else "oneway"))
        handler = getattr(self, "op_" + msg.operation)
        results, actions = handler(link, msg, msg.args)
        if not msg.response_expected:
            return actions
        try:
            good = self._normal_reply(msg, op, results)
        except (struct.error, OverflowError, ValueError) as e:
            # A result out of its wire type's range (a geometry from absurd settings): the
            # operation ran, but its reply cannot be written.
            log("%r: the reply to %d %s cannot be encoded (%s): Marshaling" % (link, msg.request_id, msg.operation, e))
            rep_id = giop.exception_id("Marshaling")
            return [("send", self._exception_reply(self._order(msg), msg.request_id, rep_id, 0, giop.COMPLETED_YES))] + actions
        fault = self._fault_for(msg)
        if fault is not None:
            return self._faulty_reply(link, msg, op, results, fault, good) + actions
        return [("send", good)] + actions

    def _reply_exception(self, msg, kind):
        if not msg.response_expected:
            return []
        return [("send", self._exception_reply(self._order(msg), msg.request_id, giop.exception_id(kind), 0, giop.COMPLETED_NO))]

    def _normal_reply(self, msg, op, results, request_id=None, size=None, magic=giop.MAGIC, minor=0):
        def fill(enc):
            giop.encode_reply_header(enc, msg.request_id if request_id is None else request_id, giop.NO_EXCEPTION, self._contexts())
            for name, t in op.reply or []:
                self._encode(enc, t, results[name])

        return giop.message(
            self._order(msg), giop.REPLY, fill, size=size or self.config["reply_size"], magic=magic, minor=minor
        )

    def _fault_for(self, msg):
        fault = self.config["fault"]
        if fault is None:
            return None
        if msg.object_key.endswith(FORWARD_SUFFIX) and fault["kind"] == "forward":
            return None
        if fault["op"] not in ("*", msg.operation):
            return None
        return fault

    def _faulty_reply(self, link, msg, op, results, fault, good):
        kind = fault["kind"]
        log("%r: fault %s in the reply to %d %s" % (link, kind, msg.request_id, msg.operation))
        order = self._order(msg)
        if kind == "silence":
            return [("mute",)]
        if kind == "half":
            return [("send", good[: len(good) // 2]), ("mute",)]
        if kind == "close-mid":
            return [("send", good[: len(good) // 2]), ("close",)]
        if kind in ("wrong-id", "wrong-id-only"):
            other = self._normal_reply(msg, op, results, request_id=(msg.request_id + 1000) & 0xFFFFFFFF)
            return [("send", other), ("send", good) if kind == "wrong-id" else ("mute",)]
        if kind == "close-connection":
            return [("send", giop.bare_message(order, giop.CLOSE_CONNECTION)), ("close",)]
        if kind == "message-error":
            return [("send", giop.bare_message(order, giop.MESSAGE_ERROR)), ("close",)]
        if kind == "bad-magic":
            return [("send", self._normal_reply(msg, op, results, magic=b"XXXX"))]
        if kind == "bad-version":
            return [("send", self._normal_reply(msg, op, results, minor=1))]
        if kind == "exception":
            rep_id = fault["id"]
            return [
                ("send", self._exception_reply(order, msg.request_id, rep_id, fault.get("minor", 7), fault.get("completed", giop.COMPLETED_NO)))
            ]
        if kind == "user-exception":

            def fill(enc):
                giop.encode_reply_header(enc, msg.request_id, giop.USER_EXCEPTION, self._contexts())
                enc.string("IDL:ScanError:1.0")

            return [("send", giop.message(order, giop.REPLY, fill, size="true"))]
        if kind in ("forward", "forward-loop"):
            rep_id = self._interface(msg.object_key)
            key = msg.object_key if kind == "forward-loop" else msg.object_key + FORWARD_SUFFIX

            def fill(enc):
                giop.encode_reply_header(enc, msg.request_id, giop.LOCATION_FORWARD, self._contexts())
                ior.encode_ior(enc, *self.reference(rep_id, key))

            return [("send", giop.message(order, giop.REPLY, fill, size=self.config["reply_size"]))]
        if kind == "huge-size":
            huge = bytearray(good)
            huge[8:12] = (0x7FFFFFF0).to_bytes(4, "little" if order else "big")
            return [("send", bytes(huge)), ("mute",)]
        if kind == "huge-length":
            return [("send", self._huge_count_reply(msg, op, results, order)), ("mute",)]
        if kind == "slow-reply":
            return [("delay", self.config["slow_reply"]), ("send", good)]
        if kind == "device-request":
            self.device_request_id += 1
            request_id = self.device_request_id
            self.pending_device_requests[request_id] = idl.OBJECT_OPS["_is_a"]

            def fill(enc):
                giop.encode_request_header(enc, request_id, True, DEVICE_REQUEST_KEY, "_is_a")
                enc.string(idl.DEVICE_ID)

            return [("send", giop.message(order, giop.REQUEST, fill)), ("send", good)]
        raise ValueError("unknown fault %s" % kind)

    def _huge_count_reply(self, msg, op, results, order):
        """The reply cut at its first count, which claims 0x7FFFFFF0 elements.

        A reply with no count in it claims a message size of 0x7FFFFFF0 instead.
        """
        enc = _HugeCountEncoder(order)
        giop.encode_header(enc, order, giop.REPLY)
        enc.ulong(giop.SIZE_NOT_GIVEN)
        giop.encode_reply_header(enc, msg.request_id, giop.NO_EXCEPTION, self._contexts())
        enc.armed = True
        try:
            for name, t in op.reply or []:
                self._encode(enc, t, results[name])
        except _Cut:
            return enc.getvalue()
        data = bytearray(enc.getvalue())
        data[8:12] = (0x7FFFFFF0).to_bytes(4, "little" if order else "big")
        return bytes(data)

    # ---- object operations

    def op__is_a(self, link, msg, args):
        rep_id = self._interface(msg.object_key)
        return {"result": self.config["is_a"] and args["repository_id"] == rep_id}, []

    def op_QueryInterface(self, link, msg, args):
        wanted = args["rep_id"]
        if wanted in KEYS and self.offered(wanted):
            ref = self.reference(wanted)
        else:
            ref = ior.NIL
        log("%r: QueryInterface %s -> %s" % (link, wanted, "reference" if ref[1] else "nil"))
        return {"objref": ref}, []

    # ---- Scan2

    def _result(self, name, default=idl.SUCCESS):
        return self.config["results"].get(name, default)

    def op__get_userReadyToScan(self, link, msg, args):
        return {"result": self.user_ready}, []

    def op__set_userReadyToScan(self, link, msg, args):
        self.user_ready = args["arg"]
        return {}, []

    def op_Reserve(self, link, msg, args):
        result = self._result("Reserve")
        rid = 0
        if result == idl.SUCCESS:
            self.reservation_ids += 1
            rid = self.reservation_ids
            self.reservations.add(rid)
        return {"result": result, "reservationId": rid}, []

    def op_Unreserve(self, link, msg, args):
        rid = args["reservationId"]
        if rid in self.reservations:
            self.reservations.discard(rid)
            return {"result": self._result("Unreserve")}, []
        return {"result": self._result("Unreserve", idl.INVALID_PARAMETER)}, []

    def capabilities(self):
        def mode(colour, depth, channels):
            return idl.ColorMode2.make(
                colorModeType=colour,
                previewSupported=True,
                rgbPixelOrder=colour != idl.GREYSCALE,
                greyChannels=channels,
                bwDither=False,
                bitDepth=depth,
                minimumXResolution=75,
                maximumXResolution=1200,
                minimumYResolution=75,
                maximumYResolution=1200,
                compressionTypes=[idl.COMPRESSION_NONE, idl.COMPRESSION_JPEG],
                minCompressionQFactor=1,
                maxCompressionQFactor=100,
            )

        modes = [mode(idl.COLOR_SRGB, 24, []), mode(idl.GREYSCALE, 8, [idl.RED, idl.GREEN, idl.BLUE, idl.RGB_NTSC])]
        platen = idl.InputSource2.make(
            xStart=0, xExtent=10200, yStart=0, yExtent=14040, online=True, inputSourceType=idl.PLATEN, colorModes=modes
        )
        adf = idl.InputSource2.make(
            xStart=0,
            xExtent=10200,
            yStart=0,
            yExtent=16800,
            online=self.config["adf_state"] == idl.ADF_LOADED,
            inputSourceType=idl.ADF_SIMPLEX,
            colorModes=modes,
            adfReverseOrder=False,
            detectEndOfPage=True,
            scrollFed=False,
            duplexOutputOrientations=[idl.ORIENTATION_NORMAL, idl.ORIENTATION_ROT180],
        )
        return idl.ScanCapabilities2.make(
            modelId=self.config["model_id"], inputSources=[platen, adf], coordinates=1, maxFrontPanelEntries=10, scanVendor=1
        )

    def op_GetCapabilities(self, link, msg, args):
        return {"result": self._result("GetCapabilities"), "scanCapabilities": self.capabilities()}, []

    def op_SubmitJob(self, link, msg, args):
        settings = args["scanSettings"]
        result = self._result("SubmitJob")
        if settings["transportType"] == idl.TRANSPORT_IP:
            announced = ("ip", (settings["hostName"], settings["port"]))
        elif settings["transportType"] == idl.TRANSPORT_USB:
            announced = ("usb", (settings["usbClass"], settings["usbSubclass"], settings["usbProtocol"]))
        else:
            announced = None
        target = self.links.find(*announced) if announced else None
        log("%r: SubmitJob announces %s: %s" % (link, announced, target if target else "no such connection"))
        if target is None:
            if self.config["check_listening_point"] or announced is None:
                result = idl.INVALID_PARAMETER
            else:
                target = link
        reply = dict(settings)
        reply.update(self.config["settings_changes"])
        job_id = 0
        if result == idl.SUCCESS:
            self.job_ids += 1
            job_id = self.job_ids
            self.job = Job(job_id, reply, target, max(1, self.config["pages"]))
            self.job.prepared = Page(self.job, 0, self.job.pages == 1, msg.order, self.config)
            w, hgt, bpl = page_geometry(reply, self.config)
            log("job %d: %d x %d pixels, %d octets per line, %d page(s), frames to %r" % (job_id, w, hgt, bpl, self.job.pages, target))
        return {"result": result, "scanSettings": reply, "jobId": job_id}, []

    def op_GetBufferInfo(self, link, msg, args):
        settings = args["scanSettings"]
        w, hgt, bpl = page_geometry(settings, self.config)
        return {"result": self._result("GetBufferInfo"), "scanSettings": settings, "pixelWidth": w, "pixelHeight": hgt, "bytesPerLine": bpl}, []

    def op_GetStatus(self, link, msg, args):
        current = self.job.id if self.job is not None and not self.job.finished else 0
        return {"result": self._result("GetStatus"), "scanStatus": {"adfState": self.config["adf_state"], "currentJobId": current}}, []

    def op_StartPage(self, link, msg, args):
        job = self.job
        if job is None or job.finished or job.id != args["jobId"] or job.started >= job.pages:
            log("%r: StartPage %d with no page to send: ignored" % (link, args["jobId"]))
            return {}, []
        index = job.started
        job.started += 1
        page = job.prepared
        job.prepared = None
        if page is None or page.index != index or page.request_order != msg.order:
            page = Page(job, index, index == job.pages - 1, msg.order, self.config)
        job.page = page
        actions = [("push", job.target, page)]
        if self.config["pacing"] == "job":
            # The rest of the job follows at once; later StartPages find no page to send. A
            # cancel then stops the last page, so that its cancel frame comes after every other.
            for later in range(index + 1, job.pages):
                job.page = Page(job, later, later == job.pages - 1, msg.order, self.config)
                actions.append(("push", job.target, job.page))
            job.started = job.pages
        return {}, actions

    def op_CancelJob(self, link, msg, args):
        job = self.job
        if job is None or job.finished or job.id != args["jobId"]:
            log("%r: CancelJob %d with no such job active: ignored" % (link, args["jobId"]))
            return {}, []
        job.finished = True
        actions = []
        if job.page is not None and not job.page.done:
            job.page.cancel()
        else:
            page = Page(job, job.started, True, msg.order, self.config)
            page.cancel()
            actions.append(("push", job.target, page))
        log("job %d cancelled" % job.id)
        return {}, actions

    def op_GetSpfFile(self, link, msg, args):
        return {"result": self._result("GetSpfFile"), "spfFile": self.config["spf_file"], "encryption": self.config["spf_encryption"]}, []

    def op_QueryTMAOrientation(self, link, msg, args):
        return {"result": self._result("QueryTMAOrientation"), "tmaOrientation": self.config["tma_orientation"]}, []

    # ---- Scan2Ex

    def op_GetCapabilitiesEx(self, link, msg, args):
        caps = self.capabilities()
        sources = []
        for source in caps["inputSources"]:
            quant = [
                idl.Quantization.make(colorModeType=m["colorModeType"], bitDepth=m["bitDepth"], minQuantRes=75, maxQuantRes=1200, NumCCD=3, Multiplier=1)
                for m in source["colorModes"]
            ]
            sources.append(idl.InputSource2x.make(needsQuantization=False, inputSourceType=source["inputSourceType"], quantization=quant, xMagCorrect=0))
        value = idl.ScanCapabilities2x.make(
            modelId=caps["modelId"], mayNeedRealignment=1 if self.config["realignment"]["needed"] else 0, inputSources=sources
        )
        return {"result": self._result("GetCapabilitiesEx"), "scanCapabilities2x": value}, []

    def op_GetRealignmentInfo(self, link, msg, args):
        r = self.config["realignment"]
        info = idl.RealignmentInfo.make(
            cancel=False, needsRealignment=r["needed"], lColumns=r["columns"], lMaxOffset=r["max_offset"], lChannels=r["channels"]
        )
        return {"result": self._result("GetRealignmentInfo"), "realignmentInfo": info}, []

    def realignment_entry(self, column):
        return pages.realignment_entry(self.config, column)

    def op_GetRealignmentData(self, link, msg, args):
        r = self.config["realignment"]
        data = args["realignmentData"]
        read, size = data["offset_read"], data["offsets_size"]
        result = self._result("GetRealignmentData")
        previous = self.realign_sent.get(link.id)
        echoed = True
        if read > 0 and previous is not None:
            echoed = (data["offsets"], data["channel_offsets"]) == previous
        log("%r: GetRealignmentData offset_read=%d offsets_size=%d%s" % (link, read, size, "" if echoed else ", previous page not carried back"))
        if not echoed:
            result = idl.INVALID_PARAMETER
        end = min(read + r["page"], size, r["columns"])
        offsets = [self.realignment_entry(c) for c in range(read, end)]
        size_back = size
        if r["mode"] == "overrun":
            offsets = [self.realignment_entry(c) for c in range(read, read + r["page"] + 50)]
            size_back = size * 2
        elif r["mode"] == "empty":
            offsets = []
        reply = idl.RealignmentData.make(
            cancel=False, channel_offsets=list(r["channel_offsets"]), offsets=offsets, offsets_size=size_back, offset_read=read
        )
        self.realign_sent[link.id] = (offsets, reply["channel_offsets"])
        return {"result": result, "realignmentData": reply}, []

    # ---- MfgScan

    def op_MfgGetCapabilities(self, link, msg, args):
        wanted = self.config["mfg_security_key"]
        if wanted is not None and args["securityKey"] != wanted:
            return {"result": idl.INVALID_PARAMETER, "mfgScanCapabilities": args["mfgScanCapabilities"]}, []
        sources = []
        for source in self.capabilities()["inputSources"]:
            modes = [
                idl.ColorMode.make(
                    colorModeType=m["colorModeType"],
                    previewSupported=m["previewSupported"],
                    rgbPixelOrder=m["rgbPixelOrder"],
                    greyChannels=m["greyChannels"],
                    bwDither=m["bwDither"],
                    bitDepth=m["bitDepth"],
                    xResolution={"minimum": m["minimumXResolution"], "maximum": m["maximumXResolution"]},
                    yResolution={"minimum": m["minimumYResolution"], "maximum": m["maximumYResolution"]},
                    compressionTypes=m["compressionTypes"],
                    compressionQFactor={"minimum": m["minCompressionQFactor"], "maximum": m["maxCompressionQFactor"]},
                )
                for m in source["colorModes"]
            ]
            window = {k: source[k] for k in ("xStart", "xExtent", "yStart", "yExtent")}
            first = idl.InputSource.make(
                cleanWindow=window,
                online=source["online"],
                inputSourceType=source["inputSourceType"],
                colorModes=modes,
                adfProperties={
                    "adfReverseOrder": source["adfReverseOrder"],
                    "detectEndOfPage": source["detectEndOfPage"],
                    "scrollFed": source["scrollFed"],
                    "duplexOutputOrientations": source["duplexOutputOrientations"],
                },
            )
            sources.append(idl.MfgInputSource.make(inputSource=first, physicalWindow=dict(window)))
        value = idl.MfgScanCapabilities.make(mfgInputSources=sources, continuousScan=True)
        return {"result": self._result("MfgGetCapabilities"), "mfgScanCapabilities": value}, []

    def op_MfgSubmitJob(self, link, msg, args):
        settings = args["mfgScanSettings"]
        result = self._result("MfgSubmitJob")
        job_id = 0
        if result == idl.SUCCESS:
            self.job_ids += 1
            job_id = self.job_ids
            self.mfg_job = settings["scanSettings"]
            self.mfg_lines = 0
        return {"result": result, "mfgScanSettings": settings, "jobId": job_id}, []

    def op_MfgGetScanLine(self, link, msg, args):
        if self.mfg_job is None:
            return {"result": idl.INVALID_STATE, "buffer": b""}, []
        s = self.mfg_job
        _, height, bpl = page_geometry(s, self.config)
        if self.mfg_lines >= height:
            return {"result": idl.INVALID_STATE, "buffer": b""}, []
        line = page_line(0, self.mfg_lines, bpl)
        self.mfg_lines += 1
        return {"result": self._result("MfgGetScanLine"), "buffer": line}, []


class _Cut(Exception):
    pass


class _HugeCountEncoder(cdr.Encoder):
    armed = False

    def count(self, n):
        if self.armed:
            self.ulong(0x7FFFFFF0)
            self.raw(b"\x41" * 16)
            raise _Cut()
        super().count(n)
