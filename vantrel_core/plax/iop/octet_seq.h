#pragma once

#include "vantrel_core/include/jacl/krmb_body.h"
#include "vantrel_core/include/jacl/krmb_handle.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Transport_InStream;
class _Vantrel_Transport_OutStream;

// Shared body of octet sequences: an owned array (from MSD_array_new) and its length. The array
// may be null when the length is 0. When memory runs out while copying, the body is left empty.
class OctetSeqRep : public KRMB_Body {
public:
  OctetSeqRep() noexcept;
  // With copy non-zero a new array receives a copy of the octets; otherwise the array is taken.
  OctetSeqRep(Vantrel::ULong n, Vantrel::Octet* octets, _Vantrel_Boolean copy);
  // A copy of the characters of s, without a terminating NUL.
  explicit OctetSeqRep(_Vantrel_String const& s);
  ~OctetSeqRep() override;

  OctetSeqRep(OctetSeqRep const&) = delete;
  OctetSeqRep& operator=(OctetSeqRep const&) = delete;

  Vantrel::ULong length() const { return pd_length; }
  Vantrel::Octet* as_octets() const { return pd_data; }
  Vantrel::ULong refcount() const { return pd_count; }
  Vantrel::ULong hash() const { return pd_length; }
  _Vantrel_String as_string() const;

  // The index must be below length().
  Vantrel::Octet operator[](Vantrel::ULong index) const;
  Vantrel::Octet& operator[](Vantrel::ULong index);

  // n more octets, not set; 0 when memory is short (the body is then unchanged).
  _Vantrel_Boolean grow(Vantrel::ULong n);
  // Frees the array, then takes n and the octets as the constructor does.
  void reinitialize(Vantrel::ULong n, Vantrel::Octet* octets, _Vantrel_Boolean copy);

private:
  void take(Vantrel::ULong n, Vantrel::Octet* octets, _Vantrel_Boolean copy);

  Vantrel::Octet* pd_data;
  Vantrel::ULong pd_length;
};

// Copy-on-write handle on raw octets (profile data, object keys, encapsulations). An empty handle
// is a sequence of length 0.
class _IOP_OctetSeq : public KRMB_Handle<OctetSeqRep> {
public:
  _IOP_OctetSeq() noexcept = default;
  _IOP_OctetSeq(Vantrel::ULong n, Vantrel::Octet* octets, _Vantrel_Boolean copy);
  explicit _IOP_OctetSeq(_Vantrel_String const& s);
  _IOP_OctetSeq(_IOP_OctetSeq const& other) = default;
  _IOP_OctetSeq& operator=(_IOP_OctetSeq const& other) = default;

  Vantrel::ULong length() const { return Body != nullptr ? Body->length() : 0; }
  // Shared with every copy of the handle.
  Vantrel::Octet* as_octets() const { return Body != nullptr ? Body->as_octets() : nullptr; }
  Vantrel::ULong hash() const { return length(); }
  // Exactly length() characters; inner NULs are kept.
  _Vantrel_String as_string() const;
  _Vantrel_String as_identifier() const { return as_string(); }
  // Two upper-case hexadecimal digits per octet, high nibble first.
  _Vantrel_String as_hex() const;

  Vantrel::Octet operator[](Vantrel::ULong index) const;
  // Moves to a private copy first when the body is shared, so no other handle sees the write.
  Vantrel::Octet& operator[](Vantrel::ULong index);

  // Appends a copy of the n octets; the caller keeps its array. 0 when memory is short (the
  // sequence is then unchanged).
  _Vantrel_Boolean add(Vantrel::ULong n, Vantrel::Octet const* octets);

  // The unsigned long length, then the octets.
  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  // On failure the handle keeps its old body.
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);

  // The body, for identity comparisons; null for an empty handle.
  OctetSeqRep const* _body() const { return Body; }

private:
  // Replaces the body by a new one taking `octets`; 0 (nothing changed) when memory is short.
  _Vantrel_Boolean adopt_octets(Vantrel::ULong n, Vantrel::Octet* octets);
};

bool operator==(_IOP_OctetSeq const& a, _IOP_OctetSeq const& b);
bool operator!=(_IOP_OctetSeq const& a, _IOP_OctetSeq const& b);
