/*
 * Supplies the tests with two structs that hold their members directly, Reading and Counter, and
 * with type codes and generic values built at run time. Pair links a C++ class to its type code
 * and representation through function-local statics that build on each other: _rep() needs _tc(),
 * and the casts compare against _rep(). make_generic() names no creator, so the mapping picks a
 * class from the type code alone.
 */
#pragma once

// Values of one shape in different classes: hand-written structs in the generated style, and
// generic values of run-time type codes made by the ZEL mapping.

#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/msd_array.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

namespace conversion {

typedef _Vantrel_TypeRef TR;

// String literals cannot be template arguments, so the id and name reach Pair as static members of
// a type.
struct ReadingNames {
  static constexpr char const* id = "IDL:Reading:1.0";
  static constexpr char const* name = "Reading";
};
struct CounterNames {
  static constexpr char const* id = "IDL:Counter:1.0";
  static constexpr char const* name = "Counter";
};

// struct <Names> { <Number> count; string label; }, members read in place.
template <typename Number, TR::_ENUM_TCKind Kind, typename Names>
class Pair : public virtual _Vantrel_AddressableStruct {
public:
  // Number and Kind must stand for the same scalar: the type code is built from Kind, while the
  // member accessors wrap count by its C++ type.
  Number count = 0;
  _Vantrel_String label;

  Pair() = default;
  // The virtual bases are built by the most derived class, and a base left out of this list would
  // be default-constructed instead of copied.
  Pair(Pair const& other)
      : _Vantrel_TxType(other), _Vantrel_StructBase(other), _Vantrel_AddressableStruct(other),
        count(other.count), label(other.label) {}

  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_String const names[] = {"count", "label"};
    static _Vantrel_TypeRef const* tcs[] = {&_Vantrel_Primitive1::_tc(Kind),
                                            &_Vantrel_String::_tc()};
    static _Vantrel_IDL_StructType type_code(Names::id, Names::name, 2, names, tcs, 0, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  static _Vantrel_AnyRef _create(_Vantrel_Representation const&) {
    Pair* value = new Pair;
    return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();
  }
  static _Vantrel_Representation const& _rep() {
    static _Vantrel_Representation const rep = ZEL::mapping().create_rep(_tc(), 1, &_create);
    return rep;
  }
  static Pair* _down_cast(_Vantrel_AnyRef any) {
    // Gives null when the reference holds a value of another representation, so callers can use it
    // as a type test.
    return static_cast<Pair*>(const_cast<void*>(any._safe_cast(_rep())));
  }

  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  void const* _safe_cast(_Vantrel_Representation const& rep) const override {
    if (rep == _rep()) {
      // Has to be the address of the Pair itself, because _down_cast turns the void pointer
      // straight back into a Pair*. A base class may lie at a different address.
      return this;
    }
    return _Vantrel_AddressableStruct::_safe_cast(rep);
  }
  _Vantrel_AnyRef _clone() const override {
    Pair* copy = new Pair(*this);
    return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();
  }
  // An index of 2 or more gives a null reference, not an error.
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong i) const override {
    return i == 0   ? _Vantrel_AnyConstRef(count)
           : i == 1 ? _Vantrel_AnyConstRef(label)
                    : _Vantrel_AnyConstRef();
  }
  _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef,
                                 Vantrel::Ownership) override {
    // Refuses every replacement, since the members are part of the object. They change through the
    // fields or through _member_value_nc, whose references are good only while the object lives.
    return 0;
  }
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    return i == 0 ? _Vantrel_AnyRef(count) : i == 1 ? _Vantrel_AnyRef(label) : _Vantrel_AnyRef();
  }
};

typedef Pair<Vantrel::Long, TR::tk_long, ReadingNames> Reading;
typedef Pair<Vantrel::ULong, TR::tk_ulong, CounterNames> Counter;

// The type code of struct <id> { long count; string label; }, counted as run-time type codes
// are.
inline _Vantrel_TypeRef long_string_struct_tc(char const* id, char const* name) {
  _Vantrel_String* names = Vantrel_new_array<_Vantrel_String>(2);
  names[0] = "n";
  names[1] = "text";
  _Vantrel_TypeRef* types = Vantrel_new_array<_Vantrel_TypeRef>(2);
  types[0] = _Vantrel_Primitive1::_tc(TR::tk_long);
  types[1] = _Vantrel_String::_tc();
  return _Vantrel_TypeRef(new _Vantrel_IDL_StructType(
      id, name, 2, names, static_cast<_Vantrel_TypeRef const*>(types), 1, 1));
}

// A new generic value of the type code, made as the ZEL mapping makes one.
inline _Vantrel_AnyRef make_generic(_Vantrel_TypeRef const& tc) {
  return ZEL::mapping().create_rep(tc, 0, nullptr).create_val();
}

} // namespace conversion
