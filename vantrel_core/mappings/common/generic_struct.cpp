/*
 * Builds a struct's members from its type code at construction and afterwards reads or replaces
 * them by index. Making a member may construct another generic value through the mapping, so
 * construction recurses and is bounded by Nesting. The number of members is not stored: count()
 * works it out from pd_rep and pd_members, and the accessors, the copy and the destructor depend
 * on it.
 */
#include "vantrel_core/mappings/common/generic_struct.h"

#include "vantrel_core/mappings/common/generic_parts.h"
#include "vantrel_core/plax/vantrel/typecode.h"

using Vantrel::ULong;

namespace {
// A null answer means that the type code is not a struct; the constructor and count() both take
// that as having no members.
_Vantrel_IDL_StructType const* struct_type(_Vantrel_Representation const& rep) {
  return _Vantrel_IDL_StructType::narrow(*rep.tc().type());
}
} // namespace

_Vantrel_GenericStruct::_Vantrel_GenericStruct(_Vantrel_Representation const& rep)
    : pd_rep(rep), pd_members(nullptr) {
  _Vantrel_IDL_StructType const* type = struct_type(pd_rep);
  if (type == nullptr) {
    return;
  }
  ULong members = type->member_count();
  pd_members = Vantrel_GenericParts::allocate(members);
  // This object has to outlive the loop below, because the members made there count their own
  // depth on top of it.
  Vantrel_GenericParts::Nesting nesting;
  // The array is already allocated at this point, so a struct nested too deeply still reports its
  // full member count, with null entries.
  if (pd_members == nullptr || !nesting.may_make_parts()) {
    return;
  }
  for (ULong i = 0; i < members; ++i) {
    pd_members[i] = Vantrel_GenericParts::make(pd_rep, type->member_type(i));
  }
}

// If the array cannot be cloned, pd_members is null and count() gives 0, so the copy acts as a
// struct without members.
_Vantrel_GenericStruct::_Vantrel_GenericStruct(_Vantrel_GenericStruct const& other)
    : _Vantrel_TxType(other), _Vantrel_StructBase(other), _Vantrel_AddressableStruct(other),
      pd_rep(other.pd_rep),
      pd_members(Vantrel_GenericParts::clone(other.pd_members, other.count())) {}

_Vantrel_GenericStruct::~_Vantrel_GenericStruct() {
  // count() reads pd_rep and pd_members, which are both still intact in the destructor's body.
  Vantrel_GenericParts::release(pd_members, count());
}

ULong _Vantrel_GenericStruct::count() const {
  _Vantrel_IDL_StructType const* type = struct_type(pd_rep);
  // For a type of three members whose array could not be allocated this gives 0, so that even
  // index 0 is refused before the null array is touched.
  return type != nullptr && pd_members != nullptr ? type->member_count() : 0;
}

_Vantrel_Representation const& _Vantrel_GenericStruct::_get_representation() const {
  return pd_rep;
}

void const* _Vantrel_GenericStruct::_safe_cast(_Vantrel_Representation const& rep) const {
  return _Vantrel_AddressableStruct::_safe_cast(rep);
}

_Vantrel_AnyRef _Vantrel_GenericStruct::_clone() const {
  _Vantrel_GenericStruct* copy = new _Vantrel_GenericStruct(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

void const* _Vantrel_GenericStruct::_class_id() {
  static char id;
  return &id;
}

void const* _Vantrel_GenericStruct::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    // The pointer must have exactly this type, because _down_cast casts it back from void without
    // any adjustment.
    return static_cast<_Vantrel_GenericStruct const*>(this);
  }
  return _Vantrel_AddressableStruct::_base_cast(class_id);
}

_Vantrel_GenericStruct* _Vantrel_GenericStruct::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_GenericStruct*>(const_cast<void*>(any._base_cast(_class_id())));
}

_Vantrel_GenericStruct const* _Vantrel_GenericStruct::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_GenericStruct const*>(any._base_cast(_class_id()));
}

_Vantrel_AnyRef _Vantrel_GenericStruct::_create(_Vantrel_Representation const& rep) {
  _Vantrel_GenericStruct* value = new _Vantrel_GenericStruct(rep);
  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();
}

_Vantrel_AnyConstRef _Vantrel_GenericStruct::_member_value(ULong index) const {
  return index < count() ? _Vantrel_AnyConstRef(pd_members[index]) : _Vantrel_AnyConstRef();
}

_Vantrel_AnyRef _Vantrel_GenericStruct::_member_value_nc(ULong index) {
  // The caller gets a copy of the reference, not of the value: changes made through it reach the
  // member, while putting another value in the slot takes _member_value.
  return index < count() ? pd_members[index] : _Vantrel_AnyRef();
}

_Vantrel_Boolean _Vantrel_GenericStruct::_member_value(ULong index, _Vantrel_AnyConstRef value,
                                                       Vantrel::Ownership ownership) {
  if (index >= count()) {
    return 0;
  }
  return Vantrel_GenericParts::store(pd_members[index], _member_tc(index), value, ownership);
}
