/*
 * Turns a repository id into a new value by asking tagged entries in index order and then an
 * optional parent list, which may pass the id on in the same way. Exceptions take the same path
 * and are then narrowed to the exception base.
 */
#include "vantrel_core/plax/vantrel/representation_list.h"

#include "vantrel_core/plax/vantrel/anyref.h"

_Vantrel_RepresentationList::~_Vantrel_RepresentationList() = default;

_Vantrel_ExceptionBase*
_Vantrel_RepresentationList::create_exception(_Vantrel_String const& id,
                                              _Vantrel_ExceptionBase::_ENUM_Kind) const {
  _Vantrel_AnyRef value = create_val(id);
  _Vantrel_ExceptionBase* exception = _Vantrel_ExceptionBase::_down_cast(value);
  if (exception == nullptr) {
    // The failed cast leaves nobody else holding the new value, so it is destroyed here.
    value.destroy();
  }
  return exception;
}

_Vantrel_StdRepList::_Vantrel_StdRepList() : pd_parent(nullptr) {}

// Only the parent's address is kept, so the parent must outlive this list and its copies.
_Vantrel_StdRepList::_Vantrel_StdRepList(_Vantrel_RepresentationList const& parent,
                                         Vantrel::Explicit)
    : pd_parent(&parent) {}

_Vantrel_StdRepList::_Vantrel_StdRepList(_Vantrel_StdRepList const& other)
    : _Vantrel_RepresentationList(other), pd_parent(other.pd_parent) {}

_Vantrel_StdRepList::~_Vantrel_StdRepList() = default;

_Vantrel_AnyRef _Vantrel_StdRepList::create_val(_Vantrel_String const& id) const {
  Vantrel::ULong count = length();
  for (Vantrel::ULong i = 0; i < count; ++i) {
    TaggedRep const* entry = tagged_rep(i);
    if (entry != nullptr && entry->tag == id) {
      // The first equal tag decides: its result is returned even if null, without trying later
      // entries or the parent.
      return entry->rep.create_val();
    }
  }
  if (pd_parent != nullptr) {
    return pd_parent->create_val(id);
  }
  return _Vantrel_AnyRef();
}
