#include "vantrel_core/plax/vantrel/local_surrogate.h"

#include "oslayer/msd_thread.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/transport_client.h"

#include <cstdint>

namespace {
// Shared by every surrogate; a lost update only changes which counter a later call uses.
std::atomic<Vantrel::ULong> bucket_seed{0};

// The one table through which IORs count what the broker attaches to them: transport clients
// (the invocation layer) and same-process surrogates (the object adapter).
void client_add_ref(_Vantrel_Transport_RPC_Client* client) {
  client->_add_ref();
}
void client_release(_Vantrel_Transport_RPC_Client* client) {
  client->_release();
}
void surrogate_add_ref(_Vantrel_LocalSurrogate* surrogate) {
  surrogate->_inc_ref_cnt();
}
void surrogate_dec_ref(_Vantrel_LocalSurrogate* surrogate) {
  surrogate->_dec_ref_cnt();
}
_Vantrel_Boolean surrogate_interface(_Vantrel_LocalSurrogate* surrogate, _Vantrel_TypeRef& type) {
  // Grabbed: a reference may be written on one thread while the servant goes on another.
  _SOA_GrabbedImpl grab(surrogate);
  _Vantrel_ImplBase* servant = grab.impl();
  if (servant == nullptr) {
    return 0;
  }
  type = servant->_most_derived_interface();
  return 1;
}
_Vantrel_Boolean served_here(_Vantrel_String const& name, _Vantrel_String& endpoint) {
  _SOA_ImplStatus const status = SOA::find_impl_status(name);
  if (status.status != _SOA_ImplStatus::in_process) {
    return 0;
  }
  endpoint = SOA::endpoint_id();
  return 1;
}
} // namespace

void _Vantrel_LocalSurrogate::install_ior_hooks() {
  static _IOP_IOR_Hooks const table = {&client_add_ref,    &client_release,      &surrogate_add_ref,
                                       &surrogate_dec_ref, &surrogate_interface, &served_here};
  // Once per process, whichever thread and side comes first; the others wait for it here.
  static bool const installed = (_IOP_IOR::install_hooks(&table), true);
  (void)installed;
}

void _Vantrel_LocalSurrogate::disown(_Vantrel_ImplBase& servant) {
  _Vantrel_ImplBase* expected = &servant;
  if (pd_servant.compare_exchange_strong(expected, nullptr)) {
    pd_marked.store(0);
  }
}

_Vantrel_LocalSurrogate::_Vantrel_LocalSurrogate(_Vantrel_ImplBase& servant)
    : pd_servant(&servant), pd_marked(0), pd_busy{}, pd_refcount(0) {}

_Vantrel_LocalSurrogate::~_Vantrel_LocalSurrogate() {
  if (pd_marked.load() != 0) {
    _Vantrel_ImplBase* servant = pd_servant.exchange(nullptr);
    if (servant != nullptr) {
      delete servant;
    }
  }
}

Vantrel::ULong _Vantrel_LocalSurrogate::choose_bucket(void* local) const {
  Vantrel::ULong const address =
      static_cast<Vantrel::ULong>(reinterpret_cast<std::uintptr_t>(local)) >> 4;
  Vantrel::ULong const mixed = address + bucket_seed.load(std::memory_order_relaxed) * 123u;
  Vantrel::ULong const bucket = mixed % bucket_count;
  bucket_seed.store(bucket, std::memory_order_relaxed);
  return bucket;
}

bool _Vantrel_LocalSurrogate::idle() const {
  for (auto const& counter : pd_busy) {
    if (counter.load() != 0) {
      return false;
    }
  }
  return true;
}

_Vantrel_ImplBase* _Vantrel_LocalSurrogate::enter(Vantrel::ULong bucket) {
  pd_busy[bucket].fetch_add(1);
  // A call that starts after the mark never reaches the servant, so the deletion only has to
  // wait for the calls counted before it.
  _Vantrel_ImplBase* servant = pd_marked.load() != 0 ? nullptr : pd_servant.load();
  if (servant == nullptr) {
    pd_busy[bucket].fetch_sub(1);
  }
  return servant;
}

void _Vantrel_LocalSurrogate::invalidate() {
  if (pd_marked.load() != 0 || pd_servant.load() == nullptr) {
    return;
  }
  pd_servant.store(nullptr);
  if (MSD_Thread::have_multiple_threads()) {
    while (!idle()) {
      MSD_Thread::yield();
    }
  }
}

void _Vantrel_LocalSurrogate::delete_object() {
  if (pd_marked.load() == 0 || !idle()) {
    return;
  }
  _Vantrel_ImplBase* servant = pd_servant.exchange(nullptr);
  if (servant == nullptr) {
    return;
  }
  // A call counted in between the two looks may already hold the servant: hand it back and
  // leave the deletion to the end of that call.
  if (!idle()) {
    pd_servant.store(servant);
    return;
  }
  pd_marked.store(0);
  delete servant;
}

void _Vantrel_LocalSurrogate::_dec_ref_cnt() {
  if (pd_refcount.fetch_sub(1) == 1) {
    delete this;
  }
}

_Vantrel_ImplIdentity::_Vantrel_ImplIdentity(_Vantrel_LocalSurrogate& surrogate,
                                             _Vantrel_String key, _IOP_IOR* ior,
                                             _Vantrel_ImplIdentity* next_identity)
    : next(next_identity), pd_surrogate(surrogate), pd_key(key), pd_ior(ior) {
  if (pd_ior != nullptr) {
    pd_ior->reference();
  }
  SOA::add_to_table(*this);
}

_Vantrel_ImplIdentity::~_Vantrel_ImplIdentity() {
  SOA::remove_from_table(*this);
  if (pd_ior != nullptr) {
    pd_ior->unreference();
  }
}
