#pragma once

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// One argument of the mapping: a direction, a name and a value that it either owns or borrows.
// Stubs borrow the caller's variables; skeletons own values made from representations. Every
// way of giving it a new value takes (or clones) the new one before it frees the old one, so a
// value may be handed the argument that already holds it.
class _ZEL_Arg : public virtual _Vantrel_Arg {
public:
  // OUT, no value, no name.
  _ZEL_Arg() : pd_direction(OUT), pd_owned(0) {}
  // As assignment: an owned value is cloned, a borrowed one shared.
  _ZEL_Arg(_ZEL_Arg const& other);
  _ZEL_Arg& operator=(_ZEL_Arg const& other);
  virtual ~_ZEL_Arg();

  _Vantrel_AnyRef value() const override { return pd_value.cast_away_constness(); }
  Mode direction() const override { return pd_direction; }
  _Vantrel_String name() const override { return pd_name; }
  virtual void const* _safe_cast(_Vantrel_Representation const& rep) const {
    return pd_value._safe_cast(rep);
  }

  // (name, direction, value, ownership): Vantrel::copy stores an owned clone, Vantrel::borrow
  // the value itself unowned, any other value adopts it. Answers whether the value is owned now.
  _Vantrel_Boolean set(_Vantrel_String const& name, Mode mode, _Vantrel_AnyConstRef value,
                       Vantrel::Ownership ownership);
  _Vantrel_Boolean set(Mode mode, _Vantrel_AnyConstRef value, Vantrel::Ownership ownership) {
    return set(_Vantrel_String(), mode, value, ownership);
  }
  // An owned new value made by the representation.
  _Vantrel_Boolean set(_Vantrel_String const& name, _Vantrel_Representation const& rep, Mode mode);
  _Vantrel_Boolean set(_Vantrel_Representation const& rep, Mode mode) {
    return set(_Vantrel_String(), rep, mode);
  }

  _Vantrel_TypeRef const& type() const { return pd_value._get_typeref(); }
  _Vantrel_Representation const& rep() const { return pd_value._get_representation(); }
  _Vantrel_Boolean owned() const { return pd_owned; }

private:
  Mode pd_direction;
  _Vantrel_AnyConstRef pd_value;
  _Vantrel_String pd_name;
  _Vantrel_Boolean pd_owned;
};

// The element of an argument list's overflow: assignment leaves it as it is, and no two compare
// equal, not even one with itself.
class _ZEL_AssignableArg : public _ZEL_Arg {
public:
  _ZEL_AssignableArg() = default;
  _ZEL_AssignableArg(_ZEL_AssignableArg const& other) = default;
  _ZEL_AssignableArg& operator=(_ZEL_AssignableArg const&) { return *this; }
  bool operator==(_ZEL_AssignableArg const&) const { return false; }
  bool operator!=(_ZEL_AssignableArg const&) const { return true; }
};
