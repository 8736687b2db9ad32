#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_ArgList;
class _Vantrel_CallInfo;
class _Vantrel_LocalSurrogate;
class _Vantrel_SystemException;
class _Vantrel_Transport_ServerFrame;

// Where an object lives: 1 not here (or gone), 2 in this process, 3 behind another endpoint;
// 0 undecided. Holds one reference on the surrogate of a status 2.
class _SOA_ImplStatus {
public:
  enum : Vantrel::ULong { undecided = 0, not_here = 1, in_process = 2, other_endpoint = 3 };

  _SOA_ImplStatus() : status(undecided), serial(0), pd_surrogate(nullptr) {}
  _SOA_ImplStatus(Vantrel::ULong status_value, Vantrel::ULong serial_value,
                  _Vantrel_LocalSurrogate* surrogate);
  _SOA_ImplStatus(_SOA_ImplStatus const& other);
  _SOA_ImplStatus& operator=(_SOA_ImplStatus const& other);
  ~_SOA_ImplStatus();

  _Vantrel_LocalSurrogate* surrogate() const { return pd_surrogate; }
  void set_surrogate(_Vantrel_LocalSurrogate* surrogate);

  Vantrel::ULong status;
  Vantrel::ULong serial;

private:
  _Vantrel_LocalSurrogate* pd_surrogate;
};

// Keeps a same-process servant from being deleted while a call runs in it.
class _SOA_GrabbedImpl {
public:
  MSD_ALLOCATION_OPERATORS

  explicit _SOA_GrabbedImpl(_Vantrel_LocalSurrogate* surrogate);
  _SOA_GrabbedImpl(_SOA_GrabbedImpl const&) = delete;
  _SOA_GrabbedImpl& operator=(_SOA_GrabbedImpl const&) = delete;
  ~_SOA_GrabbedImpl();

  _Vantrel_LocalSurrogate* surrogate() const { return pd_surrogate; }
  // The servant this grab holds, or null for an empty grab.
  _Vantrel_ImplBase* impl() const { return pd_impl; }
  // 1 to 4 for the counter held, 0 for an empty grab.
  Vantrel::ULong bucket() const { return pd_bucket; }

private:
  _Vantrel_LocalSurrogate* pd_surrogate;
  Vantrel::ULong pd_bucket;
  _Vantrel_ImplBase* pd_impl;
};

// One server-side call: its target, operation, arguments and the transport's frame.
class _SOA_Call {
public:
  MSD_ALLOCATION_OPERATORS

  // Brackets an operation running in a servant with its thread hooks.
  class ThreadRegistration {
  public:
    explicit ThreadRegistration(_Vantrel_ImplBase& impl) : pd_impl(impl) {
      pd_impl._register_thread();
    }
    ~ThreadRegistration() { pd_impl._unregister_thread(); }
    ThreadRegistration(ThreadRegistration const&) = delete;
    ThreadRegistration& operator=(ThreadRegistration const&) = delete;

  private:
    _Vantrel_ImplBase& pd_impl;
  };

  // Takes a reference on the argument list when there is one.
  _SOA_Call(_Vantrel_Transport_ServerFrame& frame, _Vantrel_String const& operation,
            _Vantrel_String const& interface_id, _Vantrel_String const& name,
            _Vantrel_CallInfo& info, _Vantrel_ArgList* args);
  _SOA_Call(_SOA_Call const&) = delete;
  _SOA_Call& operator=(_SOA_Call const&) = delete;
  virtual ~_SOA_Call();

  _Vantrel_String object_id() const { return pd_object_key; }
  _Vantrel_String vp_uuid() const { return pd_endpoint; }
  _Vantrel_String oper() const { return pd_operation; }
  _Vantrel_String intf_id() const { return pd_interface_id; }
  _Vantrel_String ns_name() const { return pd_name; }
  _Vantrel_CallInfo& info() const { return pd_info; }
  _Vantrel_ArgList* get_args() const { return pd_args; }
  _Vantrel_ImplBase* impl() const { return pd_impl; }
  _Vantrel_DispatchFn dispatch_function() const { return pd_dispatch; }
  _Vantrel_Boolean replied() const { return pd_replied; }

  // Takes over the caller's reference on the new list.
  void set_args(_Vantrel_ArgList* args);
  _Vantrel_Boolean get_inputs(_Vantrel_ArgList& args);
  _Vantrel_Boolean get_inputs();
  _Vantrel_Boolean send_outputs(_Vantrel_ArgList& args);
  _Vantrel_Boolean send_outputs();
  _Vantrel_Boolean send_exception();
  _Vantrel_Boolean invoke();
  // Completion NO, a copy stored in the call info.
  static void assert_exception(_Vantrel_SystemException& exception, _Vantrel_CallInfo& info);

protected:
  void process_status(_SOA_ImplStatus const& status);
  void process_status(_SOA_ImplStatus const& status, _Vantrel_String const& key,
                      _Vantrel_String const& endpoint);

private:
  void process_status_1(_SOA_ImplStatus const& status);
  // Grabs the surrogate in pd_grab_space, after dropping any grab held.
  void grab(_Vantrel_LocalSurrogate* surrogate);
  void drop_grab();

  _Vantrel_String pd_object_key;
  _Vantrel_String pd_endpoint;
  _Vantrel_String pd_interface_id;
  _Vantrel_String pd_operation;
  _Vantrel_String pd_name;
  _Vantrel_ArgList* pd_args;
  _Vantrel_ImplBase* pd_impl;
  // In pd_grab_space, so that a call costs no allocation for it; on the heap when the servant
  // delegated the call to a grab of its own.
  _SOA_GrabbedImpl* pd_grab;
  alignas(_SOA_GrabbedImpl) unsigned char pd_grab_space[sizeof(_SOA_GrabbedImpl)];
  _Vantrel_CallInfo& pd_info;
  _Vantrel_DispatchFn pd_dispatch;
  _Vantrel_Transport_ServerFrame& pd_frame;
  _Vantrel_Boolean pd_replied;
};

// A call for a request read by a transport: resolves its servant from (object key, endpoint id).
class _SOA_IncomingCall : public _SOA_Call {
public:
  _SOA_IncomingCall(_Vantrel_Transport_ServerFrame& frame, _Vantrel_String const& object_key,
                    _Vantrel_String const& endpoint_id, _Vantrel_String const& operation,
                    _Vantrel_String const& interface_id, _Vantrel_String const& name,
                    _Vantrel_CallInfo& info, _Vantrel_ArgList* args);
};
