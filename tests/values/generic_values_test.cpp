/*
 * Checks the values the ZEL mapping makes for type codes that have no C++ class: structs, unions,
 * enums, sequences, arrays and exceptions whose parts are known only at run time. The tests make a
 * value from a type code, reach its parts by down-casting to the generic class or the addressable
 * interface, and then replace, clone, write or read them. References do not own their values, so a
 * test ends a value with destroy(), and the leak checks count on that. Members that cannot be made
 * and a struct that contains itself mark the limits.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"
#include "tests/values/conversion_types.h"
#include "vantrel_core/mappings/common/generic_array.h"
#include "vantrel_core/mappings/common/generic_enum.h"
#include "vantrel_core/mappings/common/generic_exception.h"
#include "vantrel_core/mappings/common/generic_sequence.h"
#include "vantrel_core/mappings/common/generic_struct.h"
#include "vantrel_core/mappings/common/generic_union.h"

#include <gtest/gtest.h>

using namespace conversion;
using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;

namespace {

// The cast result is dereferenced unchecked, so the part has to hold a long.
Vantrel::Long long_at(_Vantrel_AnyConstRef part) {
  return *static_cast<Vantrel::Long const*>(
      _Vantrel_Primitive1::_down_cast_const_prim(part, TR::tk_long));
}

_Vantrel_TypeRef long_sequence_tc() {
  // Static, so the type code outlives each reference returned to it, and repeated calls describe
  // the same type.
  static _Vantrel_IDL_SequenceType type_code(_Vantrel_Primitive1::_tc(TR::tk_long), 0, 0);
  return &type_code;
}

TEST(GenericValues, ZelMappingMakesThemForConstructedTypesWithoutAClass) {
  static _Vantrel_String const names[] = {"a"};
  static _Vantrel_IDL_EnumType enum_tc("IDL:E:1.0", "E", 1, names, 0, 0);
  static _Vantrel_IDL_ArrayType array_tc(_Vantrel_Primitive1::_tc(TR::tk_long), 3, 0);
  static _Vantrel_IDL_ExceptType except_tc("IDL:Oops:1.0", "Oops", 0, nullptr,
                                           static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
  static Vantrel::Long const labels[] = {0};
  static _Vantrel_TypeRef const* branch_types[] = {&_Vantrel_Primitive1::_tc(TR::tk_long)};
  static _Vantrel_IDL_UnionType union_tc("IDL:U:1.0", "U", _Vantrel_Primitive1::_tc(TR::tk_long),
                                         -1, 1, labels, names, branch_types, 0, 0);
  // Pairs a type code with the class expected for it. A new generic class needs one more row here.
  struct Case {
    _Vantrel_TypeRef tc;
    void const* class_id;
  } const cases[] = {
      {long_string_struct_tc("IDL:S:1.0", "S"), _Vantrel_GenericStruct::_class_id()},
      {&union_tc, _Vantrel_GenericUnion::_class_id()},
      {&enum_tc, _Vantrel_GenericEnum::_class_id()},
      {long_sequence_tc(), _Vantrel_GenericSequence::_class_id()},
      {&array_tc, _Vantrel_GenericArray::_class_id()},
      {&except_tc, _Vantrel_GenericException::_class_id()},
  };
  for (Case const& c : cases) {
    // Puts the kind into failure messages, since the rows share the same checks.
    SCOPED_TRACE(c.tc.kind());
    _Vantrel_AnyRef made = make_generic(c.tc);
    // _base_cast searches by class id and gives null if the value is not of that class, so a wrong
    // choice by the mapping stops the test here.
    ASSERT_NE(made._base_cast(c.class_id), nullptr);
    EXPECT_EQ(made._get_typeref().type(), c.tc.type());
    EXPECT_EQ(&made._get_representation().mapping(), &ZEL::mapping());
    // Exceptions made through the mapping are user exceptions; system ones have a creator of their
    // own, used in the clone test below.
    if (c.tc.kind() == TR::tk_except) {
      EXPECT_EQ(_Vantrel_ExceptionBase::_down_cast(made)->_kind(),
                _Vantrel_ExceptionBase::USER_EXCEPTION);
    }
    made.destroy();
  }
}

// A generic struct writes exactly what the hand-written class of its type writes.
TEST(GenericValues, StructMarshalsLikeItsGeneratedClassAndReadsBack) {
  // Uses the type code of Reading but not its creator, so the value is generic while its type is
  // the very same.
  _Vantrel_AnyRef generic = make_generic(Reading::_tc());
  Reading reading;
  reading.count = -3;
  reading.label = "lid";
  ASSERT_TRUE(generic._convert_from(reading));
  RecordingOutStream from_class, from_generic;
  ASSERT_TRUE(reading._marshal(from_class));
  ASSERT_TRUE(generic._marshal(from_generic));
  // Comparing recorded calls, not just results, shows that order, kinds and values agree, so a
  // peer cannot tell the two classes apart.
  EXPECT_EQ(from_generic.calls(), from_class.calls());

  // The script is one long, 77, followed by the calls that make up a string on the wire.
  std::vector<Call> script = {Call::long_(77)};
  for (Call const& c : Call::wire_string("open")) {
    script.push_back(c);
  }
  ScriptedInStream in(script, ZEL::mapping());
  ASSERT_TRUE(in.demarshal(*generic._as_txtype()));
  _Vantrel_AddressableStruct* parts = _Vantrel_AddressableStruct::_down_cast(generic);
  EXPECT_EQ(long_at(parts->_member_value(0)), 77);
  EXPECT_TRUE(*_Vantrel_String::_down_cast(parts->_member_value_nc(1)) == "open");
  generic.destroy();
}

TEST(GenericValues, StructOfAnotherKindOrUncreatableMember) {
  static _Vantrel_IDL_EnumType enum_tc("IDL:E:1.0", "E", 0, nullptr, 0, 0);
  // The class is a struct but the type code is an enum. It then reports no members and succeeds in
  // writing nothing, instead of reading member data the type code does not have.
  _Vantrel_GenericStruct wrong_kind(_Vantrel_Representation(&enum_tc, ZEL::mapping(), 0, nullptr));
  RecordingOutStream out;
  EXPECT_EQ(wrong_kind._num_members(), 0u);
  EXPECT_TRUE(wrong_kind._marshal(out));
  EXPECT_TRUE(out.calls().empty());

  // An alias member has no creator: its entry stays null, and neither direction succeeds.
  static _Vantrel_IDL_AliasType alias_tc("IDL:L:1.0", "L", _Vantrel_Primitive1::_tc(TR::tk_long),
                                         0);
  static _Vantrel_String const names[] = {"l"};
  static _Vantrel_TypeRef const* types[] = {nullptr};
  static _Vantrel_TypeRef alias_ref(&alias_tc);
  types[0] = &alias_ref;
  static _Vantrel_IDL_StructType holder_tc("IDL:H:1.0", "H", 1, names, types, 0, 0);
  _Vantrel_AnyRef holder = make_generic(&holder_tc);
  // The struct itself is still made when a member cannot be, so code that walks the members has to
  // expect null entries.
  EXPECT_TRUE(_Vantrel_AddressableStruct::_down_cast(holder)->_member_value(0).is_null());
  RecordingOutStream nothing;
  EXPECT_FALSE(holder._marshal(nothing)) << "a member with a value written as nothing";
  ScriptedInStream in({Call::long_(1)}, ZEL::mapping());
  // The missing member is noticed before anything is read, so the long in the script stays
  // unconsumed.
  EXPECT_FALSE(holder._demarshal(in));
  EXPECT_EQ(in.consumed(), 0u);
  holder.destroy();
}

TEST(GenericValues, SetLengthKeepsMakesAndDestroys) {
  _Vantrel_AnyRef warm_up = make_generic(long_sequence_tc());
  // Growing to one element also sets up what the element type needs on first use, which an empty
  // sequence would leave to the counted part.
  _Vantrel_GenericSequence::_down_cast(warm_up)->set_length(1);
  warm_up.destroy();
  LeakCheck leaks;
  {
    _Vantrel_AnyRef made = make_generic(long_sequence_tc());
    _Vantrel_GenericSequence* seq = _Vantrel_GenericSequence::_down_cast(made);
    ASSERT_TRUE(seq->set_length(5));
    // Fills the elements with 10 to 14, so that an old value can be told from a new default of 0.
    for (Vantrel::ULong i = 0; i < 5; ++i) {
      *static_cast<Vantrel::Long*>(
          _Vantrel_Primitive1::_down_cast_prim(seq->_index_nc(i), TR::tk_long)) = 10 + i;
    }
    // Remembers the address of the first element, to show that shrinking keeps the object itself
    // and not an equal copy.
    void const* first = seq->_index(0)._safe_cast(_Vantrel_Primitive1::_prim_rep(TR::tk_long));
    ASSERT_TRUE(seq->set_length(3));
    EXPECT_EQ(seq->length(), 3u);
    EXPECT_EQ(seq->_index(0)._safe_cast(_Vantrel_Primitive1::_prim_rep(TR::tk_long)), first)
        << "kept elements are the same values";
    EXPECT_TRUE(seq->_index(3).is_null());
    // Growing back does not revive what was cut off: indexes 3 and 4 held 13 and 14 and now read
    // 0, while index 2 still reads 12.
    ASSERT_TRUE(seq->set_length(5));
    EXPECT_EQ(long_at(seq->_index(2)), 12);
    EXPECT_EQ(long_at(seq->_index(4)), 0) << "new elements are default values";
    ASSERT_TRUE(seq->set_length(5));
    EXPECT_EQ(long_at(seq->_index(2)), 12);
    // The first allocation of the growth to 8 fails. The sequence must still be usable at length 5
    // afterwards, so the old elements may not be given up before the new ones exist.
    vantrel_test::fail_nth_allocation(1);
    EXPECT_FALSE(seq->set_length(8));
    vantrel_test::fail_nth_allocation(0);
    EXPECT_EQ(seq->length(), 5u) << "unchanged after a failed allocation";
    ASSERT_TRUE(seq->set_length(0));
    EXPECT_EQ(seq->length(), 0u);
    made.destroy();
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(GenericValues, SettersCheckTheTypeAndCopyOrAdopt) {
  _Vantrel_AnyRef made = make_generic(Reading::_tc());
  _Vantrel_AddressableStruct* parts = _Vantrel_AddressableStruct::_down_cast(made);
  // Started after the struct is made, so its first members are in the baseline. Each replacement
  // adds one value and destroys one, which leaves the gain at 0.
  LeakCheck leaks;
  Vantrel::Short wrong = 5;
  EXPECT_FALSE(parts->_member_value(0, wrong, Vantrel::copy));
  Vantrel::Long mine = 21;
  EXPECT_TRUE(parts->_member_value(0, mine, Vantrel::copy));
  // Borrowing is accepted but still stores a copy: mine becomes 0 on the next line and the member
  // goes on reading 21.
  EXPECT_TRUE(parts->_member_value(0, mine, Vantrel::borrow));
  mine = 0;
  EXPECT_EQ(long_at(parts->_member_value(0)), 21) << "a copy, not the caller's variable";
  _Vantrel_AnyRef adopted = _Vantrel_AnyConstRef(mine)._clone();
  // Adopting puts this very object into the struct, as the equal addresses below show. The struct
  // owns it from then on, so the test must not destroy it through adopted.
  EXPECT_TRUE(parts->_member_value(0, adopted, Vantrel::adopt));
  EXPECT_TRUE(parts->_member_value(0)._safe_cast(_Vantrel_Primitive1::_prim_rep(TR::tk_long)) ==
              adopted._safe_cast(_Vantrel_Primitive1::_prim_rep(TR::tk_long)));
  // Two members mean indexes 0 and 1, so 2 is refused although the value has a suitable type.
  EXPECT_FALSE(parts->_member_value(2, mine, Vantrel::copy)) << "past the last member";
  EXPECT_EQ(leaks.gained(), 0) << "each replaced member was destroyed";
  made.destroy();
}

TEST(GenericValues, ClonesKeepKindRepresentationAndParts) {
  _Vantrel_Representation user(long_string_struct_tc("IDL:X:1.0", "X"), ZEL::mapping(), 0, nullptr);
  static _Vantrel_IDL_ExceptType except_tc("IDL:X:1.0", "X", 0, nullptr,
                                           static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
  _Vantrel_AnyRef system_ex = _Vantrel_GenericException::_create_system_ex(
      _Vantrel_Representation(&except_tc, ZEL::mapping(), 0, nullptr));
  // Whether an exception is a system or a user one is kept in the value and not in its type code,
  // so a clone has to carry it along.
  _Vantrel_AnyRef copy = system_ex._clone();
  EXPECT_EQ(_Vantrel_ExceptionBase::_down_cast(copy)->_kind(),
            _Vantrel_ExceptionBase::SYSTEM_EXCEPTION);

  static _Vantrel_IDL_EnumType enum_tc("IDL:E:1.0", "E", 0, nullptr, 0, 0);
  _Vantrel_AnyRef colour = make_generic(&enum_tc);
  // The enum has no members at all, so 1000 shows that neither setting nor cloning checks the
  // ordinal.
  _Vantrel_GenericEnum::_down_cast(colour)->_value(1000);
  _Vantrel_AnyRef colour_copy = colour._clone();
  EXPECT_EQ(_Vantrel_GenericEnum::_down_cast(colour_copy)->_value(), 1000u);
  EXPECT_TRUE(colour_copy._get_representation() == colour._get_representation());

  static _Vantrel_IDL_ArrayType array_tc(_Vantrel_Primitive1::_tc(TR::tk_long), 2, 0);
  _Vantrel_AnyRef array = make_generic(&array_tc);
  _Vantrel_GenericArray* elements = _Vantrel_GenericArray::_down_cast(array);
  Vantrel::Long nine = 9;
  ASSERT_TRUE(elements->_index(1, nine, Vantrel::copy));
  // Cloned while element 1 is 9. The original is then set to 4, and the clone would follow if the
  // two shared elements.
  _Vantrel_AnyRef array_copy = array._clone();
  nine = 4;
  ASSERT_TRUE(elements->_index(1, nine, Vantrel::copy));
  EXPECT_EQ(long_at(_Vantrel_GenericArray::_down_cast(array_copy)->_index(1)), 9) << "deep";
  // Goes through pointers so that destroy() acts on the variables themselves. Originals and clones
  // are separate values, and each needs its own call.
  for (_Vantrel_AnyRef* v : {&system_ex, &copy, &colour, &colour_copy, &array, &array_copy}) {
    v->destroy();
  }
}

TEST(GenericValuesDeathTest, RaisingStopsTheProcess) {
  static _Vantrel_IDL_ExceptType except_tc("IDL:X:1.0", "X", 0, nullptr,
                                           static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
  _Vantrel_GenericException ex(_Vantrel_Representation(&except_tc, ZEL::mapping(), 0, nullptr),
                               _Vantrel_ExceptionBase::USER_EXCEPTION);
  // The statement runs in a child process, so the abort does not end the test run. The pattern is
  // matched against the error output and contains the source path, so moving that source file
  // means changing it here too.
  EXPECT_DEATH(ex._raise(), " Vantrel::GenericException raised, but not compiled \\+eh: .*\n"
                            "vantrel_core/mappings/common/generic_exception.cpp:[0-9]+: "
                            "failed assertion `0'");
}

// A type code from a peer may name itself as a member; making its value must still end, and
// reading it fails cleanly once the members run out.
TEST(GenericValues, SelfContainingStructIsMadeToAFixedDepth) {
  static _Vantrel_String const names[] = {"inner"};
  // Left empty at first, because the type code needs this array and the array needs a reference to
  // the type code. The entry is filled in once self_tc exists.
  static _Vantrel_TypeRef types[1];
  static _Vantrel_IDL_StructType self_tc("IDL:Self:1.0", "Self", 1, names,
                                         static_cast<_Vantrel_TypeRef const*>(types), 0, 0);
  types[0] = _Vantrel_TypeRef(&self_tc);
  // Making and destroying one value first keeps any setup on first use out of the count.
  make_generic(&self_tc).destroy();
  LeakCheck leaks;
  {
    _Vantrel_AnyRef made = make_generic(&self_tc);
    // Reaching the depth limit does not fail the whole value: the outer structs are made and only
    // the innermost member stays null.
    ASSERT_FALSE(made.is_null());
    RecordingOutStream out;
    // Each level writes only its inner struct, so the failure at the bottom has to be passed up
    // through all of them.
    EXPECT_FALSE(made._marshal(out)) << "the innermost member could not be made";
    made.destroy();
  }
  // Destroying the outermost value has to free every nested level down to the null member.
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace
