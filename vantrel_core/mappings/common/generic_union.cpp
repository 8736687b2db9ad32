/*
 * Holds one value at a time, that of the selected branch, beside the discriminator and the branch
 * index. Selecting by discriminator, by _value_nc or at construction ends in _set_to_branch, which
 * drops the old value and has the mapping make the new one. _value replaces the held value without
 * going through that selection.
 */
#include "vantrel_core/mappings/common/generic_union.h"

#include "vantrel_core/mappings/common/generic_parts.h"
#include "vantrel_core/plax/vantrel/typecode.h"

using Vantrel::Long;
using Vantrel::ULong;

_Vantrel_GenericUnion::_Vantrel_GenericUnion(_Vantrel_Representation const& rep)
    : pd_rep(rep), pd_discriminator(0), pd_branch(-1) {
  // Making the first branch may construct further generic values, so the counter has to stay
  // raised during the call. A union nested too deeply keeps discriminator 0 and branch -1.
  Vantrel_GenericParts::Nesting nesting;
  if (_Vantrel_IDL_UnionType::narrow(*pd_rep.tc().type()) != nullptr && nesting.may_make_parts()) {
    static_cast<void>(_set_to_default_branch());
  }
}

_Vantrel_GenericUnion::_Vantrel_GenericUnion(_Vantrel_GenericUnion const& other)
    : _Vantrel_TxType(other), _Vantrel_UnionBase(other), _Vantrel_AddressableUnion(other),
      pd_rep(other.pd_rep), pd_discriminator(other.pd_discriminator), pd_branch(other.pd_branch),
      pd_value(other.pd_value._clone()) {}

// The union owns its value whichever way it came in: made for a branch, cloned or adopted.
_Vantrel_GenericUnion::~_Vantrel_GenericUnion() {
  pd_value.destroy();
}

_Vantrel_Representation const& _Vantrel_GenericUnion::_get_representation() const {
  return pd_rep;
}

void const* _Vantrel_GenericUnion::_safe_cast(_Vantrel_Representation const& rep) const {
  return _Vantrel_AddressableUnion::_safe_cast(rep);
}

_Vantrel_AnyRef _Vantrel_GenericUnion::_clone() const {
  _Vantrel_GenericUnion* copy = new _Vantrel_GenericUnion(*this);
  return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
}

void const* _Vantrel_GenericUnion::_class_id() {
  static char id;
  return &id;
}

void const* _Vantrel_GenericUnion::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    return static_cast<_Vantrel_GenericUnion const*>(this);
  }
  return _Vantrel_UnionBase::_base_cast(class_id);
}

_Vantrel_GenericUnion* _Vantrel_GenericUnion::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_Vantrel_GenericUnion*>(const_cast<void*>(any._base_cast(_class_id())));
}

_Vantrel_GenericUnion const* _Vantrel_GenericUnion::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_Vantrel_GenericUnion const*>(any._base_cast(_class_id()));
}

_Vantrel_AnyRef _Vantrel_GenericUnion::_create(_Vantrel_Representation const& rep) {
  _Vantrel_GenericUnion* value = new _Vantrel_GenericUnion(rep);
  return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();
}

_Vantrel_Boolean _Vantrel_GenericUnion::_set_to_branch(Long branch) {
  // Selecting the current branch again keeps its contents. If an earlier attempt left it without a
  // value, the test fails and the value is made anew.
  if (branch == pd_branch && !pd_value.is_null()) {
    return 1;
  }
  pd_value.destroy();
  // Having no branch is a valid state, so there is nothing to make and the call succeeds.
  if (branch < 0) {
    pd_branch = branch;
    return 1;
  }
  pd_value = Vantrel_GenericParts::make(pd_rep, _branch_tc(branch));
  // pd_branch is written after this test, so it does not move to a branch whose value could not be
  // made.
  if (pd_value.is_null()) {
    return 0;
  }
  pd_branch = branch;
  return 1;
}

_Vantrel_Boolean _Vantrel_GenericUnion::_set_to_default_branch() {
  // The default branch is avoided because the discriminator is taken from the chosen branch's
  // label. With three branches, a default index of 2 gives branch 0, and a default index of 0
  // gives branch 1.
  Long chosen = _default_index() == 0 && _num_branches() >= 1 ? 1 : 0;
  pd_discriminator = static_cast<ULong>(_branch_label(chosen));
  return _set_to_branch(chosen);
}

_Vantrel_Boolean _Vantrel_GenericUnion::_discriminator(ULong discriminator) {
  // Two labels may pick the same branch. If 1 and 2 both pick branch 0, going from 1 to 2 keeps
  // the held value and changes just the discriminator.
  if (!_set_to_branch(_which_branch(discriminator))) {
    return 0;
  }
  pd_discriminator = discriminator;
  return 1;
}

_Vantrel_AnyConstRef _Vantrel_GenericUnion::_value() const {
  if (pd_branch < 0 || pd_value.is_null()) {
    return _Vantrel_AnyConstRef();
  }
  return pd_value;
}

_Vantrel_Boolean _Vantrel_GenericUnion::_value(Long branch, _Vantrel_AnyConstRef value,
                                               Vantrel::Ownership ownership) {
  // The index has to be in range before _branch_tc is asked for the type that store() compares
  // with.
  if (branch < 0 || static_cast<ULong>(branch) >= _num_branches()) {
    return 0;
  }
  return Vantrel_GenericParts::store(pd_value, _branch_tc(branch), value, ownership);
}

_Vantrel_AnyRef _Vantrel_GenericUnion::_value_nc(Long branch) {
  if (branch == pd_branch) {
    return pd_value;
  }
  if (branch < 0 || static_cast<ULong>(branch) >= _num_branches()) {
    return _Vantrel_AnyRef();
  }
  if (!_set_to_branch(branch)) {
    return _Vantrel_AnyRef();
  }
  // Reached once the value exists, so a failed selection leaves the discriminator as it was.
  if (branch != _default_index()) {
    pd_discriminator = static_cast<ULong>(_branch_label(branch));
  }
  return pd_value;
}
