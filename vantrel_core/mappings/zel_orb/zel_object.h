#pragma once

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

class _IOP_IOR;

// The mapping's object reference: a broker object reference that is also a value of IDL type
// Object, so it can be an argument, a member or the contents of an any. Every generated client
// class derives from it virtually and overrides the representation, the cast and the clone for
// its own interface.
class _ZEL_Object : public virtual _Vantrel_Object {
public:
  // Nil.
  _ZEL_Object() = default;
  // Takes a reference of its own on the IOR; null gives nil.
  explicit _ZEL_Object(_IOP_IOR* ior) : _Vantrel_Object(ior) {}
  _ZEL_Object(_Vantrel_Object const& other) : _Vantrel_TxType(other), _Vantrel_Object(other) {}
  _ZEL_Object(_ZEL_Object const& other) : _Vantrel_TxType(other), _Vantrel_Object(other) {}
  // Shares the other's IOR and releases the old one.
  _ZEL_Object& operator=(_ZEL_Object const& other) {
    _Vantrel_Object::operator=(other);
    return *this;
  }
  ~_ZEL_Object() override;

  _Vantrel_Representation const& _get_representation() const override;
  // This object for _rep(), else what the broker's reference answers.
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  // A new reference sharing the IOR, owned by the returned reference; null when memory is short.
  _Vantrel_AnyRef _clone() const override;

  // "IDL:CORBA/Object:1.0".
  static _Vantrel_String const& _repository_id();
  // The object-reference type code of that id, named "Object".
  static _Vantrel_TypeRef const& _tc();
  // {_tc(), the ZEL mapping, format 0, _create}, built once.
  static _Vantrel_Representation const& _rep();
  // A new nil reference, owned by the returned reference; null when memory is short.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);
  static _ZEL_Object* _down_cast(_Vantrel_AnyRef any);
  static _ZEL_Object const* _down_cast_const(_Vantrel_AnyConstRef any);
};
