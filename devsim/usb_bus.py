"""USB front end: one device on the simulated bus of the project's IOKit-like layer.

The device announces itself with a descriptor file DIR/dev0.dev and serves the
Unix stream socket DIR/dev0.sock. Frames both ways: a 12-octet little-endian
header (op, pipe, two zero octets, status, length) and `length` octets. The
host sends OPEN, WRITE (an OUT transfer; length 0 is a zero-length transfer),
CLEAR_STALL, RESET_PIPE, RESET_DEVICE and CONTROL; the device sends DATA (an
IN transfer, or the failure of one read when status is not 0). A closed
connection is a removed device. Every message the device sends is one IN
transfer followed by a zero-length transfer.

Everything is served on the first interface; a job's listening point is the
connection of the interface it names.
"""

import copy
import os
import select
import socket
import struct
import sys
import threading
import time

from . import cdr, giop, idl, ior, model, scenarios

OP_OPEN, OP_CLOSE, OP_WRITE, OP_CLEAR_STALL, OP_RESET_PIPE, OP_RESET_DEVICE, OP_CONTROL = 1, 2, 3, 4, 5, 6, 7
HEADER = struct.Struct("<BBHII")
POLL = 0.05
MAX_TRANSFER = 64 * 1024 * 1024

TAG_INTERNET_USBIOP = 0xFFFFFFFF
PIPE_STALLED = 0xE000404F
NOT_RESPONDING = 0xE00002ED

VENDOR, PRODUCT, SERIAL = 1234, 5678, "ABC123"
# Interface 0: an interrupt IN endpoint before the bulk ones (pipes 1, 2, 3); interface 1 alike.
INTERFACES = [(255, 1, 1), (255, 2, 2)]
BULK_IN_PIPE, BULK_OUT_PIPE = 2, 3

# USB faults: (kind, count, status): `count` reads failed with `status` before the answer to the
# bootstrap.
USB_FAULTS = {
    "usb-stall": ("error", 3, PIPE_STALLED),
    "usb-recover-once": ("error", 1, PIPE_STALLED),
    "usb-recover-thrice": ("error", 3, PIPE_STALLED),
    "usb-hard-error": ("error", 1, NOT_RESPONDING),
}

# Scenarios of the USB side alone: entries replacing those of the default configuration.
USB_SCENARIOS = {
    # The profile lists three interfaces of the device, all served on the first.
    "usb-three-points": {"usb_points": [(255, 1, 1), (255, 2, 2), (255, 3, 3)]},
    # Every two-way request is answered with a reply whose status is 7, which no reply has.
    "reply-status-7": {"fault": {"kind": "reply-status", "op": "*", "status": 7}},
}


def usbiop_profile_body(order, vendor, product, serial, points, key):
    def fill(enc):
        enc.octet(1)
        enc.octet(0)
        enc.string(vendor)
        enc.string(product)
        enc.string(serial)
        enc.count(len(points))
        for point in points:
            for octet in point:
                enc.octet(octet)
        enc.octets(key)

    return cdr.encapsulate(order, fill)


def load(name):
    """(configuration, USB fault or None) of a scenario name."""
    if name in USB_FAULTS:
        config = scenarios.load("default")
        config["name"] = name
        return config, USB_FAULTS[name]
    if name in USB_SCENARIOS:
        config = scenarios.load("default")
        config.update(copy.deepcopy(USB_SCENARIOS[name]))
        config["name"] = name
        return config, None
    return scenarios.load(name), None


class UsbDevice(model.Device):
    """The device model with a UsbIOP profile in its references."""

    def reference(self, rep_id, key=None):
        order = self.config["ior_order"]
        if key is None:
            key = self._key(model.KEYS[rep_id])
        profiles = []
        if self.config["foreign_profile"]:
            profiles.append((0x56540001, bytes([order]) + bytes(range(1, self.config["foreign_profile"]))))
        points = self.config.get("usb_points", INTERFACES[:1])
        body = usbiop_profile_body(order, str(VENDOR), str(PRODUCT), SERIAL, points, key)
        profiles.append((TAG_INTERNET_USBIOP, body))
        return rep_id, profiles

    def _faulty_reply(self, link, msg, op, results, fault, good):
        if fault["kind"] != "reply-status":
            return super()._faulty_reply(link, msg, op, results, fault, good)
        model.log("%r: reply status %d to %d %s" % (link, fault["status"], msg.request_id, msg.operation))

        def fill(enc):
            giop.encode_reply_header(enc, msg.request_id, fault["status"], self._contexts())

        return [("send", giop.message(self._order(msg), giop.REPLY, fill, size="true"))]


class Bus:
    """Serves one device on the bus folder until the lifetime ends or it is removed."""

    def __init__(self, folder, config, fault, lifetime):
        self.folder = folder
        self.fault = fault
        self.deadline = time.monotonic() + lifetime
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.sock_path = os.path.join(folder, "dev0.sock")
        self.dev_path = os.path.join(folder, "dev0.dev")
        self.listener = None
        self.conn = None
        self.link = None
        self.link_ids = 0
        self.next_conn = None
        self.pages = []
        self.page = None
        self.device = UsbDevice("usb", 0, config, self)
        fault = config.get("fault") or {}
        self.removal = fault.get("kind") == "close-mid" or config.get("page_fault") == "cut"
        self.drop_input = False
        self.muted = False
        self.host_gone = False

    # The model's view of the links.
    def find(self, kind, address):
        if kind != "usb" or tuple(address) != INTERFACES[0]:
            return None
        return self.link

    def listen(self):
        os.makedirs(self.folder, exist_ok=True)
        for path in (self.sock_path, self.dev_path):
            if os.path.exists(path):
                os.unlink(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.sock_path)
        self.listener.listen(4)
        lines = ["device %d %d %s" % (VENDOR, PRODUCT, SERIAL), "socket dev0.sock"]
        for cls, sub, proto in INTERFACES:
            lines.append("interface %d %d %d" % (cls, sub, proto))
            lines.append("endpoint 1 3 8 10")
            lines.append("endpoint 1 2 512 0")
            lines.append("endpoint 0 2 512 0")
        tmp = self.dev_path + ".tmp"
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(tmp, self.dev_path)

    def remove(self):
        for path in (self.dev_path, self.sock_path):
            try:
                os.unlink(path)
            except OSError:
                pass

    def _send_frame(self, conn, op, pipe, status, data=b""):
        # A host that closed the interface leaves the device's transfers uncollected, as a bus
        # does; what it wrote before closing is still read and served.
        if self.host_gone:
            return
        conn.settimeout(max(0.1, min(10.0, self.deadline - time.monotonic())))
        try:
            conn.sendall(HEADER.pack(op, pipe, 0, status, len(data)) + data)
        except (BrokenPipeError, ConnectionResetError):
            self.host_gone = True

    def _transfer(self, conn, data):
        self._send_frame(conn, OP_WRITE, BULK_IN_PIPE, 0, data)
        self._send_frame(conn, OP_WRITE, BULK_IN_PIPE, 0, b"")

    def _execute(self, conn, actions, bootstrap):
        """False once the device is to be removed."""
        for action in actions:
            what = action[0]
            if what == "send":
                data = action[1]
                if bootstrap and self.fault is not None:
                    kind, count, status = self.fault
                    model.log("usb: fault %s x%d before the bootstrap answer" % (hex(status), count))
                    for _ in range(count):
                        self._send_frame(conn, OP_WRITE, BULK_IN_PIPE, status)
                    if status == NOT_RESPONDING:
                        continue
                self._transfer(conn, data)
            elif what == "close":
                # A device on the bus is removed only where the scenario says so; after a
                # protocol error it drops what it holds and goes on listening.
                if bootstrap or not self.removal:
                    self.drop_input = True
                    continue
                model.log("usb: device removed")
                return False
            elif what == "mute":
                self.muted = True
            elif what == "delay":
                self.stop.wait(min(action[1], max(0.0, self.deadline - time.monotonic())))
            elif what == "push":
                with self.lock:
                    self.pages.append(action[2])
        return True

    def _serve(self, conn):
        self.muted = False
        self.host_gone = False
        buf = bytearray()
        pending = bytearray()
        with self.lock:
            self.link_ids += 1
            self.link = model.Link(self.link_ids, "usb", INTERFACES[0])
        link = self.link
        poller = select.poll()
        poller.register(conn, select.POLLIN)
        poller.register(self.listener, select.POLLIN)
        alive = True
        while alive and not self.stop.is_set() and time.monotonic() < self.deadline:
            with self.lock:
                if self.page is None and self.pages:
                    self.page = self.pages.pop(0)
                page = None if self.muted else self.page
            events = dict(poller.poll(0 if page is not None else POLL * 1000))
            # What the old opening wrote before the new one came is read first.
            if self.listener.fileno() in events and conn.fileno() not in events:
                # A host that opens the interface anew takes it over from the one before.
                self.next_conn, _ = self.listener.accept()
                model.log("usb: interface taken over by a new opening")
                return True
            if not events:
                if page is not None:
                    actions = page.next_actions()
                    if not actions:
                        with self.lock:
                            self.page = None
                    alive = self._execute(conn, actions, False)
                continue
            try:
                data = conn.recv(65536)
            except ConnectionResetError:
                data = b""
            if not data:
                model.log("usb: host closed the interface")
                return True
            buf += data
            while len(buf) >= HEADER.size:
                op, pipe, _, status, length = HEADER.unpack_from(buf)
                if length > MAX_TRANSFER:
                    return True
                if len(buf) < HEADER.size + length:
                    break
                payload = bytes(buf[HEADER.size : HEADER.size + length])
                del buf[: HEADER.size + length]
                if op == OP_WRITE and pipe == BULK_OUT_PIPE:
                    if length == 0:
                        model.log("usb: zero-length transfer")
                    if not self.muted:
                        pending += payload
                elif op == OP_OPEN:
                    model.log("usb: interface %d opened" % pipe)
                elif op in (OP_CLEAR_STALL, OP_RESET_PIPE, OP_RESET_DEVICE):
                    model.log("usb: %s pipe %d" % ({OP_CLEAR_STALL: "clear stall", OP_RESET_PIPE: "reset", OP_RESET_DEVICE: "reset device"}[op], pipe))
                elif op == OP_CONTROL:
                    self._send_frame(conn, OP_CONTROL, 0, 0, b"")
            while pending and alive and not self.muted:
                bootstrap = len(pending) >= 8 and bytes(pending[:4]) == giop.MAGIC and pending[7] == 7
                consumed, actions = self.device.receive(link, pending)
                if consumed == 0:
                    break
                del pending[:consumed]
                alive = self._execute(conn, actions, bootstrap)
                if self.drop_input:
                    self.drop_input = False
                    pending.clear()
            if self.muted:
                pending.clear()
        return alive

    def serve(self):
        poller = select.poll()
        poller.register(self.listener, select.POLLIN)
        try:
            while not self.stop.is_set():
                left = self.deadline - time.monotonic()
                if left <= 0:
                    break
                if not poller.poll(min(0.1, left) * 1000):
                    continue
                conn, _ = self.listener.accept()
                while conn is not None:
                    model.log("usb: host connected")
                    self.next_conn = None
                    try:
                        alive = self._serve(conn)
                    except OSError as e:
                        model.log("usb: connection failed (%s)" % e)
                        alive = True
                    finally:
                        conn.close()
                    conn = self.next_conn if alive else None
                if not alive:
                    break
        finally:
            self.remove()
            self.listener.close()


def main(folder, scenario, lifetime):
    config, fault = load(scenario)
    bus = Bus(folder, config, fault, lifetime)
    bus.listen()
    sys.stdout.write("ready usb\n")
    sys.stdout.flush()
    bus.serve()
    return 0
