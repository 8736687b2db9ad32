/*
 * Keeps octet sequences in a counted body, OctetSeqRep, that owns one array, behind a handle,
 * _IOP_OctetSeq, whose copies share the body until one is written. Writes through the handle's
 * operator[] and add leave a shared body alone and give the handle a new one by way of
 * adopt_octets, which demarshal uses too. Ownership of an array moves with the pointer:
 * adopt_octets frees what it was handed when it fails, so its callers must not free it again.
 */
#include "vantrel_core/plax/iop/octet_seq.h"

#include "oslayer/msd_alloc.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstring>

using Vantrel::Octet;
using Vantrel::ULong;

namespace {

// A copy of n octets in a new array; null when n is 0 or memory is short.
Octet* copy_of(ULong n, Octet const* octets) {
  if (n == 0) {
    return nullptr;
  }
  Octet* copy = static_cast<Octet*>(MSD_array_new(n));
  if (copy != nullptr) {
    std::memcpy(copy, octets, n);
  }
  return copy;
}

// Characters in a new NUL-terminated array, handed to a string that adopts it; inner NULs stay.
_Vantrel_String string_of(ULong n, Octet const* octets) {
  if (n == 0) {
    return _Vantrel_String();
  }
  // The sum is formed in size_t, so where that is wider than 32 bits the extra octet for the NUL
  // cannot wrap the size to 0.
  char* chars = static_cast<char*>(MSD_array_new(static_cast<std::size_t>(n) + 1));
  if (chars == nullptr) {
    return _Vantrel_String();
  }
  std::memcpy(chars, octets, n);
  chars[n] = '\0';
  _Vantrel_String s;
  s.from_buffer(n, chars, Vantrel::adopt);
  return s;
}

} // namespace

// ---- OctetSeqRep ----

OctetSeqRep::OctetSeqRep() noexcept : pd_data(nullptr), pd_length(0) {}

OctetSeqRep::OctetSeqRep(ULong n, Octet* octets, _Vantrel_Boolean copy)
    : pd_data(nullptr), pd_length(0) {
  take(n, octets, copy);
}

OctetSeqRep::OctetSeqRep(_Vantrel_String const& s) : pd_data(nullptr), pd_length(0) {
  char const* chars = s.c_str();
  if (chars != nullptr) {
    // The cast only satisfies take's signature: with copy set to 1 the characters are read and
    // never kept. A null string leaves the body empty.
    take(s.length(), reinterpret_cast<Octet*>(const_cast<char*>(chars)), 1);
  }
}

OctetSeqRep::~OctetSeqRep() {
  MSD_array_delete(pd_data);
}

// Overwrites both fields without freeing anything, so pd_data must hold no array on entry; the
// constructors null it and reinitialize frees it first. If the copy fails the length becomes 0
// too, so it never promises octets that are not there.
void OctetSeqRep::take(ULong n, Octet* octets, _Vantrel_Boolean copy) {
  if (!copy) {
    pd_data = octets;
    pd_length = n;
    return;
  }
  pd_data = copy_of(n, octets);
  pd_length = pd_data != nullptr ? n : 0;
}

_Vantrel_String OctetSeqRep::as_string() const {
  return string_of(pd_length, pd_data);
}

Octet OctetSeqRep::operator[](ULong index) const {
  ULong len = pd_length;
  VANTREL_ASSERT(index < len);
  return pd_data[index];
}

Octet& OctetSeqRep::operator[](ULong index) {
  ULong len = pd_length;
  VANTREL_ASSERT(index < len);
  return pd_data[index];
}

_Vantrel_Boolean OctetSeqRep::grow(ULong n) {
  if (n == 0) {
    return 1;
  }
  Octet* bigger = static_cast<Octet*>(MSD_array_new(static_cast<std::size_t>(pd_length) + n));
  if (bigger == nullptr) {
    return 0;
  }
  // At length 0 the array may be null, which memcpy must not be given even for a size of 0.
  if (pd_length > 0) {
    std::memcpy(bigger, pd_data, pd_length);
  }
  MSD_array_delete(pd_data);
  pd_data = bigger;
  pd_length += n;
  return 1;
}

// Changes the body in place for every handle on it, which is why add calls it only when the count
// is not above 1. The octets passed in must not lie in the old array, since that is freed before
// they are taken.
void OctetSeqRep::reinitialize(ULong n, Octet* octets, _Vantrel_Boolean copy) {
  MSD_array_delete(pd_data);
  pd_data = nullptr;
  pd_length = 0;
  take(n, octets, copy);
}

// ---- _IOP_OctetSeq ----

_IOP_OctetSeq::_IOP_OctetSeq(ULong n, Octet* octets, _Vantrel_Boolean copy) {
  OctetSeqRep* rep = new OctetSeqRep(n, octets, copy);
  if (rep == nullptr && !copy) {
    // The array was handed over: it goes even though no body could take it.
    MSD_array_delete(octets);
  }
  KRMB_Handle<OctetSeqRep>::operator=(rep);
}

_IOP_OctetSeq::_IOP_OctetSeq(_Vantrel_String const& s) {
  KRMB_Handle<OctetSeqRep>::operator=(new OctetSeqRep(s));
}

_Vantrel_String _IOP_OctetSeq::as_string() const {
  return Body != nullptr ? Body->as_string() : _Vantrel_String();
}

_Vantrel_String _IOP_OctetSeq::as_hex() const {
  ULong n = length();
  if (n == 0) {
    return _Vantrel_String();
  }
  static char const digits[] = "0123456789ABCDEF";
  std::size_t chars = static_cast<std::size_t>(n) * 2;
  char* text = static_cast<char*>(MSD_array_new(chars + 1));
  if (text == nullptr) {
    return _Vantrel_String();
  }
  // Body is not null here, because n came from it and is above 0. An octet 0x4F gives '4' from its
  // high four bits and 'F' from its low four.
  Octet const* octets = Body->as_octets();
  for (ULong i = 0; i < n; ++i) {
    text[2 * static_cast<std::size_t>(i)] = digits[octets[i] >> 4];
    text[2 * static_cast<std::size_t>(i) + 1] = digits[octets[i] & 0x0F];
  }
  text[chars] = '\0';
  _Vantrel_String s;
  s.from_buffer(static_cast<ULong>(chars), text, Vantrel::adopt);
  return s;
}

Octet _IOP_OctetSeq::operator[](ULong index) const {
  VANTREL_ASSERT(Body && (index < Body->length()));
  // The cast to const picks the overload that returns the octet by value.
  return (*static_cast<OctetSeqRep const*>(Body))[index];
}

// A non-const handle selects this overload even for a plain read, so reading through one also
// detaches a shared body. Do not keep the reference across an add, which may free the array it
// points into.
Octet& _IOP_OctetSeq::operator[](ULong index) {
  VANTREL_ASSERT(Body && (index < Body->length()));
  if (Body->refcount() > 1) {
    Octet* copy = copy_of(Body->length(), Body->as_octets());
    // When adopt_octets fails it has already freed the copy, so nothing is left to release here.
    if (copy == nullptr || !adopt_octets(Body->length(), copy)) {
      // Out of memory: the write must not reach the other handles, so it goes nowhere.
      static Octet spare;
      return spare;
    }
  }
  return (*Body)[index];
}

_Vantrel_Boolean _IOP_OctetSeq::adopt_octets(ULong n, Octet* octets) {
  OctetSeqRep* rep = new OctetSeqRep(n, octets, 0);
  if (rep == nullptr) {
    MSD_array_delete(octets);
    return 0;
  }
  KRMB_Handle<OctetSeqRep>::operator=(rep);
  return 1;
}

_Vantrel_Boolean _IOP_OctetSeq::add(ULong n, Octet const* octets) {
  if (n == 0) {
    return 1;
  }
  ULong old = length();
  // The sum is taken in 64 bits because the length is kept in 32: 0xFFFFFFF0 octets plus 0x10 more
  // would wrap to 0 and is refused, while 0x0F more just fits.
  if (static_cast<std::uint64_t>(old) + n > 0xFFFFFFFFu) {
    return 0;
  }
  Octet* combined = static_cast<Octet*>(MSD_array_new(static_cast<std::size_t>(old) + n));
  if (combined == nullptr) {
    return 0;
  }
  if (old > 0) {
    std::memcpy(combined, Body->as_octets(), old);
  }
  // Both parts are copied before the old array is released, so octets may point into this very
  // sequence.
  std::memcpy(combined + old, octets, n);
  if (Body == nullptr || Body->refcount() > 1) {
    return adopt_octets(old + n, combined);
  }
  Body->reinitialize(old + n, combined, 0);
  return 1;
}

_Vantrel_Boolean _IOP_OctetSeq::marshal(_Vantrel_Transport_OutStream& out) const {
  ULong n = length();
  if (!out.marshal(n)) {
    return 0;
  }
  // An empty handle and a body of length 0 look the same on the wire: a length of 0 and nothing
  // after it.
  if (Body == nullptr || n == 0) {
    return 1;
  }
  return out.marshal_octets(Body->as_octets(), n);
}

_Vantrel_Boolean _IOP_OctetSeq::demarshal(_Vantrel_Transport_InStream& in) {
  ULong n = 0;
  if (!in.demarshal(n)) {
    return 0;
  }
  // The length comes from the sender, so it is checked against the limit and the stream before any
  // memory is allocated for it.
  if (!Vantrel_wire_count_ok(n, Vantrel::WireBounds::max_octet_sequence_length, 1, in)) {
    return 0;
  }
  Octet* octets = nullptr;
  if (n > 0) {
    octets = static_cast<Octet*>(MSD_array_new(n));
    if (octets == nullptr) {
      return 0;
    }
    if (!in.demarshal_octets(octets, n)) {
      MSD_array_delete(octets);
      return 0;
    }
  }
  // The handle changes only here, after all reading has succeeded. A length of 0 gives it a body
  // with a null array.
  return adopt_octets(n, octets);
}

bool operator==(_IOP_OctetSeq const& a, _IOP_OctetSeq const& b) {
  if (a._body() == b._body()) {
    return true;
  }
  ULong n = a.length();
  if (n != b.length()) {
    return false;
  }
  // Testing n first keeps null arrays away from memcmp and makes an empty handle equal to a body
  // of length 0.
  return n == 0 || std::memcmp(a.as_octets(), b.as_octets(), n) == 0;
}

bool operator!=(_IOP_OctetSeq const& a, _IOP_OctetSeq const& b) {
  return !(a == b);
}
