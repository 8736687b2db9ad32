/*
 * Holds octets that may be borrowed from a string, and moves them to or from a stream as one
 * block. The string is kept beside the borrowed buffer until someone needs to write; _buffer_nc
 * then swaps in a private copy, and reading from a stream takes that same path.
 */
#include "vantrel_core/plax/vantrel/octet_sequence.h"

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstring>

using Vantrel::Octet;
using Vantrel::ULong;
typedef _Vantrel_StdBufferedSequence<Octet> StdBuffered;

_Vantrel_OctetSequence::_Vantrel_OctetSequence(Octet const* buffer, ULong length,
                                               Vantrel::Ownership ownership, ULong maximum)
    : StdBuffered(buffer, length, ownership, maximum) {}

_Vantrel_OctetSequence::_Vantrel_OctetSequence(_Vantrel_BufferedSequence<Octet> const& other)
    : StdBuffered(other) {}

_Vantrel_OctetSequence::_Vantrel_OctetSequence(_Vantrel_String const& text, Vantrel::Explicit)
    : pd_string(text) {
  // Done in the body because pd_string is initialised after the base class. The characters come
  // from the copy kept here, not from the caller's string.
  _from_buffer(reinterpret_cast<Octet const*>(pd_string.c_str()), pd_string.length(),
               Vantrel::borrow, 0);
}

// The virtual bases have to be named by the most derived class. pd_string is left at its default,
// so the new object keeps no hold on the other's text.
_Vantrel_OctetSequence::_Vantrel_OctetSequence(_Vantrel_OctetSequence const& other)
    : _Vantrel_TxType(other), _Vantrel_SequenceBase(other), StdBuffered(other) {}

_Vantrel_OctetSequence::~_Vantrel_OctetSequence() = default;

Octet* _Vantrel_OctetSequence::_buffer_nc() {
  if (!pd_string.is_null()) {
    if (!pd_release && pd_buffer != nullptr) {
      Octet* own = static_cast<Octet*>(MSD_array_new(pd_maximum));
      if (own == nullptr) {
        return nullptr;
      }
      // Must come before pd_string is reset, as pd_buffer still points into that string's
      // characters.
      std::memcpy(own, pd_buffer, pd_maximum);
      pd_buffer = own;
      pd_release = 1;
    }
    pd_string = _Vantrel_String();
  }
  return pd_buffer;
}

_Vantrel_Boolean
_Vantrel_OctetSequence::_marshal_contents(_Vantrel_Transport_OutStream& out) const {
  ULong count = length();
  if (pd_buffer == nullptr) {
    return count == 0;
  }
  return out.marshal_octets(pd_buffer, count);
}

_Vantrel_Boolean _Vantrel_OctetSequence::_demarshal_contents(ULong count,
                                                             _Vantrel_Transport_InStream& in) {
  // The count comes from the stream, so it is checked before set_length acts on it.
  if (!Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_octet_sequence_length, 1, in) ||
      !set_length(count)) {
    return 0;
  }
  // An empty sequence may have no buffer, which the test below would take for a failure.
  if (count == 0) {
    return 1;
  }
  // Asking _buffer_nc instead of using pd_buffer keeps the incoming octets from overwriting a
  // borrowed string.
  Octet* buffer = _buffer_nc();
  return buffer != nullptr && in.demarshal_octets(buffer, count);
}
