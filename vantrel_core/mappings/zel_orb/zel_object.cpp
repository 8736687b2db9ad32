/*
 * Gives the object reference its run-time type, and the creation, cloning and casting that rest on
 * it. _rep() calls _tc(), which calls _repository_id(); as function-local statics, each is built
 * on first use, so the order in which source files initialise does not matter. The down casts hand
 * _rep() to the value's own _safe_cast().
 */
#include "vantrel_core/mappings/zel_orb/zel_object.h"

#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/plax/vantrel/typecode.h"

_ZEL_Object::~_ZEL_Object() = default;

_Vantrel_Representation const& _ZEL_Object::_get_representation() const {
  return _rep();
}

void const* _ZEL_Object::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _rep()) {
    // Must be the address of the _ZEL_Object part: _down_cast() turns the void pointer back with a
    // static_cast, which cannot correct for another base's address.
    return this;
  }
  return _Vantrel_Object::_safe_cast(rep);
}

_Vantrel_AnyRef _ZEL_Object::_clone() const {
  _ZEL_Object* copy = new _ZEL_Object(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

_Vantrel_String const& _ZEL_Object::_repository_id() {
  static _Vantrel_String const id("IDL:CORBA/Object:1.0");
  return id;
}

_Vantrel_TypeRef const& _ZEL_Object::_tc() {
  static _Vantrel_String const name("Object");
  static _Vantrel_IDL_ObjrefType type_code(_repository_id(), name, 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

_Vantrel_Representation const& _ZEL_Object::_rep() {
  // Built once: rewriting a shared static on every call would race between threads.
  static _Vantrel_Representation const rep = ZEL::mapping().create_rep(_tc(), 0, &_create);
  return rep;
}

_Vantrel_AnyRef _ZEL_Object::_create(_Vantrel_Representation const&) {
  _ZEL_Object* object = new _ZEL_Object;
  return object != nullptr ? _Vantrel_AnyRef(*object) : _Vantrel_AnyRef();
}

_ZEL_Object* _ZEL_Object::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_ZEL_Object*>(const_cast<void*>(any._safe_cast(_rep())));
}

_ZEL_Object const* _ZEL_Object::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_ZEL_Object const*>(any._safe_cast(_rep()));
}
