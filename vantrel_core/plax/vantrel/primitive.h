#pragma once

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/txtype.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstddef>

// The nine primitive kinds (short 2 ... octet 10): their static type codes, their value
// representation (format 0) and bare-primitive representation (format 1), and a wrapper value
// that points at a primitive it does not own.
class _Vantrel_Primitive1 : public virtual _Vantrel_TxType {
public:
  _Vantrel_Primitive1();
  explicit _Vantrel_Primitive1(_Vantrel_TypeRef::_ENUM_TCKind kind);
  _Vantrel_Primitive1(_Vantrel_Primitive1 const& other);

  ~_Vantrel_Primitive1() override;
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;
  _Vantrel_Representation const& _get_representation() const override;
  // The value pointer for the kind's bare-primitive representation, the wrapper for its value
  // representation.
  void const* _safe_cast(_Vantrel_Representation const& rep) const override;
  // A new wrapper sharing the value pointer.
  _Vantrel_AnyRef _clone() const override;

  void* value() const { return pd_value; }
  void value(void* primitive) { pd_value = primitive; }
  _Vantrel_TypeRef::_ENUM_TCKind kind() const { return pd_kind; }

  static _Vantrel_TypeRef const& _tc(_Vantrel_TypeRef::_ENUM_TCKind kind);
  static _Vantrel_Representation const& _rep(_Vantrel_TypeRef::_ENUM_TCKind kind);
  static _Vantrel_Representation const& _prim_rep(_Vantrel_TypeRef::_ENUM_TCKind kind);
  // A new zero primitive of the kind as an owning bare-primitive reference; null outside 2..10.
  static _Vantrel_AnyRef _create_prim(_Vantrel_Representation const& rep,
                                      _Vantrel_TypeRef::_ENUM_TCKind kind);
  static _Vantrel_Primitive1* _down_cast(_Vantrel_AnyRef any, _Vantrel_TypeRef::_ENUM_TCKind kind);
  static _Vantrel_Primitive1 const* _down_cast_const(_Vantrel_AnyConstRef any,
                                                     _Vantrel_TypeRef::_ENUM_TCKind kind);
  static void* _down_cast_prim(_Vantrel_AnyRef any, _Vantrel_TypeRef::_ENUM_TCKind kind);
  static void const* _down_cast_const_prim(_Vantrel_AnyConstRef any,
                                           _Vantrel_TypeRef::_ENUM_TCKind kind);

  // Bytes in memory of a primitive of the kind; 0 outside 2..10.
  static std::size_t _width(_Vantrel_TypeRef::_ENUM_TCKind kind);
  // The stream operation of the kind applied to the primitive at `value`; 0 outside 2..10.
  static _Vantrel_Boolean _marshal_prim(_Vantrel_Transport_OutStream& out, void const* value,
                                        Vantrel::ULong kind);
  static _Vantrel_Boolean _demarshal_prim(_Vantrel_Transport_InStream& in, void* value,
                                          Vantrel::ULong kind);

private:
  void* pd_value;
  _Vantrel_TypeRef::_ENUM_TCKind pd_kind;
};
