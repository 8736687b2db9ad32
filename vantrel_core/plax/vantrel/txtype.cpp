#include "vantrel_core/plax/vantrel/txtype.h"

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"

_Vantrel_TxType::~_Vantrel_TxType() = default;

void _Vantrel_TxType::_release() const {
  delete this;
}

_Vantrel_TypeRef const& _Vantrel_TxType::_get_typeref() const {
  return _get_representation().tc();
}

void const* _Vantrel_TxType::_safe_cast(_Vantrel_Representation const&) const {
  return nullptr;
}

void const* _Vantrel_TxType::_base_cast(void const*) const {
  return nullptr;
}

_Vantrel_TxType* _Vantrel_TxType::_down_cast(_Vantrel_AnyRef any) {
  return any._as_txtype();
}

_Vantrel_TxType const* _Vantrel_TxType::_down_cast_const(_Vantrel_AnyConstRef any) {
  return any._as_const_txtype();
}
