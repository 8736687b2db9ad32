/*
 * Looks up a representation by id and makes a value from it, trying the list's own entries before
 * the parent chain. An own entry therefore hides one with the same tag in a parent.
 */
#include "vantrel_core/mappings/zel_orb/zel_representation_list.h"

#include "vantrel_core/plax/vantrel/anyref.h"

_ZEL_RepresentationList::_ZEL_RepresentationList() : pd_parent(nullptr) {}

_ZEL_RepresentationList::_ZEL_RepresentationList(_ZEL_RepresentationList const& other,
                                                 Vantrel::ULong deep)
    : _Vantrel_RepresentationList(other), pd_parent(&other) {
  if (deep == 1) {
    // Taking over other's parent as well makes the copy a sibling of other; it no longer points at
    // other and does not depend on its lifetime.
    pd_entries = other.pd_entries;
    pd_parent = other.pd_parent;
  }
}

_ZEL_RepresentationList::~_ZEL_RepresentationList() = default;

_Vantrel_AnyRef _ZEL_RepresentationList::create_val(_Vantrel_String const& id) const {
  Vantrel::ULong count = pd_entries.length();
  for (Vantrel::ULong i = 0; i < count; ++i) {
    TaggedRep const& entry = pd_entries[i];
    if (entry.tag == id) {
      return entry.rep.create_val();
    }
  }
  // The parent searches its own parent in turn, so the lookup ends at the first list without one.
  if (pd_parent != nullptr) {
    return pd_parent->create_val(id);
  }
  return _Vantrel_AnyRef();
}

_Vantrel_Boolean _ZEL_RepresentationList::add(_Vantrel_String const& tag,
                                              _Vantrel_Representation const& rep) {
  TaggedRep entry;
  entry.tag = tag;
  entry.rep = rep;
  return pd_entries.append(entry) < pd_entries.length();
}

void _ZEL_RepresentationList::clear() {
  pd_entries.length(0);
}
