/*
 * Gives four IDL-shaped structs everything the mapping needs to create, copy, cast and marshal
 * them. Each class supplies its fields, an assignment operator, names() and _member_value_nc; two
 * macros, undefined again at the end, build the representation, factory, casts, clone and type
 * code on top of those. Names, type codes and _member_value_nc identify a member by its position,
 * so the field order has to agree in all three. ColorMode is an element of InputSource and
 * InputSource of Capabilities, so they are declared in that order.
 */
#pragma once

// Structs written by hand in the shape of generated code, over the mapping's sequences.

#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_sequence.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

namespace mt {

// Short name through which the tests reach type kinds such as TR::tk_ulong.
typedef _Vantrel_TypeRef TR;

// Everything but the members; members are read in place, so the setter is never needed.
#define MT_STRUCT_PROTOCOL(Class)                                                                  \
  Class(Class const& other)                                                                        \
      : _Vantrel_TxType(other), _Vantrel_StructBase(other), _Vantrel_AddressableStruct(other) {    \
    *this = other;                                                                                 \
  }                                                                                                \
  _Vantrel_Representation const& _get_representation() const override {                            \
    return _rep();                                                                                 \
  }                                                                                                \
  void const* _safe_cast(_Vantrel_Representation const& rep) const override {                      \
    if (rep == _rep()) {                                                                           \
      return this;                                                                                 \
    }                                                                                              \
    return _Vantrel_AddressableStruct::_safe_cast(rep);                                            \
  }                                                                                                \
  _Vantrel_AnyRef _clone() const override {                                                        \
    Class* copy = new Class(*this);                                                                \
    return copy != nullptr ? _Vantrel_AnyRef(*copy) : _Vantrel_AnyRef();                           \
  }                                                                                                \
  static _Vantrel_Representation const& _rep() {                                                   \
    static _Vantrel_Representation const rep = ZEL::mapping().create_rep(_tc(), 1, &_create);      \
    return rep;                                                                                    \
  }                                                                                                \
  static _Vantrel_AnyRef _create(_Vantrel_Representation const&) {                                 \
    Class* value = new Class;                                                                      \
    return value != nullptr ? _Vantrel_AnyRef(*value) : _Vantrel_AnyRef();                         \
  }                                                                                                \
  static Class const* _down_cast_const(_Vantrel_AnyConstRef any) {                                 \
    return static_cast<Class const*>(any._safe_cast(_rep()));                                      \
  }                                                                                                \
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong i) const override {                            \
    return const_cast<Class*>(this)->_member_value_nc(i);                                          \
  }                                                                                                \
  _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef, Vantrel::Ownership)         \
      override {                                                                                   \
    return 0;                                                                                      \
  }

// The variadic arguments are the member type codes in declaration order, and their number becomes
// the member count, so names() needs an entry for each. ColorMode passes two pointers, which gives
// a count of 2. The locals are static because ref points at type_code and callers keep the
// reference after the call returns.
#define MT_STRUCT_TC(id, name, ...)                                                                \
  static _Vantrel_TypeRef const& _tc() {                                                           \
    static _Vantrel_TypeRef const* tcs[] = {__VA_ARGS__};                                          \
    static _Vantrel_IDL_StructType type_code(id, name, sizeof(tcs) / sizeof(tcs[0]), names(), tcs, \
                                             0, 0);                                                \
    static _Vantrel_TypeRef const ref(&type_code);                                                 \
    return ref;                                                                                    \
  }

// struct ScanPacket { sequence<octet> buffer; boolean endOfPage, jobCancelled, endOfJob; };
class ScanPacket : public _Vantrel_AddressableStruct {
public:
  _ZEL_Sequence<Vantrel::Octet> buffer;
  _Vantrel_Boolean endOfPage, jobCancelled, endOfJob;

  // Has to be spelled out: the copy constructor added by the macro suppresses the implicit default
  // one, and _create needs it to make a value without arguments.
  ScanPacket() = default;
  // The macro's copy constructor sets up only the bases and then runs this operator, so a field
  // left out here would also be lost in copies and in _clone.
  ScanPacket& operator=(ScanPacket const& other) {
    buffer = other.buffer;
    endOfPage = other.endOfPage;
    jobCancelled = other.jobCancelled;
    endOfJob = other.endOfJob;
    return *this;
  }
  // The expansion calls _tc() and _member_value_nc, which are defined further down. Member
  // function bodies see the whole class, so this order works.
  MT_STRUCT_PROTOCOL(ScanPacket)
  static _Vantrel_String const* names() {
    // Static, so the pointer handed to the type code stays valid after names() returns.
    static _Vantrel_String const names[] = {"buffer", "endOfPage", "jobCancelled", "endOfJob"};
    return names;
  }
  // Four type codes for four names: an octet sequence at position 0 and booleans at 1 to 3,
  // matching the cases below.
  MT_STRUCT_TC("IDL:ScanPacket:1.0", "ScanPacket", &_ZEL_Sequence<Vantrel::Octet>::_tc(),
               &ZEL::_tc_Boolean, &ZEL::_tc_Boolean, &ZEL::_tc_Boolean)
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    // Returns a reference to the field itself, so whoever fills a value through it writes straight
    // into this object. The macro's const overload also comes through here, and only its return
    // type makes the result read-only.
    switch (i) {
    case 0:
      return buffer;
    case 1:
      return endOfPage;
    case 2:
      return jobCancelled;
    case 3:
      return endOfJob;
    // Index 4 and above gives an empty reference instead of reaching past the fields.
    default:
      return _Vantrel_AnyRef();
    }
  }
};

// struct ColorMode { unsigned long colorModeType; sequence<unsigned long> compressionTypes; };
class ColorMode : public _Vantrel_AddressableStruct {
public:
  // Starts at zero, so a value from _create has a defined mode type before anything is read into
  // it.
  Vantrel::ULong colorModeType = 0;
  _ZEL_Sequence<Vantrel::ULong> compressionTypes;

  ColorMode() = default;
  // A new field has to be added here, to names(), to the type code list and to _member_value_nc
  // together.
  ColorMode& operator=(ColorMode const& other) {
    colorModeType = other.colorModeType;
    compressionTypes = other.compressionTypes;
    return *this;
  }
  MT_STRUCT_PROTOCOL(ColorMode)
  static _Vantrel_String const* names() {
    static _Vantrel_String const names[] = {"colorModeType", "compressionTypes"};
    return names;
  }
  // A generic struct made from this type code uses the same positions: the any test stores 9 at
  // index 0 and the sequence {3} at index 1, then finds them in these two fields.
  MT_STRUCT_TC("IDL:ColorMode:1.0", "ColorMode", &ZEL::_tc_ULong,
               &_ZEL_Sequence<Vantrel::ULong>::_tc())
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    // Each arm is wrapped explicitly because the branches of a conditional need a common type,
    // which an unsigned long and a sequence do not have. An index of 2 or more yields the empty
    // reference.
    return i == 0   ? _Vantrel_AnyRef(colorModeType)
           : i == 1 ? _Vantrel_AnyRef(compressionTypes)
                    : _Vantrel_AnyRef();
  }
};

// struct InputSource { unsigned long inputSourceType; sequence<ColorMode> colorModes;
//                      sequence<unsigned short> offsets; };
class InputSource : public _Vantrel_AddressableStruct {
public:
  Vantrel::ULong inputSourceType = 0;
  // The elements are ColorMode objects with sequences of their own, so one InputSource already
  // nests two levels of sequences.
  _ZEL_Sequence<ColorMode> colorModes;
  _ZEL_Sequence<Vantrel::UShort> offsets;

  InputSource() = default;
  // Order does not matter here, but completeness does: _clone reaches this operator through the
  // copy constructor.
  InputSource& operator=(InputSource const& other) {
    inputSourceType = other.inputSourceType;
    colorModes = other.colorModes;
    offsets = other.offsets;
    return *this;
  }
  MT_STRUCT_PROTOCOL(InputSource)
  static _Vantrel_String const* names() {
    static _Vantrel_String const names[] = {"inputSourceType", "colorModes", "offsets"};
    return names;
  }
  // The type of colorModes is asked from its sequence class, so nothing about ColorMode's layout
  // is repeated here.
  MT_STRUCT_TC("IDL:InputSource:1.0", "InputSource", &ZEL::_tc_ULong,
               &_ZEL_Sequence<ColorMode>::_tc(), &_ZEL_Sequence<Vantrel::UShort>::_tc())
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    // A switch can return fields of different types directly, as each return converts to the
    // reference on its own.
    switch (i) {
    case 0:
      return inputSourceType;
    case 1:
      return colorModes;
    case 2:
      return offsets;
    default:
      return _Vantrel_AnyRef();
    }
  }
};

// struct Capabilities { string modelId; sequence<InputSource> inputSources;
//                       sequence<string> aliases; };
class Capabilities : public _Vantrel_AddressableStruct {
public:
  _Vantrel_String modelId;
  _ZEL_Sequence<InputSource> inputSources;
  _ZEL_Sequence<_Vantrel_String> aliases;

  Capabilities() = default;
  Capabilities& operator=(Capabilities const& other) {
    modelId = other.modelId;
    inputSources = other.inputSources;
    aliases = other.aliases;
    return *this;
  }
  MT_STRUCT_PROTOCOL(Capabilities)
  static _Vantrel_String const* names() {
    static _Vantrel_String const names[] = {"modelId", "inputSources", "aliases"};
    return names;
  }
  // Strings use the string class's own type code, while primitive members elsewhere use the
  // constants in ZEL.
  MT_STRUCT_TC("IDL:Capabilities:1.0", "Capabilities", &_Vantrel_String::_tc(),
               &_ZEL_Sequence<InputSource>::_tc(), &_ZEL_Sequence<_Vantrel_String>::_tc())
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    // Index 1 is the way into the deepest nesting: inputSources, then an element's colorModes,
    // then that element's compressionTypes.
    switch (i) {
    case 0:
      return modelId;
    case 1:
      return inputSources;
    case 2:
      return aliases;
    default:
      return _Vantrel_AnyRef();
    }
  }
};

#undef MT_STRUCT_PROTOCOL
#undef MT_STRUCT_TC

} // namespace mt
