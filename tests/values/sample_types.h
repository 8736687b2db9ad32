/*
 * Provides small test values that plug into the broker's generic value interface: sequences of a
 * primitive, three structs read in place and one struct that keeps its member on the heap. Generic
 * code reaches the parts by number: the const getter gives a reference to read, the _nc form one
 * to write through, and the setter takes a value together with its ownership. Type codes and
 * representations are function-local statics, built on first use and then shared. A setter that
 * returns 0 has neither stored nor freed the offered value.
 */
#pragma once

// Hand-written values in the style of generated code, over the broker's addressable bases.

#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <vector>

namespace sample {

typedef _Vantrel_TypeRef TR;

inline _Vantrel_TypeRef const& ulong_tc() {
  return _Vantrel_Primitive1::_tc(TR::tk_ulong);
}

// Stores a primitive handed to a setter: copied from the referent, which is freed when adopted.
template <typename T>
_Vantrel_Boolean store_primitive(T& member, TR::_ENUM_TCKind kind, _Vantrel_AnyConstRef value,
                                 Vantrel::Ownership ownership) {
  // Narrowing succeeds for a bare or wrapped value of exactly this kind. On a mismatch the member
  // stays as it was and the value stays with the caller, even under adopt.
  T const* source = static_cast<T const*>(_Vantrel_Primitive1::_down_cast_const_prim(value, kind));
  if (source == nullptr) {
    return 0;
  }
  // Copied before destroy, because source points into the value's own storage.
  member = *source;
  if (ownership == Vantrel::adopt) {
    value.destroy();
  }
  return 1;
}

// Supplies what the classes below have in common; each must define a static _tc and a copy
// constructor, which _clone uses. A cast first tries the class's own representation, then asks the
// base. _rep is built once with no creator function, so these values come from declaring, new or
// cloning and not from the mapping.
#define SAMPLE_VALUE_PROTOCOL(Class, Base)                                                         \
  _Vantrel_Representation const& _get_representation() const override {                            \
    return _rep();                                                                                 \
  }                                                                                                \
  void const* _safe_cast(_Vantrel_Representation const& rep) const override {                      \
    if (rep == _rep()) {                                                                           \
      return this;                                                                                 \
    }                                                                                              \
    return Base::_safe_cast(rep);                                                                  \
  }                                                                                                \
  _Vantrel_AnyRef _clone() const override {                                                        \
    Class* copy = new Class(*this);                                                                \
    return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();                           \
  }                                                                                                \
  static _Vantrel_Representation const& _rep() {                                                   \
    static _Vantrel_Representation const rep =                                                     \
        Vantrel::core_mapping().create_rep(_tc(), 0, nullptr);                                     \
    return rep;                                                                                    \
  }                                                                                                \
  static Class const* _down_cast_const(_Vantrel_AnyConstRef any) {                                 \
    return static_cast<Class const*>(any._safe_cast(_rep()));                                      \
  }

// sequence<T> of a primitive T over a std::vector, reachable in place.
template <typename T, TR::_ENUM_TCKind Kind>
class PrimitiveSeq : public virtual _Vantrel_AddressableSequence {
public:
  std::vector<T> items;
  // Rises with each set_length call and starts again at 0 in a copy, because the copy constructor
  // does not carry it over.
  int set_length_calls = 0;

  PrimitiveSeq() = default;
  // Virtual bases are initialised by the most derived class, so they are named here; left out,
  // they would be default-constructed instead of copied. The structs below follow the same rule.
  PrimitiveSeq(PrimitiveSeq const& other)
      : _Vantrel_TxType(other), _Vantrel_SequenceBase(other), _Vantrel_AddressableSequence(other),
        items(other.items) {}

  static _Vantrel_TypeRef const& _tc() {
    // There is one type code per instantiation, built on the first call. ref points at type_code,
    // so both are static and type_code comes first.
    static _Vantrel_IDL_SequenceType type_code(_Vantrel_Primitive1::_tc(Kind), 0, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  SAMPLE_VALUE_PROTOCOL(PrimitiveSeq, _Vantrel_AddressableSequence)

  Vantrel::ULong length() const override { return static_cast<Vantrel::ULong>(items.size()); }
  // Refers to the element inside the vector rather than to a copy, so a later set_length may leave
  // the reference dangling. Past the end the answer is a null reference.
  _Vantrel_AnyConstRef _index(Vantrel::ULong i) const override {
    return i < items.size() ? _Vantrel_AnyConstRef(items[i]) : _Vantrel_AnyConstRef();
  }
  _Vantrel_Boolean _index(Vantrel::ULong i, _Vantrel_AnyConstRef value,
                          Vantrel::Ownership ownership) override {
    // The bounds check has to come first, since items[i] is already evaluated for the call. With a
    // bad index the value is not taken, not even under adopt.
    return i < items.size() && store_primitive(items[i], Kind, value, ownership);
  }
  _Vantrel_Boolean set_length(Vantrel::ULong n) override {
    ++set_length_calls;
    // Growing adds zeros and shrinking drops the tail: 3 elements set to 5 gain two zeros.
    items.resize(n);
    return 1;
  }
  _Vantrel_AnyRef _index_nc(Vantrel::ULong i) override {
    return i < items.size() ? _Vantrel_AnyRef(items[i]) : _Vantrel_AnyRef();
  }
};

typedef PrimitiveSeq<Vantrel::ULong, TR::tk_ulong> ULongSeq;
typedef PrimitiveSeq<Vantrel::Octet, TR::tk_octet> OctetSeq;

// struct ScanStatus { unsigned long adfState; unsigned long currentJobId; };
class ScanStatus : public virtual _Vantrel_AddressableStruct {
public:
  Vantrel::ULong adfState = 0;
  Vantrel::ULong currentJobId = 0;

  ScanStatus() = default;
  ScanStatus(ScanStatus const& other)
      : _Vantrel_TxType(other), _Vantrel_StructBase(other), _Vantrel_AddressableStruct(other),
        adfState(other.adfState), currentJobId(other.currentJobId) {}

  static _Vantrel_TypeRef const& _tc() {
    // The order of names and tcs defines the member indices, so the switches below must use the
    // same one: 0 is adfState, 1 is currentJobId.
    static _Vantrel_String const names[] = {"adfState", "currentJobId"};
    static _Vantrel_TypeRef const* tcs[] = {&ulong_tc(), &ulong_tc()};
    static _Vantrel_IDL_StructType type_code("IDL:ScanStatus:1.0", "ScanStatus", 2, names, tcs, 0,
                                             0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  SAMPLE_VALUE_PROTOCOL(ScanStatus, _Vantrel_AddressableStruct)

  _Vantrel_AnyConstRef _member_value(Vantrel::ULong i) const override {
    switch (i) {
    case 0:
      // The return converts the member into a reference to it, so later changes of the member show
      // through.
      return adfState;
    case 1:
      return currentJobId;
    default:
      return _Vantrel_AnyConstRef();
    }
  }
  _Vantrel_Boolean _member_value(Vantrel::ULong i, _Vantrel_AnyConstRef value,
                                 Vantrel::Ownership ownership) override {
    switch (i) {
    case 0:
      return store_primitive(adfState, TR::tk_ulong, value, ownership);
    case 1:
      return store_primitive(currentJobId, TR::tk_ulong, value, ownership);
    default:
      return 0;
    }
  }
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    switch (i) {
    case 0:
      return adfState;
    case 1:
      return currentJobId;
    default:
      return _Vantrel_AnyRef();
    }
  }
};

// A struct with two sequence<unsigned long> members, read in place.
class ColorModes : public virtual _Vantrel_AddressableStruct {
public:
  ULongSeq modes;
  ULongSeq depths;

  ColorModes() = default;
  ColorModes(ColorModes const& other)
      : _Vantrel_TxType(other), _Vantrel_StructBase(other), _Vantrel_AddressableStruct(other),
        modes(other.modes), depths(other.depths) {}

  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_String const names[] = {"modes", "depths"};
    // Both members have the same type and so share one type code.
    static _Vantrel_TypeRef const* tcs[] = {&ULongSeq::_tc(), &ULongSeq::_tc()};
    static _Vantrel_IDL_StructType type_code("IDL:ColorModes:1.0", "ColorModes", 2, names, tcs, 0,
                                             0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  SAMPLE_VALUE_PROTOCOL(ColorModes, _Vantrel_AddressableStruct)

  _Vantrel_AnyConstRef _member_value(Vantrel::ULong i) const override {
    return i == 0   ? _Vantrel_AnyConstRef(modes)
           : i == 1 ? _Vantrel_AnyConstRef(depths)
                    : _Vantrel_AnyConstRef();
  }
  _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef,
                                 Vantrel::Ownership) override {
    // Refuses whatever is offered, so a generic reader has to fill the sequences through the
    // writable references from _member_value_nc.
    return 0;
  }
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    return i == 0 ? _Vantrel_AnyRef(modes) : i == 1 ? _Vantrel_AnyRef(depths) : _Vantrel_AnyRef();
  }
};

// struct ScanPacket { sequence<octet> data; boolean endOfPage, endOfJob, cancelled; };
class ScanPacket : public virtual _Vantrel_AddressableStruct {
public:
  OctetSeq data;
  _Vantrel_Boolean endOfPage;
  _Vantrel_Boolean endOfJob;
  _Vantrel_Boolean cancelled;

  ScanPacket() = default;
  ScanPacket(ScanPacket const& other)
      : _Vantrel_TxType(other), _Vantrel_StructBase(other), _Vantrel_AddressableStruct(other),
        data(other.data), endOfPage(other.endOfPage), endOfJob(other.endOfJob),
        cancelled(other.cancelled) {}

  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_String const names[] = {"data", "endOfPage", "endOfJob", "cancelled"};
    // The octet sequence comes first, then three booleans; both switches below repeat the indices
    // 0 to 3 of this order.
    static _Vantrel_TypeRef const* tcs[] = {
        &OctetSeq::_tc(), &_Vantrel_Primitive1::_tc(TR::tk_boolean),
        &_Vantrel_Primitive1::_tc(TR::tk_boolean), &_Vantrel_Primitive1::_tc(TR::tk_boolean)};
    static _Vantrel_IDL_StructType type_code("IDL:ScanPacket:1.0", "ScanPacket", 4, names, tcs, 0,
                                             0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  SAMPLE_VALUE_PROTOCOL(ScanPacket, _Vantrel_AddressableStruct)

  _Vantrel_AnyConstRef _member_value(Vantrel::ULong i) const override {
    switch (i) {
    case 0:
      return data;
    case 1:
      return endOfPage;
    case 2:
      return endOfJob;
    case 3:
      return cancelled;
    default:
      return _Vantrel_AnyConstRef();
    }
  }
  _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef,
                                 Vantrel::Ownership) override {
    return 0;
  }
  // Gives writable access to each member in place, and a null reference from index 4 on, where
  // there is no storage to read into.
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    switch (i) {
    case 0:
      return data;
    case 1:
      return endOfPage;
    case 2:
      return endOfJob;
    case 3:
      return cancelled;
    default:
      return _Vantrel_AnyRef();
    }
  }
};

// A struct { string name; } that keeps its member on the heap and offers no storage to read
// into, so that reading makes the member through the mapping and hands it to the setter.
class Named : public virtual _Vantrel_AddressableStruct {
public:
  // Owned by this object, and null until a name is set or copied.
  _Vantrel_String* name = nullptr;

  Named() = default;
  // Copies the string itself, not the pointer; with a shared pointer both destructors would
  // release the same string.
  Named(Named const& other)
      : _Vantrel_TxType(other), _Vantrel_StructBase(other), _Vantrel_AddressableStruct(other),
        name(other.name != nullptr ? new _Vantrel_String(*other.name) : nullptr) {}
  ~Named() override { Vantrel_release(name); }

  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_String const names[] = {"name"};
    static _Vantrel_TypeRef const* tcs[] = {&_Vantrel_String::_tc()};
    static _Vantrel_IDL_StructType type_code("IDL:Named:1.0", "Named", 1, names, tcs, 0, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  SAMPLE_VALUE_PROTOCOL(Named, _Vantrel_AddressableStruct)

  _Vantrel_AnyConstRef _member_value(Vantrel::ULong i) const override {
    // A name not yet set gives the same null reference as an index out of range.
    return i == 0 && name != nullptr ? _Vantrel_AnyConstRef(*name) : _Vantrel_AnyConstRef();
  }
  // Adopt takes the value over; anything else stores a copy.
  _Vantrel_Boolean _member_value(Vantrel::ULong i, _Vantrel_AnyConstRef value,
                                 Vantrel::Ownership ownership) override {
    _Vantrel_String const* given = _Vantrel_String::_down_cast_const(value);
    // Checked before anything changes, so a refused value leaves the old name in place and stays
    // with the caller.
    if (i != 0 || given == nullptr) {
      return 0;
    }
    _Vantrel_String* kept = ownership == Vantrel::adopt ? const_cast<_Vantrel_String*>(given)
                                                        : new _Vantrel_String(*given);
    // The old name is released after the new one exists, so storing a copy of the object's own
    // name works, and a failing allocation leaves the old one untouched.
    Vantrel_release(name);
    name = kept;
    return 1;
  }
};

#undef SAMPLE_VALUE_PROTOCOL

} // namespace sample
