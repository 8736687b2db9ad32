#pragma once

#include "vantrel_core/include/ms/seq.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/representation_list.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Repository ids of exceptions mapped to representations, searched in insertion order, then in
// the parent list. Stubs make their expected-exception list as a child of the mapping's list of
// standard exceptions; the parent is never owned and must outlive the child.
class _ZEL_RepresentationList : public _Vantrel_RepresentationList {
public:
  MSD_ALLOCATION_OPERATORS

  struct TaggedRep {
    _Vantrel_String tag;
    _Vantrel_Representation rep;
  };

  // Empty, without parent.
  _ZEL_RepresentationList();
  // With deep exactly 1 a copy of other's entries and parent; with any other value an empty list
  // whose parent is other.
  _ZEL_RepresentationList(_ZEL_RepresentationList const& other, Vantrel::ULong deep);
  _ZEL_RepresentationList(_ZEL_RepresentationList const&) = delete;
  _ZEL_RepresentationList& operator=(_ZEL_RepresentationList const&) = delete;

  // Destroys the own entries only.
  ~_ZEL_RepresentationList() override;
  // A new value made by the first entry tagged id, else by the parent; null when neither has one.
  _Vantrel_AnyRef create_val(_Vantrel_String const& id) const override;
  // Appends {tag, rep}; an equal tag already present stays the one found. 0 when memory is short.
  virtual _Vantrel_Boolean add(_Vantrel_String const& tag, _Vantrel_Representation const& rep);
  // Drops the entries; the parent stays.
  virtual void clear();

  Vantrel::ULong length() const { return pd_entries.length(); }
  _ZEL_RepresentationList const* parent() const { return pd_parent; }

private:
  MS_Seq<TaggedRep> pd_entries;
  _ZEL_RepresentationList const* pd_parent;
};
