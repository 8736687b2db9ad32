/*
 * Keeps shared connections alive by counting references, and selects the profile through which an
 * object reference reaches its peer. bind drops the old profile, searches the registered
 * transports through _try_to_bind and records the winner in the IOR. The handle class pairs copies
 * and destruction with _add_ref and _release. One mutex guards the counts of all clients and is
 * held only while a count is read or changed.
 */
#include "vantrel_core/plax/vantrel/transport_client.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/local_surrogate.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/transport_info.h"

#include <new>

// ---- counting ----

_Vantrel_Transport_RPC_Client::_Vantrel_Transport_RPC_Client() : pd_refcount(0) {
  // Before any client can be attached to an IOR, the IOR must be able to count it.
  _Vantrel_LocalSurrogate::install_ior_hooks();
  // Takes the count from 0 to 1. A virtual call made in a constructor runs this class's version,
  // even if a derived class overrides it.
  _add_ref();
}

_Vantrel_Transport_RPC_Client::~_Vantrel_Transport_RPC_Client() = default;

void const* _Vantrel_Transport_RPC_Client::_safe_cast(void const*) const {
  return nullptr;
}

void _Vantrel_Transport_RPC_Client::_add_ref() {
  MSD_Lock lock(mutex());
  ++pd_refcount;
}

// The result is decided under the mutex and kept in a local: when two threads release at count 2,
// only the one that reaches 0 deletes.
void _Vantrel_Transport_RPC_Client::_release() {
  bool last = false;
  {
    MSD_Lock lock(mutex());
    last = --pd_refcount == 0;
  }
  // Deleted outside the mutex: a client's destructor may release other clients.
  if (last) {
    delete this;
  }
}

void _Vantrel_Transport_RPC_Client::invalidate() {}

_Vantrel_Boolean _Vantrel_Transport_RPC_Client::is_valid() const {
  return 1;
}

// The value may be out of date as soon as the lock is gone, so it must not decide whether a client
// can be deleted.
Vantrel::ULong _Vantrel_Transport_RPC_Client::_refcount() const {
  MSD_Lock lock(mutex());
  return pd_refcount;
}

// Placement new into static storage registers no destructor, so handles destroyed during process
// exit can still lock it.
MSD_Mutex& _Vantrel_Transport_RPC_Client::mutex() {
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

_IOP_IOR* _Vantrel_Transport_RPC_Client::object_ior(_Vantrel_Object const& object) {
  return object._ior();
}

// ---- binding ----

_IOP_Profile _Vantrel_Transport_RPC_Client::_try_to_bind(_Vantrel_Object const& object,
                                                         _Vantrel_CallInfo& info) {
  // A cursor of its own: a transport's bind may walk the registry itself.
  for (auto node = _Vantrel_Transport_Info::instance_list().head(); node != nullptr;
       node = node->next) {
    _IOP_Profile profile = node->info->bind(object, info);
    if (profile.valid()) {
      return profile;
    }
  }
  return _IOP_Profile();
}

_IOP_Profile _Vantrel_Transport_RPC_Client::bind(_Vantrel_Object const& object,
                                                 _Vantrel_CallInfo& info) {
  _IOP_IOR* ior = object._ior();
  VANTREL_ASSERT(ior);
  _IOP_Profile old = ior->bound_profile();
  if (old.valid()) {
    // The IOR lets go of the profile before unbind runs, and the local copy is what unbind is
    // called on.
    ior->bound_profile(_IOP_Profile());
    old.unbind();
  }
  _IOP_Profile profile = _try_to_bind(object, info);
  if (!profile.valid()) {
    _Vantrel_BindingPolicy* policy = _Vantrel_BindingPolicy::lookup(info);
    // Without a policy that allows a retry the first failure is final, and the IOR is left with no
    // bound profile because the old one is already gone.
    if (policy == nullptr || !policy->rebind_on_error()) {
      return _IOP_Profile();
    }
    for (auto node = _Vantrel_Transport_Info::instance_list().head(); node != nullptr;
         node = node->next) {
      node->info->refresh(object);
    }
    // There is just one retry, so an unreachable peer costs two passes over the registry.
    profile = _try_to_bind(object, info);
    if (!profile.valid()) {
      return _IOP_Profile();
    }
  }
  ior->bound_profile(profile);
  return profile;
}

// ---- handle ----

_Vantrel_Transport_RPC_ClientHandle::_Vantrel_Transport_RPC_ClientHandle(
    _Vantrel_Transport_RPC_ClientHandle const& other)
    : pd_client(other.pd_client) {
  if (pd_client != nullptr) {
    pd_client->_add_ref();
  }
}

_Vantrel_Transport_RPC_ClientHandle&
_Vantrel_Transport_RPC_ClientHandle::operator=(_Vantrel_Transport_RPC_ClientHandle const& other) {
  if (this == &other) {
    return *this;
  }
  // The new client is counted before the old one is released. If both handles hold the same
  // client, its count goes from 2 to 3 and back to 2, staying clear of 0.
  if (other.pd_client != nullptr) {
    other.pd_client->_add_ref();
  }
  if (pd_client != nullptr) {
    pd_client->_release();
  }
  pd_client = other.pd_client;
  return *this;
}

_Vantrel_Transport_RPC_ClientHandle::~_Vantrel_Transport_RPC_ClientHandle() {
  if (pd_client != nullptr) {
    pd_client->_release();
  }
}
