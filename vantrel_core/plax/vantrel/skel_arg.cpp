/*
 * Gives a skeleton a plain pointer to a primitive argument, whatever form the argument holds it
 * in. Construction either borrows the argument's own variable or converts into a temporary copy;
 * destruction writes a valid copy back for arguments that are not IN and then frees it. The
 * ownership and validity flags set during construction decide what destruction does.
 */
#include "vantrel_core/plax/vantrel/skel_arg.h"

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/primitive.h"

typedef _Vantrel_TypeRef TR;

namespace {
// A bare-primitive reference to the copy at `value`; null outside the nine kinds.
_Vantrel_AnyConstRef primitive_ref(void const* value, TR::_ENUM_TCKind kind) {
  // The kind picks the static type of the dereferenced value, and that type selects the
  // AnyConstRef conversion.
  switch (kind) {
  case TR::tk_short:
    return *static_cast<Vantrel::Short const*>(value);
  case TR::tk_long:
    return *static_cast<Vantrel::Long const*>(value);
  case TR::tk_ushort:
    return *static_cast<Vantrel::UShort const*>(value);
  case TR::tk_ulong:
    return *static_cast<Vantrel::ULong const*>(value);
  case TR::tk_float:
    return *static_cast<float const*>(value);
  case TR::tk_double:
    return *static_cast<double const*>(value);
  case TR::tk_boolean:
    return *static_cast<_Vantrel_Boolean const*>(value);
  case TR::tk_char:
    return *static_cast<char const*>(value);
  case TR::tk_octet:
    return *static_cast<Vantrel::Octet const*>(value);
  default:
    return _Vantrel_AnyConstRef();
  }
}
} // namespace

_Vantrel_PrimSkelArg::_Vantrel_PrimSkelArg(_Vantrel_Arg& arg, _Vantrel_CallInfo& info,
                                           TR::_ENUM_TCKind kind)
    : pd_value(nullptr), pd_arg(&arg), pd_info(&info), pd_owned(0), pd_valid(1), pd_kind(kind) {
  _Vantrel_AnyRef own = arg.value();
  pd_value = _Vantrel_Primitive1::_down_cast_prim(own, kind);
  // The servant works directly on the argument's variable here, so pd_owned stays 0 and nothing is
  // written back or freed.
  if (pd_value != nullptr) {
    return;
  }
  if (_Vantrel_Primitive1::_tc(kind) != own._get_typeref()) {
    pd_valid = 0;
    return;
  }
  // Zero-filled storage of the kind's width; none for other kinds.
  _Vantrel_AnyRef copy =
      _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(kind), kind);
  pd_value = const_cast<void*>(copy._safe_cast(_Vantrel_Primitive1::_prim_rep(kind)));
  // Set before the conversion, so that a copy whose conversion fails is still freed by the
  // destructor.
  pd_owned = 1;
  if (!copy._convert_from(own)) {
    pd_valid = 0;
  }
}

_Vantrel_PrimSkelArg::~_Vantrel_PrimSkelArg() {
  if (!pd_owned) {
    return;
  }
  // A view that never became valid took nothing from the servant to give back.
  if (pd_valid && pd_value != nullptr && pd_arg->direction() != _Vantrel_Arg::IN) {
    // The argument is fetched again and converted from the copy; the result is dropped, so a
    // failed write-back is not reported.
    static_cast<void>(pd_arg->value()._convert_from(primitive_ref(pd_value, pd_kind)));
  }
  MSD_delete(pd_value);
}
