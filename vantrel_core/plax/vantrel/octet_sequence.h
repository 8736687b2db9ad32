#pragma once

#include "vantrel_core/plax/vantrel/buffered_sequence.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// An octet sequence of the core value model that can also borrow the characters of a string, and
// that moves its octets to and from a stream in one block.
class _Vantrel_OctetSequence : public _Vantrel_StdBufferedSequence<Vantrel::Octet> {
public:
  _Vantrel_OctetSequence() = default;
  _Vantrel_OctetSequence(Vantrel::Octet const* buffer, Vantrel::ULong length,
                         Vantrel::Ownership ownership, Vantrel::ULong maximum);
  explicit _Vantrel_OctetSequence(_Vantrel_BufferedSequence<Vantrel::Octet> const& other);
  // Borrows the string's characters, without the NUL; the copy kept here keeps them alive.
  _Vantrel_OctetSequence(_Vantrel_String const& text, Vantrel::Explicit);
  _Vantrel_OctetSequence(_Vantrel_OctetSequence const& other);
  _Vantrel_OctetSequence& operator=(_Vantrel_OctetSequence const&) = delete;
  ~_Vantrel_OctetSequence() override;

  _Vantrel_Boolean _marshal_contents(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal_contents(Vantrel::ULong length,
                                       _Vantrel_Transport_InStream& in) override;
  // First lets go of the string: a buffer borrowed from it is replaced by a copy of its own.
  // Null, with nothing changed, when that copy cannot be made.
  Vantrel::Octet* _buffer_nc() override;

  // The string whose characters are borrowed; the null string once let go.
  _Vantrel_String const& borrowed_string() const { return pd_string; }

private:
  _Vantrel_String pd_string;
};
