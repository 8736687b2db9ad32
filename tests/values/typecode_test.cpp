/*
 * Checks type codes, the handles that count references to them, and their wire form. Scripts are
 * lists of typed calls put together with wire, one and s; read_type plays such a list into a
 * handle and written records what a handle marshals, so a round trip can be compared call by call.
 * Handles are compared with != alone, which is why equality shows up as EXPECT_FALSE. Type codes
 * on the stack are built uncounted, while those made with new are counted and deleted by their
 * last handle.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"
#include "tests/values/sample_types.h"

#include "vantrel_core/plax/vantrel/msd_array.h"
#include "vantrel_core/plax/vantrel/typeref_stream.h"

#include <gtest/gtest.h>

using sample::TR;
using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;

namespace {

// Run ahead of a LeakCheck so that first-use allocations are not counted: the mapping, the type
// code an empty handle gives out, and the one of ScanStatus.
void warm_up() {
  Vantrel::core_mapping();
  _Vantrel_TypeRef().type();
  sample::ScanStatus::_tc();
}

void append(std::vector<Call>& calls, std::vector<Call> const& more) {
  calls.insert(calls.end(), more.begin(), more.end());
}

// Flattens the parts into one call list. Since one and s both return vectors, single calls,
// strings and whole nested type codes can be mixed freely as parts.
std::vector<Call> wire(std::initializer_list<std::vector<Call>> parts) {
  std::vector<Call> calls;
  for (auto const& part : parts) {
    append(calls, part);
  }
  return calls;
}

std::vector<Call> one(Call call) {
  return {call};
}

// Expands to the string's wire form, the count with its NUL followed by the characters.
std::vector<Call> s(char const* text) {
  return Call::wire_string(text);
}

// Reads a top-level type reference from a script; the read must consume the whole script.
_Vantrel_TypeRef read_type(std::vector<Call> script, bool expect_ok = true) {
  _Vantrel_TypeRef ref;
  ScriptedInStream in(std::move(script));
  EXPECT_EQ(static_cast<bool>(in.demarshal(ref)), expect_ok);
  // A failed read may stop anywhere in the script, so its position is checked only after success.
  if (expect_ok) {
    EXPECT_TRUE(in.finished());
  }
  return ref;
}

// A marshalling failure is reported here, yet the calls recorded up to that point are still
// returned.
std::vector<Call> written(_Vantrel_TypeRef const& ref) {
  RecordingOutStream out;
  EXPECT_TRUE(out.marshal(ref));
  return out.calls();
}

// The order is kind, id, name, member count, then a name and a type for each member. A primitive
// type is its kind and nothing more.
std::vector<Call> const scan_status_wire =
    wire({one(Call::kind(TR::tk_struct)), s("IDL:ScanStatus:1.0"), s("ScanStatus"),
          one(Call::ulong(2)), s("adfState"), one(Call::kind(TR::tk_ulong)), s("currentJobId"),
          one(Call::kind(TR::tk_ulong))});

TEST(TypeCode, StructParametersFollowTheIndexFormula) {
  _Vantrel_IDL_BaseType const& tc = *sample::ScanStatus::_tc().type();
  // Id, name and count come first, then two parameters per member: 3 + 2 * 2 = 7. Member i has its
  // name at 3 + 2i and its type at 4 + 2i.
  ASSERT_EQ(tc.param_count(), 7u);
  TR::_ENUM_TCKind const tags[] = {TR::tk_string,   TR::tk_string, TR::tk_ulong,   TR::tk_string,
                                   TR::tk_TypeCode, TR::tk_string, TR::tk_TypeCode};
  for (Vantrel::Long i = 0; i < 7; ++i) {
    EXPECT_EQ(tc.parameter(i).tag(), tags[i]) << i;
  }
  // Index 7 = 3 + 2 * 2 would be the name of a third member, so it is still answered as a string;
  // a negative index gives kind null.
  EXPECT_EQ(tc.parameter(7).tag(), TR::tk_string); // past the members: the empty name
  EXPECT_EQ(tc.parameter(-1).tag(), TR::tk_null);

  _Vantrel_IDL_TaggedParm count = tc.parameter(2);
  _Vantrel_AnyConstRef count_ref = count;
  EXPECT_EQ(*static_cast<Vantrel::ULong const*>(
                _Vantrel_Primitive1::_down_cast_const_prim(count_ref, TR::tk_ulong)),
            2u);
  // Index 5 = 3 + 2 * 1 is the name of the second member.
  _Vantrel_IDL_TaggedParm member = tc.parameter(5);
  EXPECT_STREQ(_Vantrel_String::_down_cast_const(member)->c_str(), "currentJobId");

  auto const* st = _Vantrel_IDL_StructType::narrow(tc);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(_Vantrel_IDL_ExceptType::narrow(tc), nullptr);
  // Member access past the end gives a null name and an empty type instead of failing.
  EXPECT_TRUE(st->member_name(2).is_null());
  EXPECT_EQ(st->member_type(2).kind(), TR::tk_null);
}

TEST(TypeCode, ParameterCountsPerKind) {
  _Vantrel_String const names[] = {"A", "B", "C"};
  _Vantrel_TypeRef const types[] = {sample::ulong_tc(), sample::ulong_tc(), sample::ulong_tc()};
  Vantrel::Long const labels[] = {1, 2, 3};
  // The closing 0, 0 leaves the type code uncounted and its arrays borrowed, so names, types and
  // labels have to outlive the type codes that use them.
  _Vantrel_IDL_EnumType e("IDL:E:1.0", "E", 3, names, 0, 0);
  _Vantrel_IDL_UnionType u("IDL:U:1.0", "U", sample::ulong_tc(), 0, 3, labels, names, types, 0, 0);
  _Vantrel_IDL_SequenceType seq(sample::ulong_tc(), 4, 0);
  _Vantrel_IDL_AliasType alias("IDL:A:1.0", "A", sample::ulong_tc(), 0);
  struct Case {
    _Vantrel_IDL_BaseType const* tc;
    Vantrel::ULong count;
    TR::_ENUM_TCKind kind;
  } const cases[] = {
      {&e, 6, TR::tk_enum},
      {&u, 14, TR::tk_union},
      {&seq, 2, TR::tk_sequence},
      {&alias, 3, TR::tk_alias},
      {sample::ulong_tc().type(), 0, TR::tk_ulong},
      {_Vantrel_String::_tc().type(), 1, TR::tk_string},
  };
  // The enum has 3 + 3 = 6 parameters and the union 5 + 3 * 3 = 14. An alias has its id, name and
  // target, and a primitive has none.
  for (Case const& c : cases) {
    EXPECT_EQ(c.tc->param_count(), c.count) << c.kind;
    EXPECT_EQ(c.tc->kind(), c.kind);
  }
  // Union: label at 5 + 3i, name at 6 + 3i, type at 7 + 3i.
  EXPECT_EQ(u.parameter(8).tag(), TR::tk_long);
  // For the second branch, i = 1, the three indexes are 8, 9 and 10.
  EXPECT_STREQ(_Vantrel_String::_down_cast_const(u.parameter(9))->c_str(), "B");
  EXPECT_EQ(u.parameter(10).tag(), TR::tk_TypeCode);
  // Label 0 past the end cannot be told from a real label 0; the null name can.
  EXPECT_EQ(u.branch_label(3), 0);
  EXPECT_TRUE(u.branch_name(3).is_null());
  // Sequence: the bound before the element type.
  EXPECT_EQ(seq.parameter(0).tag(), TR::tk_ulong);
  EXPECT_EQ(seq.parameter(1).tag(), TR::tk_TypeCode);
}

TEST(TypeCode, StructuralEqualityTakesEveryParameter) {
  _Vantrel_TypeRef const& ul = sample::ulong_tc();
  _Vantrel_TypeRef const& us = _Vantrel_Primitive1::_tc(TR::tk_ushort);
  auto make = [](char const* id, char const* name, char const* member,
                 _Vantrel_TypeRef const& type) {
    // Both arrays come from Vantrel_new_array because the last argument, 1, makes the type code
    // their owner.
    _Vantrel_String* names = Vantrel_new_array<_Vantrel_String>(1);
    names[0] = member;
    _Vantrel_TypeRef* types = Vantrel_new_array<_Vantrel_TypeRef>(1);
    types[0] = type;
    // The cast chooses the constructor that takes an array of handles; another one takes an array
    // of pointers to handles.
    return _Vantrel_TypeRef(new _Vantrel_IDL_StructType(
        id, name, 1, names, static_cast<_Vantrel_TypeRef const*>(types), 1, 1));
  };
  _Vantrel_TypeRef base = make("IDL:S:1.0", "S", "m", ul);
  // The next lines change one parameter at a time, so a comparison that skipped id, name, member
  // name or member type would fail on exactly one of them.
  EXPECT_FALSE(base != make("IDL:S:1.0", "S", "m", ul));
  EXPECT_TRUE(base != make("IDL:T:1.0", "S", "m", ul));
  EXPECT_TRUE(base != make("IDL:S:1.0", "T", "m", ul));
  EXPECT_TRUE(base != make("IDL:S:1.0", "S", "n", ul));
  EXPECT_TRUE(base != make("IDL:S:1.0", "S", "m", us));

  _Vantrel_TypeRef bounded(new _Vantrel_IDL_SequenceType(ul, 5, 1));
  EXPECT_TRUE(bounded != _Vantrel_TypeRef(new _Vantrel_IDL_SequenceType(ul, 0, 1)));
  EXPECT_FALSE(bounded != _Vantrel_TypeRef(new _Vantrel_IDL_SequenceType(ul, 5, 1)));

  _Vantrel_TypeRef alias(new _Vantrel_IDL_AliasType("IDL:A:1.0", "A", ul, 1));
  // An alias is not equal to its target; only unalias looks through it, and for alias2 through two
  // levels.
  EXPECT_TRUE(alias != ul);
  EXPECT_EQ(alias.unalias().kind(), TR::tk_ulong);
  _Vantrel_TypeRef alias2(new _Vantrel_IDL_AliasType("IDL:B:1.0", "B", alias, 1));
  EXPECT_EQ(alias2.unalias().kind(), TR::tk_ulong);

  // Empty handles are equal; an empty handle is not a type code of kind null.
  EXPECT_FALSE(_Vantrel_TypeRef() != _Vantrel_TypeRef());
  EXPECT_TRUE(_Vantrel_TypeRef() != _Vantrel_TypeRef(new _Vantrel_IDL_SimpleType(TR::tk_null, 1)));
  // An empty handle still answers with kind null, and type() gives an object that can be used,
  // although the comparison above keeps it apart from a real type code of that kind.
  EXPECT_EQ(_Vantrel_TypeRef().kind(), TR::tk_null);
  EXPECT_EQ(_Vantrel_TypeRef().type()->kind(), TR::tk_null);
}

TEST(TypeRef, CountedTypeCodesLiveAsLongAsTheirHandles) {
  warm_up();
  LeakCheck leaks;
  {
    // create_type hands out a counted type code with no references yet; the first handle takes it
    // over, and the last one to let go deletes it.
    _Vantrel_IDL_BaseType* tc = Vantrel::core_mapping().create_type(TR::tk_struct);
    ASSERT_NE(tc, nullptr);
    EXPECT_TRUE(tc->_need_refcount());
    EXPECT_EQ(tc->_refcount(), 0u);
    _Vantrel_TypeRef a(tc);
    _Vantrel_TypeRef b(a);
    EXPECT_EQ(tc->_refcount(), 2u);
    b = b;
    EXPECT_EQ(tc->_refcount(), 2u);
    // Assigning another type code gives up b's reference, which leaves the one held by a.
    b = sample::ulong_tc();
    EXPECT_EQ(tc->_refcount(), 1u);
    a = _Vantrel_TypeRef(); // the last handle deletes it
  }
  EXPECT_EQ(leaks.gained(), 0);

  // The primitive type codes are not counted: handles may come and go while the count stays 0.
  _Vantrel_IDL_BaseType const& fixed = *sample::ulong_tc().type();
  {
    _Vantrel_TypeRef copy(sample::ulong_tc());
    _Vantrel_TypeRef again = copy;
    EXPECT_FALSE(again.is_counted());
  }
  EXPECT_EQ(fixed._refcount(), 0u);
}

TEST(TypeCode, ArraysReadIntoATypeCodeAreOwnedAndBorrowedOnesAreLeftAlone) {
  warm_up();
  LeakCheck leaks;
  {
    _Vantrel_String const borrowed[] = {"X"};
    _Vantrel_IDL_EnumType e("IDL:E:1.0", "E", 1, borrowed, 0, 0);
    std::vector<Call> two = wire({s("IDL:E:1.0"), s("E"), one(Call::ulong(2)), s("A"), s("B")});
    ScriptedInStream first(two);
    // This reads the parameters alone, so the script starts at the id and has no kind in front.
    ASSERT_TRUE(e._demarshal(first));
    ScriptedInStream second(two);
    ASSERT_TRUE(e._demarshal(second)); // frees the array the first read made
    // The type code began with one borrowed name and now holds the two it read. The borrowed array
    // must come through both reads untouched.
    EXPECT_STREQ(e.member_name(1).c_str(), "B");
    EXPECT_STREQ(borrowed[0].c_str(), "X");
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(TypeCode, UnionLabelsTravelWithTheSwitchKind) {
  _Vantrel_String const names[] = {"neg", "pos"};
  _Vantrel_TypeRef const types[] = {sample::ulong_tc(), sample::ulong_tc()};
  Vantrel::Long const labels[] = {-1, 1};
  // Labels are held as Long, but the kind of the switch decides how they are written, so -1 and 1
  // go out as shorts below.
  _Vantrel_TypeRef const& sw = _Vantrel_Primitive1::_tc(TR::tk_short);
  _Vantrel_TypeRef u(
      new _Vantrel_IDL_UnionType("IDL:U:1.0", "U", sw, -1, 2, labels, names, types, 1, 0));
  // The default index follows the switch type as a long, ahead of the branch count. Then come
  // label, name and type for each branch.
  std::vector<Call> expected =
      wire({one(Call::kind(TR::tk_union)), s("IDL:U:1.0"), s("U"), one(Call::kind(TR::tk_short)),
            one(Call::long_(-1)), one(Call::ulong(2)), one(Call::short_(-1)), s("neg"),
            one(Call::kind(TR::tk_ulong)), one(Call::short_(1)), s("pos"),
            one(Call::kind(TR::tk_ulong))});
  EXPECT_EQ(written(u), expected);
  _Vantrel_TypeRef back = read_type(expected);
  auto const* ut = _Vantrel_IDL_UnionType::narrow(*back.type());
  ASSERT_NE(ut, nullptr);
  EXPECT_EQ(ut->branch_label(0), -1);
  EXPECT_EQ(ut->default_branch(), -1);
  EXPECT_FALSE(back != u);

  // A switch of another kind (an alias of long here) cannot carry labels.
  _Vantrel_TypeRef alias(new _Vantrel_IDL_AliasType("IDL:L:1.0", "L", sample::ulong_tc(), 1));
  _Vantrel_TypeRef bad(
      new _Vantrel_IDL_UnionType("IDL:U:1.0", "U", alias, -1, 2, labels, names, types, 1, 0));
  RecordingOutStream out;
  // Such a union can be built; it is marshalling that refuses it, because the alias is not
  // followed to find a label format.
  EXPECT_FALSE(out.marshal(bad));
}

TEST(TypeRefStream, StructIsWrittenAsKindThenParametersAndReadBackEqual) {
  EXPECT_EQ(written(sample::ScanStatus::_tc()), scan_status_wire);
  _Vantrel_TypeRef back = read_type(scan_status_wire);
  // Reading builds a new type code on the heap, so the result is counted even where the original
  // is static.
  EXPECT_TRUE(back.is_counted());
  EXPECT_FALSE(back != sample::ScanStatus::_tc());
  // An empty handle travels as kind null and comes back as a new type code of kind null.
  EXPECT_EQ(written(_Vantrel_TypeRef()), (std::vector<Call>{Call::kind(0)}));
  _Vantrel_TypeRef null_back = read_type({Call::kind(0)});
  EXPECT_EQ(null_back.kind(), TR::tk_null);
  EXPECT_TRUE(null_back.is_counted());
}

TEST(TypeRefStream, RecursiveTypeUsesABackPointerAndIsFreedWithItsLastHandle) {
  warm_up();
  // struct S { sequence<S> next; }: S at position 1 once the sequence is added.
  std::vector<Call> recursive =
      wire({one(Call::kind(TR::tk_struct)), s("IDL:S:1.0"), s("S"), one(Call::ulong(1)), s("next"),
            one(Call::kind(TR::tk_sequence)), one(Call::ulong(0)), one(Call::backptr(1))});
  LeakCheck leaks;
  {
    // The struct's sequence refers back to the struct, which makes a cycle. Plain counting would
    // keep it alive for good, so the leak check below shows that the inner reference does not.
    _Vantrel_TypeRef s1 = read_type(recursive);
    auto const* st = _Vantrel_IDL_StructType::narrow(*s1.type());
    ASSERT_NE(st, nullptr);
    auto const* seq = _Vantrel_IDL_SequenceType::narrow(*st->member_type(0).type());
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->content_type().type(), s1.type());
    // Writing must notice that S is already under way and send the back-pointer, or it would never
    // end.
    EXPECT_EQ(written(s1), recursive);

    _Vantrel_TypeRef s2 = read_type(recursive);
    EXPECT_FALSE(s1 != s2); // mutually recursive comparison terminates
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(TypeRefStream, AdjacentRepeatIsWrittenInFull) {
  // struct P { E a; E b; } with one enum type code: a back-pointer of 0 is refused by CDR.
  _Vantrel_String const values[] = {"ON"};
  _Vantrel_IDL_EnumType e("IDL:E:1.0", "E", 1, values, 0, 0);
  _Vantrel_TypeRef eref(&e);
  _Vantrel_String const names[] = {"a", "b"};
  // Both members point to the same handle, so the second is a true repeat of the type code written
  // just before it.
  _Vantrel_TypeRef const* types[] = {&eref, &eref};
  _Vantrel_IDL_StructType p("IDL:P:1.0", "P", 2, names, types, 0, 0);
  std::vector<Call> enum_wire =
      wire({one(Call::kind(TR::tk_enum)), s("IDL:E:1.0"), s("E"), one(Call::ulong(1)), s("ON")});
  std::vector<Call> expected = wire({one(Call::kind(TR::tk_struct)), s("IDL:P:1.0"), s("P"),
                                     one(Call::ulong(2)), s("a"), enum_wire, s("b"), enum_wire});
  EXPECT_EQ(written(_Vantrel_TypeRef(&p)), expected);
  // Reading gives each member its own enum, and the struct still equals p because the comparison
  // goes by content.
  EXPECT_FALSE(read_type(expected) != _Vantrel_TypeRef(&p));
}

TEST(TypeRefStream, HostileTypeCodesFailWithoutHangOrLeak) {
  warm_up();
  // 200 unbounded sequences around a long are well formed in themselves, so only the limit on
  // nesting can reject them.
  std::vector<Call> deep;
  for (int i = 0; i < 200; ++i) {
    append(deep, {Call::kind(TR::tk_sequence), Call::ulong(0)});
  }
  deep.push_back(Call::kind(TR::tk_long));
  // Two scripts end early on purpose. One announces three members and stops after the first. The
  // other stops when its first member has already closed a cycle, so the half-built struct must
  // still be freed.
  struct Case {
    char const* what;
    std::vector<Call> script;
  } const cases[] = {
      {"principal kind", {Call::kind(13)}},
      {"kind past except", {Call::kind(23)}},
      {"back-pointer past the trail", {Call::backptr(0)}},
      {"huge member count", wire({one(Call::kind(TR::tk_struct)), s("IDL:S:1.0"), s("S"),
                                  one(Call::ulong(0xFFFFFFFFu))})},
      {"member read fails", wire({one(Call::kind(TR::tk_struct)), s("IDL:S:1.0"), s("S"),
                                  one(Call::ulong(3)), s("a"), one(Call::kind(TR::tk_long))})},
      {"recursion fails inside itself",
       wire({one(Call::kind(TR::tk_struct)), s("IDL:S:1.0"), s("S"), one(Call::ulong(2)), s("next"),
             one(Call::kind(TR::tk_sequence)), one(Call::ulong(0)), one(Call::backptr(1))})},
      {"nesting deeper than the bound", deep},
  };
  LeakCheck leaks;
  for (Case const& c : cases) {
    _Vantrel_TypeRef ref;
    ScriptedInStream in(c.script);
    EXPECT_FALSE(in.demarshal(ref)) << c.what;
    EXPECT_EQ(ref.kind(), TR::tk_null) << c.what;
  }
  EXPECT_EQ(leaks.gained(), 0);

  // An alias that names itself reads, but following it stops.
  LeakCheck alias_leaks;
  {
    // Back-pointers count from the newest type code, so 0 names the alias that is just being read.
    _Vantrel_TypeRef self = read_type(
        wire({one(Call::kind(TR::tk_alias)), s("IDL:A:1.0"), s("A"), one(Call::backptr(0))}));
    EXPECT_EQ(self.kind(), TR::tk_alias);
    EXPECT_EQ(self.unalias().kind(), TR::tk_null);
  }
  EXPECT_EQ(alias_leaks.gained(), 0);
}

TEST(TypeRefStream, OrdinaryValuesPassThroughUnchanged) {
  RecordingOutStream out;
  // The wrapper treats type codes specially; other values must reach the inner stream as the same
  // calls. The struct gives two ulongs, 3 and the untouched 0, and then the short follows.
  _Vantrel_TypeRef_OutStream wrapper(out);
  sample::ScanStatus status;
  status.adfState = 3;
  ASSERT_TRUE(wrapper.marshal(status));
  ASSERT_TRUE(wrapper.marshal(Vantrel::Short(-2)));
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::ulong(3), Call::ulong(0), Call::short_(-2)}));
}

} // namespace
