#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// An enum known only by its type code: its ordinal, stored unchecked.
class _Vantrel_GenericEnum : public virtual _Vantrel_AddressableEnum {
public:
  explicit _Vantrel_GenericEnum(_Vantrel_Representation const& rep);
  _Vantrel_GenericEnum(_Vantrel_GenericEnum const& other);
  _Vantrel_GenericEnum& operator=(_Vantrel_GenericEnum const&) = delete;
  ~_Vantrel_GenericEnum() override;

  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  void const* _base_cast(void const* class_id) const override;

  Vantrel::ULong _value() const override { return pd_value; }
  void _value(Vantrel::ULong ordinal) override { pd_value = ordinal; }
  // The ordinal in place, as an unsigned long.
  _Vantrel_AnyRef _value_nc() override { return pd_value; }

  static void const* _class_id();
  static _Vantrel_GenericEnum* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_GenericEnum const* _down_cast_const(_Vantrel_AnyConstRef any);
  // A new value of ordinal 0, owned by the returned reference.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

private:
  _Vantrel_Representation pd_rep;
  Vantrel::ULong pd_value;
};
