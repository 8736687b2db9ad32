/*
 * Exercises the views through which a servant reaches a call's argument, one for primitives and
 * one for other types. The tests put a value into a TestArg with a direction, build a view over it
 * in an inner block and look at the argument again after the block has closed, because the
 * write-back and the freeing of a copy happen when the view is destroyed. OtherULong and a generic
 * struct supply the values that have to be converted. LeakCheck counts blocks around the views, so
 * the fixture first builds what is made only once.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/test_arg.h"
#include "tests/values/conversion_types.h"
#include "vantrel_core/mappings/common/generic_struct.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/skel_arg.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"

#include <gtest/gtest.h>

using namespace conversion;
using vantrel_test::LeakCheck;
using vantrel_test::TestArg;

namespace {

// An unsigned long of another representation than the mapping's own (same type code), as
// another mapping would make it; it can be told to write a long instead.
class OtherULong : public virtual _Vantrel_TxType {
public:
  Vantrel::ULong number = 0;
  bool write_wrong_kind = false;

  // The function-local static gives one object with a lasting address, different from the
  // mapping's own representation though the type code is tk_ulong in both.
  static _Vantrel_Representation const& rep() {
    static _Vantrel_Representation const other(_Vantrel_Primitive1::_tc(TR::tk_ulong),
                                               ZEL::mapping(), 7, nullptr);
    return other;
  }
  _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const override {
    // The cast selects the long overload of marshal, so a reader that expects an unsigned long
    // meets the wrong kind.
    return write_wrong_kind ? out.marshal(static_cast<Vantrel::Long>(number)) : out.marshal(number);
  }
  _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in) override {
    return in.demarshal(number);
  }
  _Vantrel_Representation const& _get_representation() const override { return rep(); }
  // Null for whatever representation is asked, so number cannot be reached by a cast and only
  // marshalling gets at it.
  void const* _safe_cast(_Vantrel_Representation const&) const override { return nullptr; }
  _Vantrel_AnyRef _clone() const override { return _Vantrel_AnyRef(); }
};

// The view hands out an untyped pointer, so this cast is right only for a view made with tk_ulong.
Vantrel::ULong& ulong_at(void* value) {
  return *static_cast<Vantrel::ULong*>(value);
}

// Builds the statics that views and conversions use, so that leak counts see only the views.
class SkelArgTest : public ::testing::Test {
protected:
  void SetUp() override {
    _Vantrel_CallInfo info;
    OtherULong other;
    TestArg arg;
    arg.set(other, _Vantrel_Arg::INOUT);
    { _Vantrel_PrimSkelArg view(arg, info, TR::tk_ulong); }
    _Vantrel_String text("x");
    arg.set(text, _Vantrel_Arg::INOUT);
    { _Vantrel_SkelArg<_Vantrel_String> view(arg, info, 1); }
    _Vantrel_AnyRef generic = make_generic(Reading::_tc());
    arg.set(generic, _Vantrel_Arg::INOUT);
    { _Vantrel_SkelArg<Reading> view(arg, info, 1); }
    // Destroyed only once the view's block has closed, as an INOUT view writes back into the
    // generic value at that moment.
    generic.destroy();
    // None of the views above touches a Counter, so its representation is asked for directly; the
    // last test needs it.
    Counter::_rep();
  }
};

TEST_F(SkelArgTest, PrimArgumentsOwnPrimitiveIsUsedInPlace) {
  Vantrel::ULong variable = 3;
  TestArg arg;
  arg.set(variable, _Vantrel_Arg::INOUT);
  _Vantrel_CallInfo info;
  LeakCheck leaks;
  {
    _Vantrel_PrimSkelArg view(arg, info, TR::tk_ulong);
    ASSERT_TRUE(view.valid());
    // The same address means that the store of 4 below goes straight into variable, without a copy
    // or an allocation.
    EXPECT_EQ(view.value(), &variable);
    ulong_at(view.value()) = 4;
  }
  EXPECT_EQ(variable, 4u);
  EXPECT_EQ(leaks.gained(), 0);
}

// Kind 5 over an unsigned long of another representation: a four-byte copy, written back into
// the out argument and freed.
TEST_F(SkelArgTest, PrimValueOfAnotherRepresentationGoesThroughACopy) {
  OtherULong other;
  other.number = 11;
  TestArg arg;
  arg.set(other, _Vantrel_Arg::OUT);
  _Vantrel_CallInfo info;
  LeakCheck leaks;
  {
    _Vantrel_PrimSkelArg view(arg, info, TR::tk_ulong);
    ASSERT_TRUE(view.valid());
    ASSERT_NE(view.value(), nullptr);
    // The direction is OUT, yet the copy starts with the argument's 11 and not with undefined
    // bytes.
    EXPECT_EQ(ulong_at(view.value()), 11u) << "converted in";
    EXPECT_EQ(leaks.gained(), 1) << "one block for the copy";
    // The value needs all 32 bits, so a write-back through a narrower type would show. Until the
    // view ends the store stays in the copy, and number is still 11.
    ulong_at(view.value()) = 0xDEADBEEF;
    EXPECT_EQ(other.number, 11u);
  }
  EXPECT_EQ(other.number, 0xDEADBEEFu) << "written back";
  EXPECT_EQ(leaks.gained(), 0) << "the copy is freed";

  // The same value as an IN argument: the view converts as before, but the 1 stored into the copy
  // is dropped with it.
  arg.set(other, _Vantrel_Arg::IN);
  {
    _Vantrel_PrimSkelArg view(arg, info, TR::tk_ulong);
    ulong_at(view.value()) = 1;
  }
  EXPECT_EQ(other.number, 0xDEADBEEFu) << "an in argument is not written back";
}

TEST_F(SkelArgTest, PrimInvalidWhenNeitherWorks) {
  Vantrel::Long wrong_type = 5;
  TestArg arg;
  // A long where an unsigned long is asked for: it is neither used in place nor converted, and the
  // 5 survives the view.
  arg.set(wrong_type, _Vantrel_Arg::INOUT);
  _Vantrel_CallInfo info;
  {
    _Vantrel_PrimSkelArg view(arg, info, TR::tk_ulong);
    EXPECT_FALSE(view.valid());
  }
  EXPECT_EQ(wrong_type, 5);

  // Equal type codes, but the value writes a long: the conversion fails, and the argument is
  // left as it was.
  OtherULong other;
  other.number = 8;
  other.write_wrong_kind = true;
  arg.set(other, _Vantrel_Arg::INOUT);
  // Counting starts after the argument is set, so a block left behind by the failed conversion
  // would show as a gain.
  LeakCheck leaks;
  {
    _Vantrel_PrimSkelArg view(arg, info, TR::tk_ulong);
    EXPECT_FALSE(view.valid());
  }
  EXPECT_EQ(other.number, 8u);
  EXPECT_EQ(leaks.gained(), 0);
}

TEST_F(SkelArgTest, StringArgumentIsUsedInPlace) {
  _Vantrel_String text("IDL:Scan2:1.0");
  TestArg arg;
  arg.set(text, _Vantrel_Arg::INOUT);
  _Vantrel_CallInfo info;
  LeakCheck leaks;
  {
    _Vantrel_SkelArg<_Vantrel_String> view(arg, info, 1);
    ASSERT_TRUE(view.valid());
    // The argument already has the class the view is made for, so value() is the address of text
    // itself.
    EXPECT_EQ(view.value(), &text);
  }
  EXPECT_TRUE(text == "IDL:Scan2:1.0");
  EXPECT_EQ(leaks.gained(), 0);
}

// A generic struct of the same type code: the servant sees a converted Reading, and what it
// stores reaches the argument.
TEST_F(SkelArgTest, ValueOfAnotherClassGoesThroughAConvertedCopy) {
  // Counting starts before the generic value is made, so the zero at the end covers that value as
  // well as the converted copy. This is why destroy() has to come before the last check.
  LeakCheck leaks;
  _Vantrel_AnyRef generic = make_generic(Reading::_tc());
  TestArg arg;
  arg.set(generic, _Vantrel_Arg::INOUT);
  _Vantrel_CallInfo info;
  {
    _Vantrel_SkelArg<Reading> view(arg, info, 1);
    ASSERT_TRUE(view.valid());
    ASSERT_NE(view.value(), nullptr);
    // Nothing has been stored in the generic struct yet, so the converted count reads 0.
    EXPECT_EQ(view.value()->count, 0);
    view.value()->count = 17;
    view.value()->label = "lamp";
  }
  // The argument is read back through the generic struct's own members, 0 for count and 1 for
  // label, so 17 and "lamp" can only be there if the view wrote them back.
  _Vantrel_AddressableStruct* parts = _Vantrel_AddressableStruct::_down_cast(generic);
  EXPECT_EQ(*static_cast<Vantrel::Long const*>(
                _Vantrel_Primitive1::_down_cast_const_prim(parts->_member_value(0), TR::tk_long)),
            17);
  EXPECT_TRUE(*_Vantrel_String::_down_cast(parts->_member_value_nc(1)) == "lamp");
  generic.destroy();
  EXPECT_EQ(leaks.gained(), 0) << "the copy is freed";
}

TEST_F(SkelArgTest, DifferentTypeCodeIsInvalidAndChangesNothing) {
  Counter counter;
  counter.count = 2;
  TestArg arg;
  arg.set(counter, _Vantrel_Arg::INOUT);
  _Vantrel_CallInfo info;
  LeakCheck leaks;
  {
    // Counter has a count member too, but the type code decides: the view is invalid, and its end
    // leaves the 2 alone.
    _Vantrel_SkelArg<Reading> view(arg, info, 1);
    EXPECT_FALSE(view.valid());
  }
  EXPECT_EQ(counter.count, 2u);
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace
