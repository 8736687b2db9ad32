#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_Representation;
class _Vantrel_TypeRef;

namespace Vantrel {
// Whether the remote operation ran when a system exception was raised.
enum _ENUM_CompletionStatus : ULong { YES = 0, NO = 1, MAYBE = 2 };
} // namespace Vantrel

// The completion status of a system exception, built the way every generated enum is.
class _Vantrel_CompletionStatus : public virtual _Vantrel_AddressableEnum {
public:
  _Vantrel_CompletionStatus();
  _Vantrel_CompletionStatus(Vantrel::_ENUM_CompletionStatus value);
  _Vantrel_CompletionStatus(_Vantrel_CompletionStatus const& other);
  _Vantrel_CompletionStatus& operator=(_Vantrel_CompletionStatus const& other);
  ~_Vantrel_CompletionStatus() override;

  operator Vantrel::ULong() const { return pd_value; }

  _Vantrel_Representation const& _get_representation() const override;
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  _Vantrel_AnyRef _clone() const override;
  Vantrel::ULong _value() const override;
  // Any ordinal is stored, also one beyond MAYBE.
  void _value(Vantrel::ULong ordinal) override;
  _Vantrel_AnyRef _value_nc() override;

  static _Vantrel_TypeRef const& _tc();
  static _Vantrel_Representation const& _rep();
  static _Vantrel_CompletionStatus* _down_cast(_Vantrel_AnyRef any);
  static _Vantrel_CompletionStatus const* _down_cast_const(_Vantrel_AnyConstRef any);
  // Creator of the representation: a new MAYBE, owned by the returned reference.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const& rep);

private:
  Vantrel::ULong pd_value;
};
