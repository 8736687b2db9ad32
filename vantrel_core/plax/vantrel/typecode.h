/*
 * Describes IDL types at run time, with concrete classes for the kinds under one abstract base.
 * Contents come from a constructor or from _demarshal, and no other public method changes them
 * afterwards. Code that knows the class uses the typed accessors after a narrow; code that does
 * not walks kind, param_count and parameter, as structural comparison does. Component types are
 * held through _Vantrel_TypeRef handles, so type codes link into graphs, and recursive types into
 * cycles.
 */
#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_counter.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Incomplete types are enough here, since the streams appear as reference parameters and the any
// as a return type. Code that converts a parameter to _Vantrel_AnyConstRef needs the full
// definition.
class _Vantrel_Transport_OutStream;
class _Vantrel_Transport_InStream;
class _Vantrel_AnyConstRef;

// One parameter of a type code. Strings and type references point at the type code's own
// members, so a parameter is valid only while its type code lives.
class _Vantrel_IDL_TaggedParm {
public:
  _Vantrel_IDL_TaggedParm();
  // The constructors are not explicit, so an implementation of parameter() can simply return a
  // member. The argument's type chooses the tag: the number 7 gives tag 3 as a Long but tag 5 as a
  // ULong, and parameters with different tags describe different things. Never pass a temporary
  // string or type reference, because only its address is kept.
  _Vantrel_IDL_TaggedParm(_Vantrel_TypeRef const& type);
  _Vantrel_IDL_TaggedParm(_Vantrel_String const& string);
  _Vantrel_IDL_TaggedParm(Vantrel::Octet const& octet);
  _Vantrel_IDL_TaggedParm(Vantrel::Long const& number);
  _Vantrel_IDL_TaggedParm(Vantrel::ULong const& number);

  // Tags 3, 5 and 10 refer to the number held inside this parameter: keep the parameter alive
  // while the reference is used.
  operator _Vantrel_AnyConstRef() const;
  // The trail must be the one of the comparison under way, as full_comparison passes it. A type
  // reference parameter can lead back to a pair met higher up, and only the shared trail can tell.
  _Vantrel_Boolean is_equal(_Vantrel_IDL_TaggedParm const& other, _Vantrel_TypeRef::Compare compare,
                            _Vantrel_TypeRef::ComparisonTrail& trail) const;
  // 0 empty, 3 long, 5 unsigned long, 10 octet, 12 type reference, 18 string.
  _Vantrel_TypeRef::_ENUM_TCKind tag() const { return pd_tag; }

private:
  // Says which union member is in use: l for 3, ul for 5, o for 10, type for 12, string for 18.
  // Read no other member than the one the tag names.
  _Vantrel_TypeRef::_ENUM_TCKind pd_tag;
  union {
    Vantrel::Long l;
    Vantrel::ULong ul;
    Vantrel::Octet o;
    // Points at a handle instead of being one, so no count is taken and the parameter does not
    // keep the type code alive.
    _Vantrel_TypeRef const* type;
    _Vantrel_String const* string;
  } pd_value;
};

// Root of all type codes. A counted type code (made at run time) is owned by its counted
// handles; a static one is never deleted by handles.
class _Vantrel_IDL_BaseType {
public:
  MSD_ALLOCATION_OPERATORS

  explicit _Vantrel_IDL_BaseType(_Vantrel_Boolean need_refcount);
  // Type codes are shared, never copied: handles and comparison trails identify one by its
  // address, and parameters point into it.
  _Vantrel_IDL_BaseType(_Vantrel_IDL_BaseType const&) = delete;
  _Vantrel_IDL_BaseType& operator=(_Vantrel_IDL_BaseType const&) = delete;

  // Virtual because handles know only this base class, and releasing the last counted handle must
  // destroy the concrete kind with its strings, arrays and component handles.
  virtual ~_Vantrel_IDL_BaseType();
  virtual _Vantrel_TypeRef::_ENUM_TCKind kind() const = 0;
  // Comparison sees nothing but the kind and the parameters. Whatever tells two types of a new
  // kind apart must therefore be among its parameters, or full_comparison will call them equal.
  virtual Vantrel::ULong param_count() const = 0;
  // Valid indexes run from 0 to param_count() - 1; with a count of 3, full_comparison asks for 0,
  // 1 and 2. The index is signed while the count is not, so callers cast. The order matters,
  // because parameters are compared position by position.
  virtual _Vantrel_IDL_TaggedParm parameter(Vantrel::Long index) const = 0;
  // Writes the parameters only; whoever writes the type code writes the kind.
  virtual _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const;
  // Has to read what _marshal writes, in the same order; the kind is not part of it.
  virtual _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) = 0;
  virtual void const* _safe_cast(void const* class_id) const;

  // A handle asks this once, when it is made from a plain pointer, and remembers the answer. The
  // answer must therefore stay the same for the life of the type code.
  _Vantrel_Boolean _need_refcount() const { return pd_need_refcount; }
  // Const, with a mutable count, so that sharing a type code does not need write access to it.
  // Handles call this and _delete_ref in pairs, and only when they are counted.
  void _add_ref() const;
  // May end the life of this object. Callers must take whatever they still need out of the type
  // code first and not touch it afterwards.
  void _delete_ref() const;
  // A snapshot only: another thread may change the count before the caller looks at the result.
  Vantrel::ULong _refcount() const { return pd_refcount.val(); }

  // Any type code is a base type, so this form needs no check and never gives null. The kinds hide
  // it with their own narrow, whose result must be tested.
  static _Vantrel_IDL_BaseType* narrow(_Vantrel_IDL_BaseType& tc) { return &tc; }
  static _Vantrel_IDL_BaseType const* narrow(_Vantrel_IDL_BaseType const& tc) { return &tc; }

private:
  _Vantrel_Boolean pd_need_refcount;
  // Atomic: type references on different threads share counted type codes.
  mutable MSD_RefCount pd_refcount;
};

// Declares what a concrete kind has to provide. It starts with `public:`, so whatever follows it
// in a class is public too, up to the next access label; the constructors below rely on that.
// narrow gives null for a type code of another class, which is how unalias finds the end of an
// alias chain.
#define VANTREL_TYPECODE_KIND(Class)                                                               \
public:                                                                                            \
  ~Class() override;                                                                               \
  _Vantrel_TypeRef::_ENUM_TCKind kind() const override;                                            \
  Vantrel::ULong param_count() const override;                                                     \
  _Vantrel_IDL_TaggedParm parameter(Vantrel::Long index) const override;                           \
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override;                     \
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override;                           \
  void const* _safe_cast(void const* class_id) const override;                                     \
  static void const* _class_id();                                                                  \
  static Class* narrow(_Vantrel_IDL_BaseType& tc);                                                 \
  static Class const* narrow(_Vantrel_IDL_BaseType const& tc);

// Kinds 0 to 12: the kind alone.
class _Vantrel_IDL_SimpleType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_SimpleType)
  explicit _Vantrel_IDL_SimpleType(_Vantrel_Boolean need_refcount);
  // Type codes with static storage are made this way with need_refcount 0, for example the
  // tk_TypeCode one behind _Vantrel_TypeRef::_tc(); handles on them are then plain pointers.
  _Vantrel_IDL_SimpleType(_Vantrel_TypeRef::_ENUM_TCKind kind, _Vantrel_Boolean need_refcount);

private:
  // Stored per object because this one class stands for thirteen kinds.
  _Vantrel_TypeRef::_ENUM_TCKind pd_kind;
};

class _Vantrel_IDL_StringType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_StringType)
  explicit _Vantrel_IDL_StringType(_Vantrel_Boolean need_refcount);
  // Bound 0: unbounded.
  _Vantrel_IDL_StringType(Vantrel::ULong bound, _Vantrel_Boolean need_refcount);
  // Test for 0 before using this as a limit: a string of length 5 breaks bound 3 but fits bound 0.
  Vantrel::ULong max_length() const { return pd_bound; }

private:
  Vantrel::ULong pd_bound;
};

class _Vantrel_IDL_SequenceType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_SequenceType)
  explicit _Vantrel_IDL_SequenceType(_Vantrel_Boolean need_refcount);
  // Copies the handle, not the element's type code. A counted element stays alive at least as long
  // as this sequence, and may be shared with other type codes.
  _Vantrel_IDL_SequenceType(_Vantrel_TypeRef const& element, Vantrel::ULong bound,
                            _Vantrel_Boolean need_refcount);
  // An upper limit, not a current length; by the IDL convention 0 means no limit.
  Vantrel::ULong max_length() const { return pd_bound; }
  _Vantrel_TypeRef const& content_type() const { return pd_element; }

private:
  Vantrel::ULong pd_bound;
  // In a recursive type this can be an uncounted back-pointer. For a struct holding a sequence of
  // itself, the struct keeps the sequence alive but the sequence does not keep the struct alive,
  // so the count can still reach zero.
  _Vantrel_TypeRef pd_element;
};

class _Vantrel_IDL_ArrayType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_ArrayType)
  explicit _Vantrel_IDL_ArrayType(_Vantrel_Boolean need_refcount);
  _Vantrel_IDL_ArrayType(_Vantrel_TypeRef const& element, Vantrel::ULong length,
                         _Vantrel_Boolean need_refcount);
  // The exact number of elements, not a limit. IDL arrays of several dimensions are nested:
  // long[2][3] is length 2 with a content type that is itself an array of length 3.
  Vantrel::ULong length() const { return pd_length; }
  _Vantrel_TypeRef const& content_type() const { return pd_element; }

private:
  Vantrel::ULong pd_length;
  _Vantrel_TypeRef pd_element;
};

class _Vantrel_IDL_ObjrefType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_ObjrefType)
  explicit _Vantrel_IDL_ObjrefType(_Vantrel_Boolean need_refcount);
  // Identifies an interface by repository id and name alone; nothing about its operations is kept.
  _Vantrel_IDL_ObjrefType(_Vantrel_String const& id, _Vantrel_String const& name,
                          _Vantrel_Boolean need_refcount);
  _Vantrel_String const& id() const { return pd_id; }
  _Vantrel_String const& name() const { return pd_name; }

private:
  _Vantrel_String pd_id;
  _Vantrel_String pd_name;
};

// A named alias stays a type of its own. Under full_comparison an alias of long differs from long,
// because kind 21 is not kind 3; resolve both sides with unalias where names should not count.
class _Vantrel_IDL_AliasType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_AliasType)
  explicit _Vantrel_IDL_AliasType(_Vantrel_Boolean need_refcount);
  _Vantrel_IDL_AliasType(_Vantrel_String const& id, _Vantrel_String const& name,
                         _Vantrel_TypeRef const& aliased, _Vantrel_Boolean need_refcount);
  _Vantrel_String const& id() const { return pd_id; }
  _Vantrel_String const& name() const { return pd_name; }
  // Goes one step only, and the result may be another alias. _Vantrel_TypeRef::unalias follows the
  // whole chain with a limit on its length.
  _Vantrel_TypeRef const& alias_tc() const { return pd_aliased; }

private:
  _Vantrel_String pd_id;
  _Vantrel_String pd_name;
  _Vantrel_TypeRef pd_aliased;
};

class _Vantrel_IDL_EnumType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_EnumType)
  explicit _Vantrel_IDL_EnumType(_Vantrel_Boolean need_refcount);
  // The names array is kept; with owns_names set it must come from Vantrel_new_array.
  _Vantrel_IDL_EnumType(_Vantrel_String const& id, _Vantrel_String const& name,
                        Vantrel::ULong count, _Vantrel_String const* names,
                        _Vantrel_Boolean need_refcount, _Vantrel_Boolean owns_names);
  _Vantrel_String const& id() const { return pd_id; }
  _Vantrel_String const& name() const { return pd_name; }
  Vantrel::ULong member_count() const { return pd_count; }
  // The index runs from 0 to member_count() - 1, and the position of a name is the enumerator's
  // value in IDL. The reference points into the names array, so it lasts no longer than this type
  // code.
  _Vantrel_String const& member_name(Vantrel::ULong index) const;

private:
  void free_names();

  _Vantrel_String pd_id;
  _Vantrel_String pd_name;
  Vantrel::ULong pd_count;
  _Vantrel_String const* pd_names;
  // When this is clear the array belongs to someone else, such as a static table, and must outlive
  // the type code.
  _Vantrel_Boolean pd_owns_names;
};

// Members of a struct or exception type code: the part both kinds share.
class _Vantrel_IDL_MemberTable {
public:
  _Vantrel_IDL_MemberTable();
  // Names and types are parallel arrays: entry i of both describes member i, so both need at least
  // `count` entries in the same order.
  _Vantrel_IDL_MemberTable(Vantrel::ULong count, _Vantrel_String const* names,
                           _Vantrel_TypeRef const* types, _Vantrel_Boolean owns);
  // Takes pointers to handles that may lie scattered, and copies the handles into one flat array
  // so that both forms are indexed alike afterwards.
  _Vantrel_IDL_MemberTable(Vantrel::ULong count, _Vantrel_String const* names,
                           _Vantrel_TypeRef const** types, _Vantrel_Boolean owns);
  // Two tables with the same owned arrays would both free them.
  _Vantrel_IDL_MemberTable(_Vantrel_IDL_MemberTable const&) = delete;
  _Vantrel_IDL_MemberTable& operator=(_Vantrel_IDL_MemberTable const&) = delete;
  ~_Vantrel_IDL_MemberTable();

  Vantrel::ULong count() const { return pd_count; }
  _Vantrel_String const* name_at(Vantrel::ULong index) const;
  _Vantrel_TypeRef const* type_at(Vantrel::ULong index) const;
  _Vantrel_Boolean marshal(_Vantrel_Transport_OutStream& out) const;
  _Vantrel_Boolean demarshal(_Vantrel_Transport_InStream& in);

private:
  void free_arrays();

  Vantrel::ULong pd_count;
  _Vantrel_String const* pd_names;
  _Vantrel_TypeRef const* pd_types;
  // Kept apart from pd_owns_types because the two can differ. Built from an array of pointers with
  // `owns` 0, the table borrows the names but owns the copied types.
  _Vantrel_Boolean pd_owns_names;
  _Vantrel_Boolean pd_owns_types;
};

class _Vantrel_IDL_StructType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_StructType)
  explicit _Vantrel_IDL_StructType(_Vantrel_Boolean need_refcount);
  // Names and types kept; `owns` makes the type code own both.
  _Vantrel_IDL_StructType(_Vantrel_String const& id, _Vantrel_String const& name,
                          Vantrel::ULong count, _Vantrel_String const* names,
                          _Vantrel_TypeRef const* types, _Vantrel_Boolean need_refcount,
                          _Vantrel_Boolean owns);
  // Names kept (owned with `owns`); the types are copied into an array of its own.
  _Vantrel_IDL_StructType(_Vantrel_String const& id, _Vantrel_String const& name,
                          Vantrel::ULong count, _Vantrel_String const* names,
                          _Vantrel_TypeRef const** types, _Vantrel_Boolean need_refcount,
                          _Vantrel_Boolean owns);
  _Vantrel_String const& id() const { return pd_id; }
  _Vantrel_String const& name() const { return pd_name; }
  Vantrel::ULong member_count() const { return pd_members.count(); }
  // Use the same index, below member_count(), for member_name and member_type to describe one
  // member.
  _Vantrel_String const& member_name(Vantrel::ULong index) const;
  _Vantrel_TypeRef const& member_type(Vantrel::ULong index) const;

private:
  _Vantrel_String pd_id;
  _Vantrel_String pd_name;
  _Vantrel_IDL_MemberTable pd_members;
};

// Carries the same data as a struct but is a kind of its own, so an exception and a struct with
// identical ids and members still compare unequal.
class _Vantrel_IDL_ExceptType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_ExceptType)
  explicit _Vantrel_IDL_ExceptType(_Vantrel_Boolean need_refcount);
  // The two full constructors differ in how the types arrive, as one array or as an array of
  // pointers, with the same ownership rules as for structs.
  _Vantrel_IDL_ExceptType(_Vantrel_String const& id, _Vantrel_String const& name,
                          Vantrel::ULong count, _Vantrel_String const* names,
                          _Vantrel_TypeRef const* types, _Vantrel_Boolean need_refcount,
                          _Vantrel_Boolean owns);
  _Vantrel_IDL_ExceptType(_Vantrel_String const& id, _Vantrel_String const& name,
                          Vantrel::ULong count, _Vantrel_String const* names,
                          _Vantrel_TypeRef const** types, _Vantrel_Boolean need_refcount,
                          _Vantrel_Boolean owns);
  _Vantrel_String const& id() const { return pd_id; }
  _Vantrel_String const& name() const { return pd_name; }
  Vantrel::ULong member_count() const { return pd_members.count(); }
  _Vantrel_String const& member_name(Vantrel::ULong index) const;
  _Vantrel_TypeRef const& member_type(Vantrel::ULong index) const;

private:
  _Vantrel_String pd_id;
  _Vantrel_String pd_name;
  _Vantrel_IDL_MemberTable pd_members;
};

// Branches lie in three parallel arrays: entry i of the labels, names and types together describes
// branch i.
class _Vantrel_IDL_UnionType : public _Vantrel_IDL_BaseType {
  VANTREL_TYPECODE_KIND(_Vantrel_IDL_UnionType)
  explicit _Vantrel_IDL_UnionType(_Vantrel_Boolean need_refcount);
  // Labels, names and types kept; `owns` makes the type code own all three.
  _Vantrel_IDL_UnionType(_Vantrel_String const& id, _Vantrel_String const& name,
                         _Vantrel_TypeRef const& switch_type, Vantrel::Long default_branch,
                         Vantrel::ULong count, Vantrel::Long const* labels,
                         _Vantrel_String const* names, _Vantrel_TypeRef const* types,
                         _Vantrel_Boolean need_refcount, _Vantrel_Boolean owns);
  // Labels and names kept (owned with `owns`); the types are copied into an array of its own.
  _Vantrel_IDL_UnionType(_Vantrel_String const& id, _Vantrel_String const& name,
                         _Vantrel_TypeRef const& switch_type, Vantrel::Long default_branch,
                         Vantrel::ULong count, Vantrel::Long const* labels,
                         _Vantrel_String const* names, _Vantrel_TypeRef const** types,
                         _Vantrel_Boolean need_refcount, _Vantrel_Boolean owns);
  _Vantrel_String const& id() const { return pd_id; }
  _Vantrel_String const& name() const { return pd_name; }
  _Vantrel_TypeRef const& switch_tc() const { return pd_switch; }
  // Signed, unlike the branch indexes, so that it can hold a value that is no index; the CORBA
  // convention is -1 for a union without a default. Check the range before using it with the
  // branch accessors.
  Vantrel::Long default_branch() const { return pd_default; }
  Vantrel::ULong branch_count() const { return pd_count; }
  // Labels are held as Long whatever the discriminator type is, so a char or enum label appears as
  // its number and has to be read together with switch_tc().
  Vantrel::Long branch_label(Vantrel::ULong index) const;
  _Vantrel_String const& branch_name(Vantrel::ULong index) const;
  _Vantrel_TypeRef const& branch_type(Vantrel::ULong index) const;

private:
  void free_arrays();

  _Vantrel_String pd_id;
  _Vantrel_String pd_name;
  _Vantrel_TypeRef pd_switch;
  Vantrel::Long pd_default;
  Vantrel::ULong pd_count;
  _Vantrel_String const* pd_names;
  Vantrel::Long const* pd_labels;
  _Vantrel_TypeRef const* pd_types;
  // One flag serves both arrays, since both constructors keep them as passed. The types need their
  // own flag: given as pointers they are copied, and that copy is owned even when `owns` is 0.
  _Vantrel_Boolean pd_owns_names_and_labels;
  _Vantrel_Boolean pd_owns_types;
};

#undef VANTREL_TYPECODE_KIND

// A new array (from Vantrel_new_array) of copies of the type references that `types` points
// at; null for count 0. With `owns` the pointer array itself (from MSD_array_new) is freed.
_Vantrel_TypeRef* Vantrel_copy_tcs(Vantrel::ULong count, _Vantrel_TypeRef const** types,
                                   _Vantrel_Boolean owns);
