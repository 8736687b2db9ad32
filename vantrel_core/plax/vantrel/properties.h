#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

// Named string values, as given by "-D" options. The list holds no defaults: a reader applies
// its own when a name is missing. Locked: calls read it on their own threads while a start
// may write it.
class _Vantrel_Properties {
public:
  MSD_ALLOCATION_OPERATORS

  struct NameValue {
    MSD_ALLOCATION_OPERATORS

    NameValue* next = nullptr;
    _Vantrel_String name;
    _Vantrel_String value;
  };

  _Vantrel_Properties() : pd_head(nullptr) {}
  _Vantrel_Properties(_Vantrel_Properties const&) = delete;
  _Vantrel_Properties& operator=(_Vantrel_Properties const&) = delete;
  ~_Vantrel_Properties();

  // Replaces the value of an existing name, else puts a new entry at the head.
  void put(_Vantrel_String const& name, _Vantrel_String const& value);
  // The characters of the name's value ("" for a value set empty); null when the name is
  // missing. Valid until the value is replaced or the list destroyed.
  char const* get(_Vantrel_String const& name) const;
  // As above, with the default's characters for a missing name.
  char const* get(_Vantrel_String const& name, _Vantrel_String const& fallback) const;

private:
  // pd_mutex held.
  NameValue* find(_Vantrel_String const& name) const;
  mutable MSD_Mutex pd_mutex;
  NameValue* pd_head;
};
