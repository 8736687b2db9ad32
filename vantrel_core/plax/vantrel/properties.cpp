/*
 * Keeps named strings in a singly linked list that is searched by name from the head. Writing and
 * reading lock the same mutex before the shared lookup; destruction takes no lock, so no other
 * thread may still be using the list.
 */
#include "vantrel_core/plax/vantrel/properties.h"

_Vantrel_Properties::~_Vantrel_Properties() {
  while (pd_head != nullptr) {
    NameValue* next = pd_head->next;
    delete pd_head;
    pd_head = next;
  }
}

_Vantrel_Properties::NameValue* _Vantrel_Properties::find(_Vantrel_String const& name) const {
  for (NameValue* node = pd_head; node != nullptr; node = node->next) {
    if (node->name == name) {
      return node;
    }
  }
  return nullptr;
}

// One lock spans both the lookup and the insertion, so two threads putting the same name cannot
// each add an entry.
void _Vantrel_Properties::put(_Vantrel_String const& name, _Vantrel_String const& value) {
  MSD_Lock lock(pd_mutex);
  NameValue* node = find(name);
  if (node != nullptr) {
    node->value = value;
    return;
  }
  node = new NameValue;
  if (node == nullptr) {
    return;
  }
  node->name = name;
  node->value = value;
  node->next = pd_head;
  pd_head = node;
}

char const* _Vantrel_Properties::get(_Vantrel_String const& name) const {
  MSD_Lock lock(pd_mutex);
  NameValue* node = find(name);
  if (node == nullptr) {
    return nullptr;
  }
  char const* chars = node->value.c_str();
  // Null is kept for a missing name, so a null c_str() becomes "" here.
  return chars != nullptr ? chars : "";
}

char const* _Vantrel_Properties::get(_Vantrel_String const& name,
                                     _Vantrel_String const& fallback) const {
  char const* chars = get(name);
  return chars != nullptr ? chars : fallback.c_str();
}
