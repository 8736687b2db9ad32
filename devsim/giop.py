"""GIOP 1.0 message headers: writing and reading whole messages."""

from . import cdr, ior

MAGIC = b"GIOP"
HEADER_SIZE = 12
SIZE_NOT_GIVEN = 0xFFFFFFFF

REQUEST = 0
REPLY = 1
CANCEL_REQUEST = 2
LOCATE_REQUEST = 3
LOCATE_REPLY = 4
CLOSE_CONNECTION = 5
MESSAGE_ERROR = 6
OBJECT_REFERENCE_REQUEST = 7

NO_EXCEPTION = 0
USER_EXCEPTION = 1
SYSTEM_EXCEPTION = 2
LOCATION_FORWARD = 3

COMPLETED_YES = 0
COMPLETED_NO = 1
COMPLETED_MAYBE = 2

# The twelve system-exception kinds, in kind order.
EXCEPTION_KINDS = (
    "Unknown",
    "BadParameter",
    "CommunicationFailure",
    "InvalidObjRef",
    "NonexistentObject",
    "Internal",
    "Marshaling",
    "BadOperation",
    "NoResponse",
    "Transient",
    "MemoryAllocation",
    "NoPermission",
)


def exception_id(kind):
    return "IDL:CORBA/%s:1.0" % kind


# The largest message the device buffers before giving up on it.
MAX_MESSAGE = cdr.MAX_OCTETS + 1024 * 1024


class ProtocolError(Exception):
    """The octets are not a GIOP 1.0 message this device can read."""


class Header:
    def __init__(self, order, msg_type, size, magic=MAGIC, major=1, minor=0):
        self.order = order
        self.type = msg_type
        self.size = size
        self.magic = magic
        self.major = major
        self.minor = minor

    def size_given(self):
        return self.size != SIZE_NOT_GIVEN


def encode_header(enc, order, msg_type, magic=MAGIC, major=1, minor=0):
    """Writes the first eight octets; the caller writes the size after them."""
    enc.raw(magic)
    enc.octet(major)
    enc.octet(minor)
    enc.octet(order)
    enc.octet(msg_type)


def message(order, msg_type, fill=None, size="unknown", magic=MAGIC, major=1, minor=0):
    """A whole message: header, size, and the body that `fill(encoder)` writes.

    `size` is "unknown" (0xFFFFFFFF), "true" (the body's length) or a number.
    Alignment of the body counts from the first octet of the header.
    """
    enc = cdr.Encoder(order)
    encode_header(enc, order, msg_type, magic, major, minor)
    enc.ulong(0)
    if fill is not None:
        fill(enc)
    body = len(enc.buf) - HEADER_SIZE
    if size == "unknown":
        value = SIZE_NOT_GIVEN
    elif size == "true":
        value = body
    else:
        value = size
    sizer = cdr.Encoder(order)
    sizer.ulong(value)
    enc.buf[8:12] = sizer.buf
    return bytes(enc.buf)


def bare_message(order, msg_type):
    """CloseConnection, MessageError and the object-reference request: no body, size 0."""
    return message(order, msg_type, None, size=0)


def encode_service_contexts(enc, contexts):
    enc.ulong(len(contexts))
    for context_id, data in contexts:
        enc.ulong(context_id)
        enc.octets(data)


def decode_service_contexts(dec):
    n = dec.long()
    if n < 0:
        raise cdr.CdrError("negative service-context count %d" % n)
    if n > cdr.MAX_ELEMENTS:
        raise cdr.CdrError("service-context count %d above the cap" % n)
    contexts = []
    for _ in range(n):
        context_id = dec.ulong()
        contexts.append((context_id, dec.octets()))
    return contexts


def encode_request_header(enc, request_id, response_expected, object_key, operation, contexts=(), principal=b""):
    encode_service_contexts(enc, list(contexts))
    enc.ulong(request_id)
    enc.boolean(response_expected)
    enc.octets(object_key)
    enc.string(operation)
    enc.octets(principal)


def encode_reply_header(enc, request_id, status, contexts=()):
    encode_service_contexts(enc, list(contexts))
    enc.ulong(request_id)
    enc.ulong(status)


def encode_system_exception(enc, kind_or_id, minor, completed):
    rep_id = kind_or_id if kind_or_id.startswith("IDL:") else exception_id(kind_or_id)
    enc.string(rep_id)
    enc.ulong(minor)
    enc.ulong(completed)


class Message:
    """One message read from a connection."""

    def __init__(self, header, consumed):
        self.header = header
        self.consumed = consumed
        self.contexts = []
        self.request_id = None
        self.response_expected = None
        self.object_key = b""
        self.operation = ""
        self.principal = b""
        self.args = None
        self.status = None
        self.body = None
        self.body_error = None
        self.locate_status = None

    @property
    def type(self):
        return self.header.type

    @property
    def order(self):
        return self.header.order


def read_header(buf):
    """The 12-octet header at the start of `buf`; NeedMore when it has not arrived.

    Rejects a magic other than "GIOP", a version other than 1.0 and a bad
    byte-order octet with ProtocolError.
    """
    if len(buf) < HEADER_SIZE:
        raise cdr.NeedMore()
    magic = bytes(buf[0:4])
    major, minor, order, msg_type = buf[4], buf[5], buf[6], buf[7]
    if magic != MAGIC:
        raise ProtocolError("bad magic %r" % magic)
    if (major, minor) != (1, 0):
        raise ProtocolError("GIOP version %d.%d" % (major, minor))
    if order > 1:
        raise ProtocolError("byte-order octet %d" % order)
    dec = cdr.Decoder(buf, order, pos=8)
    return Header(order, msg_type, dec.ulong(), magic, major, minor)


def parse_message(buf, request_body=None, reply_body=None):
    """Reads one message from the start of `buf`.

    `request_body(message, decoder)` reads a Request's arguments by the
    operation's signature and returns them; it raises KeyError for an
    operation it does not know. `reply_body(message, decoder)` reads the
    results of a normal Reply to a request this device sent.

    Raises NeedMore while the message is incomplete, ProtocolError for a
    header this device cannot read, and cdr.CdrError for a body that does not
    decode (the message's `consumed` is then unknown).
    """
    header = read_header(buf)
    msg_type = header.type
    if msg_type == OBJECT_REFERENCE_REQUEST:
        return Message(header, HEADER_SIZE)
    if header.size_given():
        if header.size > MAX_MESSAGE:
            raise ProtocolError("message size %d above the cap" % header.size)
        end = HEADER_SIZE + header.size
        if len(buf) < end:
            raise cdr.NeedMore()
        dec = cdr.Decoder(buf, header.order, pos=HEADER_SIZE, bound=end)
    else:
        if len(buf) > MAX_MESSAGE:
            raise ProtocolError("message without size above the cap")
        end = None
        dec = cdr.Decoder(buf, header.order, pos=HEADER_SIZE, complete=False)
    msg = Message(header, None)

    if msg_type in (CLOSE_CONNECTION, MESSAGE_ERROR):
        pass
    elif msg_type == REQUEST:
        msg.contexts = decode_service_contexts(dec)
        msg.request_id = dec.ulong()
        msg.response_expected = dec.boolean()
        msg.object_key = dec.octets()
        msg.operation = dec.string()
        msg.principal = dec.octets()
        try:
            if request_body is None:
                raise KeyError(msg.operation)
            msg.args = request_body(msg, dec)
        except KeyError:
            if end is None:
                raise
            # The size tells where the message ends, so it can be skipped.
            msg.body_error = "unknown operation"
            dec.pos = end
    elif msg_type == REPLY:
        msg.contexts = decode_service_contexts(dec)
        msg.request_id = dec.ulong()
        msg.status = dec.ulong()
        if msg.status == SYSTEM_EXCEPTION:
            msg.body = (dec.string(), dec.ulong(), dec.ulong())
        elif msg.status == USER_EXCEPTION:
            msg.body = (dec.string(),)  # members unknown here: a size must bound them
        elif msg.status == LOCATION_FORWARD:
            msg.body = ior.decode_ior(dec)
        elif msg.status == NO_EXCEPTION and reply_body is not None:
            msg.body = reply_body(msg, dec)
        elif end is None:
            raise ProtocolError("reply status %d without a size" % msg.status)
    elif msg_type == CANCEL_REQUEST:
        msg.request_id = dec.ulong()
    elif msg_type == LOCATE_REQUEST:
        msg.request_id = dec.ulong()
        msg.object_key = dec.octets()
    elif msg_type == LOCATE_REPLY:
        msg.request_id = dec.ulong()
        msg.locate_status = dec.ulong()
    else:
        raise ProtocolError("message type %d" % msg_type)

    if end is not None:
        if msg_type == REQUEST and dec.pos != end:
            raise cdr.CdrError("%d octets left over after the arguments of %s" % (end - dec.pos, msg.operation))
        msg.consumed = end
    else:
        msg.consumed = dec.pos
    return msg
