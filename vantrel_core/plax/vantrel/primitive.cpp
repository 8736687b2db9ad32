/*
 * Supplies type codes, representations, storage and stream transfer for the scalar IDL kinds, with
 * a run-time kind choosing the C++ type. A value has two forms under the core mapping: a
 * _Vantrel_Primitive1 object in format 0, and the bare scalar in format 1. Both representations of
 * a kind share one static type code, and the casts tell the forms apart by asking for one or the
 * other. The core creator makes bare values through _create_prim; an object instead refers to
 * storage through pd_value and passes it to the same marshalling switches.
 */
#include "vantrel_core/plax/vantrel/primitive.h"

#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <cstring>

typedef _Vantrel_TypeRef TR;

namespace {
// One set of statics per kind, each built on first use.
template <int Kind> struct KindStatics {
  static _Vantrel_TypeRef const& tc() {
    static _Vantrel_IDL_SimpleType type_code(static_cast<TR::_ENUM_TCKind>(Kind), 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  static _Vantrel_Representation const& rep() {
    // For tk_long this is the tk_long type code with format 0, while prim_rep has the same type
    // code with format 1, so operator== keeps them apart. The null creator is replaced by the core
    // mapping's creator in both.
    static _Vantrel_Representation const rep = Vantrel::core_mapping().create_rep(tc(), 0, nullptr);
    return rep;
  }
  static _Vantrel_Representation const& prim_rep() {
    static _Vantrel_Representation const rep = Vantrel::core_mapping().create_rep(tc(), 1, nullptr);
    return rep;
  }
};

// Kinds outside 2..10 share one set, built with the kind of the first caller.
struct FallbackStatics {
  static _Vantrel_TypeRef const& tc(TR::_ENUM_TCKind kind) {
    static _Vantrel_IDL_SimpleType type_code(kind, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  static _Vantrel_Representation const& rep(TR::_ENUM_TCKind kind) {
    static _Vantrel_Representation const rep =
        Vantrel::core_mapping().create_rep(tc(kind), 0, nullptr);
    return rep;
  }
  static _Vantrel_Representation const& prim_rep(TR::_ENUM_TCKind kind) {
    static _Vantrel_Representation const rep =
        Vantrel::core_mapping().create_rep(tc(kind), 1, nullptr);
    return rep;
  }
};

// Turns a run-time kind into a template argument, which has to be a compile-time constant; that is
// why the kinds are spelled out. "what" is the name of a static function that both structs must
// have, and "fallback" is the argument for the FallbackStatics version. The default returns too,
// so a function body needs nothing after the macro. A scalar kind added here also needs a case in
// _width and in both marshalling switches.
#define VANTREL_BY_KIND(kind, what, fallback)                                                      \
  switch (kind) {                                                                                  \
  case TR::tk_short:                                                                               \
    return KindStatics<TR::tk_short>::what();                                                      \
  case TR::tk_long:                                                                                \
    return KindStatics<TR::tk_long>::what();                                                       \
  case TR::tk_ushort:                                                                              \
    return KindStatics<TR::tk_ushort>::what();                                                     \
  case TR::tk_ulong:                                                                               \
    return KindStatics<TR::tk_ulong>::what();                                                      \
  case TR::tk_float:                                                                               \
    return KindStatics<TR::tk_float>::what();                                                      \
  case TR::tk_double:                                                                              \
    return KindStatics<TR::tk_double>::what();                                                     \
  case TR::tk_boolean:                                                                             \
    return KindStatics<TR::tk_boolean>::what();                                                    \
  case TR::tk_char:                                                                                \
    return KindStatics<TR::tk_char>::what();                                                       \
  case TR::tk_octet:                                                                               \
    return KindStatics<TR::tk_octet>::what();                                                      \
  default:                                                                                         \
    return FallbackStatics::what(fallback);                                                        \
  }

// No check is made: the pointer must be non-null and refer to an object of type T.
template <typename T> T& at(void* value) {
  return *static_cast<T*>(value);
}

template <typename T> T const& at(void const* value) {
  return *static_cast<T const*>(value);
}
} // namespace

_Vantrel_TypeRef const& _Vantrel_Primitive1::_tc(TR::_ENUM_TCKind kind){
    VANTREL_BY_KIND(kind, tc, kind)}

_Vantrel_Representation const& _Vantrel_Primitive1::_rep(TR::_ENUM_TCKind kind){
    VANTREL_BY_KIND(kind, rep, kind)}

_Vantrel_Representation const& _Vantrel_Primitive1::_prim_rep(TR::_ENUM_TCKind kind){
    VANTREL_BY_KIND(kind, prim_rep, kind)}

// Sizes in memory, taken from the C++ types and not from the wire form. Zero means the kind has no
// scalar storage, and _create_prim uses it as its test for an unsupported kind.
std::size_t _Vantrel_Primitive1::_width(TR::_ENUM_TCKind kind) {
  switch (kind) {
  case TR::tk_short:
    return sizeof(Vantrel::Short);
  case TR::tk_long:
    return sizeof(Vantrel::Long);
  case TR::tk_ushort:
    return sizeof(Vantrel::UShort);
  case TR::tk_ulong:
    return sizeof(Vantrel::ULong);
  case TR::tk_float:
    return sizeof(float);
  case TR::tk_double:
    return sizeof(double);
  case TR::tk_boolean:
    return sizeof(_Vantrel_Boolean);
  case TR::tk_char:
    return sizeof(char);
  case TR::tk_octet:
    return sizeof(Vantrel::Octet);
  default:
    return 0;
  }
}

// The type given to at decides how the stream writes the value, so it must match what value really
// points to. For tk_double, eight octets or however many sizeof(double) gives are read from
// memory. value must not be null; a kind outside the list fails without touching the stream.
_Vantrel_Boolean _Vantrel_Primitive1::_marshal_prim(_Vantrel_Transport_OutStream& out,
                                                    void const* value, Vantrel::ULong kind) {
  switch (kind) {
  case TR::tk_short:
    return out.marshal(at<Vantrel::Short>(value));
  case TR::tk_long:
    return out.marshal(at<Vantrel::Long>(value));
  case TR::tk_ushort:
    return out.marshal(at<Vantrel::UShort>(value));
  case TR::tk_ulong:
    return out.marshal(at<Vantrel::ULong>(value));
  case TR::tk_float:
    return out.marshal(at<float>(value));
  case TR::tk_double:
    return out.marshal(at<double>(value));
  case TR::tk_boolean:
    return out.marshal(at<_Vantrel_Boolean>(value));
  case TR::tk_char:
    return out.marshal(at<char>(value));
  case TR::tk_octet:
    return out.marshal(at<Vantrel::Octet>(value));
  default:
    return 0;
  }
}

// Mirrors _marshal_prim and must keep the same type for a given kind, or the two ends would
// disagree about the data. The result is stored straight into the caller's storage, which has to
// be at least _width(kind) long and suitably aligned.
_Vantrel_Boolean _Vantrel_Primitive1::_demarshal_prim(_Vantrel_Transport_InStream& in, void* value,
                                                      Vantrel::ULong kind) {
  switch (kind) {
  case TR::tk_short:
    return in.demarshal(at<Vantrel::Short>(value));
  case TR::tk_long:
    return in.demarshal(at<Vantrel::Long>(value));
  case TR::tk_ushort:
    return in.demarshal(at<Vantrel::UShort>(value));
  case TR::tk_ulong:
    return in.demarshal(at<Vantrel::ULong>(value));
  case TR::tk_float:
    return in.demarshal(at<float>(value));
  case TR::tk_double:
    return in.demarshal(at<double>(value));
  case TR::tk_boolean:
    return in.demarshal(at<_Vantrel_Boolean>(value));
  case TR::tk_char:
    return in.demarshal(at<char>(value));
  case TR::tk_octet:
    return in.demarshal(at<Vantrel::Octet>(value));
  default:
    return 0;
  }
}

// The kind alone decides; the representation argument is unused. For tk_boolean, _width gives
// sizeof(_Vantrel_Boolean), a block of that size is zeroed so the new value reads as false, and
// the result is labelled with the format 1 representation, the one _down_cast_prim asks for. An
// unsupported kind or a failed allocation gives a null reference.
_Vantrel_AnyRef _Vantrel_Primitive1::_create_prim(_Vantrel_Representation const&,
                                                  TR::_ENUM_TCKind kind) {
  std::size_t width = _width(kind);
  if (width == 0) {
    return _Vantrel_AnyRef();
  }
  void* value = MSD_new(width);
  if (value == nullptr) {
    return _Vantrel_AnyRef();
  }
  std::memset(value, 0, width);
  return _Vantrel_AnyRef(&_prim_rep(kind), _Vantrel_AnyConstRef::primitive_ref, value);
}

// Asks for the format 0 representation, for which _safe_cast returns the object itself, so the
// cast back from void is to the same class. The kind must match: an object of kind tk_long is not
// found when asked for as tk_short.
_Vantrel_Primitive1* _Vantrel_Primitive1::_down_cast(_Vantrel_AnyRef any, TR::_ENUM_TCKind kind) {
  return static_cast<_Vantrel_Primitive1*>(const_cast<void*>(any._safe_cast(_rep(kind))));
}

_Vantrel_Primitive1 const* _Vantrel_Primitive1::_down_cast_const(_Vantrel_AnyConstRef any,
                                                                 TR::_ENUM_TCKind kind) {
  return static_cast<_Vantrel_Primitive1 const*>(any._safe_cast(_rep(kind)));
}

// Asks for format 1 and so gets the address of the scalar rather than of an object around it. The
// caller must read it as the C++ type of that kind, as _query_interface does with its Boolean
// result.
void* _Vantrel_Primitive1::_down_cast_prim(_Vantrel_AnyRef any, TR::_ENUM_TCKind kind) {
  return const_cast<void*>(any._safe_cast(_prim_rep(kind)));
}

void const* _Vantrel_Primitive1::_down_cast_const_prim(_Vantrel_AnyConstRef any,
                                                       TR::_ENUM_TCKind kind) {
  return any._safe_cast(_prim_rep(kind));
}

_Vantrel_Primitive1::_Vantrel_Primitive1() : pd_value(nullptr), pd_kind(TR::tk_null) {}

// Sets the kind but no storage; until pd_value points somewhere, reading and writing through a
// stream both fail.
_Vantrel_Primitive1::_Vantrel_Primitive1(TR::_ENUM_TCKind kind)
    : pd_value(nullptr), pd_kind(kind) {}

// Copies the pointer and not the scalar, so both objects refer to the same storage. The destructor
// does not free it, so that storage must outlive the objects that point to it.
_Vantrel_Primitive1::_Vantrel_Primitive1(_Vantrel_Primitive1 const& other)
    : _Vantrel_TxType(other), pd_value(other.pd_value), pd_kind(other.pd_kind) {}

_Vantrel_Primitive1::~_Vantrel_Primitive1() = default;

_Vantrel_Boolean _Vantrel_Primitive1::_marshal(_Vantrel_Transport_OutStream& out) const {
  // The null test has to come first, because _marshal_prim dereferences the pointer unchecked.
  return pd_value != nullptr && _marshal_prim(out, pd_value, pd_kind);
}

_Vantrel_Boolean _Vantrel_Primitive1::_demarshal(_Vantrel_Transport_InStream& in) {
  return pd_value != nullptr && _demarshal_prim(in, pd_value, pd_kind);
}

_Vantrel_Representation const& _Vantrel_Primitive1::_get_representation() const {
  return _rep(pd_kind);
}

// One object answers to both forms of its kind. With pd_kind tk_long, the format 1 representation
// gives pd_value, the address of the scalar, and the format 0 one gives this object. A
// representation of another kind, such as tk_short, goes on to the base class. The first result is
// null while no storage is set.
void const* _Vantrel_Primitive1::_safe_cast(_Vantrel_Representation const& rep) const {
  if (rep == _prim_rep(pd_kind)) {
    return pd_value;
  }
  if (rep == _rep(pd_kind)) {
    return this;
  }
  return _Vantrel_TxType::_safe_cast(rep);
}

_Vantrel_AnyRef _Vantrel_Primitive1::_clone() const {
  // The copy constructor shares pd_value, so the clone refers to the same scalar as this object.
  _Vantrel_Primitive1* copy = new _Vantrel_Primitive1(*this);
  if (copy == nullptr) {
    return _Vantrel_AnyRef();
  }
  return _Vantrel_AnyRef(*copy);
}
