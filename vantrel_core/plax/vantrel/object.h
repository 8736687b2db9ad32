#pragma once

#include "vantrel_core/plax/vantrel/txtype.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_IOR;
class _SOA_ImplStatus;
class _Vantrel_AddressableString;
class _Vantrel_CallInfo;
class _Vantrel_Transport_ListeningPoint;

// An object reference: nil, or one counted reference on a shared IOR. The handle itself is not
// locked, so one reference must not be assigned from two threads at once; the IOR's count is.
class _Vantrel_Object : public virtual _Vantrel_TxType {
public:
  _Vantrel_Object() : pd_ior(nullptr) {}
  // Takes a reference of its own; the caller keeps its reference. Null gives nil.
  explicit _Vantrel_Object(_IOP_IOR* ior);
  _Vantrel_Object(_Vantrel_Object const& other);
  // The new IOR is referenced before the old one is released.
  _Vantrel_Object& operator=(_Vantrel_Object const& other);
  ~_Vantrel_Object() override;

  _Vantrel_Boolean _is_nil() const { return pd_ior == nullptr; }
  // No reference is taken.
  _IOP_IOR* _ior() const { return pd_ior; }

  // The "IOR:" text; a nil reference gives the text of an empty IOR.
  _Vantrel_String _to_string() const;
  // The reference named by "IOR:" text; nil when the text names none.
  static _Vantrel_Object _from_string(_Vantrel_AddressableString const& text);

  // An empty IOR for a nil reference.
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  // Drops the held IOR first, so the reference is nil after a failed read.
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  _Vantrel_Representation const& _get_representation() const override;
  // Object references are recognised by class, never by representation: always null.
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  // A new reference sharing the IOR, owned by the returned reference.
  _Vantrel_AnyRef _clone() const override;
  void const* _base_cast(void const* class_id) const override;

  // Through the bound transport client; null or nothing when nil or unbound.
  _Vantrel_Transport_ListeningPoint* bound_listen_point() const;
  void run() const;
  void shutdown() const;

  // Where the target lives (soa_call.h): 1 nil or its servant gone, 2 a servant of this
  // process (the status then holds one reference on its surrogate), 3 behind another endpoint.
  // May make this process's endpoint id.
  _SOA_ImplStatus _impl_status() const;
  // Whether the target supports the object-reference type: a servant of this process answers
  // itself, anything else is asked "_is_a". 0 on failure, the system exception left in `info`.
  _Vantrel_Boolean _query_interface(_Vantrel_TypeRef type, _Vantrel_CallInfo& info) const;

  static void const* _class_id();
  static _Vantrel_Object* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_Object const* _down_cast_const(_Vantrel_AnyConstRef any);
  // "IDL:CORBA/Object:1.0", named "Object".
  static _Vantrel_TypeRef const& _tc();
  static _Vantrel_Representation const& _rep();
  // A new nil reference, owned by the returned reference (null when memory is exhausted).
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

private:
  _IOP_IOR* pd_ior;
};
