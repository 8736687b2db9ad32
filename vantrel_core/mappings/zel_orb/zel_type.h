#pragma once

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Recovers a typed pointer from an any reference: null when the any does not hold a T. A class
// type (a generated struct, a string, a sequence) answers through its own `_down_cast_const`;
// the basic element types through the bare-primitive representation of their kind.
template <typename T> struct _ZEL_Type {
  static T const* _down_cast_const(_Vantrel_AnyConstRef any) { return T::_down_cast_const(any); }
  // The element type code that sequences and arrays of T describe themselves with.
  static _Vantrel_TypeRef const& _element_tc() { return T::_tc(); }
};

template <typename T, _Vantrel_TypeRef::_ENUM_TCKind Kind> struct _ZEL_BasicType {
  static constexpr _Vantrel_TypeRef::_ENUM_TCKind kind = Kind;
  static T const* _down_cast_const(_Vantrel_AnyConstRef any) {
    return static_cast<T const*>(_Vantrel_Primitive1::_down_cast_const_prim(any, Kind));
  }
  static _Vantrel_TypeRef const& _element_tc() { return _Vantrel_Primitive1::_tc(Kind); }
};

template <> struct _ZEL_Type<char> : _ZEL_BasicType<char, _Vantrel_TypeRef::tk_char> {};
template <>
struct _ZEL_Type<Vantrel::Octet> : _ZEL_BasicType<Vantrel::Octet, _Vantrel_TypeRef::tk_octet> {};
template <>
struct _ZEL_Type<Vantrel::UShort> : _ZEL_BasicType<Vantrel::UShort, _Vantrel_TypeRef::tk_ushort> {};
// The IDL unsigned long: 32 bits, whatever the width of the C type of that name.
template <>
struct _ZEL_Type<Vantrel::ULong> : _ZEL_BasicType<Vantrel::ULong, _Vantrel_TypeRef::tk_ulong> {};
