"""Object references: IIOP 1.0 profiles, composite keys, "IOR:" text."""

import binascii

from . import cdr

TAG_INTERNET_IIOP = 0
TAG_INTERNET_BIDI_IIOP = 0x08104804
KEY_TAG = b"IIOP1.0"

NIL = ("", [])


def iiop_profile_body(order, host, port, key, version=(1, 0)):
    def fill(enc):
        enc.octet(version[0])
        enc.octet(version[1])
        enc.string(host)
        enc.ushort(port)
        enc.octets(key)

    return cdr.encapsulate(order, fill)


def composite_key(order, endpoint_id, object_id):
    def fill(enc):
        enc.raw(KEY_TAG)
        enc.octets(endpoint_id.encode("latin-1"))
        enc.octets(object_id.encode("latin-1"))

    return cdr.encapsulate(order, fill)


def parse_iiop_profile(body):
    """(version, host, port, key) of an IIOP profile body."""
    dec = cdr.open_encapsulation(body)
    version = (dec.octet(), dec.octet())
    host = dec.string()
    port = dec.ushort()
    key = dec.octets()
    return version, host, port, key


def encode_ior(enc, type_id, profiles):
    enc.string(type_id)
    enc.count(len(profiles))
    for tag, data in profiles:
        enc.ulong(tag)
        enc.octets(data)


def decode_ior(dec):
    type_id = dec.string()
    n = dec.seq_count(8)
    profiles = []
    for _ in range(n):
        tag = dec.ulong()
        profiles.append((tag, dec.octets()))
    return type_id, profiles


def stringify(order, type_id, profiles):
    body = cdr.encapsulate(order, lambda enc: encode_ior(enc, type_id, profiles))
    return "IOR:" + binascii.hexlify(body).decode("ascii").upper()


def destringify(text):
    if not text.startswith("IOR:"):
        raise cdr.CdrError("no IOR: prefix")
    try:
        body = binascii.unhexlify(text[4:])
    except (binascii.Error, ValueError) as e:
        raise cdr.CdrError("bad hexadecimal text: %s" % e)
    return decode_ior(cdr.open_encapsulation(body))
