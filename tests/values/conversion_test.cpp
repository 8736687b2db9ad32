/*
 * Checks conversion between values of different classes. The source writes itself as a run of
 * typed tokens and the target reads them back, so the kind and order of the tokens decide the
 * outcome, not the classes or names involved. The Conversion tests go through _convert_from on
 * whole values, while the ConversionStream tests write and read tokens directly. Leak checks and
 * forced allocation failures show that a conversion cut short leaves nothing behind.
 */
#include "tests/support/alloc_counter.h"
#include "tests/values/conversion_types.h"
#include "vantrel_core/mappings/common/generic_enum.h"
#include "vantrel_core/mappings/common/generic_struct.h"
#include "vantrel_core/plax/vantrel/conversion_stream.h"
#include "vantrel_core/plax/vantrel/object.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace conversion;
using vantrel_test::LeakCheck;

namespace {

// Runs `body` once to build the statics it uses, then again counting what it leaves behind.
template <typename Body> void expect_no_leaks(Body body) {
  // The body runs twice, so it has to create its own values and cannot rely on what the first run
  // left in them.
  body();
  LeakCheck leaks;
  body();
  EXPECT_EQ(leaks.gained(), 0);
}

// A scalar converts only into the same scalar kind: no widening, no change of sign.
TEST(Conversion, PrimitivesConvertOnlyIntoTheirOwnKind) {
  Vantrel::Long long_source = -7, long_target = 0;
  // The reference wraps the variable itself, so a successful conversion writes straight into
  // long_target.
  EXPECT_TRUE(_Vantrel_AnyRef(long_target)._convert_from(long_source));
  EXPECT_EQ(long_target, -7);

  double double_source = 2.5, double_target = 0;
  EXPECT_TRUE(_Vantrel_AnyRef(double_target)._convert_from(double_source));
  EXPECT_EQ(double_target, 2.5);

  Vantrel::Short short_source = 3;
  Vantrel::ULong ulong_source = 4;
  char char_source = 'c';
  _Vantrel_Boolean boolean_source = 1;
  Vantrel::Long long_into = 99;
  Vantrel::Octet octet_into = 99;
  // The targets are references to long_into and octet_into, which the cases share. Checking both
  // for 99 after the loop shows that no refused conversion wrote to them.
  struct Case {
    char const* what;
    _Vantrel_AnyRef target;
    _Vantrel_AnyConstRef source;
  } const refused[] = {
      {"short into long", long_into, short_source},
      {"unsigned long into long", long_into, ulong_source},
      {"char into octet", octet_into, char_source},
      {"boolean into octet", octet_into, boolean_source},
  };
  for (Case const& c : refused) {
    EXPECT_FALSE(c.target._convert_from(c.source)) << c.what;
  }
  EXPECT_EQ(long_into, 99);
  EXPECT_EQ(octet_into, 99);
}

TEST(Conversion, NullReferenceConvertsOnlyFromNull) {
  Vantrel::Long value = 1;
  // Null into null succeeds because there is nothing to write and nothing to read. A value on just
  // one side fails in either direction.
  EXPECT_TRUE(_Vantrel_AnyRef()._convert_from(_Vantrel_AnyConstRef()));
  EXPECT_FALSE(_Vantrel_AnyRef()._convert_from(value));
  EXPECT_FALSE(_Vantrel_AnyRef(value)._convert_from(_Vantrel_AnyConstRef()));
}

// Type names and member names never take part; member kinds must match one by one.
TEST(Conversion, GenericStructIntoGeneratedStructOfTheSameShape) {
  expect_no_leaks([] {
    // Id, struct name and member names ("n", "text") all differ from those of Reading; only the
    // order long, then string agrees.
    _Vantrel_AnyRef generic = make_generic(long_string_struct_tc("IDL:Other:1.0", "Other"));
    ASSERT_NE(_Vantrel_GenericStruct::_down_cast(generic), nullptr);
    // The _nc accessors return references to the members in place, so the assignments below change
    // the generic value itself.
    _Vantrel_AddressableStruct* parts = _Vantrel_AddressableStruct::_down_cast(generic);
    ASSERT_NE(parts, nullptr);
    *static_cast<Vantrel::Long*>(
        _Vantrel_Primitive1::_down_cast_prim(parts->_member_value_nc(0), TR::tk_long)) = -42;
    *_Vantrel_String::_down_cast(parts->_member_value_nc(1)) = "glass";

    Reading reading;
    EXPECT_TRUE(reading._convert_from(generic));
    EXPECT_EQ(reading.count, -42);
    EXPECT_TRUE(reading.label == _Vantrel_String("glass"));
    // Equal bodies, not just equal text, show that the string was passed as one token and its
    // characters were not copied.
    EXPECT_EQ(reading.label._rep_of(),
              _Vantrel_String::_down_cast(parts->_member_value_nc(1))->_rep_of())
        << "a string passes whole, sharing its body";

    Counter counter;
    counter.count = 5;
    // The first token is a long and Counter wants an unsigned long, so the read stops there and
    // count keeps its 5.
    EXPECT_FALSE(counter._convert_from(generic)) << "unsigned long member against a long";
    EXPECT_EQ(counter.count, 5u);

    // Now the other way: the generic struct is the target, and its members take 8 and "back".
    reading.count = 8;
    reading.label = "back";
    EXPECT_TRUE(generic._convert_from(reading));
    EXPECT_EQ(*static_cast<Vantrel::Long const*>(
                  _Vantrel_Primitive1::_down_cast_const_prim(parts->_member_value(0), TR::tk_long)),
              8);
    EXPECT_TRUE(*_Vantrel_String::_down_cast(parts->_member_value_nc(1)) == "back");
    // A reference does not free what it refers to, so without this call the leak check would count
    // the generic value.
    generic.destroy();
  });
}

// A value read needs a token; tokens the target does not read are ignored.
TEST(Conversion, TokenCountsDecideWhatConverts) {
  // The cast on the null pointer chooses between the constructor that takes an array of type
  // references and the one that takes an array of pointers to them.
  static _Vantrel_IDL_StructType empty_tc("IDL:Empty:1.0", "Empty", 0, nullptr,
                                          static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
  static _Vantrel_String const one_name[] = {"count"};
  static _Vantrel_TypeRef const* one_type[] = {&_Vantrel_Primitive1::_tc(TR::tk_long)};
  static _Vantrel_IDL_StructType one_long_tc("IDL:One:1.0", "One", 1, one_name, one_type, 0, 0);
  expect_no_leaks([] {
    _Vantrel_AnyRef empty = make_generic(&empty_tc);
    _Vantrel_AnyRef other_empty = make_generic(&empty_tc);
    _Vantrel_AnyRef one = make_generic(&one_long_tc);
    Reading reading;
    reading.count = 12;
    reading.label = "rest";
    // Two values of the very same type still fail here: an empty struct writes no token, and a
    // non-null target cannot be converted from none.
    EXPECT_FALSE(other_empty._convert_from(empty)) << "nothing written, nothing to read";
    EXPECT_FALSE(reading._convert_from(_Vantrel_AnyConstRef()));
    // Reading writes a long and a string; the target reads the long, 12, and stops.
    EXPECT_TRUE(one._convert_from(reading)) << "the label's token is left unread";
    EXPECT_EQ(*static_cast<Vantrel::Long const*>(_Vantrel_Primitive1::_down_cast_const_prim(
                  _Vantrel_AddressableStruct::_down_cast(one)->_member_value(0), TR::tk_long)),
              12);
    // The count finds its token but the label then finds none, so running out halfway fails the
    // whole conversion.
    EXPECT_FALSE(reading._convert_from(one)) << "the label has no token";
    empty.destroy();
    other_empty.destroy();
    one.destroy();
  });
}

// An enum travels as its ordinal: into any enum and into an unsigned long, and back.
TEST(Conversion, EnumAndUnsignedLongConvertBothWays) {
  static _Vantrel_String const colours[] = {"red", "green"};
  static _Vantrel_String const sizes[] = {"small", "large", "huge"};
  static _Vantrel_IDL_EnumType colour_tc("IDL:Colour:1.0", "Colour", 2, colours, 0, 0);
  static _Vantrel_IDL_EnumType size_tc("IDL:Size:1.0", "Size", 3, sizes, 0, 0);
  _Vantrel_AnyRef colour = make_generic(&colour_tc);
  _Vantrel_AnyRef size = make_generic(&size_tc);
  Vantrel::ULong ordinal = 0;
  // Ordinal 1 is "green" in one enum and "large" in the other; only the number crosses over.
  _Vantrel_GenericEnum::_down_cast(colour)->_value(1);
  EXPECT_TRUE(size._convert_from(colour));
  EXPECT_EQ(_Vantrel_GenericEnum::_down_cast(size)->_value(), 1u);
  EXPECT_TRUE(_Vantrel_AnyRef(ordinal)._convert_from(size));
  EXPECT_EQ(ordinal, 1u);
  ordinal = 7;
  // Colour has two members, so 7 names neither of them, yet it is stored as it is. Code that uses
  // the ordinal as an index has to check its range first.
  EXPECT_TRUE(colour._convert_from(ordinal)) << "the ordinal is not checked";
  EXPECT_EQ(_Vantrel_GenericEnum::_down_cast(colour)->_value(), 7u);
  Vantrel::Long signed_ordinal = 0;
  // The ordinal travels as an unsigned long, so a signed long refuses it just as it refuses any
  // other unsigned long.
  EXPECT_FALSE(_Vantrel_AnyRef(signed_ordinal)._convert_from(colour));
  colour.destroy();
  size.destroy();
}

TEST(ConversionStream, BlocksConvertOnlyIntoTheSameKindAndLength) {
  _Vantrel_ConversionStream stream(Vantrel::core_mapping());
  Vantrel::Octet const three[] = {1, 2, 3};
  ASSERT_TRUE(stream.marshal_octets(three, 3));
  ASSERT_TRUE(stream.marshal_string("ab", 2));
  Vantrel::Octet four[4] = {};
  // A refused read leaves the token in place: after this wrong length and the wrong kind below,
  // the same three octets are still read correctly.
  EXPECT_FALSE(stream.demarshal_octets(four, 4));
  char chars[3] = {};
  EXPECT_FALSE(stream.demarshal_string(chars, 3)) << "octets are not characters";
  Vantrel::Octet got[3] = {};
  EXPECT_TRUE(stream.demarshal_octets(got, 3));
  EXPECT_EQ(std::memcmp(got, three, 3), 0);
  // The next token holds two characters, so asking for three fails and asking for two succeeds.
  EXPECT_FALSE(stream.demarshal_string(chars, 3));
  EXPECT_TRUE(stream.demarshal_string(chars, 2));
  EXPECT_EQ(std::string(chars, 2), "ab");
  // Even a request for no characters needs a token, and both have been read by now.
  EXPECT_FALSE(stream.demarshal_string(chars, 0)) << "no token left";
}

TEST(ConversionStream, KindsAndBackPointersReadBackAsWritten) {
  _Vantrel_ConversionStream stream(Vantrel::core_mapping());
  ASSERT_TRUE(stream.marshal_backptr(7));
  ASSERT_TRUE(stream.marshal(TR::tk_struct));
  ASSERT_TRUE(stream.marshal_backptr(9));
  _Vantrel_Boolean indirect = 0;
  TR::_ENUM_TCKind kind = TR::tk_null;
  Vantrel::ULong number = 0;
  // One call reads either sort of token. The flag tells them apart: for a back pointer it is set
  // and number carries the value, here 7; for a plain kind it is clear.
  ASSERT_TRUE(stream.demarshal_kind(indirect, kind, number));
  EXPECT_TRUE(indirect);
  EXPECT_EQ(kind, 0xFFFFFFFFu);
  EXPECT_EQ(number, 7u);
  ASSERT_TRUE(stream.demarshal_kind(indirect, kind, number));
  EXPECT_FALSE(indirect);
  EXPECT_EQ(kind, TR::tk_struct);
  Vantrel::ULong scalar = 0;
  // The refused scalar read must not swallow a token, because the back pointer 9 is expected next.
  EXPECT_FALSE(stream.demarshal(scalar)) << "a kind token is not a scalar";
  ASSERT_TRUE(stream.demarshal_kind(indirect, kind, number));
  EXPECT_EQ(number, 9u);
}

// A string written whole reads as a count (the wire's, NUL included) and the characters.
TEST(ConversionStream, StringTokenReadsAsCountAndCharacters) {
  _Vantrel_ConversionStream stream(Vantrel::core_mapping());
  _Vantrel_String abc("abc");
  ASSERT_TRUE(stream.marshal(abc));
  Vantrel::ULong count = 0;
  ASSERT_TRUE(stream.demarshal(count));
  // Three characters and the NUL make 4, and the characters must then be asked for with exactly
  // that length.
  EXPECT_EQ(count, 4u);
  // Filled with 'x' so that a write past the requested length shows up in the last element.
  char chars[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_FALSE(stream.demarshal_string(chars, 3)) << "the count is the token's length";
  ASSERT_TRUE(stream.demarshal_string(chars, 4));
  // The explicit length makes the comparison include the NUL, which a plain literal would cut off.
  EXPECT_EQ(std::string(chars, 4), std::string("abc\0", 4));
  EXPECT_EQ(chars[4], 'x') << "no terminator of its own";
}

// A string class that reads and writes itself as a count and characters converts into and from
// the broker's string, the null string included.
TEST(Conversion, StringsConvertBetweenStringClasses) {
  // Knows nothing of conversion itself: the base class does the work through length(), c_str() and
  // from_buffer(), which pass on to text.
  struct BoundedString : public virtual _Vantrel_AddressableString {
    _Vantrel_String text;
    static _Vantrel_Representation const& rep() {
      static _Vantrel_IDL_StringType type_code(16, 0);
      // No creator is given and _clone returns null, so values of this class exist only where a
      // test declares them.
      static _Vantrel_Representation const bounded(&type_code, ZEL::mapping(), 1, nullptr);
      return bounded;
    }
    _Vantrel_Representation const& _get_representation() const override { return rep(); }
    _Vantrel_AnyRef _clone() const override { return _Vantrel_AnyRef(); }
    Vantrel::ULong length() const override { return text.length(); }
    char const* c_str() const override { return text.c_str(); }
    _Vantrel_Boolean from_buffer(Vantrel::ULong n, char const* chars,
                                 Vantrel::Ownership own) override {
      return text.from_buffer(n, chars, own);
    }
  };
  expect_no_leaks([] {
    BoundedString bounded;
    _Vantrel_String broker("scan");
    EXPECT_TRUE(bounded._convert_from(broker));
    EXPECT_TRUE(bounded.text == "scan");
    bounded.text = "page";
    EXPECT_TRUE(broker._convert_from(bounded));
    EXPECT_TRUE(broker == "page");
    // The null string has to arrive as null, which is why the check is is_null() and not a
    // comparison with an empty string.
    EXPECT_TRUE(bounded._convert_from(_Vantrel_String()));
    EXPECT_TRUE(bounded.text.is_null());
  });
}

TEST(Conversion, ObjectAndTypeReferencesPassWhole) {
  _Vantrel_TypeRef source = Reading::_tc();
  _Vantrel_TypeRef target;
  EXPECT_TRUE(target._convert_from(source));
  // The same type object on both sides shows that the reference was handed over, not rebuilt from
  // a description.
  EXPECT_EQ(target.type(), source.type());
  _Vantrel_Object nil_source, object_target;
  // A nil object reference is still a value that can be passed on, unlike a null _Vantrel_AnyRef,
  // which converts only into another null.
  EXPECT_TRUE(object_target._convert_from(nil_source));
  EXPECT_TRUE(object_target._is_nil());
  EXPECT_FALSE(target._convert_from(nil_source)) << "an object reference is no type code";
  EXPECT_FALSE(object_target._convert_from(source));
}

// Any allocation may fail during a conversion: it fails cleanly and leaks nothing.
TEST(Conversion, FailedAllocationsLeakNothing) {
  // Made once, outside the loop, so that its allocations count in no round.
  _Vantrel_TypeRef tc = long_string_struct_tc("IDL:Other:1.0", "Other");
  {
    Reading warm_up;
    _Vantrel_AnyRef generic = make_generic(tc);
    // A full conversion up front builds whatever is set up on first use. Otherwise the early
    // rounds would fail in that setup, and the leak counts would include it.
    ASSERT_TRUE(generic._convert_from(warm_up));
    generic.destroy();
  }
  bool succeeded = false;
  // Each round fails one allocation later than the last, until the conversion needs fewer than k
  // allocations and succeeds. That way every allocation it makes gets its turn to fail.
  for (int k = 1; k < 40 && !succeeded; ++k) {
    LeakCheck leaks;
    {
      _Vantrel_AnyRef generic = make_generic(tc);
      ASSERT_FALSE(generic.is_null());
      Reading reading;
      reading.count = 3;
      reading.label = "fail";
      // Armed only around the conversion, so that making and filling the two values cannot fail,
      // and disarmed again before the cleanup.
      vantrel_test::fail_nth_allocation(k);
      succeeded = generic._convert_from(reading);
      vantrel_test::fail_nth_allocation(0);
      generic.destroy();
    }
    EXPECT_EQ(leaks.gained(), 0) << "failing allocation " << k;
  }
  // If the loop ran out at k = 39 without a success, some allocations would not have been tried,
  // so that counts as a failure too.
  EXPECT_TRUE(succeeded);
}

} // namespace
