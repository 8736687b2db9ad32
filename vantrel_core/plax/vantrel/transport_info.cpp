/*
 * Maintains the registry of transports that binding walks. A Registration enters its description
 * when constructed and, when destroyed, takes it out before deleting it, so no node is left
 * pointing at freed memory. The list is a function-local static that is destroyed at exit, while
 * its mutex and psd_valid outlast it. Registration and removal test that flag so that late calls
 * leave a destroyed list alone.
 */
#include "vantrel_core/plax/vantrel/transport_info.h"

#include "vantrel_core/plax/vantrel/object.h"

#include <cstdio>
#include <new>

// ---- description ----

_Vantrel_Transport_Info::~_Vantrel_Transport_Info() = default;

void const* _Vantrel_Transport_Info::_safe_cast(void const*) const {
  return nullptr;
}

_Vantrel_Transport_InfoList& _Vantrel_Transport_Info::instance_list() {
  static _Vantrel_InfoListSingleton singleton;
  return singleton.list;
}

MSD_Mutex& _Vantrel_Transport_Info::instance_list_mutex() {
  return _Vantrel_Transport_InfoList::mutex();
}

_Vantrel_Boolean _Vantrel_Transport_Info::register_instance(_Vantrel_Transport_Info* info) {
  // Fetched before the validity test because the first call builds the list, and its constructor
  // sets psd_valid. The other way round, the very first registration would be refused.
  _Vantrel_Transport_InfoList& list = instance_list();
  if (!_Vantrel_Transport_InfoList::is_valid()) {
    return 0;
  }
  MSD_Lock lock(instance_list_mutex());
  // Tested again because the list's destructor clears the flag under this same mutex and may have
  // run since the first test.
  if (!_Vantrel_Transport_InfoList::is_valid() || info == nullptr) {
    return 0;
  }
  std::printf("Registering transport %s Info \n", info->tag().c_str());
  std::fflush(stdout);
  return list.insert(info);
}

// The result 1 means that the description is not in the registry now, not that it was there
// before: a refused duplicate also gives 1.
_Vantrel_Boolean _Vantrel_Transport_Info::unregister_instance(_Vantrel_String&,
                                                              _Vantrel_Transport_Info* info) {
  if (!_Vantrel_Transport_InfoList::is_valid() || info == nullptr) {
    return 0;
  }
  MSD_Lock lock(instance_list_mutex());
  if (_Vantrel_Transport_InfoList::is_valid()) {
    instance_list().remove(info);
  }
  return 1;
}

_IOP_IOR* _Vantrel_Transport_Info::object_ior(_Vantrel_Object const& object) {
  return object._ior();
}

// ---- registration ----

_Vantrel_Transport_Info::Registration::Registration(_Vantrel_Transport_Info* info)
    : pd_info(info), pd_tag(info != nullptr ? info->tag() : _Vantrel_String()) {
  register_instance(pd_info);
}

_Vantrel_Transport_Info::Registration::~Registration() {
  unregister_instance(pd_tag, pd_info);
  delete pd_info;
}

// ---- registry ----

_Vantrel_Boolean _Vantrel_Transport_InfoList::psd_valid = 0;

_Vantrel_Transport_InfoList::_Vantrel_Transport_InfoList() : pd_head(nullptr), pd_cursor(nullptr) {
  psd_valid = 1;
}

_Vantrel_Transport_InfoList::~_Vantrel_Transport_InfoList() {
  MSD_Lock lock(mutex());
  while (pd_head != nullptr) {
    Node* next = pd_head->next;
    delete pd_head;
    pd_head = next;
  }
  pd_cursor = nullptr;
  psd_valid = 0;
}

MSD_Mutex& _Vantrel_Transport_InfoList::mutex() {
  // Never destroyed: descriptions may be unregistered by destructors that run at exit.
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

// Takes no lock itself, and neither does remove; register_instance and unregister_instance hold
// the mutex around them. Tags are compared by value, so a different description with a known tag
// is refused before a node is allocated.
_Vantrel_Boolean _Vantrel_Transport_InfoList::insert(_Vantrel_Transport_Info* info) {
  if (info == nullptr) {
    return 0;
  }
  for (Node* node = pd_head; node != nullptr; node = node->next) {
    if (node->info->tag() == info->tag()) {
      return 0;
    }
  }
  Node* node = new Node;
  if (node == nullptr) {
    return 0;
  }
  node->info = info;
  node->next = pd_head;
  pd_head = node;
  return 1;
}

void _Vantrel_Transport_InfoList::remove(_Vantrel_Transport_Info* info) {
  // link is the address of the pointer that leads to the node, either pd_head or the previous
  // node's next, so the first node needs no special case. Removing B from A, B, C makes A's next
  // point to C.
  for (Node** link = &pd_head; *link != nullptr; link = &(*link)->next) {
    Node* node = *link;
    if (node->info == info) {
      // Moves the shared cursor past the node, so that a walk in progress continues with the
      // following one instead of reading freed memory.
      if (pd_cursor == node) {
        pd_cursor = node->next;
      }
      *link = node->next;
      delete node;
      return;
    }
  }
}

// Reset must come first, as the cursor starts out null. Descriptions inserted after Reset go in
// front of the cursor and are missed by that walk.
_Vantrel_Transport_Info* _Vantrel_Transport_InfoList::getnextnodevalue() {
  if (pd_cursor == nullptr) {
    return nullptr;
  }
  _Vantrel_Transport_Info* info = pd_cursor->info;
  pd_cursor = pd_cursor->next;
  return info;
}
