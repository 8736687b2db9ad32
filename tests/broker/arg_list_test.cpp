/*
 * Checks which arguments a list writes or reads for a request and a reply and in which order, how
 * lists count their holders, and how named values and contexts keep and free what they are given.
 * ThreeArgs ties one argument of each direction to a long of its own. The walks run against a
 * RecordingOutStream, which keeps the calls made, or a ScriptedInStream, which plays back prepared
 * ones, so whole sequences can be compared. The later tests create and drop objects inside a
 * LeakCheck to show who frees them.
 */
#include "vantrel_core/plax/vantrel/arg_list.h"

#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"
#include "tests/support/test_arg.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vantrel_test::Call;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;
using vantrel_test::TestArg;
using vantrel_test::TestArgList;

// A mapping of its own, so that the walks are seen to hand the list's mapping to the stream.
_Vantrel_Mapping const& other_mapping() {
  // Static, so that its address lasts: the tests compare mappings by address.
  static _Vantrel_Mapping const mapping(_Vantrel_String("Test"), 1.0);
  return mapping;
}

// result, (in a, out b, inout c), every value a long.
struct ThreeArgs {
  // The arguments refer to these members, so a demarshal walk changes them directly. The different
  // start values show which argument a call came from.
  Vantrel::Long result = 0, a = 11, b = 22, c = 33;
  TestArgList<3> list{other_mapping(), Vantrel::Explicit{}};
  ThreeArgs() {
    // The result has a place of its own outside the numbering, so arg(0) is a.
    list.result_arg().set(result, _Vantrel_Arg::OUT);
    list.arg(0).set(a, _Vantrel_Arg::IN, "a");
    list.arg(1).set(b, _Vantrel_Arg::OUT, "b");
    list.arg(2).set(c, _Vantrel_Arg::INOUT, "c");
  }
};

TEST(ArgList, RequestCarriesInAndInoutInDeclarationOrder) {
  ThreeArgs args;
  RecordingOutStream out;
  EXPECT_TRUE(args.list._marshal_in(out));
  // b is an out argument, so its 22 is absent from the request.
  std::vector<Call> const expected = {Call::long_(11), Call::long_(33)};
  EXPECT_EQ(out.calls(), expected);
}

TEST(ArgList, ReplyCarriesResultThenOutAndInout) {
  ThreeArgs args;
  args.result = 7;
  RecordingOutStream out;
  EXPECT_TRUE(args.list._marshal_out(out));
  // a is an in argument and is skipped, so the reply has three values, not four.
  std::vector<Call> const expected = {Call::long_(7), Call::long_(22), Call::long_(33)};
  EXPECT_EQ(out.calls(), expected);
}

TEST(ArgList, DemarshalWalksSetTheMappingFirstAndReadInOrder) {
  ThreeArgs args;
  // The three longs go to result, b and c in that order; a keeps 11, since a reply does not carry
  // it.
  ScriptedInStream reply({Call::long_(-1), Call::long_(-2), Call::long_(-3)});
  EXPECT_TRUE(args.list._demarshal_out(reply));
  // This is not the core mapping, so the stream can only have got it from the list.
  EXPECT_EQ(&reply.mapping(), &other_mapping());
  EXPECT_TRUE(reply.finished());
  EXPECT_EQ(args.result, -1);
  EXPECT_EQ(args.a, 11);
  EXPECT_EQ(args.b, -2);
  EXPECT_EQ(args.c, -3);

  // A request fills a and c only: 5 goes to the first, 6 passes over b to the third.
  ScriptedInStream request({Call::long_(5), Call::long_(6)});
  EXPECT_TRUE(args.list._demarshal_in(request));
  EXPECT_TRUE(request.finished());
  EXPECT_EQ(args.a, 5);
  EXPECT_EQ(args.c, 6);

  // Also when there is nothing to read.
  _Vantrel_EmptyArgList<TestArg> empty(other_mapping(), Vantrel::Explicit{});
  // Walk 0 reads a request and walk 1 a reply. Each gets a new stream, so a mapping set by the
  // first cannot satisfy the check of the second.
  for (int walk = 0; walk < 2; ++walk) {
    ScriptedInStream in({});
    EXPECT_TRUE(walk == 0 ? empty._demarshal_in(in) : empty._demarshal_out(in));
    EXPECT_EQ(&in.mapping(), &other_mapping());
  }
}

TEST(ArgList, WalksStopAtTheFirstFailure) {
  ThreeArgs args;
  RecordingOutStream out(2); // the second write fails
  EXPECT_FALSE(args.list._marshal_out(out));
  // Only the result was recorded: the write of b failed, and c was not tried after it.
  EXPECT_EQ(out.calls().size(), 1u);

  // The result takes the 1, then b asks for a long while the script holds an unsigned long, and
  // the walk ends there.
  ScriptedInStream in({Call::long_(1), Call::ulong(2), Call::long_(3)});
  EXPECT_FALSE(args.list._demarshal_out(in));
  EXPECT_EQ(args.b, 22); // not reached as a long
  EXPECT_EQ(args.c, 33); // not read past the failure
}

TEST(ArgList, EmptyAndNullListsWriteNothing) {
  _Vantrel_NullArgList null_list;
  RecordingOutStream out;
  EXPECT_TRUE(null_list._marshal_in(out));
  EXPECT_TRUE(null_list._marshal_out(out));
  EXPECT_TRUE(out.calls().empty());
  EXPECT_EQ(null_list.length(), 0u);
  // The null list is given no mapping and answers with the core one.
  EXPECT_EQ(&null_list.mapping(), &Vantrel::core_mapping());
  // Even without arguments there is a result to ask for, an unnamed one with direction OUT.
  EXPECT_EQ(null_list.result().direction(), _Vantrel_Arg::OUT);
  EXPECT_TRUE(null_list.result().name().is_null());
}

TEST(ArgList, CountsHoldersBeyondTheFirst) {
  Vantrel::core_mapping(); // built once and kept
  vantrel_test::LeakCheck leaks;
  // A new list starts at count 0, which already stands for one holder, so a single release
  // destroys it.
  auto* fresh = new TestArgList<1>(Vantrel::core_mapping(), Vantrel::Explicit{});
  fresh->release(); // count 0: destroyed
  EXPECT_EQ(leaks.gained(), 0);

  auto* shared = new TestArgList<1>(Vantrel::core_mapping(), Vantrel::Explicit{});
  shared->addref();
  shared->release();
  // The count went 0, 1, 0. The list is destroyed by a release that finds 0, not by the one that
  // reaches it.
  EXPECT_EQ(shared->refcount(), 0u);
  EXPECT_GT(leaks.gained(), 0); // still alive
  shared->release();
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(ArgListDeathTest, IndexPastTheEndIsFatal) {
  TestArgList<2> list(Vantrel::core_mapping(), Vantrel::Explicit{});
  // Two arguments have the indexes 0 and 1, so 2 is the first one outside; in the empty list below
  // 0 already is. The statement runs in a child, so its abort does not end the test run.
  EXPECT_DEATH(list[2], "raised, but not compiled");
  _Vantrel_NullArgList empty;
  EXPECT_DEATH(empty[0], "raised, but not compiled");
}

TEST(ArgListDeathTest, DestroyingAHeldListIsFatal) {
  // The list leaves its scope with count 1, and its destructor aborts because somebody still
  // counts on it.
  EXPECT_DEATH(
      {
        TestArgList<1> list(Vantrel::core_mapping(), Vantrel::Explicit{});
        list.addref();
      },
      "failed assertion `pd_refcnt == 0'");
}

// ---- named values and contexts ----

TEST(NVList, ItemAndRemoveAnswerMinusOneOutside) {
  vantrel_test::LeakCheck leaks;
  {
    _Vantrel_NVList list;
    _Vantrel_NamedValue* entry = nullptr;
    EXPECT_EQ(list.item(0, &entry), -1);
    EXPECT_EQ(list.remove(0), -1);

    _Vantrel_String* value = new _Vantrel_String("v");
    // The list takes over the value: nothing here deletes it, and the leak count at the end must
    // still be 0.
    ASSERT_NE(list.add_value("only", *value, _Vantrel_Arg::INOUT), nullptr);
    EXPECT_EQ(list.item(0, &entry), 0);
    EXPECT_EQ(entry->flags(), _Vantrel_Arg::INOUT);
    EXPECT_EQ(list.item(1, &entry), -1);
    // With one entry only index 0 is valid; a negative index is answered like one past the end.
    EXPECT_EQ(list.item(-1, &entry), -1);
    EXPECT_EQ(list.remove(0), 0); // the value goes with it
    // Taking out the only entry must clear both ends, or the next add_value would link to a freed
    // entry.
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.last(), nullptr);
    EXPECT_EQ(list.count(), 0);

    list.add_value("a", *new _Vantrel_String("1"), _Vantrel_Arg::IN);
    list.add_value("b", *new _Vantrel_String("2"), _Vantrel_Arg::IN);
    // This removes the tail, so last() has to go back to "a". That entry stays in the list, whose
    // destructor frees it.
    EXPECT_EQ(list.remove(1), 0);
    EXPECT_EQ(list.last(), list.first());
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(Context, PatternMatching) {
  struct Case {
    char const* pattern;
    char const* name;
    bool matches;
  };
  // A star accepts whatever follows, nothing included, and ends the comparison: "a*q" matches
  // "axyz" although no q comes. Without a star the whole name must be equal, case included.
  Case const cases[] = {
      {"ab*", "ab", true},  {"ab*", "abc", true},  {"ab*", "ab*x", true}, {"ab", "abc", false},
      {"abc", "ab", false}, {"*", "", true},       {"", "", true},        {"", "a", false},
      {"aB", "ab", false},  {"a*q", "axyz", true},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(_Vantrel_Context::matches(c.pattern, c.name), c.matches)
        << "'" << c.pattern << "' against '" << c.name << "'";
  }
}

TEST(Context, SetOneValueFlagsAndSharedViews) {
  _Vantrel_String::_rep(); // built once and kept
  vantrel_test::LeakCheck leaks;
  {
    _Vantrel_Context context;
    _Vantrel_NVList seed;
    seed.add_value("a", *new _Vantrel_String("0"), _Vantrel_Arg::IN);
    context.set_values(seed); // a copy: flags 1 for a new entry
    _Vantrel_NamedValue* entry = nullptr;
    ASSERT_EQ(context.values().item(0, &entry), 0);
    // The seed's IN is not carried over; the entry made for the context starts as OUT.
    EXPECT_EQ(entry->flags(), _Vantrel_Arg::OUT);

    // flags() gives a reference, so the entry can be put into the IN state by hand. From there the
    // first replacement makes it INOUT and the second OUT.
    entry->flags() = _Vantrel_Arg::IN;
    context.set_one_value("a", *new _Vantrel_String("1"));
    // The earlier pointer still serves: set_one_value changes the value inside the entry and does
    // not put a new entry in its place.
    EXPECT_EQ(entry->flags(), _Vantrel_Arg::INOUT);
    context.set_one_value("a", *new _Vantrel_String("2"));
    EXPECT_EQ(entry->flags(), _Vantrel_Arg::OUT);
    EXPECT_STREQ(_Vantrel_String::_down_cast_const(entry->value())->c_str(), "2");

    context.set_one_value("b1", *new _Vantrel_String("3"));
    context.set_one_value("b2", *new _Vantrel_String("4"));
    EXPECT_EQ(context.values().count(), 3);

    _Vantrel_NVList* view = context.get_values("b*");
    ASSERT_NE(view, nullptr);
    // "b*" takes b1 and b2 and leaves out a, so two of the three entries are in the view.
    EXPECT_EQ(view->count(), 2);
    EXPECT_EQ(view->remove(0), 0); // the view shares: the context's value stays
    // The caller owns the view and deletes it, and the entries it shared stay with the context.
    delete view;

    context.delete_values("b*");
    // b1 and b2 are gone and a remains. The context's destructor frees that one, as the leak count
    // below requires.
    EXPECT_EQ(context.values().count(), 1);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace
