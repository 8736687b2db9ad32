/*
 * Implements the behaviour values inherit from their root: a value converts from another class
 * through a stream, and _safe_cast and _base_cast answer null unless overridden.
 */
#include "vantrel_core/plax/vantrel/txtype.h"

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/conversion_stream.h"
#include "vantrel_core/plax/vantrel/mapping.h"

_Vantrel_TxType::~_Vantrel_TxType() = default;

// Deletes through the virtual destructor, so a value that inherits this must live on the heap.
void _Vantrel_TxType::_release() const {
  delete this;
}

_Vantrel_TypeRef const& _Vantrel_TxType::_get_typeref() const {
  return _get_representation().tc();
}

void const* _Vantrel_TxType::_safe_cast(_Vantrel_Representation const&) const {
  return nullptr;
}

_Vantrel_Boolean _Vantrel_TxType::_convert_from(_Vantrel_AnyConstRef source) {
  // Uses this value's own mapping, since this value does the reading.
  _Vantrel_ConversionStream stream(_get_representation().mapping());
  // What the source managed to write is judged by reading it back.
  static_cast<void>(source._marshal(stream));
  return stream.demarshal(*this);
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
