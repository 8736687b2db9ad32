#include "vantrel_core/mappings/common/generic_enum.h"

_Vantrel_GenericEnum::_Vantrel_GenericEnum(_Vantrel_Representation const& rep)
    : pd_rep(rep), pd_value(0) {}

_Vantrel_GenericEnum::_Vantrel_GenericEnum(_Vantrel_GenericEnum const& other)
    : _Vantrel_TxType(other), _Vantrel_EnumBase(other), _Vantrel_AddressableEnum(other),
      pd_rep(other.pd_rep), pd_value(other.pd_value) {}

_Vantrel_GenericEnum::~_Vantrel_GenericEnum() = default;

_Vantrel_Representation const& _Vantrel_GenericEnum::_get_representation() const {
  return pd_rep;
}

void const* _Vantrel_GenericEnum::_safe_cast(_Vantrel_Representation const& rep) const {
  return _Vantrel_AddressableEnum::_safe_cast(rep);
}

_Vantrel_AnyRef _Vantrel_GenericEnum::_clone() const {
  _Vantrel_GenericEnum* copy = new _Vantrel_GenericEnum(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

void const* _Vantrel_GenericEnum::_class_id() {
  static char id;
  return &id;
}

void const* _Vantrel_GenericEnum::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    return static_cast<_Vantrel_GenericEnum const*>(this);
  }
  return _Vantrel_AddressableEnum::_base_cast(class_id);
}

_Vantrel_GenericEnum* _Vantrel_GenericEnum::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_GenericEnum*>(const_cast<void*>(any._base_cast(_class_id())));
}

_Vantrel_GenericEnum const* _Vantrel_GenericEnum::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_GenericEnum const*>(any._base_cast(_class_id()));
}

_Vantrel_AnyRef _Vantrel_GenericEnum::_create(_Vantrel_Representation const& rep) {
  _Vantrel_GenericEnum* value = new _Vantrel_GenericEnum(rep);
  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();
}
