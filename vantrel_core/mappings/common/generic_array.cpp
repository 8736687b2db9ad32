#include "vantrel_core/mappings/common/generic_array.h"

#include "vantrel_core/mappings/common/generic_parts.h"
#include "vantrel_core/plax/vantrel/typecode.h"

using Vantrel::ULong;

namespace {
_Vantrel_IDL_ArrayType const* array_type(_Vantrel_Representation const& rep) {
  return _Vantrel_IDL_ArrayType::narrow(*rep.tc().type());
}
} // namespace

_Vantrel_GenericArray::_Vantrel_GenericArray(_Vantrel_Representation const& rep)
    : pd_rep(rep), pd_elements(nullptr) {
  _Vantrel_IDL_ArrayType const* type = array_type(pd_rep);
  if (type == nullptr) {
    return;
  }
  ULong elements = type->length();
  pd_elements = Vantrel_GenericParts::allocate(elements);
  Vantrel_GenericParts::Nesting nesting;
  if (pd_elements == nullptr || !nesting.may_make_parts()) {
    return;
  }
  _Vantrel_Representation element_rep =
      pd_rep.mapping().create_rep(type->content_type(), 0, nullptr);
  for (ULong i = 0; i < elements; ++i) {
    pd_elements[i] = element_rep.create_val();
  }
}

_Vantrel_GenericArray::_Vantrel_GenericArray(_Vantrel_GenericArray const& other)
    : _Vantrel_TxType(other), _Vantrel_ArrayBase(other), _Vantrel_AddressableArray(other),
      pd_rep(other.pd_rep),
      pd_elements(Vantrel_GenericParts::clone(other.pd_elements, other.count())) {}

_Vantrel_GenericArray::~_Vantrel_GenericArray() {
  Vantrel_GenericParts::release(pd_elements, count());
}

ULong _Vantrel_GenericArray::count() const {
  _Vantrel_IDL_ArrayType const* type = array_type(pd_rep);
  return type != nullptr && pd_elements != nullptr ? type->length() : 0;
}

_Vantrel_Representation const& _Vantrel_GenericArray::_get_representation() const {
  return pd_rep;
}

void const* _Vantrel_GenericArray::_safe_cast(_Vantrel_Representation const& rep) const {
  return _Vantrel_AddressableArray::_safe_cast(rep);
}

_Vantrel_AnyRef _Vantrel_GenericArray::_clone() const {
  _Vantrel_GenericArray* copy = new _Vantrel_GenericArray(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

void const* _Vantrel_GenericArray::_class_id() {
  static char id;
  return &id;
}

void const* _Vantrel_GenericArray::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    return static_cast<_Vantrel_GenericArray const*>(this);
  }
  return _Vantrel_AddressableArray::_base_cast(class_id);
}

_Vantrel_GenericArray* _Vantrel_GenericArray::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_GenericArray*>(const_cast<void*>(any._base_cast(_class_id())));
}

_Vantrel_GenericArray const* _Vantrel_GenericArray::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_GenericArray const*>(any._base_cast(_class_id()));
}

_Vantrel_AnyRef _Vantrel_GenericArray::_create(_Vantrel_Representation const& rep) {
  _Vantrel_GenericArray* value = new _Vantrel_GenericArray(rep);
  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();
}

_Vantrel_AnyConstRef _Vantrel_GenericArray::_index(ULong index) const {
  return index < count() ? _Vantrel_AnyConstRef(pd_elements[index]) : _Vantrel_AnyConstRef();
}

_Vantrel_AnyRef _Vantrel_GenericArray::_index_nc(ULong index) {
  return index < count() ? pd_elements[index] : _Vantrel_AnyRef();
}

_Vantrel_Boolean _Vantrel_GenericArray::_index(ULong index, _Vantrel_AnyConstRef value,
                                               Vantrel::Ownership ownership) {
  if (index >= count()) {
    return 0;
  }
  return Vantrel_GenericParts::store(pd_elements[index], _element_tc(), value, ownership);
}
