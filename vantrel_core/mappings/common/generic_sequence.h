#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// A sequence known only by its type code: one any reference per element, made by the mapping of
// its representation. It starts empty.
class _Vantrel_GenericSequence : public virtual _Vantrel_AddressableSequence {
public:
  explicit _Vantrel_GenericSequence(_Vantrel_Representation const& rep);
  // A deep copy.
  _Vantrel_GenericSequence(_Vantrel_GenericSequence const& other);
  _Vantrel_GenericSequence& operator=(_Vantrel_GenericSequence const&) = delete;
  ~_Vantrel_GenericSequence() override;

  _Vantrel_Representation const& _get_representation() const override;
  // Answers no representation.
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  void const* _base_cast(void const* class_id) const override;

  Vantrel::ULong length() const override { return pd_length; }
  // Element `index` in place; null past the end.
  _Vantrel_AnyConstRef _index(Vantrel::ULong index) const override;
  // Refuses a value whose type code is not the element type.
  _Vantrel_Boolean _index(Vantrel::ULong index, _Vantrel_AnyConstRef value,
                          Vantrel::Ownership ownership) override;
  // Keeps the first elements, makes new ones behind them, destroys those cut off. 0, with the
  // sequence unchanged, when the new elements cannot be allocated.
  _Vantrel_Boolean set_length(Vantrel::ULong length) override;
  _Vantrel_AnyRef _index_nc(Vantrel::ULong index) override;

  static void const* _class_id();
  static _Vantrel_GenericSequence* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_GenericSequence const* _down_cast_const(_Vantrel_AnyConstRef any);
  // A new empty sequence of the representation, owned by the returned reference.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

private:
  Vantrel::ULong pd_length;
  _Vantrel_Representation pd_rep;
  _Vantrel_AnyRef* pd_elements;
};
