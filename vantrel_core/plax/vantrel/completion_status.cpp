/*
 * Implements the completion status enum as a self-describing value that generic code can clone,
 * cast and set by ordinal. The value is one stored ordinal, and the type code built in _tc feeds
 * the representation built in _rep. That representation is the identity which the casts compare,
 * and it carries _create for making new values.
 */
#include "vantrel_core/plax/vantrel/completion_status.h"

#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

using Vantrel::ULong;

_Vantrel_CompletionStatus::_Vantrel_CompletionStatus() : pd_value(Vantrel::MAYBE) {}

_Vantrel_CompletionStatus::_Vantrel_CompletionStatus(Vantrel::_ENUM_CompletionStatus value)
    : pd_value(value) {}

// The virtual bases are named here because the most derived class constructs them; left out, they
// would be default-constructed instead of copied.
_Vantrel_CompletionStatus::_Vantrel_CompletionStatus(_Vantrel_CompletionStatus const& other)
    : _Vantrel_TxType(other), _Vantrel_EnumBase(other), _Vantrel_AddressableEnum(other),
      pd_value(other.pd_value) {}

_Vantrel_CompletionStatus&
_Vantrel_CompletionStatus::operator=(_Vantrel_CompletionStatus const& other) {
  if (this != &other) {
    pd_value = other.pd_value;
  }
  return *this;
}

_Vantrel_CompletionStatus::~_Vantrel_CompletionStatus() = default;

_Vantrel_Representation const& _Vantrel_CompletionStatus::_get_representation() const {
  return _rep();
}

// An exact match gives the address of this class, which _down_cast relies on when it turns the
// void pointer back; other representations go to the base.
void const* _Vantrel_CompletionStatus::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    return static_cast<_Vantrel_CompletionStatus const*>(this);
  }
  return _Vantrel_AddressableEnum::_safe_cast(rep);
}

// A null allocation becomes an empty reference, so callers must check for one.
_Vantrel_AnyRef _Vantrel_CompletionStatus::_clone() const {
  _Vantrel_CompletionStatus* copy = new _Vantrel_CompletionStatus(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

ULong _Vantrel_CompletionStatus::_value() const {
  return pd_value;
}

void _Vantrel_CompletionStatus::_value(ULong ordinal) {
  pd_value = ordinal;
}

_Vantrel_AnyRef _Vantrel_CompletionStatus::_value_nc() {
  return _Vantrel_AnyRef(pd_value);
}

_Vantrel_TypeRef const& _Vantrel_CompletionStatus::_tc() {
  // The position is the ordinal: names[2] is MAYBE, whose value is 2. Keep the order in step with
  // the enum, and the count of 3 below with the array.
  static _Vantrel_String const names[] = {"YES", "NO", "MAYBE"};
  static _Vantrel_IDL_EnumType type_code("IDL:CORBA/completion_status/1.0", "completion_status", 3,
                                         names, 0, 0);
  // Static like the type code it points to, so the returned reference stays valid after the call.
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

// Built once: rebuilding it on every call would race with readers on other threads.
_Vantrel_Representation const& _Vantrel_CompletionStatus::_rep() {
  static _Vantrel_Representation const rep =
      Vantrel::core_mapping().create_rep(_tc(), 1, &_Vantrel_CompletionStatus::_create);
  return rep;
}

_Vantrel_CompletionStatus* _Vantrel_CompletionStatus::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_CompletionStatus*>(const_cast<void*>(any._safe_cast(_rep())));
}

_Vantrel_CompletionStatus const*
_Vantrel_CompletionStatus::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_CompletionStatus const*>(any._safe_cast(_rep()));
}

_Vantrel_AnyRef _Vantrel_CompletionStatus::_create(_Vantrel_Representation const&) {
  _Vantrel_CompletionStatus* value = new _Vantrel_CompletionStatus();
  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();
}
