"""CDR encoding and decoding, both byte orders.

Alignment is counted from the origin of the stream: the first octet of the GIOP
message, of the encapsulation (its byte-order octet) or of a pushed frame.
Strings carry a count that includes the terminating NUL. Padding is zero.
"""

import struct

BIG_ENDIAN = 0
LITTLE_ENDIAN = 1

# Caps for counts read where no message size bounds them.
MAX_OCTETS = 64 * 1024 * 1024
MAX_ELEMENTS = 16 * 1024 * 1024


class CdrError(Exception):
    """The octets do not form a valid value."""


class NeedMore(Exception):
    """The octets end before the value does; more may still arrive."""


def _fmt(order, code):
    return ("<" if order == LITTLE_ENDIAN else ">") + code


class Encoder:
    """Appends CDR values to a buffer; `origin` is the buffer offset of the stream start."""

    def __init__(self, order, origin=0, buf=None):
        if order not in (BIG_ENDIAN, LITTLE_ENDIAN):
            raise ValueError("byte order must be 0 or 1")
        self.order = order
        self.buf = bytearray() if buf is None else buf
        self.origin = origin

    def offset(self):
        return len(self.buf) - self.origin

    def align(self, n):
        pad = (-self.offset()) % n
        self.buf.extend(b"\0" * pad)

    def _put(self, code, size, value):
        self.align(size)
        self.buf.extend(struct.pack(_fmt(self.order, code), value))

    def octet(self, v):
        self.buf.append(v & 0xFF)

    def boolean(self, v):
        self.buf.append(1 if v else 0)

    def char(self, v):
        self.buf.extend(v.encode("latin-1") if isinstance(v, str) else bytes([v]))

    def short(self, v):
        self._put("h", 2, v)

    def ushort(self, v):
        self._put("H", 2, v)

    def long(self, v):
        self._put("i", 4, v)

    def ulong(self, v):
        self._put("I", 4, v)

    def raw(self, data):
        self.buf.extend(data)

    def count(self, n):
        """The element or octet count that opens a string or a sequence."""
        self.ulong(n)

    def string(self, s):
        data = s.encode("latin-1") if isinstance(s, str) else bytes(s)
        self.count(len(data) + 1)
        self.buf.extend(data)
        self.buf.append(0)

    def octets(self, data):
        self.count(len(data))
        self.buf.extend(data)

    def encapsulation(self, order, fill):
        """Writes an octet sequence holding an encapsulation that `fill(encoder)` writes."""
        self.octets(encapsulate(order, fill))

    def getvalue(self):
        return bytes(self.buf[self.origin :])


def encapsulate(order, fill):
    enc = Encoder(order)
    enc.octet(order)
    fill(enc)
    return enc.getvalue()


class Decoder:
    """Reads CDR values from `data`.

    `origin` is the offset of the stream start within `data`. `bound`, when
    given, is the offset where the value must end (a known message size);
    reading past it is an error. Reading past the octets at hand raises
    NeedMore unless `complete` says that no more will come.
    """

    def __init__(self, data, order, pos=0, origin=0, bound=None, complete=True, strict_padding=True):
        self.data = data
        self.order = order
        self.pos = pos
        self.origin = origin
        self.bound = bound
        self.complete = complete
        self.strict_padding = strict_padding

    def set_order(self, order):
        if order not in (BIG_ENDIAN, LITTLE_ENDIAN):
            raise CdrError("byte order octet %d" % order)
        self.order = order

    def remaining(self):
        """Octets left before the end, or None when the end is not known yet."""
        if self.bound is not None:
            return self.bound - self.pos
        if self.complete:
            return len(self.data) - self.pos
        return None

    def _need(self, n):
        if self.bound is not None and self.pos + n > self.bound:
            raise CdrError("value runs past the message end (%d octets wanted, %d left)" % (n, self.bound - self.pos))
        if self.pos + n > len(self.data):
            if self.complete:
                raise CdrError("value runs past the end (%d octets wanted, %d left)" % (n, len(self.data) - self.pos))
            raise NeedMore()

    def align(self, n):
        pad = (-(self.pos - self.origin)) % n
        if pad:
            self._need(pad)
            if self.strict_padding and any(self.data[self.pos : self.pos + pad]):
                raise CdrError("padding at offset %d is not zero" % (self.pos - self.origin))
            self.pos += pad

    def _get(self, code, size):
        self.align(size)
        self._need(size)
        (v,) = struct.unpack_from(_fmt(self.order, code), self.data, self.pos)
        self.pos += size
        return v

    def octet(self):
        self._need(1)
        v = self.data[self.pos]
        self.pos += 1
        return v

    def boolean(self):
        v = self.octet()
        if v > 1:
            raise CdrError("boolean octet %d" % v)
        return bool(v)

    def short(self):
        return self._get("h", 2)

    def ushort(self):
        return self._get("H", 2)

    def long(self):
        return self._get("i", 4)

    def ulong(self):
        return self._get("I", 4)

    def raw(self, n):
        self._need(n)
        v = bytes(self.data[self.pos : self.pos + n])
        self.pos += n
        return v

    def _count(self, limit, unit=1):
        n = self.ulong()
        if n > limit:
            raise CdrError("count %d above the cap %d" % (n, limit))
        left = self.remaining()
        if left is not None and n * unit > left:
            raise CdrError("count %d exceeds the %d octets left" % (n, left))
        return n

    def string(self):
        n = self._count(MAX_OCTETS)
        if n == 0:
            return ""
        data = self.raw(n)
        if data[-1] != 0:
            raise CdrError("string of %d octets lacks its terminating NUL" % n)
        return data[:-1].decode("latin-1")

    def octets(self):
        n = self._count(MAX_OCTETS)
        return self.raw(n)

    def seq_count(self, min_size=1):
        """Element count of a sequence whose elements take at least `min_size` octets."""
        return self._count(MAX_ELEMENTS, min_size)

    def encapsulation(self):
        """Reads an octet sequence and opens it as an encapsulation."""
        body = self.octets()
        return open_encapsulation(body)


def open_encapsulation(body):
    if not body:
        raise CdrError("empty encapsulation")
    dec = Decoder(body, BIG_ENDIAN, pos=1, origin=0)
    dec.set_order(body[0])
    return dec


# Type descriptions for struct codecs: a primitive name, ("seq", T),
# ("array", N, T) or a Struct.
PRIMITIVES = ("octet", "boolean", "char", "short", "ushort", "long", "ulong", "string")


class Struct:
    def __init__(self, name, members):
        self.name = name
        self.members = members  # list of (member name, type)

    def default(self):
        return {m: default_value(t) for m, t in self.members}

    def make(self, **values):
        v = self.default()
        for k, x in values.items():
            if k not in v:
                raise KeyError("%s has no member %s" % (self.name, k))
            v[k] = x
        return v


def default_value(t):
    if isinstance(t, Struct):
        return t.default()
    if isinstance(t, tuple):
        if t[0] == "seq":
            return b"" if t[1] == "octet" else []
        if t[0] == "array":
            return b"\0" * t[1] if t[2] == "octet" else [default_value(t[2]) for _ in range(t[1])]
    if t == "string":
        return ""
    if t == "boolean":
        return False
    return 0


def _min_size(t):
    if isinstance(t, Struct):
        return max(1, sum(_min_size(mt) for _, mt in t.members))
    if isinstance(t, tuple):
        if t[0] == "seq":
            return 4
        return t[1] * _min_size(t[2])
    return {"octet": 1, "boolean": 1, "char": 1, "short": 2, "ushort": 2, "long": 4, "ulong": 4, "string": 4}[t]


def encode(enc, t, v):
    if isinstance(t, Struct):
        for m, mt in t.members:
            encode(enc, mt, v[m])
    elif isinstance(t, tuple):
        if t[0] == "seq":
            if t[1] == "octet":
                enc.octets(v)
            else:
                enc.count(len(v))
                for x in v:
                    encode(enc, t[1], x)
        else:
            if len(v) != t[1]:
                raise ValueError("array of %d elements expected" % t[1])
            if t[2] == "octet":
                enc.raw(v)
            else:
                for x in v:
                    encode(enc, t[2], x)
    else:
        getattr(enc, t)(v)


def decode(dec, t):
    if isinstance(t, Struct):
        return {m: decode(dec, mt) for m, mt in t.members}
    if isinstance(t, tuple):
        if t[0] == "seq":
            if t[1] == "octet":
                return dec.octets()
            n = dec.seq_count(_min_size(t[1]))
            return [decode(dec, t[1]) for _ in range(n)]
        if t[2] == "octet":
            return dec.raw(t[1])
        return [decode(dec, t[2]) for _ in range(t[1])]
    if t == "char":
        return chr(dec.octet())
    return getattr(dec, t)()
