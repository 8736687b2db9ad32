/*
 * Keeps a table of counted records by host and port, so that the profiles of an address share one
 * client. generate finds or makes a record and hands out a reference; release drops one, and the
 * last takes the record out of the table and deletes it. The table holds plain pointers and counts
 * nothing itself. One static mutex guards the table, the counts and the client pointers.
 */
#include "vantrel_core/transports/iiop/iiop_binding.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/transports/iiop/iiop_client.h"

#include <cstdio>
#include <new>

_Vantrel_Boolean _IIOP_BindingInfoMap::psd_valid = 0;

namespace {
_IIOP_BindingInfoMap* binding_table = nullptr;
} // namespace

bool operator==(_IIOP_BindingBucket const& a, _IIOP_BindingBucket const& b) {
  return a.port() == b.port() && a.host() == b.host();
}

bool operator!=(_IIOP_BindingBucket const& a, _IIOP_BindingBucket const& b) {
  return !(a == b);
}

// ---- records ----

MSD_Mutex& _IIOP_BindingInfo::mutex() {
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  // Built in static storage and never destroyed, so a record released during static destruction
  // can still lock it.
  static MSD_Mutex* const table_mutex = new (storage) MSD_Mutex();
  return *table_mutex;
}

_IIOP_BindingInfoMap* _IIOP_BindingInfo::my_table() {
  return binding_table;
}

_IIOP_BindingInfo::_IIOP_BindingInfo(_IIOP_BindingBucket const& bucket)
    : pd_ref_cnt(1), pd_client(nullptr), pd_bucket(bucket) {}

_IIOP_BindingInfo::~_IIOP_BindingInfo() {
  VANTREL_ASSERT(pd_ref_cnt <= 0);
  if (pd_client != nullptr) {
    pd_client->invalidate();
    pd_client->_release();
  }
}

_IIOP_BindingInfo* _IIOP_BindingInfo::generate(_IIOP_BindingBucket const& bucket) {
  MSD_Lock lock(mutex());
  if (binding_table == nullptr) {
    binding_table = new _IIOP_BindingInfoMap;
    if (binding_table == nullptr) {
      return nullptr;
    }
  }
  _IIOP_BindingInfo** found = binding_table->ValueOf(bucket);
  if (found != nullptr) {
    // Counted while the mutex is held, so a release on another thread cannot drop the record to
    // zero between the lookup and the new reference.
    ++(*found)->pd_ref_cnt;
    return *found;
  }
  auto* record = new _IIOP_BindingInfo(bucket);
  if (record == nullptr) {
    return nullptr;
  }
  if (!binding_table->Bind(bucket, record)) {
    // A new record starts with a count of 1, which the destructor's assertion would reject.
    record->pd_ref_cnt = 0;
    delete record;
    return nullptr;
  }
  return record;
}

void _IIOP_BindingInfo::add_ref() {
  MSD_Lock lock(mutex());
  ++pd_ref_cnt;
}

void _IIOP_BindingInfo::release() {
  {
    MSD_Lock lock(mutex());
    // The count reaches zero and the entry leaves the table under one lock; otherwise generate
    // could hand out a record about to be deleted.
    if (--pd_ref_cnt > 0) {
      return;
    }
    if (binding_table != nullptr) {
      // Matched by record as well as address: after shutdown has dropped the table, a new one may
      // hold another record for the same address.
      binding_table->Unbind(pd_bucket, this);
    }
  }
  // Out of the table already; the client is invalidated without the table mutex, since its
  // own teardown may bind or release profiles.
  delete this;
}

Vantrel::Long _IIOP_BindingInfo::_refcount() const {
  MSD_Lock lock(mutex());
  return pd_ref_cnt;
}

void _IIOP_BindingInfo::rpc_client(_Vantrel_Transport_RPC_Client* client) {
  _Vantrel_Transport_RPC_Client* old = nullptr;
  {
    MSD_Lock lock(mutex());
    if (pd_client != client) {
      old = pd_client;
    }
    pd_client = client;
  }
  // Released only once the lock has ended, since a client's teardown may come back to this mutex.
  if (old != nullptr) {
    old->_release();
  }
}

_Vantrel_Transport_RPC_Client* _IIOP_BindingInfo::rpc_client() const {
  MSD_Lock lock(mutex());
  return pd_client;
}

_Vantrel_Transport_RPC_Client* _IIOP_BindingInfo::live_client() const {
  MSD_Lock lock(mutex());
  IIOP_Transport::Client* client = IIOP_Transport::Client::narrow(pd_client);
  return client != nullptr && client->is_valid() ? pd_client : nullptr;
}

void _IIOP_BindingInfo::callback(Vantrel::Stage stage) {
  if (stage != Vantrel::stage_shutdown) {
    return;
  }
  _IIOP_BindingInfoMap* table = nullptr;
  {
    MSD_Lock lock(mutex());
    table = binding_table;
    binding_table = nullptr;
  }
  // Deletes the nodes, not the records: those live on until their last release, which then finds
  // no table or a later one.
  delete table;
  std::printf("table = 0\n");
  std::fflush(stdout);
}

// ---- table ----

_IIOP_BindingInfoMap::_IIOP_BindingInfoMap() : pd_head(nullptr) {
  psd_valid = 1;
}

_IIOP_BindingInfoMap::~_IIOP_BindingInfoMap() {
  while (pd_head != nullptr) {
    Node* next = pd_head->next;
    delete pd_head;
    pd_head = next;
  }
  psd_valid = 0;
}

_Vantrel_Boolean _IIOP_BindingInfoMap::Bind(_IIOP_BindingBucket const& bucket,
                                            _IIOP_BindingInfo* record) {
  // Does not look for a duplicate: generate has searched for the address under the same lock.
  Node* node = new Node(bucket, record, pd_head);
  if (node == nullptr) {
    return 0;
  }
  pd_head = node;
  return 1;
}

void _IIOP_BindingInfoMap::Unbind(_IIOP_BindingBucket const& bucket) {
  for (Node** link = &pd_head; *link != nullptr; link = &(*link)->next) {
    if ((*link)->bucket == bucket) {
      Node* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

void _IIOP_BindingInfoMap::Unbind(_IIOP_BindingBucket const& bucket,
                                  _IIOP_BindingInfo const* record) {
  for (Node** link = &pd_head; *link != nullptr; link = &(*link)->next) {
    if ((*link)->record == record && (*link)->bucket == bucket) {
      Node* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

_IIOP_BindingInfo** _IIOP_BindingInfoMap::ValueOf(_IIOP_BindingBucket const& bucket) {
  for (Node* node = pd_head; node != nullptr; node = node->next) {
    if (node->bucket == bucket) {
      // Points into the node, so it holds good only until the entry is unbound or the table
      // deleted; generate uses it with the mutex held.
      return &node->record;
    }
  }
  return nullptr;
}

Vantrel::ULong _IIOP_BindingInfoMap::length() const {
  Vantrel::ULong n = 0;
  for (Node* node = pd_head; node != nullptr; node = node->next) {
    ++n;
  }
  return n;
}
