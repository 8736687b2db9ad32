#include "vantrel_core/plax/vantrel/request.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_client.h"

typedef _Vantrel_SystemException SE;

// ---- outbound call ----

_Vantrel_OutboundCall::_Vantrel_OutboundCall(_Vantrel_Object const& target,
                                             _Vantrel_String const& intf_id,
                                             _Vantrel_String const& oper, _Vantrel_ArgList& args,
                                             _Vantrel_CallInfo& info)
    : pd_target(target), pd_intf_id(intf_id), pd_oper(oper), pd_args(args), pd_info(info),
      pd_forward_depth(0), pd_root(this), pd_hops(0), pd_retried(false) {}

_Vantrel_OutboundCall::_Vantrel_OutboundCall(_Vantrel_OutboundCall const& forwarded,
                                             _Vantrel_Object const& target)
    : pd_target(target), pd_intf_id(forwarded.pd_intf_id), pd_oper(forwarded.pd_oper),
      pd_args(forwarded.pd_args), pd_info(forwarded.pd_info), pd_forward_depth(0),
      pd_root(forwarded.pd_root), pd_hops(0), pd_retried(false) {
  pd_forward_depth = ++pd_root->pd_hops;
}

bool _Vantrel_OutboundCall::take_retry() const {
  if (pd_root->pd_retried) {
    return false;
  }
  pd_root->pd_retried = true;
  return true;
}

// ---- request ----

_Vantrel_Request::_Vantrel_Request(_Vantrel_Object const& target, _Vantrel_String const& oper,
                                   _Vantrel_ArgList& args, _Vantrel_CallInfo& info)
    : pd_call(target, _Vantrel_String(), oper, args, info) {}

_Vantrel_Request::_Vantrel_Request(_Vantrel_Object const& target, _Vantrel_String const& intf_id,
                                   _Vantrel_String const& oper, _Vantrel_ArgList& args,
                                   _Vantrel_CallInfo& info)
    : pd_call(target, intf_id, oper, args, info) {}

_Vantrel_Request::_Vantrel_Request(_Vantrel_OutboundCall const& forwarded,
                                   _Vantrel_Object const& target)
    : pd_call(forwarded, target) {}

_Vantrel_Request::~_Vantrel_Request() = default;

_IOP_IOR* _Vantrel_Request::get_ior(_Vantrel_Object const& object) {
  return object._ior();
}

_IOP_Profile _Vantrel_Request::bind(_Vantrel_Object const& object, _Vantrel_CallInfo& info) {
  return _Vantrel_Transport_RPC_Client::bind(object, info);
}

namespace {
_Vantrel_Boolean fail(_Vantrel_CallInfo& info, SE::_ENUM_EXCEPTIONKind kind) {
  _Vantrel_CallException::exception(info, SE(kind), Vantrel::copy);
  return 0;
}

// Applies the call through the client, which is kept alive while it works.
_Vantrel_Boolean apply_through(_Vantrel_Transport_RPC_Client* client, _Vantrel_OutboundCall& call) {
  client->_add_ref();
  _Vantrel_Transport_RPC_ClientHandle hold(client);
  return client->apply(call);
}
} // namespace

_Vantrel_Boolean _Vantrel_Request::invoke() {
  _Vantrel_CallInfo& info = pd_call.info();
  _Vantrel_Object const& target = pd_call.pd_target;
  _Vantrel_CallException::clear_exception(info);
  // Peers that keep forwarding to one another must not keep the caller for ever.
  if (pd_call.forward_depth() > _Vantrel_OutboundCall::max_forward_depth) {
    return fail(info, SE::Transient);
  }
  if (target._is_nil()) {
    return fail(info, SE::InvalidObjRef);
  }
  _IOP_IOR* ior = target._ior();
  VANTREL_ASSERT(ior != NULL);

  // A client invalidated by a lost connection is not used again: the reference binds afresh.
  _Vantrel_Transport_RPC_Client* bound = ior->bound_rpc_client();
  if (bound != nullptr && !bound->is_valid()) {
    ior->bound_rpc_client(nullptr);
    bound = nullptr;
  }
  if (bound == nullptr) {
    _IOP_Profile profile = ior->bound_profile();
    if (!profile.valid() ||
        (profile.rpc_client() != nullptr && !profile.rpc_client()->is_valid())) {
      profile = bind(target, info);
    }
    if (!profile.valid()) {
      return fail(info, SE::Transient);
    }
    ior->bound_rpc_client(profile.rpc_client());
  }
  _Vantrel_Transport_RPC_Client* client = ior->bound_rpc_client();
  if (client == nullptr) {
    return fail(info, SE::Transient);
  }
  // Held past the call: whether it still carries calls decides the retry.
  client->_add_ref();
  _Vantrel_Transport_RPC_ClientHandle const held(client);
  _Vantrel_Boolean result = client->apply(pd_call);

  _Vantrel_CallException* outcome = _Vantrel_CallException::lookup_or_add(info);
  if (outcome == nullptr || outcome->exception() == nullptr) {
    return result;
  }
  // Only a call that got no reply is sent again: the client's result is 0 and its connection is
  // gone. A reply, even one that carries a system exception, means the servant ran.
  _Vantrel_BindingPolicy* policy = _Vantrel_BindingPolicy::lookup(info);
  if (result || client->is_valid() || policy == nullptr || !policy->rebind_on_error() ||
      SE::_cast(outcome->exception()) == nullptr || !pd_call.take_retry()) {
    return result;
  }
  // One retry through a fresh binding for the whole call; the IOR keeps the client bound above.
  _IOP_Profile profile = bind(target, info);
  if (!profile.valid() || profile.rpc_client() == nullptr) {
    outcome->exception(SE(SE::Transient), Vantrel::copy);
    return 0;
  }
  outcome->clear_exception();
  return apply_through(profile.rpc_client(), pd_call);
}
