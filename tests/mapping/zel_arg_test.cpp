/*
 * Checks how a single argument holds its value, whether owned or lent, and how argument lists
 * reach their arguments and free themselves. Ownership is mostly observed through addresses: a
 * cloned value sits elsewhere, a borrowed one is the caller's own object. The four tests that care
 * about freeing run their body through a helper that repeats it under an allocation count, so a
 * forgotten delete fails even when the other expectations hold.
 */
#include "tests/support/alloc_counter.h"
#include "vantrel_core/mappings/zel_orb/zel_arglist.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_sequence.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <gtest/gtest.h>

namespace {

typedef _ZEL_Sequence<Vantrel::ULong> ULongSeq;

// Runs the body twice: the first run builds what lives for the process, the second must free
// everything it made.
template <typename Body> void expect_no_leak(Body body) {
  body();
  vantrel_test::LeakCheck leaks;
  body();
  // The body has returned by now, so its locals are destroyed and only what it failed to free is
  // counted. A fatal ASSERT inside the body merely leaves the lambda, so the second run and this
  // count still follow.
  EXPECT_EQ(leaks.gained(), 0);
}

// Gives the address of the held string itself, not of a copy, so comparing pointers shows whether
// an argument cloned, kept or borrowed.
_Vantrel_String const* as_string(_ZEL_Arg const& arg) {
  return _Vantrel_String::_down_cast_const(arg.value());
}

TEST(ZelArg, ANewArgumentIsAnUnownedOutWithoutValue) {
  _ZEL_Arg arg;
  EXPECT_EQ(arg.direction(), _Vantrel_Arg::OUT);
  EXPECT_TRUE(arg.value().is_null());
  EXPECT_TRUE(arg.name().is_null());
  EXPECT_FALSE(arg.owned());
}

TEST(ZelArg, SetTakesTheNewValueBeforeItFreesTheOld) {
  expect_no_leak([] {
    _Vantrel_String first("first"), second("second");
    _ZEL_Arg arg;
    EXPECT_TRUE(arg.set("a", _Vantrel_Arg::IN, first, Vantrel::copy));
    EXPECT_NE(as_string(arg), &first);
    EXPECT_STREQ(as_string(arg)->c_str(), "first");
    EXPECT_EQ(arg.name(), _Vantrel_String("a"));
    EXPECT_EQ(arg.direction(), _Vantrel_Arg::IN);

    // Handed its own value back: a clone is taken before the old one goes.
    EXPECT_TRUE(arg.set(_Vantrel_Arg::INOUT, arg.value(), Vantrel::copy));
    EXPECT_STREQ(as_string(arg)->c_str(), "first");
    // Adopting the value it already owns keeps it, and it stays owned when merely lent back.
    _Vantrel_String const* held = as_string(arg);
    EXPECT_TRUE(arg.set(_Vantrel_Arg::INOUT, arg.value(), Vantrel::adopt));
    EXPECT_TRUE(arg.set(_Vantrel_Arg::INOUT, arg.value(), Vantrel::borrow));
    EXPECT_EQ(as_string(arg), held);

    // A borrowed value replaces the owned clone, which is freed.
    EXPECT_FALSE(arg.set("b", _Vantrel_Arg::OUT, second, Vantrel::borrow));
    EXPECT_EQ(as_string(arg), &second);
    EXPECT_TRUE(arg.name() == _Vantrel_String("b"));
  });
}

TEST(ZelArg, AValueInsideTheHeldValueIsCopiedBeforeTheHolderGoes) {
  expect_no_leak([] {
    ULongSeq* held = new ULongSeq;
    held->set_length(3);
    (*held)[1] = 77;
    _ZEL_Arg arg;
    arg.set(_Vantrel_Arg::IN, *held, Vantrel::adopt);
    // The value passed lies inside the sequence that this same call frees. Freeing first would
    // leave a dead element to copy instead of 77.
    arg.set(_Vantrel_Arg::IN, held->_index(1), Vantrel::copy); // the element outlives its sequence
    Vantrel::ULong const* element = static_cast<Vantrel::ULong const*>(
        _Vantrel_Primitive1::_down_cast_const_prim(arg.value(), _Vantrel_TypeRef::tk_ulong));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(*element, 77u);
  });
}

TEST(ZelArg, RepresentationValuesCopiesAndAssignment) {
  expect_no_leak([] {
    _ZEL_Arg made;
    // Given a representation instead of a value, set makes a new value of that kind, which the
    // argument owns.
    EXPECT_TRUE(made.set("s", _Vantrel_String::_rep(), _Vantrel_Arg::INOUT));
    ASSERT_NE(as_string(made), nullptr);
    EXPECT_TRUE(made.rep() == _Vantrel_String::_rep());
    EXPECT_EQ(made.type().kind(), _Vantrel_TypeRef::tk_string);
    EXPECT_NE(made._safe_cast(_Vantrel_String::_rep()), nullptr);

    _ZEL_Arg copy(made); // owned: a clone of its own
    EXPECT_NE(as_string(copy), as_string(made));
    EXPECT_TRUE(copy.owned());

    _Vantrel_String lent("lent");
    _ZEL_Arg borrowed;
    borrowed.set(_Vantrel_Arg::IN, lent, Vantrel::borrow);
    copy = borrowed; // the clone goes, the lent value is shared
    EXPECT_EQ(as_string(copy), &lent);
    EXPECT_FALSE(copy.owned());
    // Copying from an owner clones again. It also takes copy off lent, which is destroyed before
    // copy because locals go in reverse order of declaration.
    copy = made;
    EXPECT_NE(as_string(copy), as_string(made));
    // Self-assignment has to leave the argument usable; freeing the held value first would leave
    // nothing to clone.
    copy = copy;
    EXPECT_EQ(copy.name(), _Vantrel_String("s"));
  });
}

TEST(ZelArgList, InlineArgumentsThenTheExtension) {
  // Ten arguments need no extension. Of twelve, the last two go there, so index 11 of the list is
  // index 1 of the extension (11 - 10).
  _ZEL_ArgList ten(10), twelve(12), three(3);
  EXPECT_EQ(ten.extension(), nullptr);
  EXPECT_EQ(ten.length(), 10u);
  ASSERT_NE(twelve.extension(), nullptr);
  EXPECT_EQ(twelve.extension()->Length(), 2u);
  EXPECT_EQ(twelve.length(), 12u);
  EXPECT_EQ(&twelve.arg(11), &twelve.extension()->arg(1));
  EXPECT_EQ(&twelve[10], static_cast<_Vantrel_Arg*>(&twelve.extension()->arg(0)));
  EXPECT_EQ(&three.arg(2), &three[2]);
  EXPECT_EQ(&three.mapping(), &ZEL::mapping());
  EXPECT_EQ(&three.result(), static_cast<_Vantrel_Arg*>(&three.result_arg()));
  // Indexes 3 and 7 would both need no extension, yet they lie past the length of three, and it is
  // the length that counts.
  EXPECT_DEATH(three.arg(3), "raised, but not compiled");
  EXPECT_DEATH(three[7], "raised, but not compiled");
}

TEST(ZelArgList, ReleaseDeletesWhenNoHolderWasAdded) {
  expect_no_leak([] {
    _ZEL_ArgList* list = new _ZEL_ArgList(12);
    // Argument 11 lives in the extension and owns a string, so the leak count covers the extension
    // and its contents too.
    list->arg(11).set(_Vantrel_String::_rep(), _Vantrel_Arg::OUT);
    list->addref();
    list->release(); // only the count goes down
    EXPECT_EQ(list->refcount(), 0u);
    // The count is already 0, so this release deletes the list.
    list->release();
  });
}

TEST(ZelArgList, ExtensionPutsNewArgumentsInFront) {
  _ZEL_ArgListExtension extension;
  _ZEL_AssignableArg a, b;
  a.set("a", _Vantrel_Arg::IN, _Vantrel_AnyConstRef(), Vantrel::borrow);
  b.set("b", _Vantrel_Arg::IN, _Vantrel_AnyConstRef(), Vantrel::borrow);
  extension.Append(a);
  extension.Append(b);
  ASSERT_EQ(extension.Length(), 2u);
  // Both arrive as default arguments: assignment changes nothing.
  for (Vantrel::ULong i = 0; i < 2; ++i) {
    EXPECT_TRUE(extension[i].name().is_null());
    EXPECT_EQ(extension[i].direction(), _Vantrel_Arg::OUT);
  }
  EXPECT_NE(&extension.arg(0), &extension.arg(1));
  // The comparison finds an argument unequal even to itself, so it says nothing about contents.
  EXPECT_FALSE(a == a);
  EXPECT_TRUE(a != a);
}

TEST(ZelArgList, FixedListsOfTheMapping) {
  _ZEL_FixedArgList<2> two;
  _ZEL_EmptyArgList none;
  EXPECT_EQ(two.length(), 2u);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_EQ(&two.mapping(), &ZEL::mapping());
  EXPECT_EQ(&none.mapping(), &ZEL::mapping());
  EXPECT_EQ(two.arg(1).direction(), _Vantrel_Arg::OUT);
}

} // namespace
