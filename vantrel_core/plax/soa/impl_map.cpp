/*
 * Keeps a singly linked list that Bind extends at the head and that ValueOf and both Unbind
 * overloads search from the head, so a newer binding hides an older one. Nodes are owned here; the
 * identities they point to are not deleted.
 */
#include "vantrel_core/plax/soa/impl_map.h"

_Vantrel_ImplMap::~_Vantrel_ImplMap() {
  while (pd_first != nullptr) {
    node* next = pd_first->next;
    delete pd_first;
    pd_first = next;
  }
}

_Vantrel_Boolean _Vantrel_ImplMap::Bind(_Vantrel_String& key, _Vantrel_ImplIdentity const* value) {
  node* added = new node{key, value, pd_first};
  if (added == nullptr) {
    return 0;
  }
  pd_first = added;
  return 1;
}

_Vantrel_ImplIdentity const** _Vantrel_ImplMap::ValueOf(_Vantrel_String const& key) {
  for (node* current = pd_first; current != nullptr; current = current->next) {
    if (current->key == key) {
      // Points into the node itself, so it dangles once that node is unbound.
      return &current->value;
    }
  }
  return nullptr;
}

_Vantrel_Boolean _Vantrel_ImplMap::Unbind(_Vantrel_String& key) {
  // Walking by the address of the incoming pointer lets the head be unlinked like any other node.
  for (node** link = &pd_first; *link != nullptr; link = &(*link)->next) {
    if ((*link)->key == key) {
      node* gone = *link;
      *link = gone->next;
      delete gone;
      return 1;
    }
  }
  return 0;
}

_Vantrel_Boolean _Vantrel_ImplMap::Unbind(_Vantrel_String const& key,
                                          _Vantrel_ImplIdentity const* value) {
  for (node** link = &pd_first; *link != nullptr; link = &(*link)->next) {
    if ((*link)->value == value && (*link)->key == key) {
      node* gone = *link;
      *link = gone->next;
      delete gone;
      return 1;
    }
  }
  return 0;
}
