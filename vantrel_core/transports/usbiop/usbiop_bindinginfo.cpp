/*
 * Keeps one counted entry per USB device, so that the profiles of a device share one transport
 * client. generate() finds or makes the entry, and the del_ref() that brings its count to 0
 * unbinds and deletes it. The table is a plain chain without locking of its own; generate(),
 * del_ref() and startup() take mutex() before they use the shared pointer. Its pointers are not
 * counted, so freeing the table leaves the entries to their holders.
 */
#include "vantrel_core/transports/usbiop/usbiop_bindinginfo.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/transport_client.h"

#include <new>

_Vantrel_Boolean _UsbIOP_BindingInfoMap::psd_is_valid = 0;

namespace {
_UsbIOP_BindingInfoMap* table = nullptr;
} // namespace

bool operator==(_UsbIOP_BindingBucket const& a, _UsbIOP_BindingBucket const& b) {
  return a.vendor_id() == b.vendor_id() && a.product_id() == b.product_id() &&
         a.serial_number() == b.serial_number();
}

// Placement new into static storage means that no destructor runs at exit, so an entry released
// during static destruction can still lock it.
MSD_Mutex& _UsbIOP_BindingInfo::mutex() {
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const table_mutex = new (storage) MSD_Mutex();
  return *table_mutex;
}

_UsbIOP_BindingInfoMap* _UsbIOP_BindingInfo::my_table() {
  return table;
}

_UsbIOP_BindingInfo::_UsbIOP_BindingInfo(_UsbIOP_BindingBucket const& bucket)
    : pd_ref_cnt(1), pd_client(nullptr), pd_bucket(bucket) {}

_UsbIOP_BindingInfo::~_UsbIOP_BindingInfo() {
  VANTREL_ASSERT(pd_ref_cnt <= 0);
  if (pd_client != nullptr) {
    pd_client->_release();
  }
}

_UsbIOP_BindingInfo* _UsbIOP_BindingInfo::generate(_UsbIOP_BindingBucket const& bucket) {
  MSD_Lock lock(mutex());
  if (table == nullptr) {
    table = new _UsbIOP_BindingInfoMap;
    if (table == nullptr) {
      return nullptr;
    }
  }
  _UsbIOP_BindingInfo** found = table->ValueOf(bucket);
  if (found != nullptr) {
    // Counted under the same lock as the lookup, so no del_ref() can delete the entry in between.
    // The entry keeps the bucket it was made with, so its listening points stay those of the first
    // caller.
    ++(*found)->pd_ref_cnt;
    return *found;
  }
  auto* entry = new _UsbIOP_BindingInfo(bucket);
  if (entry == nullptr) {
    return nullptr;
  }
  if (!table->Bind(bucket, entry)) {
    // The destructor asserts a count of 0 or less, and a new entry starts at 1.
    entry->pd_ref_cnt = 0;
    delete entry;
    return nullptr;
  }
  return entry;
}

void _UsbIOP_BindingInfo::add_ref() {
  MSD_Lock lock(mutex());
  ++pd_ref_cnt;
}

void _UsbIOP_BindingInfo::del_ref() {
  {
    MSD_Lock lock(mutex());
    // With two holders, the first release takes 2 to 1 and returns; the second takes 1 to 0 and
    // goes on. Unbinding under the same lock keeps generate() from handing out an entry at 0.
    if (--pd_ref_cnt > 0) {
      return;
    }
    if (table != nullptr) {
      // After a shutdown and a new start, the table may hold another entry for this device;
      // passing `this` leaves that one bound.
      table->Unbind(pd_bucket, this);
    }
  }
  // The client is released without the table mutex: its teardown may release profiles.
  delete this;
}

Vantrel::Long _UsbIOP_BindingInfo::_refcount() const {
  MSD_Lock lock(mutex());
  return pd_ref_cnt;
}

void _UsbIOP_BindingInfo::rpc_client(_Vantrel_Transport_RPC_Client* client) {
  _Vantrel_Transport_RPC_Client* dropped = nullptr;
  {
    MSD_Lock lock(mutex());
    dropped = pd_client;
    pd_client = client;
  }
  // The same client handed in again brings a reference this entry already holds.
  if (dropped != nullptr) {
    dropped->_release();
  }
}

_Vantrel_Transport_RPC_Client* _UsbIOP_BindingInfo::rpc_client() const {
  MSD_Lock lock(mutex());
  return pd_client;
}

_Vantrel_Transport_RPC_Client* _UsbIOP_BindingInfo::live_client() const {
  MSD_Lock lock(mutex());
  // Checked under the mutex, so rpc_client() cannot swap out and release the client meanwhile.
  return pd_client != nullptr && pd_client->is_valid() ? pd_client : nullptr;
}

void _UsbIOP_BindingInfo::startup(Vantrel::Stage stage) {
  if (stage == Vantrel::stage_startup) {
    MSD_Lock lock(mutex());
    if (table == nullptr) {
      table = new _UsbIOP_BindingInfoMap;
    }
  } else if (stage == Vantrel::stage_shutdown) {
    _UsbIOP_BindingInfoMap* gone = nullptr;
    {
      MSD_Lock lock(mutex());
      gone = table;
      table = nullptr;
    }
    delete gone;
  }
}

_UsbIOP_BindingInfoMap::_UsbIOP_BindingInfoMap() : pd_head(nullptr) {
  psd_is_valid = 1;
}

_UsbIOP_BindingInfoMap::~_UsbIOP_BindingInfoMap() {
  while (pd_head != nullptr) {
    Node* next = pd_head->next;
    delete pd_head;
    pd_head = next;
  }
  psd_is_valid = 0;
}

_Vantrel_Boolean _UsbIOP_BindingInfoMap::Bind(_UsbIOP_BindingBucket const& bucket,
                                              _UsbIOP_BindingInfo* entry) {
  Node* node = new Node(bucket, entry, pd_head);
  if (node == nullptr) {
    return 0;
  }
  pd_head = node;
  return 1;
}

void _UsbIOP_BindingInfoMap::unlink(_UsbIOP_BindingBucket const& bucket, bool any_entry,
                                    _UsbIOP_BindingInfo const* entry) {
  // `link` is the address of the pointer that leads to the node, so the head needs no case of its
  // own: in a chain A, B, removing A writes B into pd_head. Only the node is deleted, not the
  // entry.
  for (Node** link = &pd_head; *link != nullptr; link = &(*link)->next) {
    if ((any_entry || (*link)->entry == entry) && (*link)->bucket == bucket) {
      Node* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

void _UsbIOP_BindingInfoMap::Unbind(_UsbIOP_BindingBucket const& bucket) {
  unlink(bucket, true, nullptr);
}

void _UsbIOP_BindingInfoMap::Unbind(_UsbIOP_BindingBucket const& bucket,
                                    _UsbIOP_BindingInfo const* entry) {
  unlink(bucket, false, entry);
}

_UsbIOP_BindingInfo** _UsbIOP_BindingInfoMap::ValueOf(_UsbIOP_BindingBucket const& bucket) {
  for (Node* node = pd_head; node != nullptr; node = node->next) {
    if (node->bucket == bucket) {
      // An address inside the node, good only until the node is unlinked; generate() is done with
      // it before giving up the mutex.
      return &node->entry;
    }
  }
  return nullptr;
}

Vantrel::ULong _UsbIOP_BindingInfoMap::length() const {
  Vantrel::ULong n = 0;
  for (Node* node = pd_head; node != nullptr; node = node->next) {
    ++n;
  }
  return n;
}
