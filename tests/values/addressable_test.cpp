/*
 * Checks how addressable structs, sequences, enums, arrays and anys cross a stream, and how they
 * are cast and owned. RecordingOutStream turns marshalling into a list of Call entries and
 * ScriptedInStream plays such a list back, so the output of recorded() can serve as the script for
 * reading. Small local classes supply storage and accessors while their base classes do the
 * reading and writing. Leak checks first build the lazily made statics, then let the values die in
 * an inner scope before counting.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"
#include "tests/values/sample_types.h"

#include <gtest/gtest.h>

using sample::TR;
using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;

namespace {

// Builds the statics that allocate on first use, so that leak checks see only the test's work.
void warm_up() {
  Vantrel::core_mapping();
  _Vantrel_TypeRef().type();
}

// A failed marshal is reported as a test failure but does not stop the caller, which then gets the
// calls made up to that point.
std::vector<Call> recorded(_Vantrel_TxType const& value) {
  RecordingOutStream out;
  EXPECT_TRUE(out.marshal(value));
  return out.calls();
}

// The two sequences differ in length, three elements and one, so mixed-up counts or members show
// in the recorded calls.
sample::ColorModes color_modes() {
  sample::ColorModes value;
  value.modes.items = {1, 2, 3};
  value.depths.items = {8};
  return value;
}

// The flags alternate 1, 0, 1, so exchanging two neighbours changes the result. Marshalling this
// value takes six calls: a count, two octets and three booleans.
sample::ScanPacket packet() {
  sample::ScanPacket value;
  value.data.items = {0x01, 0xFE};
  value.endOfPage = 1;
  value.endOfJob = 0;
  value.cancelled = 1;
  return value;
}

TEST(AddressableStruct, MembersAreWrittenInOrderWithoutFraming) {
  sample::ScanStatus status;
  status.adfState = 5;
  status.currentJobId = 0xDEADBEEF;
  EXPECT_EQ(recorded(status), (std::vector<Call>{Call::ulong(5), Call::ulong(0xDEADBEEF)}));

  // Each sequence is its count followed by its elements: 3, 1, 2, 3 for modes, then 1, 8 for
  // depths. Nothing marks where one member ends and the next begins.
  EXPECT_EQ(recorded(color_modes()),
            (std::vector<Call>{Call::ulong(3), Call::ulong(1), Call::ulong(2), Call::ulong(3),
                               Call::ulong(1), Call::ulong(8)}));

  // Booleans go through the boolean operation, octets one by one after their count.
  EXPECT_EQ(recorded(packet()),
            (std::vector<Call>{Call::ulong(2), Call::octet(0x01), Call::octet(0xFE),
                               Call::boolean(true), Call::boolean(false), Call::boolean(true)}));
}

TEST(AddressableStruct, DemarshalsIntoEqualValues) {
  sample::ColorModes modes_in;
  ScriptedInStream modes_stream(recorded(color_modes()));
  ASSERT_TRUE(modes_stream.demarshal(modes_in));
  // Equal members alone would not reveal calls left unread at the end of the script.
  EXPECT_TRUE(modes_stream.finished());
  EXPECT_EQ(modes_in.modes.items, (std::vector<Vantrel::ULong>{1, 2, 3}));
  EXPECT_EQ(modes_in.depths.items, (std::vector<Vantrel::ULong>{8}));

  sample::ScanPacket packet_in;
  ScriptedInStream packet_stream(recorded(packet()));
  ASSERT_TRUE(packet_stream.demarshal(packet_in));
  EXPECT_EQ(packet_in.data.items, (std::vector<Vantrel::Octet>{0x01, 0xFE}));
  EXPECT_TRUE(packet_in.endOfPage);
  EXPECT_FALSE(packet_in.endOfJob);
  EXPECT_TRUE(packet_in.cancelled);
}

TEST(AddressableStruct, DefaultConstructedMembersAreZero) {
  sample::ScanPacket fresh;
  EXPECT_FALSE(fresh.endOfPage);
  EXPECT_FALSE(fresh.endOfJob);
  EXPECT_FALSE(fresh.cancelled);
  sample::ScanStatus status;
  EXPECT_EQ(status.adfState, 0u);
  EXPECT_EQ(status.currentJobId, 0u);
}

TEST(AddressableStruct, StopsAtTheFirstFailingCall) {
  std::vector<Call> all = recorded(packet());
  // k numbers the call that fails, counting from one. With the six calls of packet(), k=1 fails on
  // the octet count with nothing recorded, and k=6 fails on the last boolean with five calls
  // recorded. The failing call itself is neither recorded nor consumed.
  for (int k = 1; k <= static_cast<int>(all.size()); ++k) {
    RecordingOutStream out(k);
    EXPECT_FALSE(out.marshal(packet())) << "k=" << k;
    EXPECT_EQ(out.calls().size(), static_cast<std::size_t>(k - 1)) << "k=" << k;

    sample::ScanPacket target;
    // The script is complete, so the failure comes from k and not from running out of input.
    ScriptedInStream in(all, k);
    EXPECT_FALSE(in.demarshal(target)) << "k=" << k;
    EXPECT_EQ(in.consumed(), static_cast<std::size_t>(k - 1)) << "k=" << k;
  }
}

// A count read from the wire must be checked before the target is resized. The multiplication
// matters too: 0xFFFFFFFF elements of 4 octets wrap to 0xFFFFFFFC in 32 bits, which would fit the
// claimed 0xFFFFFFFF remaining. The second case needs only 67108868 octets and does fit, so the
// element cap has to refuse it.
TEST(AddressableSequence, HostileLengthsFailBeforeAnythingIsAllocated) {
  struct Case {
    Vantrel::ULong length;
    // Octets the stream reports as still available, whatever the script really holds.
    Vantrel::ULong remaining;
  } const cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu},           // far beyond the element cap
      {16u * 1024 * 1024 + 1, 0xFFFFFFFFu}, // just beyond it
      {3, 11},                              // three unsigned longs need 12 octets
  };
  for (Case const& c : cases) {
    sample::ULongSeq seq;
    ScriptedInStream in({Call::ulong(c.length)});
    in.set_remaining(c.remaining);
    EXPECT_FALSE(in.demarshal(seq)) << c.length;
    // Zero calls show that the sequence was never asked to make room.
    EXPECT_EQ(seq.set_length_calls, 0) << c.length;
  }
  // An octet sequence may be longer than a sequence of any other element.
  sample::OctetSeq octets;
  ScriptedInStream in({Call::ulong(16u * 1024 * 1024 + 1)});
  // One octet fewer than the count asks for, so the sequence is refused for lack of input, whether
  // or not a cap applies to octets.
  in.set_remaining(16u * 1024 * 1024);
  EXPECT_FALSE(in.demarshal(octets));
  EXPECT_EQ(octets.set_length_calls, 0);
}

TEST(AddressableSequence, EmptySequenceSetsLengthZeroAndReadsNothing) {
  sample::ULongSeq seq;
  // Old elements are put in first, so the test shows that a zero count clears the target and does
  // not merely skip it.
  seq.items = {4, 5};
  ScriptedInStream in({Call::ulong(0)});
  ASSERT_TRUE(in.demarshal(seq));
  EXPECT_EQ(seq.set_length_calls, 1);
  EXPECT_TRUE(seq.items.empty());
  EXPECT_EQ(recorded(seq), (std::vector<Call>{Call::ulong(0)}));
}

// A base part need not start at the address of the whole object, above all with virtual bases, so
// a cast through an untyped reference must return the address of the part asked for. The
// static_cast on the expected side lets the language work out that address. A class the value does
// not belong to gives null.
TEST(AddressableCasts, PointersAreAdjustedToTheClassAskedFor) {
  sample::ScanStatus status;
  _Vantrel_AnyConstRef any(status);
  EXPECT_EQ(sample::ScanStatus::_down_cast_const(any), &status);
  EXPECT_EQ(_Vantrel_AddressableStruct::_down_cast_const(any),
            static_cast<_Vantrel_AddressableStruct const*>(&status));
  EXPECT_EQ(_Vantrel_StructBase::_down_cast_const(any),
            static_cast<_Vantrel_StructBase const*>(&status));
  EXPECT_EQ(_Vantrel_TxType::_down_cast_const(any), static_cast<_Vantrel_TxType const*>(&status));
  EXPECT_EQ(_Vantrel_SequenceBase::_down_cast_const(any), nullptr);
  EXPECT_EQ(_Vantrel_AddressableString::_down_cast_const(any), nullptr);
  // Both are structs, but a cast to a concrete class also needs the right struct type.
  EXPECT_EQ(sample::ColorModes::_down_cast_const(any), nullptr);

  sample::ULongSeq seq;
  _Vantrel_AnyRef seq_any(seq);
  // The same adjustment is checked on the non-const path, which hands back a pointer the caller
  // can write through.
  EXPECT_EQ(_Vantrel_AddressableSequence::_down_cast(seq_any),
            static_cast<_Vantrel_AddressableSequence*>(&seq));
  EXPECT_EQ(_Vantrel_SequenceBase::_down_cast(seq_any), static_cast<_Vantrel_SequenceBase*>(&seq));
  EXPECT_EQ(_Vantrel_AddressableStruct::_down_cast(seq_any), nullptr);

  // The string answers the addressable string's very representation.
  _Vantrel_String text("abc");
  _Vantrel_AnyConstRef text_any(text);
  EXPECT_EQ(_Vantrel_String::_down_cast_const(text_any), &text);
  EXPECT_EQ(_Vantrel_AddressableString::_down_cast_const(text_any),
            static_cast<_Vantrel_AddressableString const*>(&text));
  EXPECT_EQ(_Vantrel_StringBase::_down_cast_const(text_any),
            static_cast<_Vantrel_StringBase const*>(&text));
  EXPECT_STREQ(_Vantrel_AddressableString::_down_cast_const(text_any)->c_str(), "abc");
}

TEST(AddressableStruct, PartWithoutStorageIsMadeThroughTheMappingAndAdopted) {
  warm_up();
  // This representation is built on first use. Doing so before the leak check starts keeps its
  // allocations out of the count.
  sample::Named::_rep();
  LeakCheck leaks;
  {
    sample::Named named;
    std::vector<Call> script = Call::wire_string("scanner");
    ScriptedInStream in(script);
    ASSERT_TRUE(in.demarshal(named));
    // A new Named has no string, so reading had to make one and hand it to the struct, which owns
    // it from then on.
    ASSERT_NE(named.name, nullptr);
    EXPECT_STREQ(named.name->c_str(), "scanner");
    // Writing the value again gives the very calls it was read from.
    EXPECT_EQ(recorded(named), script);
  }
  {
    // The count arrives, the characters do not: the member made for reading is destroyed.
    sample::Named named;
    // 8 is the count for "scanner": seven characters and the terminating zero.
    ScriptedInStream in({Call::ulong(8)});
    EXPECT_FALSE(in.demarshal(named));
    // The member is handed over only after it has been read in full, so a failure leaves the
    // struct as it was.
    EXPECT_EQ(named.name, nullptr);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(AddressableStruct, MemberWithoutValueFailsToMarshal) {
  // Writing nothing for a string member would put a short struct on the wire.
  sample::Named named;
  RecordingOutStream out;
  EXPECT_FALSE(out.marshal(named));
  // The failure comes before any output, so not even a count is written for the string.
  EXPECT_TRUE(out.calls().empty());
}

TEST(AddressableStruct, ReadingIntoAStructOfTheWrongMemberTypeFailsWithoutConsuming) {
  // The core mapping makes no struct values: the part cannot be made, nothing is read.
  class Holder : public virtual _Vantrel_AddressableStruct {
  public:
    // The names and type references are static, so they last as long as the type code built from
    // them. They are declared in order of dependence: the type code uses both arrays, and the
    // reference uses the type code.
    static _Vantrel_TypeRef const& _tc() {
      static _Vantrel_String const names[] = {"status"};
      static _Vantrel_TypeRef const* tcs[] = {&sample::ScanStatus::_tc()};
      static _Vantrel_IDL_StructType type_code("IDL:Holder:1.0", "Holder", 1, names, tcs, 0, 0);
      static _Vantrel_TypeRef const ref(&type_code);
      return ref;
    }
    static _Vantrel_Representation const& _rep() {
      static _Vantrel_Representation const rep =
          Vantrel::core_mapping().create_rep(_tc(), 0, nullptr);
      return rep;
    }
    _Vantrel_Representation const& _get_representation() const override { return _rep(); }
    // Passes the question to the struct base, so Holder is recognised as an addressable struct but
    // not as a class of its own.
    void const* _safe_cast(_Vantrel_Representation const& rep) const override {
      return _Vantrel_AddressableStruct::_safe_cast(rep);
    }
    _Vantrel_AnyRef _clone() const override { return _Vantrel_AnyRef(); }
    // An empty reference says that the member has no storage yet, which sends the reader to the
    // mapping for a new value.
    _Vantrel_AnyConstRef _member_value(Vantrel::ULong) const override {
      return _Vantrel_AnyConstRef();
    }
    _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef,
                                   Vantrel::Ownership) override {
      return 0;
    }
  };
  Holder holder;
  // Two unsigned longs are what a ScanStatus needs, so the input is sufficient and the failure can
  // only come from making the member.
  ScriptedInStream in({Call::ulong(1), Call::ulong(2)});
  EXPECT_FALSE(in.demarshal(holder));
  EXPECT_EQ(in.consumed(), 0u);
}

// enum, array and any, each over the smallest concrete class.
class Ordinal : public virtual _Vantrel_AddressableEnum {
public:
  Vantrel::ULong ordinal = 0;
  // Ordinal has no type code of its own: _rep() here is the one inherited from the base. That is
  // why the test sees no enum values and the base's identifier and name.
  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  _Vantrel_AnyRef _clone() const override { return _Vantrel_AnyRef(); }
  Vantrel::ULong _value() const override { return ordinal; }
  void _value(Vantrel::ULong v) override { ordinal = v; }
};

TEST(AddressableEnum, OrdinalIsWrittenAsUnsignedLongAndStoredUnchecked) {
  Ordinal e;
  e.ordinal = 2;
  EXPECT_EQ(recorded(e), (std::vector<Call>{Call::ulong(2)}));
  ScriptedInStream in({Call::ulong(99)});
  // 99 is accepted although the type lists no values, so code that uses an ordinal read from a
  // stream must check its range itself.
  ASSERT_TRUE(in.demarshal(e));
  EXPECT_EQ(e.ordinal, 99u);
  EXPECT_EQ(_Vantrel_AddressableEnum::_down_cast_const(_Vantrel_AnyConstRef(e)),
            static_cast<_Vantrel_AddressableEnum const*>(&e));
  EXPECT_EQ(e._num_values(), 0u);
  EXPECT_STREQ(e._id().c_str(), "Vantrel:Vantrel/AddressableEnum:1.0");
  EXPECT_STREQ(e._name().c_str(), "Vantrel::AddressableEnum");
}

class Triple : public virtual _Vantrel_AddressableArray {
public:
  // The element count must agree with the bound 3 in the type code below, because the accessors do
  // not check their index.
  Vantrel::Short items[3] = {};
  static _Vantrel_Representation const& rep() {
    static _Vantrel_IDL_ArrayType type_code(_Vantrel_Primitive1::_tc(TR::tk_short), 3, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    static _Vantrel_Representation const r = Vantrel::core_mapping().create_rep(ref, 0, nullptr);
    return r;
  }
  _Vantrel_Representation const& _get_representation() const override { return rep(); }
  _Vantrel_AnyRef _clone() const override { return _Vantrel_AnyRef(); }
  _Vantrel_AnyConstRef _index(Vantrel::ULong i) const override { return items[i]; }
  // Refuses every assignment. The round trip still works because elements are read straight into
  // place through _index_nc.
  _Vantrel_Boolean _index(Vantrel::ULong, _Vantrel_AnyConstRef, Vantrel::Ownership) override {
    return 0;
  }
  _Vantrel_AnyRef _index_nc(Vantrel::ULong i) override { return items[i]; }
};

TEST(AddressableArray, ElementsOnlyTheirNumberFromTheTypeCode) {
  Triple t;
  t.items[0] = -1;
  t.items[2] = 7;
  std::vector<Call> calls = recorded(t);
  // Three calls for three elements: the length is fixed by the type, so no count is written,
  // unlike for a sequence. The untouched middle element goes out as 0.
  EXPECT_EQ(calls, (std::vector<Call>{Call::short_(-1), Call::short_(0), Call::short_(7)}));
  Triple back;
  ScriptedInStream in(calls);
  ASSERT_TRUE(in.demarshal(back));
  EXPECT_EQ(back.items[0], -1);
  EXPECT_EQ(back.items[2], 7);
}

// Owns the value it holds: the destructor destroys it, and the setter destroys the old value
// before taking a new one.
class Holding : public virtual _Vantrel_AddressableAny {
public:
  _Vantrel_AnyRef held;
  ~Holding() override { held.destroy(); }
  static _Vantrel_Representation const& rep() {
    static _Vantrel_Representation const r =
        Vantrel::core_mapping().create_rep(_Vantrel_AnyBase::_tc(), 0, nullptr);
    return r;
  }
  _Vantrel_Representation const& _get_representation() const override { return rep(); }
  void const* _safe_cast(_Vantrel_Representation const& r) const override {
    return _Vantrel_AddressableAny::_safe_cast(r);
  }
  _Vantrel_AnyRef _clone() const override { return _Vantrel_AnyRef(); }
  _Vantrel_AnyConstRef value() const override { return held; }
  _Vantrel_Boolean value(_Vantrel_AnyConstRef v, Vantrel::Ownership o) override {
    // Only adoption is supported, since this class makes no copies. On refusal the held value is
    // untouched and the caller still owns v.
    if (o != Vantrel::adopt) {
      return 0;
    }
    held.destroy();
    // The any becomes the owner and must be able to destroy the value later, hence the cast. After
    // a return of 1 the caller must not destroy v.
    held = v.cast_away_constness();
    return 1;
  }
};

TEST(AddressableAny, TypeCodeThenContents) {
  warm_up();
  LeakCheck leaks;
  {
    Holding any;
    // An empty any describes itself with the null representation and writes a null kind only.
    EXPECT_EQ(any.contained_rep(), _Vantrel_CoreMapping::null_rep());
    EXPECT_EQ(recorded(any), (std::vector<Call>{Call::kind(0)}));

    // A basic kind needs no further description, so the value follows its kind directly.
    ScriptedInStream in({Call::kind(TR::tk_ulong), Call::ulong(42)});
    ASSERT_TRUE(in.demarshal(any));
    // Gives an untyped pointer to the held value if it is of the kind asked for, which is what
    // makes the cast to ULong valid.
    Vantrel::ULong const* held = static_cast<Vantrel::ULong const*>(
        _Vantrel_Primitive1::_down_cast_const_prim(any.value(), TR::tk_ulong));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, 42u);
    EXPECT_EQ(recorded(any), (std::vector<Call>{Call::kind(TR::tk_ulong), Call::ulong(42)}));
    EXPECT_EQ(_Vantrel_AddressableAny::_down_cast_const(_Vantrel_AnyConstRef(any)),
              static_cast<_Vantrel_AddressableAny const*>(&any));

    // A struct the core mapping cannot make: nothing is stored.
    Holding other;
    ScriptedInStream struct_in({Call::kind(TR::tk_struct), Call::string("x")});
    EXPECT_FALSE(struct_in.demarshal(other));
  }
  // Both anys are gone by now, so this covers the adopted value, freed by its destructor, as well
  // as whatever was made while the struct was being read.
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace
