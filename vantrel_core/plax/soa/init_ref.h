#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

// One initial reference: a name, its object (nil until known) and the file it is read from and
// published to (null until known).
struct _SOA_InitRef {
  MSD_ALLOCATION_OPERATORS

  explicit _SOA_InitRef(_Vantrel_String const& entry_name) : name(entry_name) {}

  _Vantrel_String name;
  _Vantrel_Object object;
  _Vantrel_String file;
};

// The process's initial references by name, newest first. Entries live until Unbind or process
// exit. The table and the fields of its entries are guarded by mutex(): calls resolve initial
// references on their own threads while the program sets them.
class _SOA_InitRefTable {
public:
  MSD_ALLOCATION_OPERATORS

  _SOA_InitRefTable() : pd_head(nullptr) {}
  _SOA_InitRefTable(_SOA_InitRefTable const&) = delete;
  _SOA_InitRefTable& operator=(_SOA_InitRefTable const&) = delete;
  ~_SOA_InitRefTable();

  // No duplicate check; 0 when no node could be had (the entry is then deleted).
  _Vantrel_Boolean Bind(_Vantrel_String const& name, _SOA_InitRef* entry);
  _SOA_InitRef** ValueOf(_Vantrel_String const& name);
  void Unbind(_Vantrel_String const& name);

  static _SOA_InitRefTable& instance();
  // The entry of the name, made and bound when missing; mutex() held.
  static _SOA_InitRef& find_or_create(_Vantrel_String const& name);
  // Lives as long as the process. Never held while a file is read or written.
  static MSD_Mutex& mutex();

private:
  struct Node {
    MSD_ALLOCATION_OPERATORS
    _Vantrel_String name;
    _SOA_InitRef* entry;
    Node* next;
  };
  Node* pd_head;
};
