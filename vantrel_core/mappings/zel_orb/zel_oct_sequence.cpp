/*
 * Keeps an octet sequence in one block, tracked by its buffer, used length, capacity and an
 * ownership flag. Blocks are swapped through replace_buffer(), which frees the old one only if it
 * is owned and leaves the length for the caller to set. Allocation comes before the swap, so a
 * failed one leaves the old buffer in place. get_buffer() changes only the ownership flag.
 */
#include "vantrel_core/mappings/zel_orb/zel_oct_sequence.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <cstring>

using Vantrel::Octet;
using Vantrel::ULong;
typedef _ZEL_Sequence<Octet> OctetSeq;

namespace {
// A new buffer holding the first `used` octets of `source` and zeros up to `size`; null when
// memory is short. MSD_array_new gives a block for 0 octets too.
Octet* new_buffer(ULong size, Octet const* source, ULong used) {
  Octet* buffer = static_cast<Octet*>(MSD_array_new(size));
  if (buffer == nullptr) {
    return nullptr;
  }
  if (used > 0) {
    std::memcpy(buffer, source, used);
  }
  if (size > used) {
    std::memset(buffer + used, 0, size - used);
  }
  return buffer;
}
} // namespace

OctetSeq::_ZEL_Sequence() : pd_rep(nullptr), pd_length(0), pd_owns(1), pd_capacity(0) {}

OctetSeq::_ZEL_Sequence(Octet* buffer, ULong length, Vantrel::Ownership ownership)
    : _ZEL_Sequence() {
  from_buffer(buffer, length, ownership);
}

// The members start out empty because the assignment in the body reads pd_rep and pd_owns, and
// would otherwise free a garbage pointer.
OctetSeq::_ZEL_Sequence(_ZEL_Sequence const& other)
    : _Vantrel_TxType(other), _Vantrel_SequenceBase(other), _Vantrel_AddressableSequence(other),
      pd_rep(nullptr), pd_length(0), pd_owns(1), pd_capacity(0) {
  *this = other;
}

OctetSeq& OctetSeq::operator=(_ZEL_Sequence const& other) {
  if (this == &other) {
    return *this;
  }
  // Without this case, assigning a borrower back to the owner of its buffer would mark that buffer
  // as borrowed, and the owner would no longer free it.
  if (other.pd_rep != nullptr && other.pd_rep == pd_rep) {
    // Both already use this buffer; its owner stays the same.
    pd_length = other.pd_length;
    return *this;
  }
  if (!other.pd_owns) {
    replace_buffer(other.pd_rep, other.pd_capacity, false);
    pd_length = other.pd_length;
    return *this;
  }
  Octet* copy = nullptr;
  if (other.pd_rep != nullptr) {
    // Sized by the length, not the capacity: a source using 3 octets of a 10-octet buffer gives a
    // copy of capacity 3.
    copy = new_buffer(other.pd_length, other.pd_rep, other.pd_length);
    if (copy == nullptr) {
      return *this;
    }
  }
  replace_buffer(copy, other.pd_length, true);
  pd_length = other.pd_length;
  return *this;
}

OctetSeq::~_ZEL_Sequence() {
  replace_buffer(nullptr, 0, true);
}

// Passing the buffer already held frees nothing and updates only capacity and ownership. A null
// buffer forces the capacity to 0. The caller must then set pd_length to no more than the new
// capacity.
void OctetSeq::replace_buffer(Octet* buffer, ULong capacity, bool owns) {
  if (pd_owns && pd_rep != nullptr && pd_rep != buffer) {
    MSD_array_delete(pd_rep);
  }
  pd_rep = buffer;
  pd_capacity = buffer != nullptr ? capacity : 0;
  pd_owns = owns;
}

_Vantrel_Boolean OctetSeq::from_buffer(Octet* buffer, ULong length, Vantrel::Ownership ownership) {
  VANTREL_ASSERT(pd_rep == NULL);
  switch (ownership) {
  case Vantrel::adopt:
    replace_buffer(buffer, length, true);
    break;
  case Vantrel::borrow:
    replace_buffer(buffer, length, false);
    break;
  default: {
    Octet* copy = new_buffer(length, buffer, length);
    if (copy == nullptr) {
      pd_length = 0;
      return 0;
    }
    replace_buffer(copy, length, true);
    break;
  }
  }
  // A null buffer that is adopted or borrowed gives length 0 whatever length was passed, so a
  // nonzero length still implies a buffer.
  pd_length = pd_rep != nullptr ? length : 0;
  return 1;
}

// A second call returns null, since ownership has gone. The caller must keep the block alive while
// the sequence still uses it; growth past the capacity moves the sequence to a block of its own
// and leaves the caller's alone.
Octet* OctetSeq::get_buffer() {
  if (!pd_owns || pd_rep == nullptr) {
    return nullptr;
  }
  pd_owns = 0;
  return pd_rep;
}

_Vantrel_Boolean OctetSeq::set_length(ULong length) {
  // With length 2 and capacity 4, asking for 6 allocates exactly 6, copies 2 octets and zeroes 4.
  // Asking for 3 changes only the length, so the third octet shows what the buffer already held.
  // Shrinking keeps the buffer too.
  if (length > pd_capacity) {
    Octet* grown = new_buffer(length, pd_rep, pd_length);
    if (grown == nullptr) {
      return 0;
    }
    replace_buffer(grown, length, true);
  }
  pd_length = length;
  return 1;
}

Octet& OctetSeq::operator[](ULong index) {
  VANTREL_ASSERT(index < pd_length);
  return pd_rep[index];
}

Octet const& OctetSeq::operator[](ULong index) const {
  VANTREL_ASSERT(index < pd_length);
  return pd_rep[index];
}

_Vantrel_AnyConstRef OctetSeq::_index(ULong index) const {
  return index < pd_length ? _Vantrel_AnyConstRef(pd_rep[index]) : _Vantrel_AnyConstRef();
}

_Vantrel_AnyRef OctetSeq::_index_nc(ULong index) {
  return index < pd_length ? _Vantrel_AnyRef(pd_rep[index]) : _Vantrel_AnyRef();
}

_Vantrel_Boolean OctetSeq::_index(ULong, _Vantrel_AnyConstRef, Vantrel::Ownership) {
  VANTREL_ASSERT(0);
  return 0;
}

_Vantrel_Boolean OctetSeq::_marshal_contents(_Vantrel_Transport_OutStream& out) const {
  // An empty sequence may have a null buffer, so the stream is not called for it.
  if (pd_length == 0) {
    return 1;
  }
  return out.marshal_octets(pd_rep, pd_length);
}

_Vantrel_Boolean OctetSeq::_demarshal_contents(ULong length, _Vantrel_Transport_InStream& in) {
  // The count was checked against the wire bounds before this is called. A borrowed buffer is
  // never written: it belongs to the caller who lent it.
  if (!pd_owns || length > pd_capacity) {
    Octet* fresh = length > 0 ? static_cast<Octet*>(MSD_array_new(length)) : nullptr;
    if (length > 0 && fresh == nullptr) {
      pd_length = 0;
      return 0;
    }
    replace_buffer(fresh, length, true);
  }
  pd_length = length;
  if (length == 0) {
    return 1;
  }
  return in.demarshal_octets(pd_rep, length);
}

_Vantrel_TypeRef const& OctetSeq::_tc() {
  static _Vantrel_IDL_SequenceType type_code(_Vantrel_Primitive1::_tc(_Vantrel_TypeRef::tk_octet),
                                             0, 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

_Vantrel_Representation const& OctetSeq::_rep() {
  static _Vantrel_Representation const rep =
      ZEL::mapping().create_rep(_tc(), 1, &OctetSeq::_create);
  return rep;
}

_Vantrel_Representation const& OctetSeq::_get_representation() const {
  return _rep();
}

void const* OctetSeq::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    return this;
  }
  return _Vantrel_AddressableSequence::_safe_cast(rep);
}

_Vantrel_AnyRef OctetSeq::_create(_Vantrel_Representation const&) {
  return _create();
}

_Vantrel_AnyRef OctetSeq::_create() {
  OctetSeq* sequence = new OctetSeq;
  return sequence != nullptr ? _Vantrel_AnyRef(*sequence) : _Vantrel_AnyRef();
}

_Vantrel_AnyRef OctetSeq::_clone() const {
  OctetSeq* copy = new OctetSeq(*this);
  if (copy == nullptr) {
    return _Vantrel_AnyRef();
  }
  // The copy constructor cannot report failure, so the lengths tell: a source of 5 octets whose
  // copy has 0 ran out of memory, and the useless copy is deleted.
  if (copy->pd_length != pd_length) {
    delete copy;
    return _Vantrel_AnyRef();
  }
  return _Vantrel_AnyRef(*copy);
}

OctetSeq* OctetSeq::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<OctetSeq*>(const_cast<void*>(any._safe_cast(_rep())));
}

OctetSeq const* OctetSeq::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<OctetSeq const*>(any._safe_cast(_rep()));
}
