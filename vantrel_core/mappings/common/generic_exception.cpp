#include "vantrel_core/mappings/common/generic_exception.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/mappings/common/generic_parts.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <cstdio>

using Vantrel::ULong;

namespace {
_Vantrel_IDL_ExceptType const* except_type(_Vantrel_Representation const& rep) {
  return _Vantrel_IDL_ExceptType::narrow(*rep.tc().type());
}
} // namespace

_Vantrel_GenericException::_Vantrel_GenericException(_Vantrel_Representation const& rep,
                                                     _Vantrel_ExceptionBase::_ENUM_Kind kind)
    : pd_kind(kind), pd_rep(rep), pd_members(nullptr) {
  _Vantrel_IDL_ExceptType const* type = except_type(pd_rep);
  if (type == nullptr) {
    return;
  }
  ULong members = type->member_count();
  pd_members = Vantrel_GenericParts::allocate(members);
  Vantrel_GenericParts::Nesting nesting;
  if (pd_members == nullptr || !nesting.may_make_parts()) {
    return;
  }
  for (ULong i = 0; i < members; ++i) {
    pd_members[i] = Vantrel_GenericParts::make(pd_rep, type->member_type(i));
  }
}

_Vantrel_GenericException::_Vantrel_GenericException(_Vantrel_GenericException const& other)
    : _Vantrel_TxType(other), _Vantrel_ExceptionBase(other), _Vantrel_AddressableException(other),
      pd_kind(other.pd_kind), pd_rep(other.pd_rep),
      pd_members(Vantrel_GenericParts::clone(other.pd_members, other.count())) {}

_Vantrel_GenericException::~_Vantrel_GenericException() {
  Vantrel_GenericParts::release(pd_members, count());
}

ULong _Vantrel_GenericException::count() const {
  _Vantrel_IDL_ExceptType const* type = except_type(pd_rep);
  return type != nullptr && pd_members != nullptr ? type->member_count() : 0;
}

_Vantrel_Representation const& _Vantrel_GenericException::_get_representation() const {
  return pd_rep;
}

void const* _Vantrel_GenericException::_safe_cast(_Vantrel_Representation const& rep) const {
  return _Vantrel_AddressableException::_safe_cast(rep);
}

_Vantrel_AnyRef _Vantrel_GenericException::_clone() const {
  _Vantrel_GenericException* copy = new _Vantrel_GenericException(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

void const* _Vantrel_GenericException::_class_id() {
  static char id;
  return &id;
}

void const* _Vantrel_GenericException::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    return static_cast<_Vantrel_GenericException const*>(this);
  }
  return _Vantrel_AddressableException::_base_cast(class_id);
}

_Vantrel_GenericException* _Vantrel_GenericException::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_GenericException*>(const_cast<void*>(any._base_cast(_class_id())));
}

_Vantrel_GenericException const*
_Vantrel_GenericException::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_GenericException const*>(any._base_cast(_class_id()));
}

namespace {
_Vantrel_AnyRef create(_Vantrel_Representation const& rep,
                       _Vantrel_ExceptionBase::_ENUM_Kind kind) {
  _Vantrel_GenericException* value = new _Vantrel_GenericException(rep, kind);
  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();
}
} // namespace

_Vantrel_AnyRef _Vantrel_GenericException::_create_user_ex(_Vantrel_Representation const& rep) {
  return create(rep, USER_EXCEPTION);
}

_Vantrel_AnyRef _Vantrel_GenericException::_create_system_ex(_Vantrel_Representation const& rep) {
  return create(rep, SYSTEM_EXCEPTION);
}

void _Vantrel_GenericException::_raise() const {
  std::perror(" Vantrel::GenericException raised, but not compiled +eh");
  VANTREL_ASSERT(0);
}

_Vantrel_AnyConstRef _Vantrel_GenericException::_member_value(ULong index) const {
  return index < count() ? _Vantrel_AnyConstRef(pd_members[index]) : _Vantrel_AnyConstRef();
}

_Vantrel_AnyRef _Vantrel_GenericException::_member_value_nc(ULong index) {
  return index < count() ? pd_members[index] : _Vantrel_AnyRef();
}

_Vantrel_Boolean _Vantrel_GenericException::_member_value(ULong index, _Vantrel_AnyConstRef value,
                                                          Vantrel::Ownership ownership) {
  if (index >= count()) {
    return 0;
  }
  return Vantrel_GenericParts::store(pd_members[index], _member_tc(index), value, ownership);
}
