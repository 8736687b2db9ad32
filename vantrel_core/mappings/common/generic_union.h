#pragma once

#include "vantrel_core/plax/vantrel/addressable_union.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// A union known only by its type code: the discriminator, the index of the selected branch (-1
// for none) and that branch's value, made by the mapping of the representation when the branch
// is selected. A new union selects the first branch that is not the default branch.
class _Vantrel_GenericUnion : public virtual _Vantrel_AddressableUnion {
public:
  explicit _Vantrel_GenericUnion(_Vantrel_Representation const& rep);
  // A deep copy.
  _Vantrel_GenericUnion(_Vantrel_GenericUnion const& other);
  _Vantrel_GenericUnion& operator=(_Vantrel_GenericUnion const&) = delete;
  ~_Vantrel_GenericUnion() override;

  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  void const* _base_cast(void const* class_id) const override;

  Vantrel::Long _current_branch() const override { return pd_branch; }
  Vantrel::ULong _discriminator() const override { return pd_discriminator; }
  // Selects the branch the discriminator picks; 0, with the discriminator unchanged, when that
  // branch cannot be made.
  _Vantrel_Boolean _discriminator(Vantrel::ULong discriminator) override;
  _Vantrel_AnyConstRef _value() const override;
  // Replaces the held value without moving to another branch; refuses a value whose type code
  // is not the branch's.
  _Vantrel_Boolean _value(Vantrel::Long branch, _Vantrel_AnyConstRef value,
                          Vantrel::Ownership ownership) override;
  // Selects the branch first when it is not the current one; for a branch other than the
  // default the discriminator becomes its label.
  _Vantrel_AnyRef _value_nc(Vantrel::Long branch) override;

  // The value of branch `branch` is made unless it is already held; -1 selects no branch. 0
  // when the value cannot be made: the index then stays as it was, without a value.
  _Vantrel_Boolean _set_to_branch(Vantrel::Long branch);
  _Vantrel_Boolean _set_to_default_branch();

  static void const* _class_id();
  static _Vantrel_GenericUnion* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_GenericUnion const* _down_cast_const(_Vantrel_AnyConstRef any);
  // A new value of the representation, owned by the returned reference.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

private:
  _Vantrel_Representation pd_rep;
  Vantrel::ULong pd_discriminator;
  Vantrel::Long pd_branch;
  _Vantrel_AnyRef pd_value;
};
