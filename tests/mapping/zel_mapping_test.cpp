/*
 * Checks how the ZEL mapping chooses a representation for a type code, which global type
 * references it sets and when, how representation lists look up ids, and how typed down-casts tell
 * types apart. A creator that only counts its calls shows whether a representation kept the
 * creator it was given. The standard exception list and the global type references are shared by
 * the whole process, so a test that adds entries clears them, and the startup test relies on stage
 * 0 not having run before it.
 */
#include "tests/mapping/mapping_types.h"
#include "tests/support/alloc_counter.h"
#include "vantrel_core/mappings/zel_orb/zel_any.h"
#include "vantrel_core/mappings/zel_orb/zel_array.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/mappings/zel_orb/zel_representation_list.h"
#include "vantrel_core/mappings/zel_orb/zel_sequence.h"
#include "vantrel_core/mappings/zel_orb/zel_type.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <gtest/gtest.h>

#include <type_traits>

using mt::TR;
using vantrel_test::LeakCheck;

namespace {

// Read by this file's own static initialiser: the basic type references must already be set.
TR::_ENUM_TCKind const ulong_kind_at_load = ZEL::_tc_ULong.kind();

// Shared by counting_creator, which raises it, and made_by_given_creator, which compares it before
// and after.
Vantrel::ULong creator_calls = 0;
// Makes nothing and returns a null reference; the raised count is the only trace of a call.
_Vantrel_AnyRef counting_creator(_Vantrel_Representation const&) {
  ++creator_calls;
  return _Vantrel_AnyRef();
}

// The value cannot show who made it, as the counting creator gives null, so the answer comes from
// the count rising by exactly one. A value made by some other creator is destroyed here, which
// spares the callers a leak.
_Vantrel_Boolean made_by_given_creator(_Vantrel_Representation const& rep) {
  Vantrel::ULong before = creator_calls;
  _Vantrel_AnyRef made = rep.create_val();
  if (!made.is_null()) {
    made.destroy();
  }
  return creator_calls == before + 1;
}

TEST(ZelMapping, NameVersionAndSingleton) {
  EXPECT_EQ(ZEL::mapping().name(), _Vantrel_String("ZEL"));
  EXPECT_EQ(ZEL::mapping().version(), 1.0);
  EXPECT_EQ(&ZEL::mapping(), &ZEL::mapping());
}

TEST(ZelMapping, CallableFromComparesNameAndVersion) {
  struct Case {
    char const* name;
    double version;
    bool callable;
  } const cases[] = {
      {"ZEL", 1.0, true}, {"ZEL", 1.1, false}, {"zel", 1.0, false}, {"Vantrel Core", 1.0, false}};
  // Name and version must both match exactly: 1.1 is refused although only the minor part differs,
  // and "zel" is refused for its case.
  for (Case const& c : cases) {
    _Vantrel_Mapping other(_Vantrel_String(c.name), c.version);
    EXPECT_EQ(static_cast<bool>(ZEL::mapping().callable_from(other)), c.callable) << c.name;
  }
  EXPECT_FALSE(ZEL::mapping().callable_from(Vantrel::core_mapping()));
}

// Which representation create_rep gives, by kind, with and without a creator.
TEST(ZelMapping, CreateRepByKind) {
  // What to expect for a kind. The given_ values mean that a creator passed in is kept; the second
  // half tells what happens without one: a representation that makes null, the mapping's own
  // object or any, or, for given_only, no claim about the value made.
  enum Expect { primitive, string, given_or_none, given_only, given_or_object, given_or_any };
  static _Vantrel_IDL_SimpleType null_tc(TR::tk_null, 0), void_tc(TR::tk_void, 0),
      any_tc(TR::tk_any, 0), typecode_tc(TR::tk_TypeCode, 0), principal_tc(TR::tk_Principal, 0);
  static _Vantrel_IDL_ObjrefType objref_tc(0);
  static _Vantrel_IDL_StructType struct_tc(0);
  static _Vantrel_IDL_UnionType union_tc(0);
  static _Vantrel_IDL_EnumType enum_tc(0);
  static _Vantrel_IDL_StringType string_tc(0);
  static _Vantrel_IDL_SequenceType sequence_tc(0);
  static _Vantrel_IDL_ArrayType array_tc(0);
  static _Vantrel_IDL_AliasType alias_tc(0);
  static _Vantrel_IDL_ExceptType except_tc(0);
  struct Case {
    _Vantrel_TypeRef tc;
    Expect expect;
  } const cases[] = {
      {&null_tc, given_or_none},
      {&void_tc, given_or_none},
      {_Vantrel_Primitive1::_tc(TR::tk_short), primitive},
      {_Vantrel_Primitive1::_tc(TR::tk_long), primitive},
      {_Vantrel_Primitive1::_tc(TR::tk_ushort), primitive},
      {_Vantrel_Primitive1::_tc(TR::tk_ulong), primitive},
      {_Vantrel_Primitive1::_tc(TR::tk_float), primitive},
      {_Vantrel_Primitive1::_tc(TR::tk_double), primitive},
      {_Vantrel_Primitive1::_tc(TR::tk_boolean), primitive},
      {_Vantrel_Primitive1::_tc(TR::tk_char), primitive},
      {_Vantrel_Primitive1::_tc(TR::tk_octet), primitive},
      {&any_tc, given_or_any},
      {&typecode_tc, given_or_none},
      {&principal_tc, given_or_none},
      {&objref_tc, given_or_object},
      {&struct_tc, given_only},
      {&union_tc, given_only},
      {&enum_tc, given_only},
      {&string_tc, string},
      {&sequence_tc, given_only},
      {&array_tc, given_only},
      {&alias_tc, given_or_none},
      {&except_tc, given_only},
  };
  // Guards the table against a row being lost or added unnoticed: nine primitive kinds and
  // fourteen others.
  ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), 23u);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.tc.kind());
    // Each kind is tried both ways, because passing a creator changes the answer for some kinds
    // and is ignored for others.
    for (bool with_creator : {true, false}) {
      _Vantrel_Representation rep =
          ZEL::mapping().create_rep(c.tc, 1, with_creator ? &counting_creator : nullptr);
      switch (c.expect) {
      case primitive:
        // Primitives get the core mapping's shared representation even when a creator is passed,
        // so the counting creator must not be called.
        EXPECT_TRUE(rep == _Vantrel_Primitive1::_rep(c.tc.kind()));
        EXPECT_EQ(&rep.mapping(), &Vantrel::core_mapping());
        EXPECT_FALSE(made_by_given_creator(rep));
        break;
      case string:
        EXPECT_TRUE(rep == _Vantrel_String::_rep());
        EXPECT_FALSE(made_by_given_creator(rep));
        break;
      case given_or_any:
        // Only the run without a creator ends here, with the built-in any representation of format
        // 0 in place of the requested format 1.
        if (!with_creator) {
          EXPECT_TRUE(rep == _ZEL_Any::_rep());
          EXPECT_EQ(rep.format(), 0u);
          _Vantrel_AnyRef made = rep.create_val();
          EXPECT_NE(_ZEL_Any::_down_cast(made), nullptr);
          made.destroy();
          break;
        }
        // Reached only with a creator. The next case tests for the lack of one, so an any passes
        // through it untouched and lands in the common checks below.
        [[fallthrough]];
      case given_or_object:
        if (!with_creator) {
          EXPECT_TRUE(rep == _ZEL_Object::_rep());
          _Vantrel_AnyRef made = rep.create_val();
          EXPECT_NE(_ZEL_Object::_down_cast(made), nullptr);
          made.destroy();
          break;
        }
        [[fallthrough]];
      case given_or_none:
      case given_only:
        // The common outcome: a new representation of this mapping that keeps the format 1 and the
        // type code passed to create_rep.
        EXPECT_EQ(&rep.mapping(), &ZEL::mapping());
        EXPECT_EQ(rep.format(), 1u);
        EXPECT_EQ(rep.tc().type(), c.tc.type());
        // A given creator must be the one used. Without one, given_or_none has to make null, while
        // given_only gets no check of its value.
        if (with_creator) {
          EXPECT_TRUE(made_by_given_creator(rep));
        } else if (c.expect == given_or_none) {
          EXPECT_TRUE(rep.create_val().is_null());
        }
        break;
      }
    }
  }
}

TEST(ZelMapping, ExceptionKnownToStandardListTakesItsRepresentation) {
  static _Vantrel_IDL_ExceptType oops("IDL:Oops:1.0", "Oops", 0, nullptr,
                                      static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
  _Vantrel_TypeRef tc(&oops);
  // A string representation is registered under the exception's id because it cannot be confused
  // with one that create_rep would build from the exception type code.
  _ZEL_Mapping::std_exceptions().add("IDL:Oops:1.0", _Vantrel_String::_rep());
  EXPECT_TRUE(ZEL::mapping().create_rep(tc, 1, nullptr) == _Vantrel_String::_rep());
  // Counting starts after a first call, so anything set up once by that call is not taken for a
  // leak.
  LeakCheck leaks;
  _Vantrel_Representation rep = ZEL::mapping().create_rep(tc, 1, nullptr);
  EXPECT_TRUE(rep == _Vantrel_String::_rep());
  EXPECT_EQ(leaks.gained(), 0) << "the value made to learn the representation is destroyed";
  // The list outlives this test, and other tests here expect it to have no entries.
  _ZEL_Mapping::std_exceptions().clear();
}

TEST(ZelMapping, NullRepAndStandardExceptions) {
  _Vantrel_Representation const& rep = _ZEL_Mapping::null_rep();
  EXPECT_EQ(&rep, &_ZEL_Mapping::null_rep());
  EXPECT_EQ(rep.tc().kind(), TR::tk_null);
  EXPECT_EQ(&rep.mapping(), &ZEL::mapping());
  EXPECT_EQ(rep.format(), 0u);
  EXPECT_TRUE(rep.create_val().is_null());
  // Holds only while every test that adds to the standard list clears it again.
  EXPECT_EQ(_ZEL_Mapping::std_exceptions().length(), 0u);
  EXPECT_EQ(_ZEL_Mapping::std_exceptions().parent(), nullptr);
}

TEST(ZelMapping, BasicTypeReferencesFromLoadTime) {
  // The kind was copied during static initialisation, so a reference filled in later, say at
  // startup, would show up here as a wrong kind.
  EXPECT_EQ(ulong_kind_at_load, TR::tk_ulong);
  struct Case {
    _Vantrel_TypeRef const& global;
    TR::_ENUM_TCKind kind;
  } const cases[] = {{ZEL::_tc_Long, TR::tk_long},      {ZEL::_tc_Short, TR::tk_short},
                     {ZEL::_tc_ULong, TR::tk_ulong},    {ZEL::_tc_UShort, TR::tk_ushort},
                     {ZEL::_tc_Float, TR::tk_float},    {ZEL::_tc_Double, TR::tk_double},
                     {ZEL::_tc_Char, TR::tk_char},      {ZEL::_tc_Octet, TR::tk_octet},
                     {ZEL::_tc_Boolean, TR::tk_boolean}};
  for (Case const& c : cases) {
    // The type pointers are compared, so an equal but separate type code would not pass. Being
    // uncounted, the global references take no part in reference counting.
    EXPECT_EQ(c.global.type(), _Vantrel_Primitive1::_tc(c.kind).type()) << c.kind;
    EXPECT_FALSE(c.global.is_counted());
  }
}

TEST(ZelMapping, StartupFillsAnyObjrefStringAndTypeCodeAtStageZeroOnly) {
  _Vantrel_TypeRef const* filled[] = {&ZEL::_tc_Any, &ZEL::_tc_Objref, &ZEL::_tc_String,
                                      &ZEL::_tc_TypeCode};
  // Both stay at kind tk_null even after stage 0, _tc_Void included.
  _Vantrel_TypeRef const* always_empty[] = {&ZEL::_tc_Void, &ZEL::_tc_Null};
  // The later stages run first, to show that they fill nothing. Once stage 0 has run in the
  // process, the tk_null checks below can no longer hold.
  for (auto stage : {1u, 2u}) {
    _ZEL_Mapping::startup(static_cast<Vantrel::Stage>(stage));
  }
  for (auto tc : filled) {
    EXPECT_EQ(tc->kind(), TR::tk_null);
  }
  _ZEL_Mapping::startup(static_cast<Vantrel::Stage>(0));
  EXPECT_EQ(ZEL::_tc_Any.type(), _ZEL_Any::_tc().type());
  EXPECT_EQ(ZEL::_tc_Any.kind(), TR::tk_any);
  EXPECT_FALSE(ZEL::_tc_Any.is_counted());
  EXPECT_EQ(ZEL::_tc_Objref.type(), _ZEL_Object::_tc().type());
  EXPECT_EQ(ZEL::_tc_String.type(), _Vantrel_String::_tc().type());
  EXPECT_EQ(ZEL::_tc_TypeCode.type(), _Vantrel_TypeRef::_tc().type());
  for (auto tc : always_empty) {
    EXPECT_EQ(tc->kind(), TR::tk_null);
  }
}

// ---- representation lists ----

bool made_as(_Vantrel_AnyRef value, _Vantrel_Representation const& rep) {
  // The null test guards the call behind it, and the comparison has to be made before the value is
  // destroyed. The function takes over the value, so callers can pass a fresh create_val result
  // directly.
  bool same = !value.is_null() && value._get_representation() == rep;
  if (!value.is_null()) {
    value.destroy();
  }
  return same;
}

TEST(ZelRepresentationList, ChildCopyDuplicatesAndParent) {
  // Three clearly different representations, so that each lookup shows which entry answered it.
  _Vantrel_Representation const& string_rep = _Vantrel_String::_rep();
  _Vantrel_Representation const& ulongs_rep = _ZEL_Sequence<Vantrel::ULong>::_rep();
  _Vantrel_Representation const& chars_rep = _ZEL_Array<4, char>::_rep();
  _ZEL_RepresentationList parent;
  ASSERT_TRUE(parent.add("IDL:A:1.0", string_rep));
  ASSERT_TRUE(parent.add("IDL:B:1.0", ulongs_rep));
  // A second entry under a known id is accepted and reported as added, but lookups go on finding
  // the first.
  ASSERT_TRUE(parent.add("IDL:A:1.0", chars_rep));

  EXPECT_TRUE(made_as(parent.create_val("IDL:A:1.0"), string_rep)) << "first entry wins";
  EXPECT_TRUE(parent.create_val("IDL:C:1.0").is_null());

  // With 2 as the second argument the new list starts empty and refers to the given one as its
  // parent, which must therefore outlive it.
  _ZEL_RepresentationList child(parent, 2);
  EXPECT_EQ(child.length(), 0u);
  EXPECT_EQ(child.parent(), &parent);
  ASSERT_TRUE(child.add("IDL:B:1.0", chars_rep));
  EXPECT_TRUE(made_as(child.create_val("IDL:B:1.0"), chars_rep)) << "child before parent";
  EXPECT_TRUE(made_as(child.create_val("IDL:A:1.0"), string_rep)) << "found in the parent";

  // With 1 the argument's entries are copied and its parent is taken over, so the copy hangs
  // beside child, not below it.
  _ZEL_RepresentationList copy(child, 1);
  EXPECT_EQ(copy.length(), 1u);
  EXPECT_EQ(copy.parent(), &parent);
  // Drops the child's own entries but keeps the parent link: IDL:B:1.0 now resolves to the
  // parent's sequence, while the copy still finds its own array entry.
  child.clear();
  EXPECT_EQ(child.parent(), &parent);
  EXPECT_TRUE(made_as(child.create_val("IDL:B:1.0"), ulongs_rep));
  EXPECT_TRUE(made_as(copy.create_val("IDL:B:1.0"), chars_rep));

  // With 0, too, the given list becomes the parent. Unrelated lists such as the one above are not
  // searched, so IDL:A:1.0 is unknown here.
  _ZEL_RepresentationList stub_list(_ZEL_Mapping::std_exceptions(), 0);
  EXPECT_EQ(stub_list.parent(), &_ZEL_Mapping::std_exceptions());
  EXPECT_TRUE(stub_list.create_val("IDL:A:1.0").is_null());
  EXPECT_EQ(stub_list.create_exception("IDL:A:1.0", _Vantrel_ExceptionBase::USER_EXCEPTION),
            nullptr);
}

// ---- type traits ----

TEST(ZelType, DownCastByKindAndClass) {
  static_assert(std::is_same_v<Vantrel::ULong, std::uint32_t>);
  Vantrel::ULong ulong_value = 7;
  Vantrel::UShort ushort_value = 7;
  char char_value = 'x';
  Vantrel::Octet octet_value = 1;
  mt::ColorMode mode;
  EXPECT_EQ(_ZEL_Type<Vantrel::ULong>::_down_cast_const(ulong_value), &ulong_value);
  // Both variables hold 7, so only the type can decide; a value that would fit is not converted.
  EXPECT_EQ(_ZEL_Type<Vantrel::ULong>::_down_cast_const(ushort_value), nullptr);
  EXPECT_EQ(_ZEL_Type<Vantrel::UShort>::_down_cast_const(ushort_value), &ushort_value);
  EXPECT_EQ(_ZEL_Type<char>::_down_cast_const(char_value), &char_value);
  // char and octet are distinct kinds although each takes one byte.
  EXPECT_EQ(_ZEL_Type<char>::_down_cast_const(octet_value), nullptr);
  EXPECT_EQ(_ZEL_Type<Vantrel::Octet>::_down_cast_const(octet_value), &octet_value);
  EXPECT_EQ(_ZEL_Type<mt::ColorMode>::_down_cast_const(mode), &mode);
  EXPECT_EQ(_ZEL_Type<mt::ColorMode>::_down_cast_const(ulong_value), nullptr);
  // Structs are told apart by their class, not merely by being structs.
  EXPECT_EQ(_ZEL_Type<mt::InputSource>::_down_cast_const(mode), nullptr);
  EXPECT_EQ(_ZEL_Type<mt::ColorMode>::_down_cast_const(_Vantrel_AnyConstRef()), nullptr);
}

} // namespace
