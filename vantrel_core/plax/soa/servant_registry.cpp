#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/profile.h"
#include "vantrel_core/plax/soa/impl_map.h"
#include "vantrel_core/plax/soa/init_ref.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/local_surrogate.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/transport_server.h"

namespace {
// The servant map and its lock: incoming calls resolve on transport threads while servants
// are registered and unregistered on others. Both live as long as the process.
struct ServantMap {
  MSD_Mutex mutex;
  _Vantrel_ImplMap map;
};

ServantMap& pd_impl_map() {
  static ServantMap* map = new ServantMap;
  return *map;
}
[[maybe_unused]] ServantMap& built_at_load = pd_impl_map();

// Every registered transport server, in registry order, walked without the shared cursor.
template <class Visit> void for_each_server(Visit visit) {
  for (_Vantrel_Transport_InfoList::Node const* node =
           _Vantrel_Transport_Info::instance_list().head();
       node != nullptr; node = node->next) {
    if (_Vantrel_Transport_RPC_Server* server = node->info->server()) {
      visit(*server);
    }
  }
}
} // namespace

void SOA::register_impl(_Vantrel_ImplBase& impl, _Vantrel_String const& name) {
  _Vantrel_String const endpoint = endpoint_id();
  for_each_server([&](_Vantrel_Transport_RPC_Server& server) { server.add_name(endpoint); });
  _IOP_ProfileList profiles;
  for_each_server([&](_Vantrel_Transport_RPC_Server& server) {
    server.register_impl(impl, name, endpoint, profiles);
  });
  _IOP_IOR* ior = _IOP_IOR::generate(_Vantrel_String(), profiles);
  if (ior == nullptr) {
    // No server gave a profile: the servant is still reachable in this process, through a
    // reference of its own that carries no profiles.
    ior = new _IOP_IOR(_Vantrel_String());
  }
  if (ior == nullptr) {
    return;
  }
  ior->set_endpoint(endpoint);
  if (ior->object_key().is_null()) {
    // A reference without profiles has nowhere else to carry its key.
    ior->set_objectkey(name);
  }
  impl._add_identity(name, ior);
  ior->unreference();
}

void SOA::register_impl(_Vantrel_ImplBase& impl, _Vantrel_String const& name,
                        _Vantrel_String const& endpoint) {
  set_endpoint_id(endpoint);
  register_impl(impl, name);
}

void SOA::unregister_impl(_Vantrel_ImplBase* impl) {
  if (impl != nullptr) {
    impl->_lose_surrogate();
  }
}

_Vantrel_Boolean SOA::add_to_table(_Vantrel_ImplIdentity const& identity) {
  ServantMap& servants = pd_impl_map();
  _Vantrel_String key = identity.key();
  MSD_Lock lock(servants.mutex);
  return servants.map.Bind(key, &identity);
}

_Vantrel_Boolean SOA::remove_from_table(_Vantrel_ImplIdentity const& identity) {
  ServantMap& servants = pd_impl_map();
  MSD_Lock lock(servants.mutex);
  return servants.map.Unbind(identity.key(), &identity);
}

_Vantrel_ImplBase* SOA::lookup_impl(_Vantrel_String const& key) {
  ServantMap& servants = pd_impl_map();
  MSD_Lock lock(servants.mutex);
  _Vantrel_ImplIdentity const** value = servants.map.ValueOf(key);
  if (value == nullptr) {
    return nullptr;
  }
  _Vantrel_LocalSurrogate& surrogate = (*value)->surrogate();
  return surrogate.marked() ? nullptr : surrogate.servant();
}

_SOA_ImplStatus SOA::find_impl_status(_Vantrel_String const& key, _Vantrel_String const& endpoint) {
  if (endpoint != endpoint_id()) {
    return _SOA_ImplStatus(_SOA_ImplStatus::other_endpoint, 0, nullptr);
  }
  ServantMap& servants = pd_impl_map();
  MSD_Lock lock(servants.mutex);
  _Vantrel_ImplIdentity const** value = servants.map.ValueOf(key);
  if (value != nullptr) {
    _Vantrel_LocalSurrogate& surrogate = (*value)->surrogate();
    _Vantrel_ImplBase* servant = surrogate.marked() ? nullptr : surrogate.servant();
    if (servant != nullptr) {
      // The surrogate is counted while the map is held, so it outlives an unregistration that
      // starts right after.
      return _SOA_ImplStatus(_SOA_ImplStatus::in_process, servant->_serial_number(), &surrogate);
    }
  }
  return _SOA_ImplStatus(_SOA_ImplStatus::not_here, 0, nullptr);
}

_SOA_ImplStatus SOA::find_impl_status(_Vantrel_String const& name) {
  if (name.is_null()) {
    return _SOA_ImplStatus(_SOA_ImplStatus::not_here, 0, nullptr);
  }
  _Vantrel_Object object;
  {
    MSD_Lock lock(_SOA_InitRefTable::mutex());
    _SOA_InitRef** entry = _SOA_InitRefTable::instance().ValueOf(name);
    if (entry != nullptr && *entry != nullptr) {
      object = (*entry)->object;
    }
  }
  if (object._is_nil()) {
    return _SOA_ImplStatus(_SOA_ImplStatus::not_here, 0, nullptr);
  }
  // An IOR made for a servant of this process records (and counts) its surrogate; it is counted
  // here too, since the servant may lose it on another thread.
  _Vantrel_LocalSurrogate* surrogate = object._ior()->counted_local_surrogate();
  if (surrogate == nullptr) {
    return _SOA_ImplStatus(_SOA_ImplStatus::not_here, 0, nullptr);
  }
  _SOA_ImplStatus status(_SOA_ImplStatus::not_here, 0, nullptr);
  {
    // Grabbed, so that the servant is not deleted while its serial number is read.
    _SOA_GrabbedImpl grab(surrogate);
    if (_Vantrel_ImplBase* servant = grab.impl()) {
      status = _SOA_ImplStatus(_SOA_ImplStatus::in_process, servant->_serial_number(), surrogate);
    }
  }
  surrogate->_dec_ref_cnt();
  return status;
}
