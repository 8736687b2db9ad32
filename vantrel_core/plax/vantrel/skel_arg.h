#pragma once

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_CallInfo;

// A skeleton's view of one argument as the class T that the language mapping gives it: the
// argument's own value when it is a T, otherwise a T converted from the argument's value when
// both have equal type codes. A converted copy is written back into an out or inout argument
// and freed when the view ends. The dispatch function reads valid() before it calls the servant
// with value(); an invalid view stores nothing in the call info.
template <class T> class _Vantrel_SkelArg {
public:
  // With `convert_out` 0 an out argument gets a fresh T without conversion; it is still written
  // back and freed, like every copy.
  _Vantrel_SkelArg(_Vantrel_Arg& arg, _Vantrel_CallInfo& info, _Vantrel_Boolean convert_out);
  _Vantrel_SkelArg(_Vantrel_SkelArg const&) = delete;
  _Vantrel_SkelArg& operator=(_Vantrel_SkelArg const&) = delete;
  ~_Vantrel_SkelArg();

  _Vantrel_Boolean valid() const { return pd_valid; }
  T* value() const { return pd_value; }

private:
  T* pd_value;
  _Vantrel_Arg* pd_arg;
  _Vantrel_CallInfo* pd_info;
  T* pd_handed_out;
  _Vantrel_Boolean pd_owned;
  _Vantrel_Boolean pd_valid;
};

// A skeleton's view of one argument as a primitive of a kind (2..10): the argument's own
// variable when it is a bare primitive of that kind, otherwise a zero-filled copy converted from
// a value of an equal type code, written back into an out or inout argument and freed when the
// view ends.
class _Vantrel_PrimSkelArg {
public:
  _Vantrel_PrimSkelArg(_Vantrel_Arg& arg, _Vantrel_CallInfo& info,
                       _Vantrel_TypeRef::_ENUM_TCKind kind);
  _Vantrel_PrimSkelArg(_Vantrel_PrimSkelArg const&) = delete;
  _Vantrel_PrimSkelArg& operator=(_Vantrel_PrimSkelArg const&) = delete;
  ~_Vantrel_PrimSkelArg();

  _Vantrel_Boolean valid() const { return pd_valid; }
  void* value() const { return pd_value; }

private:
  void* pd_value;
  _Vantrel_Arg* pd_arg;
  _Vantrel_CallInfo* pd_info;
  _Vantrel_Boolean pd_owned;
  _Vantrel_Boolean pd_valid;
  _Vantrel_TypeRef::_ENUM_TCKind pd_kind;
};

template <class T>
_Vantrel_SkelArg<T>::_Vantrel_SkelArg(_Vantrel_Arg& arg, _Vantrel_CallInfo& info,
                                      _Vantrel_Boolean convert_out)
    : pd_value(nullptr), pd_arg(&arg), pd_info(&info), pd_handed_out(nullptr), pd_owned(0),
      pd_valid(1) {
  _Vantrel_AnyRef own = arg.value();
  pd_value = T::_down_cast(own);
  if (pd_value == nullptr) {
    if (T::_tc() != own._get_typeref()) {
      pd_valid = 0;
      return;
    }
    pd_value = new T;
    if (pd_value == nullptr) {
      pd_valid = 0;
      return;
    }
    pd_owned = 1;
    bool fresh_out = arg.direction() == _Vantrel_Arg::OUT && !convert_out;
    if (!fresh_out && !pd_value->_convert_from(own)) {
      pd_valid = 0;
      return;
    }
  }
  pd_handed_out = pd_value;
}

template <class T> _Vantrel_SkelArg<T>::~_Vantrel_SkelArg() {
  if (!pd_owned && pd_value == pd_handed_out) {
    return;
  }
  // A view that never became valid took nothing from the servant to give back.
  if (pd_valid && pd_arg->direction() != _Vantrel_Arg::IN && pd_value != nullptr) {
    static_cast<void>(pd_arg->value()._convert_from(_Vantrel_AnyConstRef(*pd_value)));
  }
  delete pd_value;
}
