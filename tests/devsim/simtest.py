"""Shared test support: a per-test time limit."""

import signal
import unittest


class TimedCase(unittest.TestCase):
    """Fails a test that runs longer than `time_limit` seconds."""

    time_limit = 20

    def setUp(self):
        super().setUp()

        def expired(signum, frame):
            raise TimeoutError("test ran past %d s" % self.time_limit)

        self._previous = signal.signal(signal.SIGALRM, expired)
        signal.alarm(self.time_limit)

    def tearDown(self):
        signal.alarm(0)
        signal.signal(signal.SIGALRM, self._previous)
        super().tearDown()


import os
import select
import socket
import subprocess
import sys
import tempfile
import time

from devsim import cdr, giop, idl

PROJECT_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class DeviceProcess:
    """`python3 -m devsim` as a child process; stops it on exit."""

    # Port 0: a free port, so that copies of the suite running at once do not collide.
    def __init__(self, host, scenario="default", port=0, lifetime=20):
        self.host = host
        self.port = port
        self.args = [sys.executable, "-m", "devsim", "--host", host, "--port", str(port), "--scenario", scenario, "--lifetime", str(lifetime)]

    def __enter__(self):
        self.log = tempfile.TemporaryFile(mode="w+")
        # From another directory, with the project on the module path, as the README says.
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(p for p in (PROJECT_ROOT, env.get("PYTHONPATH")) if p)
        self.proc = subprocess.Popen(self.args, cwd=tempfile.gettempdir(), env=env, stdout=subprocess.PIPE, stderr=self.log, text=True)
        # Generous: starting Python is slow on a loaded machine.
        deadline = time.monotonic() + 30
        line = ""
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.proc.stdout], [], [], deadline - time.monotonic())
            if readable:
                line = self.proc.stdout.readline()
                break
        words = line.split()
        if len(words) != 2 or words[0] != "ready" or not words[1].isdigit():
            self.__exit__(None, None, None)
            raise RuntimeError("device did not start: %r\n%s" % (line, self.stderr()))
        self.port = int(words[1])
        return self

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=5)
        self.proc.stdout.close()
        return False

    def connect(self, timeout=5.0):
        return Peer(socket.create_connection((self.host, self.port), timeout=timeout))


class Peer:
    """A raw client connection."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()
        self.next_id = 0

    def close(self):
        self.sock.close()

    def local(self):
        return self.sock.getsockname()

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            raise TimeoutError("no data within %.1f s" % timeout)
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("connection closed")
        self.buf += data

    def recv_exact(self, n, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            self._fill(max(0.0, deadline - time.monotonic()))
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def closed_within(self, timeout=5.0):
        """True when the peer closes (after any pending octets) within the time."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                self._fill(max(0.0, deadline - time.monotonic()))
        except EOFError:
            return True
        except TimeoutError:
            return False

    def silent_for(self, seconds):
        ready, _, _ = select.select([self.sock], [], [], seconds)
        return not ready and not self.buf

    def request(self, key, op_name, args, order=cdr.LITTLE_ENDIAN, interface=None, response=True, size="unknown"):
        op = idl.find_operation(interface, op_name)
        request_id = self.next_id
        self.next_id += 1

        def fill(enc):
            giop.encode_request_header(enc, request_id, response, key, op_name)
            for name, t in op.request:
                cdr.encode(enc, t, args[name])

        self.send(giop.message(order, giop.REQUEST, fill, size=size))
        return request_id

    def message(self, reply_op=None, timeout=5.0):
        """The next whole message; replies are read with `reply_op`'s results."""

        def reply_body(msg, dec):
            out = {}
            for name, t in reply_op.reply:
                if t == "object":
                    from devsim import ior

                    out[name] = ior.decode_ior(dec)
                else:
                    out[name] = cdr.decode(dec, t)
            return out

        def request_body(msg, dec):
            op = idl.find_operation(None, msg.operation)
            if op is None:
                raise KeyError(msg.operation)
            return {name: cdr.decode(dec, t) for name, t in op.request}

        deadline = time.monotonic() + timeout
        while True:
            try:
                msg = giop.parse_message(self.buf, request_body, reply_body if reply_op else None)
                del self.buf[: msg.consumed]
                return msg
            except cdr.NeedMore:
                self._fill(max(0.0, deadline - time.monotonic()))

    def call(self, key, op_name, args=None, order=cdr.LITTLE_ENDIAN, interface=None):
        op = idl.find_operation(interface, op_name)
        request_id = self.request(key, op_name, args or {}, order, interface)
        msg = self.message(op)
        if msg.type != giop.REPLY or msg.request_id != request_id:
            raise AssertionError("expected the reply to %d, got type %d id %s" % (request_id, msg.type, msg.request_id))
        return msg

    def frame(self, timeout=5.0):
        """One pushed frame: (byte order, ScanPacket)."""
        head = self.recv_exact(8, timeout)
        order = head[4]
        dec_head = bytearray(head)
        while True:
            try:
                dec = cdr.Decoder(dec_head, order, pos=5, complete=False)
                dec.align(4)
                packet = cdr.decode(dec, idl.ScanPacket)
                del dec_head[: dec.pos]
                self.buf[:0] = dec_head
                return order, packet
            except cdr.NeedMore:
                if not self.buf:
                    self._fill(timeout)
                dec_head += self.buf
                self.buf.clear()


def h(text):
    """Octets from hexadecimal text with spaces."""
    return bytes.fromhex(text.replace(" ", "").replace("\n", ""))
