/*
 * Carries out casts, streaming, conversion, copying and destruction for a reference whose type is
 * known only at run time. The tag decides the path: a null reference has nothing to act on, a bare
 * primitive is handled by the kind in pd_rep and the address in p_prim, and a typed value is asked
 * to do the work itself. Assigning a reference does not touch the referent. Primitive storage made
 * by _clone is given up by destroy, so the two must use matching allocators.
 */
#include "vantrel_core/plax/vantrel/anyref.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/conversion_stream.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"

#include <cstddef>
#include <cstring>

typedef _Vantrel_TypeRef TR;

namespace {
template <typename T> void* address_of(T const& value) {
  return const_cast<void*>(static_cast<void const*>(&value));
}

// Relies on the value kinds being contiguous in the enumeration; null and void lie outside the
// range, and p_prim is not read for them.
bool carries_value(Vantrel::ULong kind) {
  return kind >= TR::tk_short && kind <= TR::tk_octet;
}
} // namespace

_Vantrel_AnyConstRef::_Vantrel_AnyConstRef(_Vantrel_Representation const* rep, Tag tag, void* value)
    : pd_rep(rep), pd_tag(tag) {
  pd_value.p_prim = value;
}

// Both constructors store the address of the variable itself, so it must outlive the reference.
// Constness is kept only in the C++ type: the stored pointer is writable either way.
#define VANTREL_PRIMITIVE_REFS(Type, Kind)                                                         \
  _Vantrel_AnyConstRef::_Vantrel_AnyConstRef(Type const& value)                                    \
      : _Vantrel_AnyConstRef(&_Vantrel_Primitive1::_prim_rep(Kind), primitive_ref,                 \
                             address_of(value)) {}                                                 \
  _Vantrel_AnyRef::_Vantrel_AnyRef(Type& value)                                                    \
      : _Vantrel_AnyConstRef(&_Vantrel_Primitive1::_prim_rep(Kind), primitive_ref,                 \
                             address_of(value)) {}

VANTREL_PRIMITIVE_REFS(Vantrel::Short, TR::tk_short)
VANTREL_PRIMITIVE_REFS(Vantrel::Long, TR::tk_long)
VANTREL_PRIMITIVE_REFS(Vantrel::UShort, TR::tk_ushort)
VANTREL_PRIMITIVE_REFS(Vantrel::ULong, TR::tk_ulong)
VANTREL_PRIMITIVE_REFS(float, TR::tk_float)
VANTREL_PRIMITIVE_REFS(double, TR::tk_double)
VANTREL_PRIMITIVE_REFS(_Vantrel_Boolean, TR::tk_boolean)
VANTREL_PRIMITIVE_REFS(char, TR::tk_char)
VANTREL_PRIMITIVE_REFS(Vantrel::Octet, TR::tk_octet)

_Vantrel_AnyConstRef& _Vantrel_AnyConstRef::operator=(_Vantrel_AnyConstRef const& other) {
  // Rebinds this reference; the former referent is neither written nor destroyed.
  if (this != &other) {
    pd_rep = other.pd_rep;
    pd_tag = other.pd_tag;
    pd_value = other.pd_value;
  }
  return *this;
}

_Vantrel_AnyRef& _Vantrel_AnyRef::operator=(_Vantrel_AnyRef const& other) {
  _Vantrel_AnyConstRef::operator=(other);
  return *this;
}

_Vantrel_AnyRef _Vantrel_AnyConstRef::cast_away_constness() const {
  // p_prim is passed whatever the tag, which relies on both pointers of the union having the same
  // form; _as_txtype later reads it back as p_txtype.
  return _Vantrel_AnyRef(pd_rep, static_cast<Tag>(pd_tag), pd_value.p_prim);
}

Vantrel::ULong _Vantrel_AnyConstRef::primitive_kind() const {
  // For primitive references only: null and value references are constructed with a null pd_rep.
  return pd_rep->tc().kind();
}

_Vantrel_TxType const* _Vantrel_AnyConstRef::_as_const_txtype() const {
  return pd_tag == value_ref ? pd_value.p_txtype : nullptr;
}

_Vantrel_TxType* _Vantrel_AnyRef::_as_txtype() const {
  return pd_tag == value_ref ? pd_value.p_txtype : nullptr;
}

_Vantrel_Representation const& _Vantrel_AnyConstRef::_get_representation() const {
  switch (pd_tag) {
  case null_ref:
    return _Vantrel_CoreMapping::null_rep();
  case primitive_ref:
    return *pd_rep;
  case value_ref:
    VANTREL_ASSERT(pd_value.p_txtype != NULL);
    // Asked of the value itself, since pd_rep is null for this tag.
    return pd_value.p_txtype->_get_representation();
  default:
    VANTREL_ASSERT(0);
  }
}

_Vantrel_TypeRef const& _Vantrel_AnyConstRef::_get_typeref() const {
  return _get_representation().tc();
}

void const* _Vantrel_AnyConstRef::_safe_cast(_Vantrel_Representation const& rep) const {
  switch (pd_tag) {
  case null_ref:
    return nullptr;
  case primitive_ref:
    // Only an equal representation yields the address. Nothing is converted, so a long cannot be
    // reached as an unsigned long.
    return carries_value(primitive_kind()) && rep == *pd_rep ? pd_value.p_prim : nullptr;
  case value_ref:
    VANTREL_ASSERT(pd_value.p_txtype != NULL);
    return pd_value.p_txtype->_safe_cast(rep);
  default:
    VANTREL_ASSERT(0);
  }
}

void const* _Vantrel_AnyConstRef::_base_cast(void const* class_id) const {
  switch (pd_tag) {
  case null_ref:
  case primitive_ref:
    return nullptr;
  case value_ref:
    VANTREL_ASSERT(pd_value.p_txtype != NULL);
    return pd_value.p_txtype->_base_cast(class_id);
  default:
    VANTREL_ASSERT(0);
  }
}

_Vantrel_Boolean _Vantrel_AnyConstRef::_marshal(_Vantrel_Transport_OutStream& out) const {
  switch (pd_tag) {
  case null_ref:
    // Success with nothing written; a caller for whom absence is an error must test is_null first,
    // as _marshal_discriminated_value does.
    return 1;
  case primitive_ref: {
    Vantrel::ULong kind = primitive_kind();
    if (kind == TR::tk_null || kind == TR::tk_void) {
      return 1;
    }
    return _Vantrel_Primitive1::_marshal_prim(out, pd_value.p_prim, kind);
  }
  case value_ref:
    VANTREL_ASSERT(pd_value.p_txtype != NULL);
    return out.marshal(*pd_value.p_txtype);
  default:
    VANTREL_ASSERT(0);
  }
}

_Vantrel_Boolean _Vantrel_AnyRef::_demarshal(_Vantrel_Transport_InStream& in) const {
  switch (pd_tag) {
  case null_ref:
    return 1;
  case primitive_ref: {
    Vantrel::ULong kind = primitive_kind();
    if (kind == TR::tk_null || kind == TR::tk_void) {
      return 1;
    }
    return _Vantrel_Primitive1::_demarshal_prim(in, pd_value.p_prim, kind);
  }
  case value_ref:
    return pd_value.p_txtype != nullptr && in.demarshal(*pd_value.p_txtype);
  default:
    return 0;
  }
}

_Vantrel_Boolean _Vantrel_AnyRef::_convert_from(_Vantrel_AnyConstRef source) const {
  switch (pd_tag) {
  case null_ref:
    return source.is_null();
  case primitive_ref: {
    // The source writes in its own type and the target reads in its own, so the stream has to
    // bridge the two.
    _Vantrel_ConversionStream stream(pd_rep->mapping());
    // What the source managed to write is judged by reading it back.
    static_cast<void>(source._marshal(stream));
    return _demarshal(stream);
  }
  case value_ref:
    return pd_value.p_txtype != nullptr && pd_value.p_txtype->_convert_from(source);
  default:
    VANTREL_ASSERT(0);
  }
}

_Vantrel_AnyRef _Vantrel_AnyConstRef::_clone() const {
  switch (pd_tag) {
  case null_ref:
    return _Vantrel_AnyRef();
  case primitive_ref: {
    Vantrel::ULong kind = primitive_kind();
    if (!carries_value(kind)) {
      return _Vantrel_AnyRef();
    }
    std::size_t width = _Vantrel_Primitive1::_width(static_cast<TR::_ENUM_TCKind>(kind));
    // Allocated with MSD_new because destroy frees primitives with MSD_delete. A null result can
    // mean no memory as well as nothing to copy.
    void* copy = MSD_new(width);
    if (copy == nullptr) {
      return _Vantrel_AnyRef();
    }
    std::memcpy(copy, pd_value.p_prim, width);
    return _Vantrel_AnyRef(pd_rep, primitive_ref, copy);
  }
  case value_ref:
    VANTREL_ASSERT(pd_value.p_txtype != NULL);
    return pd_value.p_txtype->_clone();
  default:
    VANTREL_ASSERT(0);
  }
}

_Vantrel_Boolean _Vantrel_AnyConstRef::eq(_Vantrel_AnyConstRef other) const {
  if (pd_tag != other.pd_tag) {
    return 0;
  }
  switch (pd_tag) {
  case null_ref:
    return 1;
  case primitive_ref: {
    Vantrel::ULong kind = primitive_kind();
    if (kind != other.primitive_kind()) {
      return 0;
    }
    if (kind == TR::tk_null || kind == TR::tk_void) {
      return 1;
    }
    // Compares addresses: two Long variables that both hold 5 are unequal, two references to one
    // of them are equal.
    return carries_value(kind) && pd_value.p_prim == other.pd_value.p_prim;
  }
  case value_ref:
    return pd_value.p_txtype == other.pd_value.p_txtype;
  default:
    VANTREL_ASSERT(0);
  }
}

void _Vantrel_AnyConstRef::destroy() {
  switch (pd_tag) {
  case primitive_ref:
    if (carries_value(primitive_kind())) {
      // Only for storage that came from MSD_new, such as a clone. A reference to a caller's
      // ordinary variable must not be destroyed, though it looks the same here.
      MSD_delete(pd_value.p_prim);
    }
    break;
  case value_ref:
    VANTREL_ASSERT(pd_value.p_txtype != NULL);
    pd_value.p_txtype->_release();
    break;
  default:
    break;
  }
  // A second destroy through this reference does nothing, but copies made earlier still hold the
  // old pointer.
  pd_tag = null_ref;
  pd_value.p_prim = nullptr;
}
