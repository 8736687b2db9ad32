/*
 * Lets an exception be recognised as a user exception by comparing class ids, which are addresses:
 * the casts ask an any reference for this class's id, and _base_cast answers it or passes the
 * question to its base.
 */
#include "vantrel_core/mappings/zel_orb/zel_user_exception.h"

_ZEL_UserException::~_ZEL_UserException() = default;

void const* _ZEL_UserException::_class_id() {
  static char id;
  return &id;
}

void const* _ZEL_UserException::_base_cast(void const* class_id) const {
  if (class_id == _class_id()) {
    // The casts turn this void pointer straight back into _ZEL_UserException, so it must be
    // exactly that subobject's address, which may differ from a virtual base's.
    return this;
  }
  return _Vantrel_ExceptionBase::_base_cast(class_id);
}

_ZEL_UserException* _ZEL_UserException::_down_cast(_Vantrel_AnyRef any) {
  return static_cast<_ZEL_UserException*>(const_cast<void*>(any._base_cast(_class_id())));
}

_ZEL_UserException const* _ZEL_UserException::_down_cast_const(_Vantrel_AnyConstRef any) {
  return static_cast<_ZEL_UserException const*>(any._base_cast(_class_id()));
}

_ZEL_UserException* _ZEL_UserException::_cast(_Vantrel_ExceptionBase* exception) {
  if (exception == nullptr) {
    return nullptr;
  }
  return _down_cast(_Vantrel_AnyRef(static_cast<_Vantrel_TxType&>(*exception)));
}

_ZEL_UserException const* _ZEL_UserException::_cast(_Vantrel_ExceptionBase const* exception) {
  if (exception == nullptr) {
    return nullptr;
  }
  return _down_cast_const(_Vantrel_AnyConstRef(static_cast<_Vantrel_TxType const&>(*exception)));
}
