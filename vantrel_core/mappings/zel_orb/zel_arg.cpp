/*
 * Stores an argument's value together with a flag that decides whether the argument destroys it.
 * Copying and assignment follow the source's flag, while set() derives it from the ownership
 * passed in.
 */
#include "vantrel_core/mappings/zel_orb/zel_arg.h"

_ZEL_Arg::_ZEL_Arg(_ZEL_Arg const& other)
    : _Vantrel_Arg(other), pd_direction(other.pd_direction), pd_name(other.pd_name), pd_owned(0) {
  // A borrowed value stays shared, so its owner has to outlive this copy too.
  pd_value = other.pd_owned ? other.pd_value._clone() : other.pd_value;
  pd_owned = other.pd_owned;
}

_ZEL_Arg& _ZEL_Arg::operator=(_ZEL_Arg const& other) {
  if (this == &other) {
    return *this;
  }
  pd_name = other.pd_name;
  pd_direction = other.pd_direction;
  _Vantrel_AnyConstRef incoming = other.pd_owned ? other.pd_value._clone() : other.pd_value;
  if (pd_owned && !pd_value.eq(incoming)) {
    pd_value.destroy();
  }
  pd_value = incoming;
  pd_owned = other.pd_owned;
  return *this;
}

_ZEL_Arg::~_ZEL_Arg() {
  if (pd_owned) {
    pd_value.destroy();
  }
}

_Vantrel_Boolean _ZEL_Arg::set(_Vantrel_String const& name, Mode mode, _Vantrel_AnyConstRef value,
                               Vantrel::Ownership ownership) {
  pd_name = name;
  pd_direction = mode;
  // The new value is taken first: it may be the one held, or lie inside it.
  _Vantrel_AnyConstRef incoming = ownership == Vantrel::copy ? value._clone() : value;
  // With copy, the clone is a new object, so the held value is freed even if it was the source.
  // Borrowing or adopting the held value itself makes this true, and nothing is freed.
  bool const same = !pd_value.is_null() && pd_value.eq(incoming);
  if (pd_owned && !same) {
    pd_value.destroy();
  }
  pd_value = incoming;
  // The value held already stays owned whatever it is handed back with.
  pd_owned = (same && pd_owned) || ownership != Vantrel::borrow;
  return pd_owned;
}

_Vantrel_Boolean _ZEL_Arg::set(_Vantrel_String const& name, _Vantrel_Representation const& rep,
                               Mode mode) {
  // Nothing else refers to the new value, so the argument takes it over without cloning.
  return set(name, mode, rep.create_val(), Vantrel::adopt);
}
