#pragma once

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/value_bases.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Base of the generated user exceptions. A generated class supplies its representation, clone,
// raise and member access; this class makes every one of them a user exception and lets them be
// recognised as such through their class id.
class _ZEL_UserException : public virtual _Vantrel_AddressableException {
public:
  _ZEL_UserException() = default;
  _ZEL_UserException(_ZEL_UserException const& other)
      : _Vantrel_TxType(other), _Vantrel_ExceptionBase(other),
        _Vantrel_AddressableException(other) {}
  ~_ZEL_UserException() override;

  void const* _base_cast(void const* class_id) const override;
  _ENUM_Kind _kind() const override { return USER_EXCEPTION; }

  static void const* _class_id();
  static _ZEL_UserException* _down_cast(_Vantrel_AnyRef any);
  static _ZEL_UserException const* _down_cast_const(_Vantrel_AnyConstRef any);
  // Null for null and for an exception that is not a user exception of this mapping.
  static _ZEL_UserException* _cast(_Vantrel_ExceptionBase* exception);
  static _ZEL_UserException const* _cast(_Vantrel_ExceptionBase const* exception);
  static _ZEL_UserException* _narrow(_Vantrel_ExceptionBase* exception) { return _cast(exception); }
  static _ZEL_UserException const* _narrow(_Vantrel_ExceptionBase const* exception) {
    return _cast(exception);
  }
};
