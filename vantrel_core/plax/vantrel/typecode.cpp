/*
 * Describes IDL types at run time, one class per type shape, and moves those descriptions to and
 * from transport streams. A type code shows its contents in two ways: as a numbered list of tagged
 * parameters, which can be walked without knowing the class, and through a _marshal and _demarshal
 * pair that must keep the same field order. An empty type code is constructed first and then
 * filled by _demarshal. Classes with a variable number of members check the count, drop the arrays
 * they held, allocate new ones and only then read the elements. Lifetime follows a reference
 * count, unless counting was turned off at construction.
 */
#include "vantrel_core/plax/vantrel/typecode.h"

#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/msd_array.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

using Vantrel::Long;
using Vantrel::Octet;
using Vantrel::ULong;
typedef _Vantrel_TypeRef TR;

// ---- tagged parameters ----

_Vantrel_IDL_TaggedParm::_Vantrel_IDL_TaggedParm() : pd_tag(TR::tk_null) {
  // No value goes with the null tag; setting ul gives the union definite contents when the parm is
  // copied.
  pd_value.ul = 0;
}

// Keeps the address of the type reference, not a copy, so the referent must outlive the parm. The
// parameter() methods pass fields of the type code here, which makes such a parm good only while
// the type code lives and, for array members, until the next _demarshal frees the array.
_Vantrel_IDL_TaggedParm::_Vantrel_IDL_TaggedParm(_Vantrel_TypeRef const& type)
    : pd_tag(TR::tk_TypeCode) {
  pd_value.type = &type;
}

// Held by address too, under the same lifetime rule as a type reference.
_Vantrel_IDL_TaggedParm::_Vantrel_IDL_TaggedParm(_Vantrel_String const& string)
    : pd_tag(TR::tk_string) {
  pd_value.string = &string;
}

// Numbers are copied, so a local variable may be passed. The argument's exact type picks the
// constructor and with it the tag: a Long gives tk_long, a ULong gives tk_ulong.
_Vantrel_IDL_TaggedParm::_Vantrel_IDL_TaggedParm(Octet const& octet) : pd_tag(TR::tk_octet) {
  pd_value.o = octet;
}

_Vantrel_IDL_TaggedParm::_Vantrel_IDL_TaggedParm(Long const& number) : pd_tag(TR::tk_long) {
  pd_value.l = number;
}

_Vantrel_IDL_TaggedParm::_Vantrel_IDL_TaggedParm(ULong const& number) : pd_tag(TR::tk_ulong) {
  pd_value.ul = number;
}

// Wraps the union member that the tag selects. A null tag falls to the default and gives an empty
// any reference. The result may refer to storage in this parm, so use it only while the parm is
// alive.
_Vantrel_IDL_TaggedParm::operator _Vantrel_AnyConstRef() const {
  switch (pd_tag) {
  case TR::tk_long:
    return _Vantrel_AnyConstRef(pd_value.l);
  case TR::tk_ulong:
    return _Vantrel_AnyConstRef(pd_value.ul);
  case TR::tk_octet:
    return _Vantrel_AnyConstRef(pd_value.o);
  case TR::tk_TypeCode:
    return _Vantrel_AnyConstRef(*pd_value.type);
  case TR::tk_string:
    return _Vantrel_AnyConstRef(*pd_value.string);
  default:
    return _Vantrel_AnyConstRef();
  }
}

_Vantrel_Boolean _Vantrel_IDL_TaggedParm::is_equal(_Vantrel_IDL_TaggedParm const& other,
                                                   _Vantrel_TypeRef::Compare compare,
                                                   _Vantrel_TypeRef::ComparisonTrail& trail) const {
  // The tag decides which union member may be read, so differing tags end the comparison first. A
  // tk_long 3 and a tk_ulong 3 are therefore unequal.
  if (pd_tag != other.pd_tag) {
    return 0;
  }
  switch (pd_tag) {
  case TR::tk_null:
    return 1;
  case TR::tk_long:
    return pd_value.l == other.pd_value.l;
  case TR::tk_ulong:
    return pd_value.ul == other.pd_value.ul;
  case TR::tk_octet:
    return pd_value.o == other.pd_value.o;
  case TR::tk_TypeCode:
    // Only nested type codes use compare and trail. The caller's trail is passed on instead of a
    // new one being started, so a single record follows the comparison down through the nesting.
    return pd_value.type->is_equal(*other.pd_value.type, compare, trail);
  case TR::tk_string:
    // Dereferenced, so the strings themselves are compared and not their addresses.
    return *pd_value.string == *other.pd_value.string;
  default:
    return 0;
  }
}

// ---- the root ----

_Vantrel_IDL_BaseType::_Vantrel_IDL_BaseType(_Vantrel_Boolean need_refcount)
    : pd_need_refcount(need_refcount), pd_refcount(0) {}

_Vantrel_IDL_BaseType::~_Vantrel_IDL_BaseType() = default;

// The generic form writes the parameters in index order and stops at the first failure, leaving in
// the stream what was already written. The concrete classes below override it with their own
// writes in the same order: for a sequence, both give the bound and then the element.
_Vantrel_Boolean _Vantrel_IDL_BaseType::_marshal(_Vantrel_Transport_OutStream& out) const {
  ULong count = param_count();
  for (ULong i = 0; i < count; ++i) {
    // Held in a named local because ref may refer into it; the parm has to last until _marshal
    // returns.
    _Vantrel_IDL_TaggedParm parm = parameter(static_cast<Long>(i));
    _Vantrel_AnyConstRef ref = parm;
    if (!ref._marshal(out)) {
      return 0;
    }
  }
  return 1;
}

// End of the _safe_cast chain: reaching it means the class did not recognise the id.
void const* _Vantrel_IDL_BaseType::_safe_cast(void const*) const {
  return nullptr;
}

// The count starts at 0, so a holder must add its reference before dropping it. With
// pd_need_refcount 0 nothing is counted, and the creator decides how long the type code lives.
void _Vantrel_IDL_BaseType::_add_ref() const {
  if (pd_need_refcount) {
    pd_refcount.inc();
  }
}

void _Vantrel_IDL_BaseType::_delete_ref() const {
  if (!pd_need_refcount) {
    return;
  }
  // dec answers the count as it was before the decrement, so 1 means the last reference has just
  // gone: with two holders the calls see 2 and then 1, and the second one deletes. Deciding on the
  // returned value ties the deletion to this call's own decrement.
  Vantrel::ULong before = pd_refcount.dec();
  VANTREL_ASSERT(before > 0);
  if (before == 1) {
    // The object is gone after this, so no member may be touched below it.
    delete this;
  }
}

// Generates the run-time identity of one type-code class. The address of a function-local static
// serves as the class id: each expansion has its own, and the char's value does not matter. When
// the id matches, _safe_cast answers this as an untyped pointer, and narrow casts it back to the
// very same class, as an untyped pointer requires. For a type code of another class narrow answers
// null.
#define VANTREL_TYPECODE_IDENTITY(Class)                                                           \
  void const* Class::_class_id() {                                                                 \
    static char id;                                                                                \
    return &id;                                                                                    \
  }                                                                                                \
  void const* Class::_safe_cast(void const* class_id) const {                                      \
    if (class_id == _class_id()) {                                                                 \
      return this;                                                                                 \
    }                                                                                              \
    return _Vantrel_IDL_BaseType::_safe_cast(class_id);                                            \
  }                                                                                                \
  Class* Class::narrow(_Vantrel_IDL_BaseType& tc) {                                                \
    return static_cast<Class*>(const_cast<void*>(tc._safe_cast(_class_id())));                     \
  }                                                                                                \
  Class const* Class::narrow(_Vantrel_IDL_BaseType const& tc) {                                    \
    return static_cast<Class const*>(tc._safe_cast(_class_id()));                                  \
  }

// A new class that declares these identity members needs a line here, or they have no definition.
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_SimpleType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_StringType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_SequenceType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_ArrayType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_ObjrefType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_AliasType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_EnumType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_StructType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_ExceptType)
VANTREL_TYPECODE_IDENTITY(_Vantrel_IDL_UnionType)

namespace {
// Reads a count of items that each take at least `min_octets` on the wire; fails before
// anything is allocated for a count the stream cannot hold.
bool read_member_count(_Vantrel_Transport_InStream& in, ULong& count, ULong min_octets) {
  // count is stored before it is checked, so it can hold a refused number when this answers false;
  // callers read into a local and drop it. With min_octets 8, a count of 100 stands for at least
  // 800 octets still to come.
  return in.demarshal(count) &&
         Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_typecode_members, min_octets, in);
}
} // namespace

// ---- simple ----

_Vantrel_IDL_SimpleType::_Vantrel_IDL_SimpleType(_Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_kind(TR::tk_null) {}

_Vantrel_IDL_SimpleType::_Vantrel_IDL_SimpleType(TR::_ENUM_TCKind kind,
                                                 _Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_kind(kind) {}

_Vantrel_IDL_SimpleType::~_Vantrel_IDL_SimpleType() = default;

TR::_ENUM_TCKind _Vantrel_IDL_SimpleType::kind() const {
  return pd_kind;
}

ULong _Vantrel_IDL_SimpleType::param_count() const {
  return 0;
}

// No index is in range here, so the answer is the null parm, which the other classes also give for
// a negative index.
_Vantrel_IDL_TaggedParm _Vantrel_IDL_SimpleType::parameter(Long) const {
  return _Vantrel_IDL_TaggedParm();
}

// The kind says everything about a simple type, so nothing is written and _demarshal reads nothing
// to match. Neither touches the stream, and neither can fail.
_Vantrel_Boolean _Vantrel_IDL_SimpleType::_marshal(_Vantrel_Transport_OutStream&) const {
  return 1;
}

_Vantrel_Boolean _Vantrel_IDL_SimpleType::_demarshal(_Vantrel_Transport_InStream&) {
  return 1;
}

// ---- string ----

_Vantrel_IDL_StringType::_Vantrel_IDL_StringType(_Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_bound(0) {}

_Vantrel_IDL_StringType::_Vantrel_IDL_StringType(ULong bound, _Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_bound(bound) {}

_Vantrel_IDL_StringType::~_Vantrel_IDL_StringType() = default;

TR::_ENUM_TCKind _Vantrel_IDL_StringType::kind() const {
  return TR::tk_string;
}

ULong _Vantrel_IDL_StringType::param_count() const {
  return 1;
}

// The bound is the sole parameter, so any index other than 0 gives the null parm.
_Vantrel_IDL_TaggedParm _Vantrel_IDL_StringType::parameter(Long index) const {
  if (index == 0) {
    return _Vantrel_IDL_TaggedParm(pd_bound);
  }
  return _Vantrel_IDL_TaggedParm();
}

_Vantrel_Boolean _Vantrel_IDL_StringType::_marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(pd_bound);
}

// Reads straight into the field; the bound is kept as it came, and nothing is allocated from it
// here.
_Vantrel_Boolean _Vantrel_IDL_StringType::_demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(pd_bound);
}

// ---- sequence ----

_Vantrel_IDL_SequenceType::_Vantrel_IDL_SequenceType(_Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_bound(0) {}

_Vantrel_IDL_SequenceType::_Vantrel_IDL_SequenceType(_Vantrel_TypeRef const& element, ULong bound,
                                                     _Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_bound(bound), pd_element(element) {}

_Vantrel_IDL_SequenceType::~_Vantrel_IDL_SequenceType() = default;

TR::_ENUM_TCKind _Vantrel_IDL_SequenceType::kind() const {
  return TR::tk_sequence;
}

ULong _Vantrel_IDL_SequenceType::param_count() const {
  return 2;
}

// Index order is also wire order: the bound, then the element type. Keep it in step with _marshal
// and _demarshal.
_Vantrel_IDL_TaggedParm _Vantrel_IDL_SequenceType::parameter(Long index) const {
  switch (index) {
  case 0:
    return _Vantrel_IDL_TaggedParm(pd_bound);
  case 1:
    return _Vantrel_IDL_TaggedParm(pd_element);
  default:
    return _Vantrel_IDL_TaggedParm();
  }
}

_Vantrel_Boolean _Vantrel_IDL_SequenceType::_marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(pd_bound) && out.marshal(pd_element);
}

// Reads into the fields directly, so a failure on the element leaves the new bound in place. After
// a 0 the type code may be a mixture of old and new.
_Vantrel_Boolean _Vantrel_IDL_SequenceType::_demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(pd_bound) && in.demarshal(pd_element);
}

// ---- array ----

_Vantrel_IDL_ArrayType::_Vantrel_IDL_ArrayType(_Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_length(0) {}

_Vantrel_IDL_ArrayType::_Vantrel_IDL_ArrayType(_Vantrel_TypeRef const& element, ULong length,
                                               _Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_length(length), pd_element(element) {}

_Vantrel_IDL_ArrayType::~_Vantrel_IDL_ArrayType() = default;

TR::_ENUM_TCKind _Vantrel_IDL_ArrayType::kind() const {
  return TR::tk_array;
}

ULong _Vantrel_IDL_ArrayType::param_count() const {
  return 2;
}

// Has the same layout as a sequence, with the length where the sequence has its bound. The
// parameters alone do not tell the two apart; kind() does.
_Vantrel_IDL_TaggedParm _Vantrel_IDL_ArrayType::parameter(Long index) const {
  switch (index) {
  case 0:
    return _Vantrel_IDL_TaggedParm(pd_length);
  case 1:
    return _Vantrel_IDL_TaggedParm(pd_element);
  default:
    return _Vantrel_IDL_TaggedParm();
  }
}

_Vantrel_Boolean _Vantrel_IDL_ArrayType::_marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(pd_length) && out.marshal(pd_element);
}

_Vantrel_Boolean _Vantrel_IDL_ArrayType::_demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(pd_length) && in.demarshal(pd_element);
}

// ---- object reference ----

_Vantrel_IDL_ObjrefType::_Vantrel_IDL_ObjrefType(_Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount) {}

_Vantrel_IDL_ObjrefType::_Vantrel_IDL_ObjrefType(_Vantrel_String const& id,
                                                 _Vantrel_String const& name,
                                                 _Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_id(id), pd_name(name) {}

_Vantrel_IDL_ObjrefType::~_Vantrel_IDL_ObjrefType() = default;

TR::_ENUM_TCKind _Vantrel_IDL_ObjrefType::kind() const {
  return TR::tk_objref;
}

ULong _Vantrel_IDL_ObjrefType::param_count() const {
  return 2;
}

_Vantrel_IDL_TaggedParm _Vantrel_IDL_ObjrefType::parameter(Long index) const {
  switch (index) {
  case 0:
    return _Vantrel_IDL_TaggedParm(pd_id);
  case 1:
    return _Vantrel_IDL_TaggedParm(pd_name);
  default:
    return _Vantrel_IDL_TaggedParm();
  }
}

// Id first, then name: the alias, enum, struct, exception and union forms below open with the same
// pair.
_Vantrel_Boolean _Vantrel_IDL_ObjrefType::_marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(pd_id) && out.marshal(pd_name);
}

_Vantrel_Boolean _Vantrel_IDL_ObjrefType::_demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(pd_id) && in.demarshal(pd_name);
}

// ---- alias ----

_Vantrel_IDL_AliasType::_Vantrel_IDL_AliasType(_Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount) {}

_Vantrel_IDL_AliasType::_Vantrel_IDL_AliasType(_Vantrel_String const& id,
                                               _Vantrel_String const& name,
                                               _Vantrel_TypeRef const& aliased,
                                               _Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_id(id), pd_name(name), pd_aliased(aliased) {}

_Vantrel_IDL_AliasType::~_Vantrel_IDL_AliasType() = default;

TR::_ENUM_TCKind _Vantrel_IDL_AliasType::kind() const {
  return TR::tk_alias;
}

ULong _Vantrel_IDL_AliasType::param_count() const {
  return 3;
}

// The aliased type is answered as stored. If it is itself an alias it is not followed further, so
// a chain of aliases stays visible one level at a time.
_Vantrel_IDL_TaggedParm _Vantrel_IDL_AliasType::parameter(Long index) const {
  switch (index) {
  case 0:
    return _Vantrel_IDL_TaggedParm(pd_id);
  case 1:
    return _Vantrel_IDL_TaggedParm(pd_name);
  case 2:
    return _Vantrel_IDL_TaggedParm(pd_aliased);
  default:
    return _Vantrel_IDL_TaggedParm();
  }
}

_Vantrel_Boolean _Vantrel_IDL_AliasType::_marshal(_Vantrel_Transport_OutStream& out) const {
  return out.marshal(pd_id) && out.marshal(pd_name) && out.marshal(pd_aliased);
}

_Vantrel_Boolean _Vantrel_IDL_AliasType::_demarshal(_Vantrel_Transport_InStream& in) {
  return in.demarshal(pd_id) && in.demarshal(pd_name) && in.demarshal(pd_aliased);
}

// ---- enum ----

_Vantrel_IDL_EnumType::_Vantrel_IDL_EnumType(_Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_count(0), pd_names(nullptr), pd_owns_names(0) {}

// The names array is used in place, not copied. With owns_names 0 it must outlive the type code;
// with 1 this object frees it through Vantrel_delete_array, so it must have been allocated to
// match, with the same count.
_Vantrel_IDL_EnumType::_Vantrel_IDL_EnumType(_Vantrel_String const& id, _Vantrel_String const& name,
                                             ULong count, _Vantrel_String const* names,
                                             _Vantrel_Boolean need_refcount,
                                             _Vantrel_Boolean owns_names)
    : _Vantrel_IDL_BaseType(need_refcount), pd_id(id), pd_name(name), pd_count(count),
      pd_names(names), pd_owns_names(owns_names) {}

_Vantrel_IDL_EnumType::~_Vantrel_IDL_EnumType() {
  free_names();
}

// Needs pd_count to match the array still, because the count is passed to the delete; _demarshal
// resets it only afterwards. Borrowed names are left alone. Clearing the pointer and the flag
// makes a second call do nothing.
void _Vantrel_IDL_EnumType::free_names() {
  if (pd_owns_names) {
    Vantrel_delete_array(pd_names, pd_count);
  }
  pd_names = nullptr;
  pd_owns_names = 0;
}

// Answers a reference, so an index past the end needs a string that outlives the call, which the
// static one provides. The null test covers a type code whose names array is absent.
_Vantrel_String const& _Vantrel_IDL_EnumType::member_name(ULong index) const {
  static _Vantrel_String const empty;
  return index < pd_count && pd_names != nullptr ? pd_names[index] : empty;
}

TR::_ENUM_TCKind _Vantrel_IDL_EnumType::kind() const {
  return TR::tk_enum;
}

// Id, name and count come first, then one name per member: 4 members give 7 parameters, with
// indices 0 to 6.
ULong _Vantrel_IDL_EnumType::param_count() const {
  return pd_count + 3;
}

_Vantrel_IDL_TaggedParm _Vantrel_IDL_EnumType::parameter(Long index) const {
  switch (index) {
  case 0:
    return _Vantrel_IDL_TaggedParm(pd_id);
  case 1:
    return _Vantrel_IDL_TaggedParm(pd_name);
  case 2:
    return _Vantrel_IDL_TaggedParm(pd_count);
  default:
    // Without this test a negative index would reach member_name as a huge number and answer an
    // empty string instead of the null parm.
    if (index < 0) {
      return _Vantrel_IDL_TaggedParm();
    }
    // Index 3 is member 0 and index 6 is member 3. Past the last member the answer is an empty
    // tk_string and not the null parm, so callers should stop at param_count.
    return _Vantrel_IDL_TaggedParm(member_name(static_cast<ULong>(index) - 3));
  }
}

_Vantrel_Boolean _Vantrel_IDL_EnumType::_marshal(_Vantrel_Transport_OutStream& out) const {
  if (!out.marshal(pd_id) || !out.marshal(pd_name) || !out.marshal(pd_count)) {
    return 0;
  }
  // The count went out first because the reader sizes its array from it; exactly that many names
  // must follow.
  for (ULong i = 0; i < pd_count; ++i) {
    if (!out.marshal(member_name(i))) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean _Vantrel_IDL_EnumType::_demarshal(_Vantrel_Transport_InStream& in) {
  ULong count = 0;
  // Id and name are overwritten before the count is known to be good, so a failure here can change
  // them while the old member names stay. The 4 is the least a name takes, its own character
  // count.
  if (!in.demarshal(pd_id) || !in.demarshal(pd_name) || !read_member_count(in, count, 4)) {
    return 0;
  }
  // The old names go only once the new count has passed. Zeroing pd_count has to come after
  // free_names, which uses it, and before the allocation, so that running out of memory leaves an
  // enum with no members.
  free_names();
  pd_count = 0;
  _Vantrel_String* names = Vantrel_new_array<_Vantrel_String>(count);
  // Null is a failure only when names were asked for; a count of 0 gives a valid, empty enum.
  if (count > 0 && names == nullptr) {
    return 0;
  }
  // The object takes the array before it is filled. If a name then fails to read, the destructor
  // or the next _demarshal still frees the array with the right count.
  pd_names = names;
  pd_count = count;
  pd_owns_names = 1;
  for (ULong i = 0; i < count; ++i) {
    if (!in.demarshal(names[i])) {
      return 0;
    }
  }
  return 1;
}

// ---- struct and exception members ----

_Vantrel_TypeRef* Vantrel_copy_tcs(ULong count, _Vantrel_TypeRef const** types,
                                   _Vantrel_Boolean owns) {
  // Turns an array of pointers into an array of references, which the caller frees through
  // Vantrel_delete_array with the same count. A null result is passed back for the caller to
  // handle.
  _Vantrel_TypeRef* copies = Vantrel_new_array<_Vantrel_TypeRef>(count);
  if (copies != nullptr) {
    for (ULong i = 0; i < count; ++i) {
      // A null entry leaves its slot as a default reference, so the later positions still line up
      // with the names.
      if (types[i] != nullptr) {
        copies[i] = *types[i];
      }
    }
  }
  // Runs even when the copies could not be allocated, because ownership of the pointer array was
  // handed over either way. Only that array is freed, not the type references it points to.
  if (owns && types != nullptr) {
    MSD_array_delete(types);
  }
  return copies;
}

_Vantrel_IDL_MemberTable::_Vantrel_IDL_MemberTable()
    : pd_count(0), pd_names(nullptr), pd_types(nullptr), pd_owns_names(0), pd_owns_types(0) {}

// Both arrays are used in place, and owns covers the two together. If it is 0, they must outlive
// the table.
_Vantrel_IDL_MemberTable::_Vantrel_IDL_MemberTable(ULong count, _Vantrel_String const* names,
                                                   _Vantrel_TypeRef const* types,
                                                   _Vantrel_Boolean owns)
    : pd_count(count), pd_names(names), pd_types(types), pd_owns_names(owns), pd_owns_types(owns) {}

// Here types holds pointers, so the table keeps copies instead. The copies belong to the table
// whatever owns says, hence pd_owns_types 1 while pd_owns_names follows owns.
_Vantrel_IDL_MemberTable::_Vantrel_IDL_MemberTable(ULong count, _Vantrel_String const* names,
                                                   _Vantrel_TypeRef const** types,
                                                   _Vantrel_Boolean owns)
    : pd_count(count), pd_names(names), pd_types(Vantrel_copy_tcs(count, types, owns)),
      pd_owns_names(owns), pd_owns_types(1) {
  // Without memory for the copies the type code describes no members rather than a bad array.
  if (pd_types == nullptr) {
    pd_count = 0;
  }
}

_Vantrel_IDL_MemberTable::~_Vantrel_IDL_MemberTable() {
  free_arrays();
}

// The two flags are tested apart because owned type copies can sit beside borrowed names. The
// count is passed to both deletes, so demarshal resets pd_count after this call and not before.
void _Vantrel_IDL_MemberTable::free_arrays() {
  if (pd_owns_types) {
    Vantrel_delete_array(pd_types, pd_count);
  }
  if (pd_owns_names) {
    Vantrel_delete_array(pd_names, pd_count);
  }
  pd_names = nullptr;
  pd_types = nullptr;
  pd_owns_names = 0;
  pd_owns_types = 0;
}

// Null leaves the substitute to the caller: marshal writes a temporary empty string, while
// member_name must answer a static one.
_Vantrel_String const* _Vantrel_IDL_MemberTable::name_at(ULong index) const {
  return index < pd_count && pd_names != nullptr ? &pd_names[index] : nullptr;
}

_Vantrel_TypeRef const* _Vantrel_IDL_MemberTable::type_at(ULong index) const {
  return index < pd_count && pd_types != nullptr ? &pd_types[index] : nullptr;
}

_Vantrel_Boolean _Vantrel_IDL_MemberTable::marshal(_Vantrel_Transport_OutStream& out) const {
  if (!out.marshal(pd_count)) {
    return 0;
  }
  // Writes exactly pd_count pairs even where an array is absent, with an empty name or the null
  // type filled in, because the reader will expect that many.
  for (ULong i = 0; i < pd_count; ++i) {
    _Vantrel_String const* name = name_at(i);
    _Vantrel_TypeRef const* type = type_at(i);
    if (!out.marshal(name != nullptr ? *name : _Vantrel_String()) ||
        !out.marshal(type != nullptr ? *type : _Vantrel_TypeRef::_null)) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean _Vantrel_IDL_MemberTable::demarshal(_Vantrel_Transport_InStream& in) {
  ULong count = 0;
  // A member takes at least a name count and a kind.
  if (!read_member_count(in, count, 8)) {
    return 0;
  }
  // From here the old members are gone, and a later failure does not bring them back.
  free_arrays();
  pd_count = 0;
  _Vantrel_String* names = Vantrel_new_array<_Vantrel_String>(count);
  _Vantrel_TypeRef* types = Vantrel_new_array<_Vantrel_TypeRef>(count);
  if (count > 0 && (names == nullptr || types == nullptr)) {
    // One of the two may have been allocated, and the table does not hold either yet, so both are
    // given back here. The table stays empty.
    Vantrel_delete_array(names, count);
    Vantrel_delete_array(types, count);
    return 0;
  }
  // Stored before the elements are read, so a failure in the loop leaves both arrays owned by the
  // table, to be freed later with the full count.
  pd_names = names;
  pd_types = types;
  pd_count = count;
  pd_owns_names = 1;
  pd_owns_types = 1;
  for (ULong i = 0; i < count; ++i) {
    if (!in.demarshal(names[i]) || !in.demarshal(types[i])) {
      return 0;
    }
  }
  return 1;
}

namespace {
// Picks the parameter for an index from candidates the caller has already looked up. The strings
// and the type are kept by address in the answer, so they must be lasting objects and not
// temporaries; the count is copied.
_Vantrel_IDL_TaggedParm member_parameter(Long index, _Vantrel_String const& id,
                                         _Vantrel_String const& name, ULong const& count,
                                         _Vantrel_String const& member_name_of_slot,
                                         _Vantrel_TypeRef const& member_type_of_slot) {
  switch (index) {
  case 0:
    return _Vantrel_IDL_TaggedParm(id);
  case 1:
    return _Vantrel_IDL_TaggedParm(name);
  case 2:
    return _Vantrel_IDL_TaggedParm(count);
  default:
    if (index < 0) {
      return _Vantrel_IDL_TaggedParm();
    }
    // After the three leading slots, members come in pairs. Index 5 has offset 2, which is even,
    // and gives a name; index 6 has offset 3 and gives a type.
    if ((index - 3) % 2 == 0) {
      return _Vantrel_IDL_TaggedParm(member_name_of_slot);
    }
    return _Vantrel_IDL_TaggedParm(member_type_of_slot);
  }
}

// Indices 3 and 4 belong to member 0, 5 and 6 to member 1. Smaller ones, negatives included,
// answer 0 so that no negative difference is converted to ULong; member_parameter ignores the
// member candidates for them.
ULong member_of(Long index) {
  return index < 3 ? 0 : static_cast<ULong>(index - 3) / 2;
}
} // namespace

// Defines a member-bearing class from its name and kind, the only differences here between structs
// and exceptions. An array of type references is used in place, while an array of pointers is
// copied. member_name and member_type fall back on static empties because parameter keeps the
// address of what they return. With 2 members param_count is 7, and parameter(6) is the type of
// member 1. _demarshal fills id and name before the table, so a failure in the table leaves those
// two changed.
#define VANTREL_MEMBER_TYPECODE(Class, Kind)                                                       \
  Class::Class(_Vantrel_Boolean need_refcount) : _Vantrel_IDL_BaseType(need_refcount) {}           \
  Class::Class(_Vantrel_String const& id, _Vantrel_String const& name, ULong count,                \
               _Vantrel_String const* names, _Vantrel_TypeRef const* types,                        \
               _Vantrel_Boolean need_refcount, _Vantrel_Boolean owns)                              \
      : _Vantrel_IDL_BaseType(need_refcount), pd_id(id), pd_name(name),                            \
        pd_members(count, names, types, owns) {}                                                   \
  Class::Class(_Vantrel_String const& id, _Vantrel_String const& name, ULong count,                \
               _Vantrel_String const* names, _Vantrel_TypeRef const** types,                       \
               _Vantrel_Boolean need_refcount, _Vantrel_Boolean owns)                              \
      : _Vantrel_IDL_BaseType(need_refcount), pd_id(id), pd_name(name),                            \
        pd_members(count, names, types, owns) {}                                                   \
  Class::~Class() = default;                                                                       \
  _Vantrel_String const& Class::member_name(ULong index) const {                                   \
    static _Vantrel_String const empty;                                                            \
    _Vantrel_String const* found = pd_members.name_at(index);                                      \
    return found != nullptr ? *found : empty;                                                      \
  }                                                                                                \
  _Vantrel_TypeRef const& Class::member_type(ULong index) const {                                  \
    static _Vantrel_TypeRef const empty;                                                           \
    _Vantrel_TypeRef const* found = pd_members.type_at(index);                                     \
    return found != nullptr ? *found : empty;                                                      \
  }                                                                                                \
  TR::_ENUM_TCKind Class::kind() const {                                                           \
    return Kind;                                                                                   \
  }                                                                                                \
  ULong Class::param_count() const {                                                               \
    return 2 * pd_members.count() + 3;                                                             \
  }                                                                                                \
  _Vantrel_IDL_TaggedParm Class::parameter(Long index) const {                                     \
    ULong count = pd_members.count();                                                              \
    ULong member = member_of(index);                                                               \
    return member_parameter(index, pd_id, pd_name, count, member_name(member),                     \
                            member_type(member));                                                  \
  }                                                                                                \
  _Vantrel_Boolean Class::_marshal(_Vantrel_Transport_OutStream& out) const {                      \
    return out.marshal(pd_id) && out.marshal(pd_name) && pd_members.marshal(out);                  \
  }                                                                                                \
  _Vantrel_Boolean Class::_demarshal(_Vantrel_Transport_InStream& in) {                            \
    return in.demarshal(pd_id) && in.demarshal(pd_name) && pd_members.demarshal(in);               \
  }

VANTREL_MEMBER_TYPECODE(_Vantrel_IDL_StructType, TR::tk_struct)
VANTREL_MEMBER_TYPECODE(_Vantrel_IDL_ExceptType, TR::tk_except)

// ---- union ----

namespace {
// Labels are held as Long whatever the switch type, and are written in the type of the switch
// kind: -1 under tk_ushort goes out as 65535. A kind not listed answers 0 with nothing written.
_Vantrel_Boolean marshal_label(_Vantrel_Transport_OutStream& out, TR::_ENUM_TCKind kind,
                               Long label) {
  switch (kind) {
  case TR::tk_short:
    return out.marshal(static_cast<Vantrel::Short>(label));
  case TR::tk_long:
    return out.marshal(label);
  case TR::tk_ushort:
    return out.marshal(static_cast<Vantrel::UShort>(label));
  case TR::tk_ulong:
  case TR::tk_enum:
    return out.marshal(static_cast<ULong>(label));
  case TR::tk_boolean:
    return out.marshal(_Vantrel_Boolean(label));
  case TR::tk_char:
    return out.marshal(static_cast<char>(label));
  case TR::tk_octet:
    return out.marshal(static_cast<Octet>(label));
  default:
    return 0;
  }
}

// The inverse of marshal_label: it must accept the same kinds and read the same types, or the
// stream falls out of step. Except for tk_long, a value is read into a variable of its wire type
// and then converted, so a failed read leaves label as it was.
_Vantrel_Boolean demarshal_label(_Vantrel_Transport_InStream& in, TR::_ENUM_TCKind kind,
                                 Long& label) {
  switch (kind) {
  case TR::tk_short: {
    Vantrel::Short v = 0;
    if (!in.demarshal(v)) {
      return 0;
    }
    label = v;
    return 1;
  }
  case TR::tk_long:
    return in.demarshal(label);
  case TR::tk_ushort: {
    Vantrel::UShort v = 0;
    if (!in.demarshal(v)) {
      return 0;
    }
    label = v;
    return 1;
  }
  case TR::tk_ulong:
  case TR::tk_enum: {
    ULong v = 0;
    if (!in.demarshal(v)) {
      return 0;
    }
    // A value above the Long range turns negative: 4294967295 is held as -1, and the cast in
    // marshal_label turns it back.
    label = static_cast<Long>(v);
    return 1;
  }
  case TR::tk_boolean: {
    _Vantrel_Boolean v;
    if (!in.demarshal(v)) {
      return 0;
    }
    label = v ? 1 : 0;
    return 1;
  }
  case TR::tk_char: {
    char v = 0;
    if (!in.demarshal(v)) {
      return 0;
    }
    // Whether plain char is signed depends on the platform. Going through signed char gives one
    // result everywhere: 0xE9 becomes -23.
    label = static_cast<signed char>(v);
    return 1;
  }
  case TR::tk_octet: {
    Octet v = 0;
    if (!in.demarshal(v)) {
      return 0;
    }
    // An octet widens without a sign, so 0xE9 is 233 here, unlike the same bits under tk_char.
    label = v;
    return 1;
  }
  default:
    return 0;
  }
}
} // namespace

// Starts with no branches and pd_default at -1, which is no branch index, ready for _demarshal to
// fill.
_Vantrel_IDL_UnionType::_Vantrel_IDL_UnionType(_Vantrel_Boolean need_refcount)
    : _Vantrel_IDL_BaseType(need_refcount), pd_default(-1), pd_count(0), pd_names(nullptr),
      pd_labels(nullptr), pd_types(nullptr), pd_owns_names_and_labels(0), pd_owns_types(0) {}

// The three arrays are used in place, and each must have count entries. Names and labels share one
// ownership flag; types have their own because the pointer form of this constructor copies them.
_Vantrel_IDL_UnionType::_Vantrel_IDL_UnionType(
    _Vantrel_String const& id, _Vantrel_String const& name, _Vantrel_TypeRef const& switch_type,
    Long default_branch, ULong count, Long const* labels, _Vantrel_String const* names,
    _Vantrel_TypeRef const* types, _Vantrel_Boolean need_refcount, _Vantrel_Boolean owns)
    : _Vantrel_IDL_BaseType(need_refcount), pd_id(id), pd_name(name), pd_switch(switch_type),
      pd_default(default_branch), pd_count(count), pd_names(names), pd_labels(labels),
      pd_types(types), pd_owns_names_and_labels(owns), pd_owns_types(owns) {}

_Vantrel_IDL_UnionType::_Vantrel_IDL_UnionType(
    _Vantrel_String const& id, _Vantrel_String const& name, _Vantrel_TypeRef const& switch_type,
    Long default_branch, ULong count, Long const* labels, _Vantrel_String const* names,
    _Vantrel_TypeRef const** types, _Vantrel_Boolean need_refcount, _Vantrel_Boolean owns)
    : _Vantrel_IDL_BaseType(need_refcount), pd_id(id), pd_name(name), pd_switch(switch_type),
      pd_default(default_branch), pd_count(count), pd_names(names), pd_labels(labels),
      pd_types(Vantrel_copy_tcs(count, types, owns)), pd_owns_names_and_labels(owns),
      pd_owns_types(1) {
  if (pd_types == nullptr) {
    pd_count = 0;
  }
}

_Vantrel_IDL_UnionType::~_Vantrel_IDL_UnionType() {
  free_arrays();
}

// Like the member table, this passes pd_count to the deletes, so _demarshal zeroes the count only
// after calling it.
void _Vantrel_IDL_UnionType::free_arrays() {
  if (pd_owns_types) {
    Vantrel_delete_array(pd_types, pd_count);
  }
  if (pd_owns_names_and_labels) {
    Vantrel_delete_array(pd_names, pd_count);
    // Labels are plain numbers obtained from MSD_array_new, so its counterpart frees them and no
    // count is needed. The cast is there because the field points to const.
    MSD_array_delete(const_cast<Long*>(pd_labels));
  }
  pd_names = nullptr;
  pd_labels = nullptr;
  pd_types = nullptr;
  pd_owns_names_and_labels = 0;
  pd_owns_types = 0;
}

// An index out of range answers 0, which can also be a real label, so compare the index with the
// branch count where the difference matters.
Long _Vantrel_IDL_UnionType::branch_label(ULong index) const {
  return index < pd_count && pd_labels != nullptr ? pd_labels[index] : 0;
}

_Vantrel_String const& _Vantrel_IDL_UnionType::branch_name(ULong index) const {
  static _Vantrel_String const empty;
  return index < pd_count && pd_names != nullptr ? pd_names[index] : empty;
}

_Vantrel_TypeRef const& _Vantrel_IDL_UnionType::branch_type(ULong index) const {
  static _Vantrel_TypeRef const empty;
  return index < pd_count && pd_types != nullptr ? pd_types[index] : empty;
}

TR::_ENUM_TCKind _Vantrel_IDL_UnionType::kind() const {
  return TR::tk_union;
}

// Five leading parameters, then a label, a name and a type per branch: 2 branches give 11.
ULong _Vantrel_IDL_UnionType::param_count() const {
  return 3 * pd_count + 5;
}

_Vantrel_IDL_TaggedParm _Vantrel_IDL_UnionType::parameter(Long index) const {
  switch (index) {
  case 0:
    return _Vantrel_IDL_TaggedParm(pd_id);
  case 1:
    return _Vantrel_IDL_TaggedParm(pd_name);
  case 2:
    return _Vantrel_IDL_TaggedParm(pd_switch);
  case 3:
    return _Vantrel_IDL_TaggedParm(pd_default);
  case 4:
    return _Vantrel_IDL_TaggedParm(pd_count);
  default: {
    if (index < 0) {
      return _Vantrel_IDL_TaggedParm();
    }
    // Index 9 has offset 4: 4 / 3 is branch 1, and 4 % 3 is 1, its name. Index 10 gives the type
    // of that same branch.
    ULong branch = static_cast<ULong>(index - 5) / 3;
    switch ((index - 5) % 3) {
    case 0: {
      // A local is enough because the parm copies a number. The name and type below are kept by
      // address, which works because branch_name and branch_type answer lasting references.
      Long label = branch_label(branch);
      return _Vantrel_IDL_TaggedParm(label);
    }
    case 1:
      return _Vantrel_IDL_TaggedParm(branch_name(branch));
    default:
      return _Vantrel_IDL_TaggedParm(branch_type(branch));
    }
  }
  }
}

_Vantrel_Boolean _Vantrel_IDL_UnionType::_marshal(_Vantrel_Transport_OutStream& out) const {
  // The switch type has to precede the branches, since its kind decides how the reader takes the
  // labels. pd_default goes out as a plain Long, not in the switch type.
  if (!out.marshal(pd_id) || !out.marshal(pd_name) || !out.marshal(pd_switch) ||
      !out.marshal(pd_default) || !out.marshal(pd_count)) {
    return 0;
  }
  TR::_ENUM_TCKind switch_kind = pd_switch.kind();
  for (ULong i = 0; i < pd_count; ++i) {
    if (!marshal_label(out, switch_kind, branch_label(i)) || !out.marshal(branch_name(i)) ||
        !out.marshal(branch_type(i))) {
      return 0;
    }
  }
  return 1;
}

_Vantrel_Boolean _Vantrel_IDL_UnionType::_demarshal(_Vantrel_Transport_InStream& in) {
  ULong count = 0;
  // A branch takes at least a label octet, a name count and a kind.
  if (!in.demarshal(pd_id) || !in.demarshal(pd_name) || !in.demarshal(pd_switch) ||
      !in.demarshal(pd_default) || !read_member_count(in, count, 9)) {
    return 0;
  }
  // The fields read above already hold new values; the old branches go only now that the count has
  // passed. With pd_count at 0, a failed allocation below leaves a union without branches.
  free_arrays();
  pd_count = 0;
  _Vantrel_String* names = Vantrel_new_array<_Vantrel_String>(count);
  // read_member_count bounded count, so the size cannot overflow.
  Long* labels =
      count > 0 ? static_cast<Long*>(MSD_array_new(std::size_t{count} * sizeof(Long))) : nullptr;
  _Vantrel_TypeRef* types = Vantrel_new_array<_Vantrel_TypeRef>(count);
  // One missing array undoes all three. They are still locals at this point, so the union owns
  // nothing and stays empty.
  if (count > 0 && (names == nullptr || labels == nullptr || types == nullptr)) {
    Vantrel_delete_array(names, count);
    MSD_array_delete(labels);
    Vantrel_delete_array(types, count);
    return 0;
  }
  // A read that fails partway leaves later labels unread; zeroing them first keeps branch_label
  // from answering an indeterminate value.
  for (ULong i = 0; i < count; ++i) {
    labels[i] = 0;
  }
  // The arrays, count and flags are set together before reading, so whatever happens in the loop,
  // free_arrays later sees a matching set.
  pd_names = names;
  pd_labels = labels;
  pd_types = types;
  pd_count = count;
  pd_owns_names_and_labels = 1;
  pd_owns_types = 1;
  // Taken from the switch type just read. An unsupported kind fails at the first branch; with no
  // branches the loop does not run and the kind goes untested.
  TR::_ENUM_TCKind switch_kind = pd_switch.kind();
  for (ULong i = 0; i < count; ++i) {
    if (!demarshal_label(in, switch_kind, labels[i]) || !in.demarshal(names[i]) ||
        !in.demarshal(types[i])) {
      return 0;
    }
  }
  return 1;
}
