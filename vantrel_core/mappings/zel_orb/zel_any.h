#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// The mapping's value of IDL type any: it owns the one value it holds, of any type, and answers
// class casts for that value. A cast to another representation of the held value's type converts
// the held value in place, which is why a const cast may replace it.
class _ZEL_Any : public virtual _Vantrel_AddressableAny {
public:
  // Holds nothing.
  _ZEL_Any() = default;
  // Holds a clone of the other's value.
  _ZEL_Any(_ZEL_Any const& other);
  _ZEL_Any& operator=(_ZEL_Any const& other);
  ~_ZEL_Any() override;

  _Vantrel_Representation const& _get_representation() const override;
  _Vantrel_TypeRef const& _get_typeref() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  // Null when the held value cannot be cloned.
  _Vantrel_AnyRef _clone() const override;
  // This any's own bases, else the held value's answer.
  void const* _base_cast(void const* class_id) const override;

  // The held value, not copied.
  _Vantrel_AnyConstRef value() const override;
  // Adopts `value` with Vantrel::adopt, holds a clone of it otherwise; whether the any now holds
  // what was asked.
  _Vantrel_Boolean value(_Vantrel_AnyConstRef value, Vantrel::Ownership ownership) override;
  _Vantrel_TypeRef const& _get_typecode() const;

  // The simple type code of kind any.
  static _Vantrel_TypeRef const& _tc();
  // {_tc(), the ZEL mapping, format 0, _create}, built once.
  static _Vantrel_Representation const& _rep();
  // A new empty any, owned by the returned reference; null when memory is short.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);
  static _ZEL_Any* _down_cast(_Vantrel_AnyRef any);
  static _ZEL_Any const* _down_cast_const(_Vantrel_AnyConstRef any);

private:
  // Replaced by a const cast that converts it.
  mutable _Vantrel_AnyRef pd_value;
};
