#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _IOP_IOR;
class _Vantrel_ArgList;
class _Vantrel_CallInfo;

// What a transport client receives for one call. The argument list and the call info are the
// caller's and must outlive the call.
class _Vantrel_OutboundCall {
public:
  // (target, interface id, operation, arguments, call info).
  _Vantrel_OutboundCall(_Vantrel_Object const& target, _Vantrel_String const& intf_id,
                        _Vantrel_String const& oper, _Vantrel_ArgList& args,
                        _Vantrel_CallInfo& info);
  // The same call sent on to another target: one more hop of the call the caller made.
  _Vantrel_OutboundCall(_Vantrel_OutboundCall const& forwarded, _Vantrel_Object const& target);
  _Vantrel_OutboundCall(_Vantrel_OutboundCall const&) = delete;
  _Vantrel_OutboundCall& operator=(_Vantrel_OutboundCall const&) = delete;

  _Vantrel_Object target() const { return pd_target; }
  _Vantrel_String intf_id() const { return pd_intf_id; }
  _Vantrel_String oper() const { return pd_oper; }
  _Vantrel_ArgList& args() const { return pd_args; }
  _Vantrel_CallInfo& info() const { return pd_info; }
  // The number of this hop among all the forwarded replies followed for the caller's call: 0 for
  // the caller's own, and every forward anywhere below it counts, so a call makes at most
  // max_forward_depth + 1 requests through forwards.
  Vantrel::ULong forward_depth() const { return pd_forward_depth; }
  // True the first time it is asked for the caller's call, false ever after: one call, forwards
  // included, retries once.
  bool take_retry() const;

  // Forwards followed for one call before it fails with Transient.
  static constexpr Vantrel::ULong max_forward_depth = 8;

private:
  friend class _Vantrel_Request;
  _Vantrel_Object pd_target;
  _Vantrel_String pd_intf_id;
  _Vantrel_String pd_oper;
  _Vantrel_ArgList& pd_args;
  _Vantrel_CallInfo& pd_info;
  Vantrel::ULong pd_forward_depth;
  // The caller's call, which keeps the count of hops and the retry for every forward below it;
  // itself for the caller's own.
  _Vantrel_OutboundCall const* pd_root;
  mutable Vantrel::ULong pd_hops;
  mutable bool pd_retried;
};

// The client side of one remote call: binds the target through the registered transports,
// hands the call to the transport client, and rebinds and retries once after a system exception
// when the call's binding policy asks for it (once for the caller's call, forwards included). The
// outcome of the remote operation is read from the call info's _Vantrel_CallException.
class _Vantrel_Request {
public:
  MSD_ALLOCATION_OPERATORS

  // (target, operation, arguments, call info), without an interface id.
  _Vantrel_Request(_Vantrel_Object const& target, _Vantrel_String const& oper,
                   _Vantrel_ArgList& args, _Vantrel_CallInfo& info);
  _Vantrel_Request(_Vantrel_Object const& target, _Vantrel_String const& intf_id,
                   _Vantrel_String const& oper, _Vantrel_ArgList& args, _Vantrel_CallInfo& info);
  // For a transport following a forwarded reply: the same operation, arguments and call info
  // sent to the new target.
  _Vantrel_Request(_Vantrel_OutboundCall const& forwarded, _Vantrel_Object const& target);
  _Vantrel_Request(_Vantrel_Request const&) = delete;
  _Vantrel_Request& operator=(_Vantrel_Request const&) = delete;
  virtual ~_Vantrel_Request();

  // The transport client's result, or 0 when no client took the call; every failure is left in
  // the call info.
  virtual _Vantrel_Boolean invoke();

  _Vantrel_OutboundCall& call() { return pd_call; }

  static _IOP_IOR* get_ior(_Vantrel_Object const& object);
  static _IOP_Profile bind(_Vantrel_Object const& object, _Vantrel_CallInfo& info);

private:
  _Vantrel_OutboundCall pd_call;
};
