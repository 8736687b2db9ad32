#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_IOR;
class _SOA_Call;
class _SOA_GrabbedImpl;
class _Vantrel_ArgList;
class _Vantrel_CallInfo;
class _Vantrel_ImplBase;
class _Vantrel_ImplIdentity;
class _Vantrel_LocalSurrogate;
class _Vantrel_Mapping;
class _Vantrel_Object;
class _Vantrel_Transport_InStream;
class _Vantrel_Transport_OutStream;

// The skeleton function of one operation; it reports failure by storing a system exception in
// the call info.
typedef void (*_Vantrel_DispatchFn)(_Vantrel_ImplBase* impl, _Vantrel_CallInfo& info,
                                    _Vantrel_ArgList& args);

// A servant's serial number, handed out once per servant from a process-wide counter that
// starts at 1.
class _Vantrel_SerialNumber {
public:
  constexpr _Vantrel_SerialNumber() noexcept : pd_number(0) {}
  explicit constexpr _Vantrel_SerialNumber(Vantrel::ULong number) noexcept : pd_number(number) {}

  static _Vantrel_SerialNumber get_one();
  operator Vantrel::ULong() const { return pd_number; }
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in);

private:
  Vantrel::ULong pd_number;
};

inline bool operator==(_Vantrel_SerialNumber a, _Vantrel_SerialNumber b) {
  return static_cast<Vantrel::ULong>(a) == static_cast<Vantrel::ULong>(b);
}
inline bool operator!=(_Vantrel_SerialNumber a, _Vantrel_SerialNumber b) {
  return !(a == b);
}

// Base of every servant: its registration with the object adapter (uuid and identities), its
// same-process surrogate, the server side of dispatch and the operations every object answers.
class _Vantrel_ImplBase {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_ImplBase();
  // A copy is a new, unregistered servant.
  _Vantrel_ImplBase(_Vantrel_ImplBase const&);
  _Vantrel_ImplBase& operator=(_Vantrel_ImplBase const&) = delete;
  virtual ~_Vantrel_ImplBase();

  virtual _Vantrel_Boolean _allow_bypass() { return 1; }
  virtual void _register_impl();
  // Drops the surrogate and every identity; 1 when there was a surrogate.
  virtual _Vantrel_Boolean _unregister_impl();
  virtual void refresh();
  virtual _Vantrel_Mapping const& _mapping() const = 0;
  // This servant for the CORBA Object type code, else null.
  virtual void* _downcast_impl(_Vantrel_TypeRef const& type, _Vantrel_Mapping const& mapping) const;
  virtual _Vantrel_Boolean _query_interface(_Vantrel_TypeRef const& type) const;
  // The built-in operations; no function for anything else.
  virtual _Vantrel_DispatchFn _query_operation(_SOA_Call& call, _SOA_GrabbedImpl*& grab) const;
  // Reads the inputs and runs the dispatch function chosen for the call.
  virtual _Vantrel_Boolean _invoke(_SOA_Call& call);
  virtual _Vantrel_TypeRef _most_derived_interface() const;
  virtual _Vantrel_Boolean _register_thread() { return 1; }
  virtual _Vantrel_Boolean _unregister_thread() { return 1; }
  virtual _Vantrel_Boolean _is_a(_Vantrel_String const& repository_id);
  virtual _Vantrel_String _generate_uuid() const;

  _Vantrel_SerialNumber _serial_number() const;
  // Made on first use; the servant holds one reference on it. Null only when memory is short.
  _Vantrel_LocalSurrogate* _surrogate();
  // A grab on the surrogate, owned by the caller; null when no surrogate could be had.
  _SOA_GrabbedImpl* _new_grabbed_impl();
  _Vantrel_Boolean _add_identity(_Vantrel_String const& key, _IOP_IOR* ior);
  _Vantrel_Boolean _delete_identity(_Vantrel_String const& key);
  // A reference to the newest identity's IOR, registering the servant first when it has none.
  _Vantrel_Object _self();
  _Vantrel_String _object_key() const;
  // Deletes the servant, or leaves that to its surrogate when one exists.
  void _destroy();
  void _lose_surrogate() { _unregister_impl(); }
  _Vantrel_String _uuid() const { return pd_uuid; }

  static _Vantrel_ArgList* _create_is_a_args();
  static void _dispatch_fcn_is_a(_Vantrel_ImplBase* impl, _Vantrel_CallInfo& info,
                                 _Vantrel_ArgList& args);
  static void _dispatch_fcn_query_iface(_Vantrel_ImplBase* impl, _Vantrel_CallInfo& info,
                                        _Vantrel_ArgList& args);

private:
  // The surrogate, made when missing; pd_mutex held.
  _Vantrel_LocalSurrogate* surrogate_locked();

  mutable _Vantrel_SerialNumber pd_serial;
  _Vantrel_LocalSurrogate* pd_surrogate;
  _Vantrel_ImplIdentity* pd_identities;
  mutable MSD_Mutex pd_mutex;
  _Vantrel_String pd_uuid;
};

_Vantrel_ArgList* _create_query_iface_args();
