/*
 * Implements an any that owns one value and lets casts reach through to it. A cast is tried on the
 * any itself first and then on the held value, and a representation cast may also convert that
 * value and keep the result. Assignment and the setter prepare the new value before destroying the
 * old one. _rep() is built from _tc() and _create, and the down casts use it to recognise this
 * class.
 */
#include "vantrel_core/mappings/zel_orb/zel_any.h"

#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/plax/vantrel/typecode.h"

_ZEL_Any::_ZEL_Any(_ZEL_Any const& other)
    : _Vantrel_TxType(other), _Vantrel_AnyBase(other), _Vantrel_AddressableAny(other),
      pd_value(other.pd_value._clone()) {}

_ZEL_Any& _ZEL_Any::operator=(_ZEL_Any const& other) {
  if (this != &other) {
    // The clone is made first: the other any may be held inside this one's value.
    _Vantrel_AnyRef copy = other.pd_value._clone();
    pd_value.destroy();
    pd_value = copy;
  }
  return *this;
}

_ZEL_Any::~_ZEL_Any() {
  pd_value.destroy();
}

_Vantrel_Representation const& _ZEL_Any::_get_representation() const {
  return _rep();
}

_Vantrel_TypeRef const& _ZEL_Any::_get_typeref() const {
  return _tc();
}

_Vantrel_TypeRef const& _ZEL_Any::_get_typecode() const {
  return _tc();
}

void const* _ZEL_Any::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    return this;
  }
  if (rep == contained_rep()) {
    return pd_value._safe_cast(rep);
  }
  // The type matches but the representation differs, so a new value is made in the wanted form and
  // filled from the held one. The held value is replaced after both conversion and cast succeed.
  // Pointers taken from it earlier are then dead, and since this writes pd_value, threads casting
  // the same any need a lock.
  if (!(rep.tc() != contained_type())) {
    _Vantrel_AnyRef converted = rep.create_val();
    if (!converted.is_null() && converted._convert_from(value())) {
      if (void const* cast = converted._safe_cast(rep)) {
        pd_value.destroy();
        pd_value = converted;
        return cast;
      }
    }
    converted.destroy();
  }
  return _Vantrel_AddressableAny::_safe_cast(rep);
}

_Vantrel_AnyRef _ZEL_Any::_clone() const {
  _Vantrel_AnyRef held = pd_value._clone();
  // This tells a failed clone from an empty any, which is copied as an empty any. Cloning before
  // the new object is made leaves nothing to undo here.
  if (held.is_null() && !pd_value.is_null()) {
    return _Vantrel_AnyRef();
  }
  _ZEL_Any* copy = new _ZEL_Any;
  if (copy == nullptr) {
    held.destroy();
    return _Vantrel_AnyRef();
  }
  // The clone passes to the new any as it is, without a second copy.
  copy->pd_value = held;
  return _Vantrel_AnyRef(*copy);
}

void const* _ZEL_Any::_base_cast(void const* class_id) const {
  if (void const* own = _Vantrel_AddressableAny::_base_cast(class_id)) {
    return own;
  }
  return pd_value._base_cast(class_id);
}

_Vantrel_AnyConstRef _ZEL_Any::value() const {
  return pd_value;
}

_Vantrel_Boolean _ZEL_Any::value(_Vantrel_AnyConstRef value, Vantrel::Ownership ownership) {
  // Handing back the held value has to stop here; further down it would be destroyed while still
  // in use.
  if (value.eq(pd_value)) {
    return 1;
  }
  if (ownership == Vantrel::adopt) {
    _Vantrel_AnyRef old = pd_value;
    pd_value = value.cast_away_constness();
    old.destroy();
    return 1;
  }
  // Cloned before the held value goes: `value` may refer to a part of it.
  _Vantrel_AnyRef copy = value._clone();
  pd_value.destroy();
  pd_value = copy;
  // Null is a success just when null was asked for. After a failed clone the any is empty and the
  // answer is 0.
  if (copy.is_null()) {
    return value.is_null();
  }
  return 1;
}

_Vantrel_TypeRef const& _ZEL_Any::_tc() {
  // Declared before the reference that points to it, so it is constructed first and destroyed
  // last.
  static _Vantrel_IDL_SimpleType type_code(_Vantrel_TypeRef::tk_any, 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

_Vantrel_Representation const& _ZEL_Any::_rep() {
  // Built once: rewriting a shared static on every call would race between threads.
  static _Vantrel_Representation const rep = ZEL::mapping().create_rep(_tc(), 0, &_create);
  return rep;
}

_Vantrel_AnyRef _ZEL_Any::_create(_Vantrel_Representation const&) {
  _ZEL_Any* any = new _ZEL_Any;
  return any != nullptr ? _Vantrel_AnyRef(*any) : _Vantrel_AnyRef();
}

_ZEL_Any* _ZEL_Any::_down_cast(_Vantrel_AnyRef any) {
  // The any answers for its own representation before looking inside, so for an any that holds
  // another any this gives the outer one.
  return static_cast<_ZEL_Any*>(const_cast<void*>(any._safe_cast(_rep())));
}

_ZEL_Any const* _ZEL_Any::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_ZEL_Any const*>(any._safe_cast(_rep()));
}
