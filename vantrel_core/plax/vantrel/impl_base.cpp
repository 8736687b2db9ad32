#include "vantrel_core/plax/vantrel/impl_base.h"

#include "oslayer/ms_uuid.h"
#include "oslayer/msd_counter.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/impl_arg_list.h"
#include "vantrel_core/plax/vantrel/local_surrogate.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <cstddef>

namespace {
_Vantrel_String const& object_interface_id() {
  static _Vantrel_String const id("IDL:CORBA/Object:1.0");
  return id;
}
_Vantrel_String const& is_a_name() {
  static _Vantrel_String const name("_is_a");
  return name;
}
_Vantrel_String const& query_interface_name() {
  static _Vantrel_String const name("_query_interface");
  return name;
}

bool is_object_type(_Vantrel_TypeRef const& type) {
  _Vantrel_TypeRef const& object = _Vantrel_Object::_tc();
  if (type.type() == object.type()) {
    return true;
  }
  _Vantrel_TypeRef::ComparisonTrail trail;
  return _Vantrel_TypeRef::full_comparison(*type.type(), *object.type(), trail);
}

void bad_parameter(_Vantrel_CallInfo& info) {
  _Vantrel_SystemException exception(_Vantrel_SystemException::BadParameter);
  _Vantrel_CallException::exception(info, exception, Vantrel::copy);
}

// The signature of a built-in: a Boolean result and one in argument.
_Vantrel_ArgList* one_in_argument(_Vantrel_Representation const& type, char const* name) {
  _Vantrel_Arg::Mode const directions[] = {_Vantrel_Arg::IN};
  _Vantrel_Representation const* const reps[] = {&type};
  _Vantrel_String const names[] = {_Vantrel_String(name)};
  return new _Vantrel_Impl_ArgList(_Vantrel_Primitive1::_prim_rep(_Vantrel_TypeRef::tk_boolean), 1,
                                   directions, reps, names);
}
} // namespace

// ---- serial numbers ----

_Vantrel_SerialNumber _Vantrel_SerialNumber::get_one() {
  static MSD_SynchronizedCounter* counter = new MSD_SynchronizedCounter(0);
  return _Vantrel_SerialNumber(counter->inc());
}

_Vantrel_Boolean _Vantrel_SerialNumber::_marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(pd_number);
}

_Vantrel_Boolean _Vantrel_SerialNumber::_demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(pd_number);
}

// ---- servant base ----

_Vantrel_ImplBase::_Vantrel_ImplBase()
    : pd_serial(), pd_surrogate(nullptr), pd_identities(nullptr), pd_mutex(), pd_uuid() {}

_Vantrel_ImplBase::_Vantrel_ImplBase(_Vantrel_ImplBase const&) : _Vantrel_ImplBase() {}

_Vantrel_ImplBase::~_Vantrel_ImplBase() {
  _Vantrel_ImplBase::_unregister_impl();
}

namespace {
// Serialises a servant's registration on first use of _self, so that two threads asking for
// the reference of a new servant at once register it once. Never held across a call.
MSD_Mutex& registration_mutex() {
  static MSD_Mutex* mutex = new MSD_Mutex;
  return *mutex;
}
[[maybe_unused]] MSD_Mutex& g_registration_mutex = registration_mutex();
} // namespace

void _Vantrel_ImplBase::_register_impl() {
  _Vantrel_String uuid;
  {
    MSD_Lock lock(pd_mutex);
    if (pd_uuid.is_null()) {
      pd_uuid = _generate_uuid();
    }
    uuid = pd_uuid;
  }
  if (uuid.is_null()) {
    VANTREL_ASSERT(0);
  }
  SOA::register_impl(*this, uuid);
}

_Vantrel_Boolean _Vantrel_ImplBase::_unregister_impl() {
  // Identities go first: once the map no longer finds the servant, no new call can reach it.
  {
    MSD_Lock lock(pd_mutex);
    while (pd_identities != nullptr) {
      _Vantrel_ImplIdentity* next = pd_identities->next;
      delete pd_identities;
      pd_identities = next;
    }
  }
  _Vantrel_LocalSurrogate* surrogate = nullptr;
  {
    MSD_Lock lock(pd_mutex);
    surrogate = pd_surrogate;
    pd_surrogate = nullptr;
  }
  if (surrogate == nullptr) {
    return 0;
  }
  if (surrogate->marked()) {
    // Unregistered while a deferred deletion is pending: whoever unregisters it owns it now,
    // and the surrogate must not delete it when its last reference goes.
    surrogate->disown(*this);
  } else {
    surrogate->invalidate();
  }
  surrogate->_dec_ref_cnt();
  return 1;
}

void _Vantrel_ImplBase::refresh() {
  _unregister_impl();
  _register_impl();
}

void* _Vantrel_ImplBase::_downcast_impl(_Vantrel_TypeRef const& type,
                                        _Vantrel_Mapping const&) const {
  return is_object_type(type) ? const_cast<_Vantrel_ImplBase*>(this) : nullptr;
}

_Vantrel_Boolean _Vantrel_ImplBase::_query_interface(_Vantrel_TypeRef const& type) const {
  return is_object_type(type);
}

_Vantrel_DispatchFn _Vantrel_ImplBase::_query_operation(_SOA_Call& call, _SOA_GrabbedImpl*&) const {
  _Vantrel_String const interface_id = call.intf_id();
  if (!interface_id.is_null() && interface_id != object_interface_id()) {
    return nullptr;
  }
  _Vantrel_String const operation = call.oper();
  if (operation == query_interface_name()) {
    call.set_args(_create_query_iface_args());
    return &_dispatch_fcn_query_iface;
  }
  if (operation == is_a_name()) {
    call.set_args(_create_is_a_args());
    return &_dispatch_fcn_is_a;
  }
  return nullptr;
}

_Vantrel_Boolean _Vantrel_ImplBase::_invoke(_SOA_Call& call) {
  VANTREL_ASSERT(this == call.impl());
  // An operation nobody knows has no argument list either, so its inputs cannot be read: it is
  // told apart before reading, or it would be answered as an unknown failure.
  _Vantrel_DispatchFn dispatch = call.dispatch_function();
  if (dispatch == nullptr) {
    _Vantrel_SystemException exception(0, Vantrel::NO, _Vantrel_SystemException::BadOperation);
    _Vantrel_CallException::exception(call.info(), exception, Vantrel::copy);
    return 0;
  }
  if (!call.get_inputs()) {
    return 0;
  }
  _SOA_Call::ThreadRegistration registration(*this);
  _Vantrel_ArgList* args = call.get_args();
  VANTREL_ASSERT(args != NULL);
  dispatch(this, call.info(), *args);
  return 1;
}

_Vantrel_TypeRef _Vantrel_ImplBase::_most_derived_interface() const {
  return _Vantrel_Object::_tc();
}

_Vantrel_Boolean _Vantrel_ImplBase::_is_a(_Vantrel_String const& repository_id) {
  _Vantrel_IDL_ObjrefType* type = new _Vantrel_IDL_ObjrefType(repository_id, _Vantrel_String(), 1);
  if (type == nullptr) {
    return 0;
  }
  _Vantrel_TypeRef ref(type);
  return _query_interface(ref);
}

_Vantrel_String _Vantrel_ImplBase::_generate_uuid() const {
  MS_Uuid const uuid = MS_Uuid::generate();
  return uuid.is_nil() ? _Vantrel_String() : uuid.as_identifier();
}

namespace {
// Guards the assignment of serial numbers and nothing else: it is taken with the servant table
// held (an incoming call resolving its servant), and the servant's own mutex is held while the
// table is taken (registering), so it must never be the servant's mutex.
MSD_Mutex& serial_mutex() {
  static MSD_Mutex* mutex = new MSD_Mutex;
  return *mutex;
}
} // namespace

_Vantrel_SerialNumber _Vantrel_ImplBase::_serial_number() const {
  // Assigned once, also when two threads ask first at the same time.
  MSD_Lock lock(serial_mutex());
  if (static_cast<Vantrel::ULong>(pd_serial) == 0) {
    pd_serial = _Vantrel_SerialNumber::get_one();
  }
  return pd_serial;
}

_Vantrel_LocalSurrogate* _Vantrel_ImplBase::_surrogate() {
  MSD_Lock lock(pd_mutex);
  return surrogate_locked();
}

_Vantrel_LocalSurrogate* _Vantrel_ImplBase::surrogate_locked() {
  if (pd_surrogate == nullptr) {
    pd_surrogate = new _Vantrel_LocalSurrogate(*this);
    if (pd_surrogate != nullptr) {
      pd_surrogate->_inc_ref_cnt();
    }
  }
  return pd_surrogate;
}

_SOA_GrabbedImpl* _Vantrel_ImplBase::_new_grabbed_impl() {
  _Vantrel_LocalSurrogate* surrogate = nullptr;
  {
    // Counted while held, so an unregistration right after cannot free it under the grab.
    MSD_Lock lock(pd_mutex);
    surrogate = surrogate_locked();
    if (surrogate != nullptr) {
      surrogate->_inc_ref_cnt();
    }
  }
  if (surrogate == nullptr) {
    return nullptr;
  }
  _SOA_GrabbedImpl* grab = new _SOA_GrabbedImpl(surrogate);
  surrogate->_dec_ref_cnt();
  return grab;
}

_Vantrel_Boolean _Vantrel_ImplBase::_add_identity(_Vantrel_String const& key, _IOP_IOR* ior) {
  // Under one hold of the mutex, so that an unregistration on another thread cannot take the
  // surrogate away between making it and recording it.
  MSD_Lock lock(pd_mutex);
  _Vantrel_LocalSurrogate* surrogate = surrogate_locked();
  if (surrogate == nullptr) {
    return 0;
  }
  if (ior != nullptr) {
    _Vantrel_LocalSurrogate::install_ior_hooks();
    ior->local_surrogate(surrogate);
  }
  _Vantrel_ImplIdentity* identity = new _Vantrel_ImplIdentity(*surrogate, key, ior, pd_identities);
  if (identity == nullptr) {
    return 0;
  }
  pd_identities = identity;
  return 1;
}

_Vantrel_Boolean _Vantrel_ImplBase::_delete_identity(_Vantrel_String const& key) {
  MSD_Lock lock(pd_mutex);
  _Vantrel_Boolean removed = 0;
  for (_Vantrel_ImplIdentity** link = &pd_identities; *link != nullptr;) {
    if ((*link)->key() == key) {
      _Vantrel_ImplIdentity* gone = *link;
      *link = gone->next;
      delete gone;
      removed = 1;
    } else {
      link = &(*link)->next;
    }
  }
  return removed;
}

_Vantrel_Object _Vantrel_ImplBase::_self() {
  {
    MSD_Lock lock(pd_mutex);
    if (pd_identities != nullptr) {
      return _Vantrel_Object(pd_identities->ior());
    }
  }
  {
    MSD_Lock registering(registration_mutex());
    bool registered = false;
    {
      MSD_Lock lock(pd_mutex);
      registered = pd_identities != nullptr;
    }
    if (!registered) {
      _register_impl();
    }
  }
  MSD_Lock lock(pd_mutex);
  if (pd_identities == nullptr) {
    VANTREL_ASSERT(0);
  }
  return _Vantrel_Object(pd_identities->ior());
}

_Vantrel_String _Vantrel_ImplBase::_object_key() const {
  // Incoming calls ask on their own threads while the servant may be unregistered on another.
  MSD_Lock lock(pd_mutex);
  return pd_identities != nullptr ? pd_identities->key() : _Vantrel_String();
}

void _Vantrel_ImplBase::_destroy() {
  _Vantrel_LocalSurrogate* surrogate = nullptr;
  {
    MSD_Lock lock(pd_mutex);
    surrogate = pd_surrogate;
    if (surrogate != nullptr) {
      surrogate->mark_to_delete();
    }
  }
  if (surrogate == nullptr) {
    delete this;
  }
}

_Vantrel_ArgList* _Vantrel_ImplBase::_create_is_a_args() {
  return one_in_argument(_Vantrel_String::_rep(), "interface_id");
}

_Vantrel_ArgList* _create_query_iface_args() {
  return one_in_argument(_Vantrel_TypeRef::_rep(), "type");
}

void _Vantrel_ImplBase::_dispatch_fcn_is_a(_Vantrel_ImplBase* impl, _Vantrel_CallInfo& info,
                                           _Vantrel_ArgList& args) {
  if (args.length() != 1) {
    bad_parameter(info);
    return;
  }
  _Vantrel_String* id = _Vantrel_String::_down_cast(args[0].value());
  void* result =
      _Vantrel_Primitive1::_down_cast_prim(args.result().value(), _Vantrel_TypeRef::tk_boolean);
  if (id == nullptr || result == nullptr) {
    bad_parameter(info);
    return;
  }
  *static_cast<_Vantrel_Boolean*>(result) = impl->_is_a(*id);
}

void _Vantrel_ImplBase::_dispatch_fcn_query_iface(_Vantrel_ImplBase* impl, _Vantrel_CallInfo& info,
                                                  _Vantrel_ArgList& args) {
  if (args.length() != 1) {
    bad_parameter(info);
    return;
  }
  _Vantrel_TypeRef* type = _Vantrel_TypeRef::_down_cast(args[0].value());
  void* result =
      _Vantrel_Primitive1::_down_cast_prim(args.result().value(), _Vantrel_TypeRef::tk_boolean);
  if (type == nullptr || result == nullptr) {
    bad_parameter(info);
    return;
  }
  *static_cast<_Vantrel_Boolean*>(result) = impl->_query_interface(*type);
}
