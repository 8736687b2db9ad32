"""TCP front end: accepts connections and carries out the device model's actions.

Every connection has a thread of its own that reads requests and writes
replies and pushed frames, so everything on one connection is written by
one thread. Every wait is bounded by the device's lifetime.
"""

import select
import socket
import threading
import time

from . import giop, model

POLL = 0.05
SEND_TIMEOUT = 10.0
READ_SIZE = 65536


class Connection:
    def __init__(self, server, sock, peer, link_id):
        self.server = server
        self.sock = sock
        self.peer = peer
        self.link = model.Link(link_id, "ip", peer)
        self.pages = []
        self.page = None
        self.lock = threading.Lock()
        self.open = True
        self.muted = False
        self.buf = bytearray()
        self.poller = select.poll()
        self.poller.register(sock, select.POLLIN)

    def queue_page(self, page):
        with self.lock:
            self.pages.append(page)

    def _next_page(self):
        with self.lock:
            if self.page is None and self.pages:
                self.page = self.pages.pop(0)
            return self.page

    def _send(self, data):
        left = self.server.deadline - time.monotonic()
        if left <= 0:
            return False
        self.sock.settimeout(min(SEND_TIMEOUT, left))
        try:
            self.sock.sendall(data)
            return True
        except OSError as e:
            model.log("%r: send failed (%s)" % (self.link, e))
            return False

    def _execute(self, actions):
        for action in actions:
            what = action[0]
            if what == "send":
                if not self._send(action[1]):
                    self.open = False
            elif what == "close":
                self.open = False
            elif what == "mute":
                self.muted = True
            elif what == "delay":
                self.server.stop.wait(min(action[1], max(0.0, self.server.deadline - time.monotonic())))
            elif what == "push":
                target = self.server.connection(action[1])
                if target is None:
                    model.log("%r: connection of %r gone, page dropped" % (self.link, action[1]))
                else:
                    target.queue_page(action[2])
            if not self.open:
                return

    def _process(self):
        while self.buf and self.open and not self.muted:
            consumed, actions = self.server.device.receive(self.link, self.buf)
            if consumed == 0:
                return
            del self.buf[:consumed]
            self._execute(actions)
        if self.muted:
            self.buf.clear()

    def run(self):
        try:
            while self.open and not self.server.stop.is_set():
                page = None if self.muted else self._next_page()
                timeout = 0.0 if page is not None else POLL
                if self.poller.poll(timeout * 1000):
                    try:
                        data = self.sock.recv(READ_SIZE)
                    except OSError as e:
                        model.log("%r: receive failed (%s)" % (self.link, e))
                        break
                    if not data:
                        model.log("%r: peer closed" % self.link)
                        break
                    if self.muted:
                        continue
                    self.buf += data
                    if len(self.buf) > giop.MAX_MESSAGE + READ_SIZE:
                        model.log("%r: message too large to buffer" % self.link)
                        break
                    self._process()
                elif page is not None:
                    actions = page.next_actions()
                    if not actions:
                        with self.lock:
                            self.page = None
                    self._execute(actions)
        finally:
            self.server.forget(self)
            try:
                self.sock.close()
            except OSError:
                pass


class Server:
    """Listens on host:port until the lifetime ends."""

    def __init__(self, host, port, config, lifetime):
        self.host = host
        self.port = port
        self.deadline = time.monotonic() + lifetime
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.connections = {}
        self.threads = []
        self.link_ids = 0
        self.listener = None
        self.device = model.Device(host, port, config, self)

    def listen(self):
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((self.host, self.port))
        self.listener.listen(16)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.device.port = self.port

    # The model's view of the links: find one by the listening point a client announced.
    def find(self, kind, address):
        if kind != "ip":
            return None
        with self.lock:
            for conn in self.connections.values():
                if conn.peer == (address[0], address[1]):
                    return conn.link
        return None

    def connection(self, link):
        with self.lock:
            return self.connections.get(link.id)

    def forget(self, conn):
        with self.lock:
            self.connections.pop(conn.link.id, None)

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
                try:
                    sock, peer = self.listener.accept()
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError as e:
                    model.log("accept failed (%s)" % e)
                    continue
                sock.setblocking(True)
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                with self.lock:
                    self.link_ids += 1
                    conn = Connection(self, sock, (peer[0], peer[1]), self.link_ids)
                    self.connections[conn.link.id] = conn
                model.log("%r: accepted from %s:%d" % (conn.link, peer[0], peer[1]))
                thread = threading.Thread(target=conn.run, name="conn-%d" % conn.link.id, daemon=True)
                self.threads.append(thread)
                thread.start()
                self.threads = [t for t in self.threads if t.is_alive()]
        finally:
            self.stop.set()
            self.listener.close()
            end = time.monotonic() + 1.0
            for thread in self.threads:
                thread.join(timeout=max(0.0, end - time.monotonic()))
