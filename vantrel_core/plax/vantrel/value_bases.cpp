/*
 * Supplies the parts of value handling that depend only on the category of a value: casts by class
 * identity, metadata lookups and the order of items on the wire. Metadata comes from the value's
 * own type code, narrowed anew on each call. The marshal and demarshal methods here write or read
 * the framing, then hand over to virtual operations of the concrete class, and stop at the first
 * failure. Counts read for strings and sequences are checked before the contents are read. The
 * last part works out the fewest octets a type can take, which the sequence check needs.
 */
#include "vantrel_core/plax/vantrel/value_bases.h"

#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

using Vantrel::Long;
using Vantrel::ULong;

// Defines what the header's macro of the same name declares; the header undefines its own, so the
// name is free here. The address of the static `id` differs for each class and serves as its
// identity. `_base_cast` must return the pointer as exactly `Class const*` before it becomes `void
// const*`, since `_down_cast` turns it straight back into that type. The detour through a virtual
// call is needed because a static_cast cannot go down from the virtual base `_Vantrel_TxType`.
#define VANTREL_VALUE_BASE_IDENTITY(Class)                                                         \
  void const* Class::_safe_cast(_Vantrel_Representation const& rep) const {                        \
    return _Vantrel_TxType::_safe_cast(rep);                                                       \
  }                                                                                                \
  void const* Class::_class_id() {                                                                 \
    static char id;                                                                                \
    return &id;                                                                                    \
  }                                                                                                \
  void const* Class::_base_cast(void const* class_id) const {                                      \
    if (class_id == _class_id()) {                                                                 \
      return static_cast<Class const*>(this);                                                      \
    }                                                                                              \
    return _Vantrel_TxType::_base_cast(class_id);                                                  \
  }                                                                                                \
  Class* Class::_down_cast(_Vantrel_AnyRef any) {                                                  \
    return static_cast<Class*>(const_cast<void*>(any._base_cast(_class_id())));                    \
  }                                                                                                \
  Class const* Class::_down_cast_const(_Vantrel_AnyConstRef any) {                                 \
    return static_cast<Class const*>(any._base_cast(_class_id()));                                 \
  }

VANTREL_VALUE_BASE_IDENTITY(_Vantrel_ExceptionBase)
VANTREL_VALUE_BASE_IDENTITY(_Vantrel_AnyBase)
VANTREL_VALUE_BASE_IDENTITY(_Vantrel_EnumBase)
VANTREL_VALUE_BASE_IDENTITY(_Vantrel_ArrayBase)
VANTREL_VALUE_BASE_IDENTITY(_Vantrel_StringBase)
VANTREL_VALUE_BASE_IDENTITY(_Vantrel_SequenceBase)
VANTREL_VALUE_BASE_IDENTITY(_Vantrel_StructBase)
VANTREL_VALUE_BASE_IDENTITY(_Vantrel_UnionBase)

namespace {
// Gives null when the type code is of another category, which each accessor below turns into its
// empty answer. Aliases are not resolved here. The result is a plain pointer that holds no count,
// meant for use within the calling accessor.
template <typename Kind> Kind const* own_type(_Vantrel_TxType const& value) {
  return Kind::narrow(*value._get_typeref().type());
}
} // namespace

// ---- exception ----

_Vantrel_Boolean _Vantrel_ExceptionBase::_marshal(_Vantrel_Transport_OutStream& out) const {
  // The count comes from the type code, so one of another category gives 0 by default: nothing is
  // written and the result is still 1.
  ULong count = _num_members();
  for (ULong i = 0; i < count; ++i) {
    if (!_marshal_member(i, out)) {
      return 0;
    }
  }
  return 1;
}

// Must visit members in the order `_marshal` wrote them, as nothing on the wire marks where one
// ends. On failure the members already read keep their new values.
_Vantrel_Boolean _Vantrel_ExceptionBase::_demarshal(_Vantrel_Transport_InStream& in) {
  ULong count = _num_members();
  for (ULong i = 0; i < count; ++i) {
    if (!_demarshal_member(i, in)) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_String _Vantrel_ExceptionBase::_id() const {
  auto tc = own_type<_Vantrel_IDL_ExceptType>(*this);
  return tc != nullptr ? tc->id() : _Vantrel_String();
}

_Vantrel_String _Vantrel_ExceptionBase::_name() const {
  auto tc = own_type<_Vantrel_IDL_ExceptType>(*this);
  return tc != nullptr ? tc->name() : _Vantrel_String();
}

ULong _Vantrel_ExceptionBase::_num_members() const {
  auto tc = own_type<_Vantrel_IDL_ExceptType>(*this);
  return tc != nullptr ? tc->member_count() : 0;
}

_Vantrel_TypeRef _Vantrel_ExceptionBase::_member_tc(ULong index) const {
  auto tc = own_type<_Vantrel_IDL_ExceptType>(*this);
  return tc != nullptr ? tc->member_type(index) : _Vantrel_TypeRef();
}

_Vantrel_String _Vantrel_ExceptionBase::_member_name(ULong index) const {
  auto tc = own_type<_Vantrel_IDL_ExceptType>(*this);
  return tc != nullptr ? tc->member_name(index) : _Vantrel_String();
}

// ---- any ----

_Vantrel_Boolean _Vantrel_AnyBase::_marshal(_Vantrel_Transport_OutStream& out) const {
  _Vantrel_TypeRef type = contained_type();
  if (!out.marshal(type)) {
    return 0;
  }
  return _marshal_contents(out);
}

// The type read here is a local handle that lives only for this call; `_demarshal_contents`
// receives it by reference.
_Vantrel_Boolean _Vantrel_AnyBase::_demarshal(_Vantrel_Transport_InStream& in) {
  _Vantrel_TypeRef type;
  if (!in.demarshal(type)) {
    return 0;
  }
  return _demarshal_contents(type, in);
}

// Taken from the contained value, not from the any itself, whose own type code is of kind any.
_Vantrel_TypeRef _Vantrel_AnyBase::contained_type() const {
  return contained_rep().tc();
}

_Vantrel_TypeRef const& _Vantrel_AnyBase::_tc() {
  // The type code is declared before the handle to it, so it is built first and destroyed last.
  // Both are made on the first call and shared by later ones.
  static _Vantrel_IDL_SimpleType type_code(_Vantrel_TypeRef::tk_any, 0);
  static _Vantrel_TypeRef const ref(&type_code);
  return ref;
}

// ---- enum ----

_Vantrel_String _Vantrel_EnumBase::_id() const {
  auto tc = own_type<_Vantrel_IDL_EnumType>(*this);
  return tc != nullptr ? tc->id() : _Vantrel_String();
}

_Vantrel_String _Vantrel_EnumBase::_name() const {
  auto tc = own_type<_Vantrel_IDL_EnumType>(*this);
  return tc != nullptr ? tc->name() : _Vantrel_String();
}

ULong _Vantrel_EnumBase::_num_values() const {
  auto tc = own_type<_Vantrel_IDL_EnumType>(*this);
  return tc != nullptr ? tc->member_count() : 0;
}

// An index is a position in the type code's member list; `_num_values` gives the length of that
// list.
_Vantrel_String _Vantrel_EnumBase::_value_name(ULong index) const {
  auto tc = own_type<_Vantrel_IDL_EnumType>(*this);
  return tc != nullptr ? tc->member_name(index) : _Vantrel_String();
}

// ---- array ----

ULong _Vantrel_ArrayBase::_length() const {
  // Arrays get only metadata here; this base leaves their wire form to the concrete class.
  auto tc = own_type<_Vantrel_IDL_ArrayType>(*this);
  return tc != nullptr ? tc->length() : 0;
}

_Vantrel_TypeRef _Vantrel_ArrayBase::_element_tc() const {
  auto tc = own_type<_Vantrel_IDL_ArrayType>(*this);
  return tc != nullptr ? tc->content_type() : _Vantrel_TypeRef();
}

// ---- string ----

_Vantrel_Boolean _Vantrel_StringBase::_marshal(_Vantrel_Transport_OutStream& out) const {
  // The extra 1 is the terminating NUL: "abc" is sent with a count of 4 and an empty string with
  // 1.
  if (!out.marshal(static_cast<ULong>(length() + 1))) {
    return 0;
  }
  return _marshal_chars(out);
}

_Vantrel_Boolean _Vantrel_StringBase::_demarshal(_Vantrel_Transport_InStream& in) {
  ULong count = 0;
  if (!in.demarshal(count)) {
    return 0;
  }
  // Each character takes 1 octet, hence the least element size of 1. The count is passed on as
  // read, with the NUL still in it, so `_demarshal_chars` must not take it for `length()`.
  if (!Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_string_octets, 1, in)) {
    return 0;
  }
  return _demarshal_chars(count, in);
}

// The declared bound is only reported; `_demarshal` above checks against the wire limit instead.
ULong _Vantrel_StringBase::max_length() const {
  auto tc = own_type<_Vantrel_IDL_StringType>(*this);
  return tc != nullptr ? tc->max_length() : 0;
}

// ---- sequence ----

_Vantrel_Boolean _Vantrel_SequenceBase::_marshal(_Vantrel_Transport_OutStream& out) const {
  if (!out.marshal(static_cast<ULong>(length()))) {
    return 0;
  }
  return _marshal_contents(out);
}

_Vantrel_Boolean _Vantrel_SequenceBase::_demarshal(_Vantrel_Transport_InStream& in) {
  ULong count = 0;
  if (!in.demarshal(count)) {
    return 0;
  }
  // The alias is resolved first, so that a sequence of a type defined as octet also gets the octet
  // limit rather than the general one.
  _Vantrel_TypeRef::_ENUM_TCKind element = _element_tc().unalias().kind();
  ULong cap = element == _Vantrel_TypeRef::tk_octet ? Vantrel::WireBounds::max_octet_sequence_length
                                                    : Vantrel::WireBounds::max_sequence_length;
  // The least size of one element lets the count be judged against the stream as well as the cap.
  // It must not exceed what an element can really take, or valid input would be refused.
  if (!Vantrel_wire_count_ok(count, cap, Vantrel_min_wire_octets(_element_tc()), in)) {
    return 0;
  }
  return _demarshal_contents(count, in);
}

ULong _Vantrel_SequenceBase::_max_length() const {
  auto tc = own_type<_Vantrel_IDL_SequenceType>(*this);
  return tc != nullptr ? tc->max_length() : 0;
}

// Also steers `_demarshal`, which picks its limit and least element size from this type.
_Vantrel_TypeRef _Vantrel_SequenceBase::_element_tc() const {
  auto tc = own_type<_Vantrel_IDL_SequenceType>(*this);
  return tc != nullptr ? tc->content_type() : _Vantrel_TypeRef();
}

// ---- struct ----

_Vantrel_Boolean _Vantrel_StructBase::_marshal(_Vantrel_Transport_OutStream& out) const {
  // As with exceptions, a count of 0 writes nothing and succeeds.
  ULong count = _num_members();
  for (ULong i = 0; i < count; ++i) {
    if (!_marshal_member(i, out)) {
      return 0;
    }
  }
  return 1;
}

// Relies on both ends having the same member order, since neither names nor indexes are sent. A
// failure leaves the earlier members already replaced.
_Vantrel_Boolean _Vantrel_StructBase::_demarshal(_Vantrel_Transport_InStream& in) {
  ULong count = _num_members();
  for (ULong i = 0; i < count; ++i) {
    if (!_demarshal_member(i, in)) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_String _Vantrel_StructBase::_id() const {
  auto tc = own_type<_Vantrel_IDL_StructType>(*this);
  return tc != nullptr ? tc->id() : _Vantrel_String();
}

_Vantrel_String _Vantrel_StructBase::_name() const {
  auto tc = own_type<_Vantrel_IDL_StructType>(*this);
  return tc != nullptr ? tc->name() : _Vantrel_String();
}

ULong _Vantrel_StructBase::_num_members() const {
  auto tc = own_type<_Vantrel_IDL_StructType>(*this);
  return tc != nullptr ? tc->member_count() : 0;
}

// Valid indexes run from 0 to `_num_members()` - 1, in the order in which the members go on the
// wire.
_Vantrel_TypeRef _Vantrel_StructBase::_member_tc(ULong index) const {
  auto tc = own_type<_Vantrel_IDL_StructType>(*this);
  return tc != nullptr ? tc->member_type(index) : _Vantrel_TypeRef();
}

_Vantrel_String _Vantrel_StructBase::_member_name(ULong index) const {
  auto tc = own_type<_Vantrel_IDL_StructType>(*this);
  return tc != nullptr ? tc->member_name(index) : _Vantrel_String();
}

// ---- union ----

_Vantrel_Boolean _Vantrel_UnionBase::_marshal(_Vantrel_Transport_OutStream& out) const {
  if (!_marshal_discriminator(out)) {
    return 0;
  }
  return _marshal_discriminated_value(out);
}

// The discriminator must be read first, because `_current_branch()` answers from the value's state
// and would otherwise name the branch held before.
_Vantrel_Boolean _Vantrel_UnionBase::_demarshal(_Vantrel_Transport_InStream& in) {
  if (!_demarshal_discriminator(in)) {
    return 0;
  }
  return _demarshal_discriminated_value(_current_branch(), in);
}

_Vantrel_String _Vantrel_UnionBase::_id() const {
  auto tc = own_type<_Vantrel_IDL_UnionType>(*this);
  return tc != nullptr ? tc->id() : _Vantrel_String();
}

_Vantrel_String _Vantrel_UnionBase::_name() const {
  auto tc = own_type<_Vantrel_IDL_UnionType>(*this);
  return tc != nullptr ? tc->name() : _Vantrel_String();
}

ULong _Vantrel_UnionBase::_num_branches() const {
  auto tc = own_type<_Vantrel_IDL_UnionType>(*this);
  return tc != nullptr ? tc->branch_count() : 0;
}

_Vantrel_TypeRef _Vantrel_UnionBase::_discriminator_tc() const {
  auto tc = own_type<_Vantrel_IDL_UnionType>(*this);
  return tc != nullptr ? tc->switch_tc() : _Vantrel_TypeRef();
}

Long _Vantrel_UnionBase::_default_index() const {
  auto tc = own_type<_Vantrel_IDL_UnionType>(*this);
  return tc != nullptr ? tc->default_branch() : -1;
}

// Branch indexes are signed because -1 stands for no branch. It is caught before the cast, which
// would turn it into a huge unsigned index. The 0 returned then can also be a real label, so
// callers should test the index and not the result.
Long _Vantrel_UnionBase::_branch_label(Long index) const {
  auto tc = own_type<_Vantrel_IDL_UnionType>(*this);
  return tc != nullptr && index >= 0 ? tc->branch_label(static_cast<ULong>(index)) : 0;
}

_Vantrel_String _Vantrel_UnionBase::_branch_name(Long index) const {
  auto tc = own_type<_Vantrel_IDL_UnionType>(*this);
  return tc != nullptr && index >= 0 ? tc->branch_name(static_cast<ULong>(index))
                                     : _Vantrel_String();
}

_Vantrel_TypeRef _Vantrel_UnionBase::_branch_tc(Long index) const {
  auto tc = own_type<_Vantrel_IDL_UnionType>(*this);
  return tc != nullptr && index >= 0 ? tc->branch_type(static_cast<ULong>(index))
                                     : _Vantrel_TypeRef();
}

// With labels 1 and 3 at indexes 0 and 2 and the default at index 1, label 3 gives 2 and label 7
// gives 1. Without a default, label 7 gives -1.
Long _Vantrel_UnionBase::_which_branch(ULong label) const {
  ULong count = _num_branches();
  Long fallback = _default_index();
  for (ULong i = 0; i < count; ++i) {
    Long index = static_cast<Long>(i);
    // The default branch is skipped so that whatever label is stored for it cannot match. Labels
    // are compared as unsigned, so a negative one matches the same bits in `label`.
    if (index != fallback && static_cast<ULong>(_branch_label(index)) == label) {
      return index;
    }
  }
  return fallback;
}

// ---- least wire sizes ----

namespace {
// Declared ahead because it and `members_least` call each other.
std::uint64_t least_octets(_Vantrel_TypeRef const& given, unsigned depth);

// The sum of the members' least sizes, stopped once it passes what a count can say.
template <typename Members> std::uint64_t members_least(Members const& type, unsigned depth) {
  std::uint64_t sum = 0;
  // Alignment padding is left out, which keeps the sum a lower estimate: members of at least 4 and
  // 1 octets give 5.
  for (ULong i = 0; i < type.member_count() && sum < 0xFFFFFFFFu; ++i) {
    sum += least_octets(type.member_type(i), depth + 1);
  }
  return sum;
}

// Only structs, exceptions and arrays are entered. A sequence or union is sized by its kind alone,
// so a struct holding a sequence of itself does not recurse through it.
std::uint64_t least_octets(_Vantrel_TypeRef const& given, unsigned depth) {
  // Ends the descent for type codes nested too deeply or containing themselves; 1 is the smallest
  // answer given here.
  if (depth > Vantrel::WireBounds::max_typecode_depth) {
    return 1;
  }
  // The switch and the narrowing below both need the type behind the alias, since an alias would
  // not narrow to a struct or array.
  _Vantrel_TypeRef const type = given.unalias();
  _Vantrel_IDL_BaseType* base = type.type();
  std::uint64_t sum = 0;
  switch (type.kind()) {
  case _Vantrel_TypeRef::tk_struct: {
    _Vantrel_IDL_StructType const* s = _Vantrel_IDL_StructType::narrow(*base);
    if (s == nullptr) {
      return 1;
    }
    sum = members_least(*s, depth);
    break;
  }
  case _Vantrel_TypeRef::tk_except: {
    _Vantrel_IDL_ExceptType const* e = _Vantrel_IDL_ExceptType::narrow(*base);
    if (e == nullptr) {
      return 1;
    }
    sum = members_least(*e, depth);
    break;
  }
  case _Vantrel_TypeRef::tk_array: {
    _Vantrel_IDL_ArrayType const* a = _Vantrel_IDL_ArrayType::narrow(*base);
    if (a == nullptr) {
      return 1;
    }
    // Widened before multiplying, as the product can pass 32 bits: a length of 0x80000000 with
    // elements of at least 4 octets gives 0x200000000.
    sum = static_cast<std::uint64_t>(a->length()) * least_octets(a->content_type(), depth + 1);
    break;
  }
  case _Vantrel_TypeRef::tk_objref:
    sum = 8; // the type id's length and the profile count
    break;
  default:
    sum = Vantrel_min_wire_octets(type.kind());
    break;
  }
  // An empty struct or an array of length 0 sums to 0 and is raised to 1, because 0 would mean
  // that a sequence of such elements needs no octets however long it is.
  return sum == 0 ? 1 : sum;
}
} // namespace

// Capped rather than just cast, since the cast keeps only the low bits: 0x100000004 would come out
// as 4 and make a huge element look tiny.
ULong Vantrel_min_wire_octets(_Vantrel_TypeRef const& type) {
  std::uint64_t const least = least_octets(type, 0);
  return least > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULong>(least);
}
