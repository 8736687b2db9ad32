#pragma once

#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// The one place that bounds counts read from the wire. A count is checked before anything is
// allocated for it: against a fixed cap, and against what is left of the message when the stream
// knows its size.
namespace Vantrel {
namespace WireBounds {
// What `_Vantrel_Transport_InStream::remaining()` answers when the message size is not known.
inline constexpr ULong unknown_remaining = 0xFFFFFFFFu;
// Octets of one string (its count, NUL included) or of one octet sequence.
inline constexpr ULong max_string_octets = 64u * 1024u * 1024u;
inline constexpr ULong max_octet_sequence_length = 64u * 1024u * 1024u;
// Elements of any other sequence.
inline constexpr ULong max_sequence_length = 16u * 1024u * 1024u;
// Members, enumerators or branches of one type code.
inline constexpr ULong max_typecode_members = 65536u;
// Nesting of type codes read from a stream, and links followed through aliases.
inline constexpr unsigned max_typecode_depth = 64u;
} // namespace WireBounds
} // namespace Vantrel

// True when `count` items, each needing at least `min_octets_each` octets on the wire, may be
// read from `in`: count is at most `cap`, and fits in what `in` says is left when it knows.
inline bool Vantrel_wire_count_ok(Vantrel::ULong count, Vantrel::ULong cap,
                                  Vantrel::ULong min_octets_each,
                                  _Vantrel_Transport_InStream const& in) {
  if (count > cap) {
    return false;
  }
  Vantrel::ULong left = in.remaining();
  if (left == Vantrel::WireBounds::unknown_remaining) {
    return true;
  }
  return static_cast<std::uint64_t>(count) * min_octets_each <= left;
}

class _Vantrel_TypeRef;

// Least number of octets one value of the type code takes on the wire, never 0: a struct's or an
// exception's is the sum of its members', an array's its length times its element's, an alias's
// that of the type it names; 1 for a kind whose least size is not known here (a union, a type
// code nested too deep).
Vantrel::ULong Vantrel_min_wire_octets(_Vantrel_TypeRef const& type);

// Sequence elements made before any is read when the message has no size; later ones are made
// as they are read, never more at once than were read already.
inline constexpr Vantrel::ULong Vantrel_unsized_first_elements = 16;

// Least number of octets one value of a type code of `kind` takes on the wire (0 when a value
// of the kind may take none, or when its size depends on the type code's parameters).
inline Vantrel::ULong Vantrel_min_wire_octets(_Vantrel_TypeRef::_ENUM_TCKind kind) {
  switch (kind) {
  case _Vantrel_TypeRef::tk_short:
  case _Vantrel_TypeRef::tk_ushort:
    return 2;
  case _Vantrel_TypeRef::tk_long:
  case _Vantrel_TypeRef::tk_ulong:
  case _Vantrel_TypeRef::tk_float:
  case _Vantrel_TypeRef::tk_enum:
  case _Vantrel_TypeRef::tk_string:
  case _Vantrel_TypeRef::tk_sequence:
  case _Vantrel_TypeRef::tk_TypeCode:
  case _Vantrel_TypeRef::tk_any:
    return 4;
  case _Vantrel_TypeRef::tk_double:
    return 8;
  case _Vantrel_TypeRef::tk_boolean:
  case _Vantrel_TypeRef::tk_char:
  case _Vantrel_TypeRef::tk_octet:
    return 1;
  default:
    return 0;
  }
}
