#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_IOR;
class _Vantrel_CallInfo;
class _Vantrel_Object;
class _Vantrel_OutboundCall;
class _Vantrel_Transport_ListeningPoint;

// A transport's connection to one peer, shared by every reference bound to it. Counted from 1
// (its creator's reference) under one class-wide mutex; the last release deletes it.
class _Vantrel_Transport_RPC_Client {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_Transport_RPC_Client();
  _Vantrel_Transport_RPC_Client(_Vantrel_Transport_RPC_Client const&) = delete;
  _Vantrel_Transport_RPC_Client& operator=(_Vantrel_Transport_RPC_Client const&) = delete;

  virtual ~_Vantrel_Transport_RPC_Client();
  // Performs one call: sends the target, operation and in and inout arguments
  // (args()._marshal_in), and unless _Vantrel_CallDuration::is_oneway(info()) reads until the
  // call's own reply arrives, then demarshals it (args()._demarshal_out) or stores the exception
  // it carries (_Vantrel_CallException::find_exception, stored with Vantrel::adopt). A forwarded
  // reply is followed with _Vantrel_Request(call, new target).invoke(). Every failure of the
  // transport's own is stored as a system exception in the call's _Vantrel_CallException.
  // Non-zero when the call completed (reply read, or oneway request sent), else 0.
  virtual _Vantrel_Boolean apply(_Vantrel_OutboundCall& call) = 0;
  virtual void const* _safe_cast(void const* class_id) const;
  virtual void _add_ref();
  virtual void _release();
  // Marks the connection unusable; nothing here.
  virtual void invalidate();
  // 0 once the connection has been invalidated: a reference bound to it binds afresh. Always 1
  // here, for transports that never invalidate their clients.
  virtual _Vantrel_Boolean is_valid() const;
  virtual _Vantrel_Transport_ListeningPoint* listening_point() = 0;
  // Start and stop the client's own message reader; shutdown() answers what stopping the reader
  // gave (the transport's), -1 when there was none.
  virtual void run() = 0;
  virtual Vantrel::Long shutdown() = 0;

  Vantrel::ULong _refcount() const;

  // Guards every client's count; lives as long as the process.
  static MSD_Mutex& mutex();
  // Forgets the profile the reference's IOR has bound, then asks the registered transports,
  // newest first, for a profile; when none answers and the call info's binding policy has
  // rebind_on_error, refreshes every transport and asks once more. The first valid profile
  // becomes the IOR's bound profile and is returned; otherwise an invalid profile. The
  // reference must not be nil.
  static _IOP_Profile bind(_Vantrel_Object const& object, _Vantrel_CallInfo& info);
  // One pass over the registry: the first valid profile, or an invalid one.
  static _IOP_Profile _try_to_bind(_Vantrel_Object const& object, _Vantrel_CallInfo& info);
  static _IOP_IOR* object_ior(_Vantrel_Object const& object);

private:
  Vantrel::ULong pd_refcount;
};

// Holds one reference on a client.
class _Vantrel_Transport_RPC_ClientHandle {
public:
  _Vantrel_Transport_RPC_ClientHandle() : pd_client(nullptr) {}
  // Takes over the caller's reference.
  explicit _Vantrel_Transport_RPC_ClientHandle(_Vantrel_Transport_RPC_Client* client)
      : pd_client(client) {}
  _Vantrel_Transport_RPC_ClientHandle(_Vantrel_Transport_RPC_ClientHandle const& other);
  _Vantrel_Transport_RPC_ClientHandle& operator=(_Vantrel_Transport_RPC_ClientHandle const& other);
  ~_Vantrel_Transport_RPC_ClientHandle();

  bool valid() const { return pd_client != nullptr; }
  _Vantrel_Transport_RPC_Client* operator->() const { return pd_client; }
  operator _Vantrel_Transport_RPC_Client*() const { return pd_client; }

private:
  _Vantrel_Transport_RPC_Client* pd_client;
};
