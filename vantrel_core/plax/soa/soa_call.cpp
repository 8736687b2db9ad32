/*
 * Takes one server-side request from servant lookup to reply. An incoming call asks SOA for the
 * servant's status while it is constructed, grabs the surrogate so that the servant outlives the
 * call, and lets the servant choose a dispatch function or delegate to another grab. invoke()
 * comes after that: it runs the servant and sends the reply if the servant has not done so itself.
 * Failures are kept in the shared _Vantrel_CallInfo, where invoke() and send_exception() look to
 * decide what to run and what to send.
 */
#include "vantrel_core/plax/soa/soa_call.h"

#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/local_surrogate.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_server.h"

#include <new>

namespace {
// Made on first use and not deleted, so a call that ends during process exit can still use it.
_Vantrel_ArgList& null_arg_list() {
  static _Vantrel_NullArgList* list = new _Vantrel_NullArgList;
  return *list;
}

bool holds_exception(_Vantrel_CallInfo const& info) {
  return _Vantrel_CallException::exception(info) != nullptr;
}

void store(_Vantrel_CallInfo& info, _Vantrel_SystemException::_ENUM_EXCEPTIONKind kind,
           Vantrel::_ENUM_CompletionStatus completion) {
  _Vantrel_SystemException exception(0, completion, kind);
  _Vantrel_CallException::exception(info, exception, Vantrel::copy);
}
} // namespace

// ---- status ----

_SOA_ImplStatus::_SOA_ImplStatus(Vantrel::ULong status_value, Vantrel::ULong serial_value,
                                 _Vantrel_LocalSurrogate* surrogate)
    : status(status_value), serial(serial_value), pd_surrogate(nullptr) {
  set_surrogate(surrogate);
}

// pd_surrogate starts null because set_surrogate() releases whatever it finds there; the copy then
// takes a reference of its own.
_SOA_ImplStatus::_SOA_ImplStatus(_SOA_ImplStatus const& other)
    : status(other.status), serial(other.serial), pd_surrogate(nullptr) {
  set_surrogate(other.pd_surrogate);
}

_SOA_ImplStatus& _SOA_ImplStatus::operator=(_SOA_ImplStatus const& other) {
  if (this != &other) {
    status = other.status;
    serial = other.serial;
    set_surrogate(other.pd_surrogate);
  }
  return *this;
}

_SOA_ImplStatus::~_SOA_ImplStatus() {
  set_surrogate(nullptr);
}

void _SOA_ImplStatus::set_surrogate(_Vantrel_LocalSurrogate* surrogate) {
  // Counted before the old one goes, so replacing a surrogate with itself is safe.
  if (surrogate != nullptr) {
    surrogate->_inc_ref_cnt();
  }
  if (pd_surrogate != nullptr) {
    pd_surrogate->_dec_ref_cnt();
  }
  pd_surrogate = surrogate;
}

// ---- grab ----

_SOA_GrabbedImpl::_SOA_GrabbedImpl(_Vantrel_LocalSurrogate* surrogate)
    : pd_surrogate(surrogate), pd_bucket(0), pd_impl(nullptr) {
  if (pd_surrogate == nullptr) {
    return;
  }
  // This reference keeps the surrogate; the bucket entered below is a second, separate hold, on
  // the servant.
  pd_surrogate->_inc_ref_cnt();
  int local = 0;
  Vantrel::ULong const bucket = pd_surrogate->choose_bucket(&local);
  pd_impl = pd_surrogate->enter(bucket);
  if (pd_impl != nullptr) {
    // Stored one higher so that 0 can mean nothing was entered: bucket 2 is kept as 3, and the
    // destructor leaves 3 - 1 = 2.
    pd_bucket = bucket + 1;
  }
}

_SOA_GrabbedImpl::~_SOA_GrabbedImpl() {
  if (pd_surrogate == nullptr) {
    return;
  }
  // Leaving comes first, so that this grab no longer counts as a user when a marked object is
  // deleted. The reference goes last because the steps before it still use the surrogate.
  if (pd_bucket != 0) {
    pd_surrogate->leave(pd_bucket - 1);
  }
  if (pd_surrogate->marked()) {
    pd_surrogate->delete_object();
  }
  pd_surrogate->_dec_ref_cnt();
}

// ---- call ----

_SOA_Call::_SOA_Call(_Vantrel_Transport_ServerFrame& frame, _Vantrel_String const& operation,
                     _Vantrel_String const& interface_id, _Vantrel_String const& name,
                     _Vantrel_CallInfo& info, _Vantrel_ArgList* args)
    : pd_interface_id(interface_id), pd_operation(operation), pd_name(name), pd_args(args),
      pd_impl(nullptr), pd_grab(nullptr), pd_info(info), pd_dispatch(nullptr), pd_frame(frame),
      pd_replied(0) {
  if (pd_args != nullptr) {
    pd_args->addref();
  }
  SOA::begin_call();
}

_SOA_Call::~_SOA_Call() {
  // The frame is told first, while the servant is still grabbed and the arguments are still held,
  // because it is handed the call itself.
  pd_frame.finished(*this);
  drop_grab();
  if (pd_args != nullptr) {
    pd_args->release();
  }
  SOA::end_call();
}

void _SOA_Call::set_args(_Vantrel_ArgList* args) {
  // Passing the list already held works when the caller brings a second reference: this release
  // drops one and the other stays.
  if (pd_args != nullptr) {
    pd_args->release();
  }
  pd_args = args;
}

_Vantrel_Boolean _SOA_Call::get_inputs(_Vantrel_ArgList& args) {
  if (pd_frame.get_inputs(*this, args)) {
    return 1;
  }
  // An exception the frame stored itself says more, so Marshaling only fills the gap.
  if (!holds_exception(pd_info)) {
    store(pd_info, _Vantrel_SystemException::Marshaling, Vantrel::NO);
  }
  return 0;
}

_Vantrel_Boolean _SOA_Call::get_inputs() {
  if (pd_args == nullptr) {
    // The frame still gets its turn at reading the request, but with no list to hold the inputs
    // the answer is 0 whatever it returns.
    pd_frame.get_inputs(*this, null_arg_list());
    return 0;
  }
  return get_inputs(*pd_args);
}

_Vantrel_Boolean _SOA_Call::send_outputs(_Vantrel_ArgList& args) {
  // Set before sending, so that a failed send still counts as the reply and invoke() does not try
  // a second one.
  pd_replied = 1;
  return pd_frame.send_outputs(*this, args);
}

_Vantrel_Boolean _SOA_Call::send_outputs() {
  pd_replied = 1;
  if (pd_args == nullptr) {
    pd_frame.send_outputs(*this, null_arg_list());
    return 0;
  }
  return pd_frame.send_outputs(*this, *pd_args);
}

_Vantrel_Boolean _SOA_Call::send_exception() {
  pd_replied = 1;
  if (!holds_exception(pd_info)) {
    store(pd_info, _Vantrel_SystemException::Unknown, Vantrel::MAYBE);
  }
  _Vantrel_ExceptionBase* exception = _Vantrel_CallException::exception(pd_info);
  if (exception == nullptr) {
    // No component could be had to hold it: send a local one.
    _Vantrel_SystemException unknown(_Vantrel_SystemException::Unknown);
    return pd_frame.send_exception(*this, unknown);
  }
  return pd_frame.send_exception(*this, *exception);
}

_Vantrel_Boolean _SOA_Call::invoke() {
  if (pd_impl == nullptr) {
    store(pd_info, _Vantrel_SystemException::InvalidObjRef, Vantrel::MAYBE);
  }
  _Vantrel_Boolean result = 0;
  // An exception left by the servant lookup or by reading the inputs keeps the servant from being
  // entered at all.
  if (!holds_exception(pd_info)) {
    result = pd_impl->_invoke(*this);
  }
  if (pd_replied) {
    return result;
  }
  // Outputs go out only when nothing failed and there is a list to send. With no list and no
  // exception, send_exception() answers Unknown with completion MAYBE.
  if (!holds_exception(pd_info) && pd_args != nullptr) {
    send_outputs();
  } else {
    send_exception();
  }
  return result;
}

void _SOA_Call::assert_exception(_Vantrel_SystemException& exception, _Vantrel_CallInfo& info) {
  exception.completed(Vantrel::NO);
  _Vantrel_CallException::exception(info, exception, Vantrel::copy);
}

void _SOA_Call::process_status(_SOA_ImplStatus const& status) {
  // The key and endpoint are filled in only once a servant is held, so for an object that was not
  // found object_id() and vp_uuid() stay unset.
  if (status.status == _SOA_ImplStatus::in_process) {
    grab(status.surrogate());
    if (pd_grab->impl() != nullptr) {
      pd_object_key = pd_grab->impl()->_object_key();
      pd_endpoint = SOA::endpoint();
    }
  }
  process_status_1(status);
}

void _SOA_Call::process_status(_SOA_ImplStatus const& status, _Vantrel_String const& key,
                               _Vantrel_String const& endpoint) {
  if (status.status == _SOA_ImplStatus::in_process) {
    grab(status.surrogate());
  }
  pd_object_key = key;
  pd_endpoint = endpoint;
  process_status_1(status);
}

void _SOA_Call::grab(_Vantrel_LocalSurrogate* surrogate) {
  drop_grab();
  // Built in the call's own bytes, so it must be ended by a destructor call and not by delete;
  // drop_grab() tells the two cases apart.
  pd_grab = ::new (static_cast<void*>(pd_grab_space)) _SOA_GrabbedImpl(surrogate);
}

void _SOA_Call::drop_grab() {
  // The address shows where the grab lives. A null pd_grab takes the other branch, where delete
  // ignores it.
  if (pd_grab == reinterpret_cast<_SOA_GrabbedImpl*>(pd_grab_space)) {
    pd_grab->~_SOA_GrabbedImpl();
  } else {
    delete pd_grab;
  }
  pd_grab = nullptr;
}

void _SOA_Call::process_status_1(_SOA_ImplStatus const& status) {
  if (status.status != _SOA_ImplStatus::in_process) {
    _Vantrel_SystemException exception(_Vantrel_SystemException::InvalidObjRef);
    assert_exception(exception, pd_info);
    return;
  }
  if (pd_grab == nullptr) {
    _Vantrel_SystemException exception(_Vantrel_SystemException::Unknown);
    assert_exception(exception, pd_info);
    return;
  }
  _Vantrel_ImplBase* servant = pd_grab->impl();
  if (servant == nullptr) {
    _Vantrel_SystemException exception(_Vantrel_SystemException::InvalidObjRef);
    assert_exception(exception, pd_info);
    return;
  }
  _SOA_GrabbedImpl* delegated = nullptr;
  pd_dispatch = servant->_query_operation(*this, delegated);
  // A different grab handed back by the servant belongs to this call from here on and is later
  // deleted. The old one is dropped first because pd_grab is the only record of it.
  if (delegated != nullptr && delegated != pd_grab) {
    drop_grab();
    pd_grab = delegated;
  }
  // Read from the grab now held, which may be the delegated one. If it is null, invoke() stores
  // InvalidObjRef.
  pd_impl = pd_grab->impl();
}

_SOA_IncomingCall::_SOA_IncomingCall(_Vantrel_Transport_ServerFrame& frame,
                                     _Vantrel_String const& object_key,
                                     _Vantrel_String const& endpoint_id,
                                     _Vantrel_String const& operation,
                                     _Vantrel_String const& interface_id,
                                     _Vantrel_String const& name, _Vantrel_CallInfo& info,
                                     _Vantrel_ArgList* args)
    : _SOA_Call(frame, operation, interface_id, name, info, args) {
  // The local status holds its surrogate reference until the constructor returns; by then the grab
  // has taken its own.
  _SOA_ImplStatus status = SOA::find_impl_status(object_key, endpoint_id);
  process_status(status);
}
