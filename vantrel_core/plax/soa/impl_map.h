#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_ImplIdentity;

// Object key to servant identity, newest first; a key may be bound more than once. Takes no
// lock: the object adapter serialises every use.
class _Vantrel_ImplMap {
public:
  MSD_ALLOCATION_OPERATORS

  struct node {
    MSD_ALLOCATION_OPERATORS
    _Vantrel_String key;
    _Vantrel_ImplIdentity const* value;
    node* next;
  };

  _Vantrel_ImplMap() : pd_first(nullptr) {}
  _Vantrel_ImplMap(_Vantrel_ImplMap const&) = delete;
  _Vantrel_ImplMap& operator=(_Vantrel_ImplMap const&) = delete;
  ~_Vantrel_ImplMap();

  // 0 only when no node could be allocated.
  _Vantrel_Boolean Bind(_Vantrel_String& key, _Vantrel_ImplIdentity const* value);
  // The value field of the newest node with an equal key, or null.
  _Vantrel_ImplIdentity const** ValueOf(_Vantrel_String const& key);
  // Removes the newest node with an equal key; 0 when there is none.
  _Vantrel_Boolean Unbind(_Vantrel_String& key);
  // Removes the node that holds exactly this identity, so that of two identities under one key
  // the one leaving never takes the other's node; 0 when there is none.
  _Vantrel_Boolean Unbind(_Vantrel_String const& key, _Vantrel_ImplIdentity const* value);

  node const* first() const { return pd_first; }

private:
  node* pd_first;
};
