#pragma once

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/value_bases.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// A union reached through its discriminator, held as an unsigned long whatever its IDL type,
// and the value of its current branch as an any reference. It writes and reads the
// discriminator according to the discriminator's kind: short, long, unsigned short, unsigned
// long, enum, boolean, char and octet; any other kind fails.
class _Vantrel_AddressableUnion : public virtual _Vantrel_UnionBase {
public:
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_Boolean _marshal_discriminator(_Vantrel_Transport_OutStream& out) const override;
  // Nothing for no branch. A selected branch without a value fails unless its type carries no
  // value, so a union is never written without its branch.
  _Vantrel_Boolean _marshal_discriminated_value(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal_discriminator(_Vantrel_Transport_InStream& in) override;
  // Reads the branch in place when it has storage, otherwise makes it through the mapping of
  // this value and stores it; nothing for no branch.
  _Vantrel_Boolean _demarshal_discriminated_value(Vantrel::Long branch,
                                                  _Vantrel_Transport_InStream& in) override;

  virtual Vantrel::ULong _discriminator() const = 0;
  // Sets the discriminator and selects its branch.
  virtual _Vantrel_Boolean _discriminator(Vantrel::ULong discriminator) = 0;
  // The current branch's value; null when none.
  virtual _Vantrel_AnyConstRef _value() const = 0;
  virtual _Vantrel_Boolean _value(Vantrel::Long branch, _Vantrel_AnyConstRef value,
                                  Vantrel::Ownership ownership) = 0;
  // Stores `value` for the branch that `discriminator` selects, changing neither the
  // discriminator nor the current branch. Without such a branch an adopted value is destroyed.
  virtual _Vantrel_Boolean _set(Vantrel::ULong discriminator, _Vantrel_AnyConstRef value,
                                Vantrel::Ownership ownership);
  // A write reference to a branch's storage; null unless a concrete class has one.
  virtual _Vantrel_AnyRef _value_nc(Vantrel::Long branch);

  static _Vantrel_TypeRef const& _tc();
  static _Vantrel_Representation const& _rep();
  static _Vantrel_AddressableUnion* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_AddressableUnion const* _down_cast_const(_Vantrel_AnyConstRef any);
};
