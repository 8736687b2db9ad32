/*
 * Marshals and demarshals structs, exceptions, sequences, arrays, enums, strings and anys through
 * their accessors, without knowing how a concrete class stores its parts. Writing asks for each
 * part and its type and passes both to marshal_part(). Reading asks the _nc accessor for storage
 * first; when that answers null, read_part() makes a value through the mapping and gives it to the
 * adopting setter. Both directions stop at the first failure and return 0, which can leave a
 * partly read value behind. The macros generate the class identity and the checked casts that go
 * with it.
 */
#include "vantrel_core/plax/vantrel/addressable.h"

#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

using Vantrel::ULong;
typedef _Vantrel_TypeRef TR;

namespace {
// A part without storage can only be written when its type carries no value.
_Vantrel_Boolean marshal_part(_Vantrel_AnyConstRef part, _Vantrel_TypeRef const& type,
                              _Vantrel_Transport_OutStream& out) {
  // Nothing is written for a null or void type, and that counts as success. For other types a
  // missing part is a failure, since the reader would expect octets that were not sent.
  if (part.is_null()) {
    TR::_ENUM_TCKind kind = type.kind();
    return kind == TR::tk_null || kind == TR::tk_void;
  }
  return part._marshal(out);
}

// Reads part `index` in place when it has storage, otherwise makes it through the value's own
// mapping and hands it to the setter, which adopts it.
template <typename Setter>
_Vantrel_Boolean read_part(_Vantrel_TxType const& whole, _Vantrel_AnyRef in_place,
                           _Vantrel_TypeRef const& type, _Vantrel_Transport_InStream& in,
                           Setter store) {
  if (!in_place.is_null()) {
    return in_place._demarshal(in);
  }
  // The part comes from the mapping of the value that will own it, so that the setter gets a
  // representation of its own kind.
  _Vantrel_Representation rep = whole._get_representation().mapping().create_rep(type, 0, nullptr);
  _Vantrel_AnyRef part = rep.create_val();
  // The setter runs only after a complete read. Once it returns true the part belongs to the
  // value; if it returns false it must not have kept the part, because the part is destroyed
  // below.
  if (part._demarshal(in) && store(part)) {
    return 1;
  }
  part.destroy();
  return 0;
}
} // namespace

// Gives a class an identity based on its type code. The statics are made on first use, so callers
// in other files do not depend on initialisation order, and type_code stands before ref because
// ref keeps its address. _safe_cast() compares representations and otherwise asks Base, so a
// search climbs one class at a time. Its cast to Class before the conversion to void pointer
// matters: the void pointer must hold the address of the Class part, since _down_cast() casts it
// straight back.
#define VANTREL_ADDRESSABLE_BY_REP(Class, Base, make_type_code)                                    \
  _Vantrel_TypeRef const& Class::_tc() {                                                           \
    static auto type_code = make_type_code;                                                        \
    static _Vantrel_TypeRef const ref(&type_code);                                                 \
    return ref;                                                                                    \
  }                                                                                                \
  _Vantrel_Representation const& Class::_rep() {                                                   \
    static _Vantrel_Representation const rep =                                                     \
        Vantrel::core_mapping().create_rep(_tc(), 0, nullptr);                                     \
    return rep;                                                                                    \
  }                                                                                                \
  void const* Class::_safe_cast(_Vantrel_Representation const& rep) const {                        \
    if (rep == _rep()) {                                                                           \
      return static_cast<Class const*>(this);                                                      \
    }                                                                                              \
    return Base::_safe_cast(rep);                                                                  \
  }

// Kept apart from the macro above so that a class can use that one and write its own casts, as the
// string class does. A failed _safe_cast() gives null, which passes through the static_cast as
// null.
#define VANTREL_DOWN_CAST_BY_REP(Class)                                                            \
  Class* Class::_down_cast(_Vantrel_AnyRef any) {                                                  \
    return static_cast<Class*>(const_cast<void*>(any._safe_cast(_rep())));                         \
  }                                                                                                \
  Class const* Class::_down_cast_const(_Vantrel_AnyConstRef any) {                                 \
    return static_cast<Class const*>(any._safe_cast(_rep()));                                      \
  }

// Identifies a class by the address of a static char, which differs for each class; its value is
// not read. No type code or representation is needed, so one identity covers sequences of
// different element types. As with _safe_cast(), a mismatch moves on to Base, and the pointer
// returned is that of the Class part.
#define VANTREL_ADDRESSABLE_BY_TOKEN(Class, Base)                                                  \
  void const* Class::_class_id() {                                                                 \
    static char id;                                                                                \
    return &id;                                                                                    \
  }                                                                                                \
  void const* Class::_base_cast(void const* class_id) const {                                      \
    if (class_id == _class_id()) {                                                                 \
      return static_cast<Class const*>(this);                                                      \
    }                                                                                              \
    return Base::_base_cast(class_id);                                                             \
  }                                                                                                \
  Class* Class::_down_cast(_Vantrel_AnyRef any) {                                                  \
    return static_cast<Class*>(const_cast<void*>(any._base_cast(_class_id())));                    \
  }                                                                                                \
  Class const* Class::_down_cast_const(_Vantrel_AnyConstRef any) {                                 \
    return static_cast<Class const*>(any._base_cast(_class_id()));                                 \
  }

// A typed null, passed with a member count of 0 to the struct and exception type codes below.
static _Vantrel_TypeRef const* const no_member_types = nullptr;

// These type codes stand for the general classes and serve the casts: the struct has no members
// and the array has length 0. Marshalling takes the real types from _member_tc() and _element_tc()
// instead.
VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableStruct, _Vantrel_StructBase,
                           _Vantrel_IDL_StructType("Vantrel:Vantrel/AddressableStruct:1.0",
                                                   "Vantrel::AddressableStruct", 0, nullptr,
                                                   no_member_types, 0, 0))
VANTREL_DOWN_CAST_BY_REP(_Vantrel_AddressableStruct)
VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableException, _Vantrel_ExceptionBase,
                           _Vantrel_IDL_ExceptType("Vantrel:Vantrel/AddressableException:1.0",
                                                   "Vantrel::AddressableException", 0, nullptr,
                                                   no_member_types, 0, 0))
VANTREL_DOWN_CAST_BY_REP(_Vantrel_AddressableException)
VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableEnum, _Vantrel_EnumBase,
                           _Vantrel_IDL_EnumType("Vantrel:Vantrel/AddressableEnum:1.0",
                                                 "Vantrel::AddressableEnum", 0, nullptr, 0, 0))
VANTREL_DOWN_CAST_BY_REP(_Vantrel_AddressableEnum)
VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableString, _Vantrel_StringBase,
                           _Vantrel_IDL_StringType(0, 0))
VANTREL_ADDRESSABLE_BY_REP(_Vantrel_AddressableArray, _Vantrel_ArrayBase,
                           _Vantrel_IDL_ArrayType(_Vantrel_TypeRef(), 0, 0))
VANTREL_DOWN_CAST_BY_REP(_Vantrel_AddressableArray)
VANTREL_ADDRESSABLE_BY_TOKEN(_Vantrel_AddressableSequence, _Vantrel_SequenceBase)
VANTREL_ADDRESSABLE_BY_TOKEN(_Vantrel_AddressableAny, _Vantrel_AnyBase)

// `_Vantrel_String` answers the very representation of this class with its own address; ask it
// first, so that the pointer handed out is always this class's part of the value.
_Vantrel_AddressableString* _Vantrel_AddressableString::_down_cast(_Vantrel_AnyRef any) {
  if (_Vantrel_String* string = _Vantrel_String::_down_cast(any)) {
    // The implicit conversion from the derived class moves the pointer to this class's part where
    // needed. The cast from void pointer below cannot do that, so it relies on being given the
    // right address already.
    return string;
  }
  return static_cast<_Vantrel_AddressableString*>(const_cast<void*>(any._safe_cast(_rep())));
}

_Vantrel_AddressableString const*
_Vantrel_AddressableString::_down_cast_const(_Vantrel_AnyConstRef any) {
  if (_Vantrel_String const* string = _Vantrel_String::_down_cast_const(any)) {
    return string;
  }
  return static_cast<_Vantrel_AddressableString const*>(any._safe_cast(_rep()));
}

// ---- struct and exception ----

_Vantrel_AnyRef _Vantrel_AddressableStruct::_member_value_nc(ULong) {
  // Null means there is no storage to read into, so read_part() builds the member and hands it to
  // the adopting _member_value().
  return _Vantrel_AnyRef();
}

_Vantrel_Boolean
_Vantrel_AddressableStruct::_marshal_member(ULong index, _Vantrel_Transport_OutStream& out) const {
  return marshal_part(_member_value(index), _member_tc(index), out);
}

_Vantrel_Boolean _Vantrel_AddressableStruct::_demarshal_member(ULong index,
                                                               _Vantrel_Transport_InStream& in) {
  // The lambda gives read_part() one way to store a part, whether it is a member here or an
  // element in the sequence and array code.
  return read_part(
      *this, _member_value_nc(index), _member_tc(index), in,
      [this, index](_Vantrel_AnyRef part) { return _member_value(index, part, Vantrel::adopt); });
}

_Vantrel_AnyRef _Vantrel_AddressableException::_member_value_nc(ULong) {
  return _Vantrel_AnyRef();
}

_Vantrel_Boolean
_Vantrel_AddressableException::_marshal_member(ULong index,
                                               _Vantrel_Transport_OutStream& out) const {
  return marshal_part(_member_value(index), _member_tc(index), out);
}

_Vantrel_Boolean _Vantrel_AddressableException::_demarshal_member(ULong index,
                                                                  _Vantrel_Transport_InStream& in) {
  // Goes the same way as a struct member: in place when there is storage, otherwise made and
  // adopted.
  return read_part(
      *this, _member_value_nc(index), _member_tc(index), in,
      [this, index](_Vantrel_AnyRef part) { return _member_value(index, part, Vantrel::adopt); });
}

// ---- sequence ----

_Vantrel_AnyRef _Vantrel_AddressableSequence::_index_nc(ULong) {
  return _Vantrel_AnyRef();
}

_Vantrel_Boolean
_Vantrel_AddressableSequence::_marshal_contents(_Vantrel_Transport_OutStream& out) const {
  // Only the elements are written here, not their count, which the reading side gets as an
  // argument.
  ULong count = length();
  _Vantrel_TypeRef element = _element_tc();
  for (ULong i = 0; i < count; ++i) {
    if (!marshal_part(_index(i), element, out)) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean
_Vantrel_AddressableSequence::_demarshal_contents(ULong count, _Vantrel_Transport_InStream& in) {
  // In a message of known size the count was checked against what is left of it; without a
  // size, elements are made as they are read, so a count no octets back costs no memory.
  ULong made = count;
  if (in.remaining() == Vantrel::WireBounds::unknown_remaining &&
      count > Vantrel_unsized_first_elements) {
    // Only the starting length is capped; the loop still reads all count elements and grows the
    // sequence on the way.
    made = Vantrel_unsized_first_elements;
  }
  if (!set_length(made)) {
    return 0;
  }
  _Vantrel_TypeRef element = _element_tc();
  for (ULong i = 0; i < count; ++i) {
    if (i == made) {
      // Doubles the length, or goes straight to count when less than made is left. With made 4 and
      // count 10 the lengths are 4, 8 and 10: at i = 4, 10 - 4 = 6 is not below 4, so made becomes
      // 8; at i = 8, 10 - 8 = 2 is below 8, so it becomes 10. Doubling happens only when made * 2
      // is at most count, so it cannot overflow. Growing has to keep the elements already read.
      made = count - made < made ? count : made * 2;
      if (!set_length(made)) {
        return 0;
      }
    }
    if (!read_part(*this, _index_nc(i), element, in,
                   [this, i](_Vantrel_AnyRef part) { return _index(i, part, Vantrel::adopt); })) {
      return 0;
    }
  }
  return 1;
}

// ---- array ----

_Vantrel_AnyRef _Vantrel_AddressableArray::_index_nc(ULong) {
  return _Vantrel_AnyRef();
}

_Vantrel_Boolean _Vantrel_AddressableArray::_marshal(_Vantrel_Transport_OutStream& out) const {
  // The length comes from the array itself and is not written, so both sides must agree on it
  // through the type.
  ULong count = _length();
  _Vantrel_TypeRef element = _element_tc();
  for (ULong i = 0; i < count; ++i) {
    if (!marshal_part(_index(i), element, out)) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean _Vantrel_AddressableArray::_demarshal(_Vantrel_Transport_InStream& in) {
  ULong count = _length();
  _Vantrel_TypeRef element = _element_tc();
  // Elements are overwritten as they arrive, so after a failure the first ones hold new values and
  // the rest their old ones.
  for (ULong i = 0; i < count; ++i) {
    if (!read_part(*this, _index_nc(i), element, in,
                   [this, i](_Vantrel_AnyRef part) { return _index(i, part, Vantrel::adopt); })) {
      return 0;
    }
  }
  return 1;
}

// ---- enum ----

_Vantrel_AnyRef _Vantrel_AddressableEnum::_value_nc() {
  return _Vantrel_AnyRef();
}

_Vantrel_Boolean _Vantrel_AddressableEnum::_marshal(_Vantrel_Transport_OutStream& out) const {
  // The value travels as an unsigned long, whatever type the concrete enum uses.
  return out.marshal(static_cast<ULong>(_value()));
}

_Vantrel_Boolean _Vantrel_AddressableEnum::_demarshal(_Vantrel_Transport_InStream& in) {
  _Vantrel_AnyRef in_place = _value_nc();
  // Storage that reads itself has to expect the same unsigned long that _marshal() writes.
  if (!in_place.is_null()) {
    return in_place._demarshal(in);
  }
  // Without storage the number is read into a local first, so a failed read leaves the enum as it
  // was.
  ULong ordinal = 0;
  if (!in.demarshal(ordinal)) {
    return 0;
  }
  _value(ordinal);
  return 1;
}

// ---- string ----

_Vantrel_Boolean
_Vantrel_AddressableString::_marshal_chars(_Vantrel_Transport_OutStream& out) const {
  // The count on the wire includes the terminating NUL: "abc" goes out with count 4. A null
  // pointer together with a length other than 0 contradicts itself and fails.
  char const* chars = c_str();
  ULong count = length();
  if (chars == nullptr) {
    // The null string travels as the empty one.
    return count == 0 && out.marshal_string("", 1);
  }
  return out.marshal_string(chars, count + 1);
}

_Vantrel_Boolean _Vantrel_AddressableString::_demarshal_chars(ULong count,
                                                              _Vantrel_Transport_InStream& in) {
  // Counts of 2^31 and more are refused before anything is allocated.
  if (count >= 0x80000000u) {
    return 0;
  }
  // One octet more than the count, widened before the addition so that the sum is not done in 32
  // bits. The extra octet gets a NUL of its own, so the buffer is terminated even when the
  // sender's count left the NUL out.
  char* buffer = static_cast<char*>(MSD_array_new(static_cast<std::size_t>(count) + 1));
  if (buffer == nullptr) {
    return 0;
  }
  buffer[count] = '\0';
  if (!in.demarshal_string(buffer, count)) {
    // Until from_buffer() adopts it the buffer belongs to this method, so a failed read has to
    // free it here.
    MSD_array_delete(buffer);
    return 0;
  }
  // The count includes the terminating NUL, which the string itself never counts.
  ULong length = count > 0 && buffer[count - 1] == '\0' ? count - 1 : count;
  return from_buffer(length, buffer, Vantrel::adopt);
}

// ---- any ----

_Vantrel_Representation _Vantrel_AddressableAny::contained_rep() const {
  return value()._get_representation();
}

_Vantrel_Boolean
_Vantrel_AddressableAny::_marshal_contents(_Vantrel_Transport_OutStream& out) const {
  // Writes the contained value alone. Its type has to reach the reader separately, because
  // _demarshal_contents() needs it as an argument before it can make the contents.
  return value()._marshal(out);
}

_Vantrel_Boolean _Vantrel_AddressableAny::_demarshal_contents(_Vantrel_TypeRef const& tc,
                                                              _Vantrel_Transport_InStream& in) {
  TR::_ENUM_TCKind kind = tc.kind();
  if (kind == TR::tk_null || kind == TR::tk_void) {
    // What an empty any writes: no contents, and the any reads back empty.
    return value(_Vantrel_AnyConstRef(), Vantrel::copy);
  }
  // The contents are made from the type code just received, in the any's own mapping; a type for
  // which no value can be created ends in the null check below.
  _Vantrel_Representation rep = _get_representation().mapping().create_rep(tc, 0, nullptr);
  _Vantrel_AnyRef contents = rep.create_val();
  if (contents.is_null()) {
    return 0;
  }
  // The any takes ownership only when both steps succeed. After a failed read or a refused
  // adoption the contents still belong to this method and are destroyed.
  if (contents._demarshal(in) && value(contents, Vantrel::adopt)) {
    return 1;
  }
  contents.destroy();
  return 0;
}
