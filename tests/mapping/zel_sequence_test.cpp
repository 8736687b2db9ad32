/*
 * Checks sequences of octets, numbers and structs: their wire form, who owns their buffers, and
 * what is left after bad counts or failed allocations. Values are marshalled into a recorder whose
 * list of calls serves both as the expected result and as the script for reading back. Allocation
 * counts and leak checks are compared around a step, so one-time statics must be built before
 * counting starts. A failure is armed just before the operation it is meant to hit, after the
 * streams and operands are ready.
 */
#include "tests/mapping/mapping_types.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"
#include "vantrel_core/mappings/zel_orb/zel_sequence.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using mt::TR;
using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;
typedef _ZEL_Sequence<Vantrel::Octet> Octets;

namespace {

// Turns a value into its list of stream calls, which makes two values comparable without an
// equality operator of their own.
std::vector<Call> recorded(_Vantrel_TxType const& value) {
  RecordingOutStream out;
  EXPECT_TRUE(out.marshal(value));
  return out.calls();
}

// Passes the length explicitly, so zero octets inside the sequence are kept in the string.
std::string text(Octets const& seq) {
  return std::string(reinterpret_cast<char const*>(seq.as_octets()), seq.length());
}

// Uses the library's array allocator, because a sequence that adopts the buffer also frees it.
Vantrel::Octet* heap_octets(char const* chars, Vantrel::ULong n) {
  auto* buffer = static_cast<Vantrel::Octet*>(MSD_array_new(n));
  std::memcpy(buffer, chars, n);
  return buffer;
}

// Builds the statics that allocate on first use, so that counts see only a test's own work.
void warm_up() {
  Octets::_rep();
  _ZEL_Sequence<Vantrel::ULong>::_rep();
  mt::ScanPacket::_rep();
  mt::Capabilities::_rep();
  _Vantrel_TypeRef().type();
  _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_ulong), TR::tk_ulong)
      .destroy();
  Octets octets;
  _ZEL_Sequence<Vantrel::ULong> ulongs;
  // One script feeds both reads in turn: count 1 and the block "a" for the octets, then count 1
  // and the element 1 for the numbers. The calls below must keep that order.
  ScriptedInStream in({Call::ulong(1), Call::octets("a"), Call::ulong(1), Call::ulong(1)});
  octets._demarshal(in);
  ulongs._demarshal(in);
}

// ---- octet sequence ----

TEST(ZelOctetSequence, WireFormIsCountThenOneBlock) {
  Octets empty;
  EXPECT_EQ(recorded(empty), std::vector<Call>{Call::ulong(0)});
  Vantrel::Octet five[] = {'a', 'b', 'c', 'd', 'e'};
  Octets seq(five, 5, Vantrel::copy);
  // Five octets make two calls, the count and a single block, not one call for each octet.
  EXPECT_EQ(recorded(seq), (std::vector<Call>{Call::ulong(5), Call::octets("abcde")}));

  // The script holds a count and nothing else, so a zero count must not lead to a request for a
  // block.
  ScriptedInStream in({Call::ulong(0)});
  Octets read;
  EXPECT_TRUE(read._demarshal(in));
  EXPECT_EQ(read.length(), 0u);
  EXPECT_TRUE(in.finished());
}

TEST(ZelOctetSequence, FromBufferByOwnership) {
  LeakCheck leaks;
  Vantrel::Octet lent[] = {1, 2, 3, 4};
  {
    // The inner block makes all four sequences end before the leak count is read.
    Octets borrowed(lent, 4, Vantrel::borrow);
    EXPECT_EQ(borrowed.as_octets(), lent);
    EXPECT_FALSE(borrowed.owns_buffer());
    Octets copied(lent, 4, Vantrel::copy);
    EXPECT_NE(copied.as_octets(), lent);
    EXPECT_EQ(text(copied), text(borrowed));
    // 7 is no ownership value; copying is the fallback, so the caller's array is neither kept nor
    // freed.
    Octets odd(lent, 4, static_cast<Vantrel::Ownership>(7));
    EXPECT_NE(odd.as_octets(), lent) << "an unknown ownership copies";
    EXPECT_EQ(odd.length(), 4u);
    Vantrel::Octet* given = heap_octets("wxyz", 4);
    Octets adopted(given, 4, Vantrel::adopt);
    EXPECT_EQ(adopted.as_octets(), given);
  }
  EXPECT_EQ(lent[0], 1);
  EXPECT_EQ(leaks.gained(), 0) << "the adopted buffer is freed with the sequence";
}

TEST(ZelOctetSequence, CopyOwnsOrSharesAsTheSource) {
  Vantrel::Octet lent[] = {'l', 'e', 'n', 't'};
  Octets borrowing(lent, 4, Vantrel::borrow);
  // A copy of a borrowing sequence borrows the same array, so the lender has to outlive both.
  Octets shared(borrowing);
  EXPECT_EQ(shared.as_octets(), lent);
  EXPECT_FALSE(shared.owns_buffer());

  Octets owning(lent, 4, Vantrel::copy);
  Octets copy(owning);
  EXPECT_NE(copy.as_octets(), owning.as_octets());
  EXPECT_TRUE(copy.owns_buffer());
  // Written after the copy was made: the copy still reads "lent", which proves its buffer is
  // separate.
  owning[0] = 'X';
  EXPECT_EQ(text(copy), "lent");
}

TEST(ZelOctetSequence, AssignmentCopiesBeforeFreeing) {
  Vantrel::Octet chars[] = {'a', 'b', 'c'};
  Octets target(chars, 3, Vantrel::copy);
  // Freeing the old buffer before copying would destroy the very octets to be copied.
  target = target;
  EXPECT_EQ(text(target), "abc");

  Octets source(chars, 2, Vantrel::copy);
  LeakCheck leaks;
  target = source;
  EXPECT_EQ(text(target), "ab");
  EXPECT_NE(target.as_octets(), source.as_octets());
  EXPECT_EQ(leaks.gained(), 0) << "the old buffer is freed";

  Vantrel::Octet const* kept = target.as_octets();
  // Built before the failure is armed, so that the next allocation, the one made to fail, is the
  // assignment's own.
  Octets owned_source(chars, 3, Vantrel::copy);
  vantrel_test::fail_nth_allocation(1);
  target = owned_source;
  vantrel_test::fail_nth_allocation(0);
  EXPECT_EQ(target.as_octets(), kept) << "short of memory, the target stays as it was";
  EXPECT_EQ(text(target), "ab");
}

TEST(ZelOctetSequence, GetBufferHandsOverOnce) {
  Vantrel::Octet chars[] = {'q'};
  Octets seq(chars, 1, Vantrel::copy);
  // Ownership passes to the caller with the first call. The sequence can still read the buffer,
  // but it has nothing left to hand over, hence the null from the second call.
  Vantrel::Octet* taken = seq.get_buffer();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(seq.get_buffer(), nullptr);
  EXPECT_EQ(seq.as_octets(), taken);
  MSD_array_delete(taken);
  // The sequence still points at the freed array, so its length is set to zero to leave no octet
  // that could be read through it.
  seq.length(0);
}

TEST(ZelOctetSequence, IndexPastLengthIsNull) {
  Vantrel::Octet chars[] = {1, 2, 3};
  Octets seq(chars, 3, Vantrel::copy);
  EXPECT_TRUE(seq._index(7).is_null());
  // Index 3 equals the length and is thus the first one out of range; these accessors give null
  // there, whereas operator[] stops the process.
  EXPECT_TRUE(seq._index_nc(3).is_null());
  Vantrel::Octet const* second = _ZEL_Type<Vantrel::Octet>::_down_cast_const(seq._index(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, 2);
}

TEST(ZelOctetSequence, GrowingPastTheBufferMovesToAZeroedOwnedOne) {
  Vantrel::Octet lent[] = {'a', 'b', 'c'};
  Octets seq(lent, 3, Vantrel::borrow);
  // The lent array has room for 3, so growing to 10 must move the octets into an owned buffer and
  // leave the lent one alone.
  seq.length(10);
  EXPECT_EQ(seq.length(), 10u);
  ASSERT_GE(seq.capacity(), 10u);
  EXPECT_TRUE(seq.owns_buffer());
  EXPECT_NE(seq.as_octets(), lent);
  seq[9] = 'z';
  // Three octets kept, six zeros from the growth, and the z at index 9 make ten. The explicit 10
  // is needed because the literal contains zero characters.
  EXPECT_EQ(text(seq), std::string("abc\0\0\0\0\0\0z", 10));
  // Entry 0 is the count; entry 1 is the block.
  EXPECT_EQ(recorded(seq)[1], Call::octets(std::string("abc\0\0\0\0\0\0z", 10)));

  // Going down to 2 and up again to 3 stays within the ten octets already owned, so nothing is
  // reallocated.
  seq.length(2);
  seq.length(3);
  EXPECT_EQ(seq.capacity(), 10u) << "shrinking keeps the buffer";

  vantrel_test::fail_nth_allocation(1);
  EXPECT_FALSE(seq.set_length(100));
  EXPECT_EQ(seq.length(), 3u) << "short of memory, the length stays";
}

TEST(ZelOctetSequence, DemarshalIntoOwnedBufferReusesIt) {
  warm_up();
  Octets seq;
  ScriptedInStream first({Call::ulong(4), Call::octets("abcd")});
  ASSERT_TRUE(seq._demarshal(first));
  Vantrel::Octet const* buffer = seq.as_octets();

  // Taken before the second script is built, so the test relies on the counter leaving out what
  // the standard containers allocate.
  std::int64_t allocations = vantrel_test::allocation_count();
  // Three octets fit the buffer of four, so the same buffer has to be filled again.
  ScriptedInStream second({Call::ulong(3), Call::octets("xyz")});
  ASSERT_TRUE(seq._demarshal(second));
  EXPECT_EQ(seq.as_octets(), buffer);
  EXPECT_EQ(text(seq), "xyz");
  EXPECT_EQ(vantrel_test::allocation_count(), allocations);

  LeakCheck leaks;
  // Six octets do not fit into four: a new buffer is needed, and the old one must go for the leak
  // count to stay at zero.
  ScriptedInStream larger({Call::ulong(6), Call::octets("123456")});
  ASSERT_TRUE(seq._demarshal(larger));
  EXPECT_EQ(text(seq), "123456");
  EXPECT_EQ(leaks.gained(), 0) << "the smaller buffer is freed";
}

TEST(ZelOctetSequence, DemarshalNeverWritesABorrowedBuffer) {
  Vantrel::Octet lent[] = {'k', 'e', 'e', 'p'};
  Octets seq(lent, 4, Vantrel::borrow);
  // The two octets would fit the lent array of four, yet the read has to move to an owned buffer,
  // since borrowed memory belongs to someone else.
  ScriptedInStream in({Call::ulong(2), Call::octets("no")});
  ASSERT_TRUE(seq._demarshal(in));
  EXPECT_EQ(text(seq), "no");
  EXPECT_EQ(lent[0], 'k');
  EXPECT_TRUE(seq.owns_buffer());
}

TEST(ZelOctetSequence, FailedBufferLeavesNoLengthWithoutBuffer) {
  warm_up();
  Octets seq;
  LeakCheck leaks;
  ScriptedInStream in({Call::ulong(5), Call::octets("abcde")});
  vantrel_test::fail_nth_allocation(1);
  EXPECT_FALSE(seq._demarshal(in));
  vantrel_test::fail_nth_allocation(0);
  EXPECT_EQ(seq.length(), 0u);
  // Marshalling after the failure must write a plain zero count. A length of 5 left without a
  // buffer would announce octets that do not exist.
  EXPECT_EQ(recorded(seq), std::vector<Call>{Call::ulong(0)});
  EXPECT_EQ(leaks.gained(), 0);
}

// Counts that the wire bounds refuse fail before anything is allocated.
TEST(ZelSequence, HostileCountsFailCleanly) {
  warm_up();
  struct Case {
    char const* what;
    Vantrel::ULong count;
    // Octets the stream claims are still to come. Three 32-bit elements need 12, so 11 are too
    // few; with unknown_remaining only the cap can refuse a count.
    Vantrel::ULong remaining;
    // Chooses which of the two sequences does the reading; the other stays empty.
    bool octets;
  } const cases[] = {
      {"octets over the cap", 0xFFFFFFFFu, Vantrel::WireBounds::unknown_remaining, true},
      {"octets past the message", 11, 10, true},
      {"elements over the cap", Vantrel::WireBounds::max_sequence_length + 1,
       Vantrel::WireBounds::unknown_remaining, false},
      {"elements past the message", 3, 11, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Octets octets;
    _ZEL_Sequence<Vantrel::ULong> ulongs;
    LeakCheck leaks;
    std::int64_t allocations = vantrel_test::allocation_count();
    // Only the count is scripted, as a refused count must end the read before any element is asked
    // for.
    ScriptedInStream in({Call::ulong(c.count)});
    in.set_remaining(c.remaining);
    EXPECT_FALSE(c.octets ? octets._demarshal(in) : ulongs._demarshal(in));
    EXPECT_EQ(vantrel_test::allocation_count(), allocations);
    EXPECT_EQ(octets.length() + ulongs.length(), 0u);
    EXPECT_EQ(leaks.gained(), 0);
  }
}

TEST(ZelOctetSequenceDeathTest, ProgrammingErrorsStop) {
  Vantrel::Octet chars[] = {1, 2, 3};
  Octets seq(chars, 3, Vantrel::copy);
  Vantrel::Octet value = 0;
  // The length is 3, so index 3 is the first invalid one.
  EXPECT_DEATH(seq[3], "zel_oct_sequence.cpp:[0-9]+: failed assertion `index < pd_length'");
  // from_buffer may only fill a sequence that has no buffer yet; otherwise the old one would be
  // overwritten.
  EXPECT_DEATH(seq.from_buffer(chars, 3, Vantrel::borrow),
               "zel_oct_sequence.cpp:[0-9]+: failed assertion `pd_rep == NULL'");
  // This setter stops the process even for a valid index and a matching octet; octets are set
  // through operator[] instead.
  EXPECT_DEATH(seq._index(0, value, Vantrel::copy),
               "zel_oct_sequence.cpp:[0-9]+: failed assertion `0'");
}

// ---- sequences of the other element types ----

TEST(ZelSequence, TypeCodeAndRepresentation) {
  _Vantrel_TypeRef const& tc = _ZEL_Sequence<Vantrel::ULong>::_tc();
  EXPECT_EQ(&tc, &_ZEL_Sequence<Vantrel::ULong>::_tc());
  auto seq_tc = _Vantrel_IDL_SequenceType::narrow(*tc.type());
  ASSERT_NE(seq_tc, nullptr);
  // A maximum of 0 in a sequence type code means unbounded.
  EXPECT_EQ(seq_tc->max_length(), 0u);
  EXPECT_EQ(seq_tc->content_type().type(), ZEL::_tc_ULong.type());
  EXPECT_EQ(_Vantrel_IDL_SequenceType::narrow(*Octets::_tc().type())->content_type().type(),
            ZEL::_tc_Octet.type());
  EXPECT_EQ(_Vantrel_IDL_SequenceType::narrow(*_ZEL_Sequence<mt::ColorMode>::_tc().type())
                ->content_type()
                .type(),
            mt::ColorMode::_tc().type());

  for (_Vantrel_Representation const* rep :
       {&_ZEL_Sequence<Vantrel::ULong>::_rep(), &Octets::_rep(),
        &_ZEL_Sequence<mt::ColorMode>::_rep()}) {
    EXPECT_EQ(&rep->mapping(), &ZEL::mapping());
    EXPECT_EQ(rep->format(), 1u);
    // The representation has to lead to a value that names the same representation again; the
    // value made belongs to the test.
    _Vantrel_AnyRef made = rep->create_val();
    ASSERT_FALSE(made.is_null());
    EXPECT_TRUE(made._get_representation() == *rep);
    made.destroy();
  }
  _ZEL_Sequence<Vantrel::UShort> ushorts;
  EXPECT_EQ(_ZEL_Sequence<Vantrel::ULong>::_down_cast_const(ushorts), nullptr);
  EXPECT_EQ(_ZEL_Sequence<Vantrel::UShort>::_down_cast_const(ushorts), &ushorts);
}

TEST(ZelSequence, IndexSetterTakesOnlyItsElementType) {
  warm_up();
  _ZEL_Sequence<Vantrel::ULong> seq;
  ASSERT_TRUE(seq.set_length(2));
  // Started before the value is created, so the count balances only if the setter frees what it
  // adopts.
  LeakCheck leaks;
  _Vantrel_AnyRef adopted =
      _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_ulong), TR::tk_ulong);
  *static_cast<Vantrel::ULong*>(_Vantrel_Primitive1::_down_cast_prim(adopted, TR::tk_ulong)) = 42;
  EXPECT_TRUE(seq._index(1, adopted, Vantrel::adopt));
  EXPECT_EQ(seq[1], 42u);
  EXPECT_EQ(leaks.gained(), 0) << "the adopted value is freed";

  Vantrel::Short wrong = 5;
  // A short is refused rather than widened, and the element keeps the zero it got when the length
  // was set.
  EXPECT_FALSE(seq._index(0, wrong, Vantrel::copy));
  EXPECT_EQ(seq[0], 0u);

  _ZEL_Sequence<mt::ColorMode> modes;
  ASSERT_TRUE(modes.set_length(1));
  mt::ColorMode mode;
  mode.colorModeType = 6;
  mode.compressionTypes.append(2);
  EXPECT_TRUE(modes._index(0, mode, Vantrel::copy));
  EXPECT_EQ(modes[0].compressionTypes[0], 2u);
  EXPECT_FALSE(modes._index(0, seq, Vantrel::copy));
}

TEST(ZelSequence, FailedGrowthFailsTheRead) {
  warm_up();
  _ZEL_Sequence<Vantrel::ULong> seq;
  ScriptedInStream in({Call::ulong(3), Call::ulong(1), Call::ulong(2), Call::ulong(3)});
  vantrel_test::fail_nth_allocation(1);
  // The first allocation for the three elements fails, so the read reports failure and keeps no
  // partial length.
  EXPECT_FALSE(seq._demarshal(in));
  vantrel_test::fail_nth_allocation(0);
  EXPECT_EQ(seq.length(), 0u);
}

// ---- nested structs holding sequences ----

mt::Capabilities small_capabilities() {
  mt::Capabilities caps;
  caps.modelId = "M";
  // The length comes first, since there is no element 0 to refer to before it is set.
  caps.inputSources.length(1);
  mt::InputSource& source = caps.inputSources[0];
  source.inputSourceType = 3;
  source.colorModes.length(1);
  source.colorModes[0].colorModeType = 1;
  source.colorModes[0].compressionTypes.append(2);
  source.offsets.append(7);
  caps.aliases.append("a");
  return caps;
}

TEST(ZelSequence, NestedStructsMarshalMemberByMember) {
  // Strings appear as a count that includes the NUL, then the characters with the NUL: "M" gives 2
  // and two characters. The recorder sees typed calls, so no padding shows up here.
  std::vector<Call> expected = {
      Call::ulong(2),
      Call::string(std::string("M\0", 2)), // modelId
      Call::ulong(1),                      // inputSources
      Call::ulong(3),                      //   inputSourceType
      Call::ulong(1),                      //   colorModes
      Call::ulong(1),                      //     colorModeType
      Call::ulong(1),
      Call::ulong(2), //     compressionTypes
      Call::ulong(1),
      Call::ushort(7), //   offsets
      Call::ulong(1),
      Call::ulong(2),
      Call::string(std::string("a\0", 2)), // aliases
  };
  EXPECT_EQ(recorded(small_capabilities()), expected);
}

TEST(ZelSequence, NestedStructsRoundTripIntoAnUsedValue) {
  warm_up();
  mt::Capabilities source;
  source.modelId = "Model-7";
  source.inputSources.length(2);
  // Makes the two sources differ in shape: the first gets one colour mode, the second two. Each
  // compression type is c + m, so source 1, mode 1, entry 2 holds 2 + 1 = 3, which is checked
  // after the read.
  for (Vantrel::ULong i = 0; i < 2; ++i) {
    mt::InputSource& input = source.inputSources[i];
    input.inputSourceType = i + 1;
    input.colorModes.length(i + 1);
    for (Vantrel::ULong m = 0; m <= i; ++m) {
      input.colorModes[m].colorModeType = 10 * i + m;
      for (Vantrel::ULong c = 0; c < 3; ++c) {
        input.colorModes[m].compressionTypes.append(c + m);
      }
    }
    input.offsets.append(static_cast<Vantrel::UShort>(100 + i));
  }
  source.aliases.append("first");
  source.aliases.append("second");

  // The target starts out filled, with five input sources where the wire has two, so the read has
  // to shrink it and replace old members instead of adding to them.
  mt::Capabilities target = small_capabilities();
  target.inputSources.length(5);
  // Serves as the script for both reads and as the expected result of marshalling the target
  // again.
  std::vector<Call> wire = recorded(source);
  ScriptedInStream in(wire);
  ASSERT_TRUE(target._demarshal(in));
  EXPECT_TRUE(in.finished());
  EXPECT_EQ(recorded(target), wire);
  EXPECT_EQ(target.inputSources[1].colorModes[1].compressionTypes[2], 3u);
  EXPECT_EQ(target.aliases[1], _Vantrel_String("second"));

  LeakCheck leaks;
  ScriptedInStream again(wire);
  ASSERT_TRUE(target._demarshal(again));
  EXPECT_EQ(recorded(target), wire);
  EXPECT_EQ(leaks.gained(), 0) << "a second read reuses what the first one built";

  // The copy must be deep at every level: changing a number three sequences down leaves the
  // target's 0 in place.
  mt::Capabilities copy = target;
  copy.inputSources[0].colorModes[0].compressionTypes[0] = 99;
  EXPECT_EQ(target.inputSources[0].colorModes[0].compressionTypes[0], 0u);
}

// One packet read per frame of a whole scan: the packet's buffer is reused.
TEST(ZelSequence, HundredFramesIntoOnePacketKeepMemoryFlat) {
  warm_up();
  mt::ScanPacket packet;
  // Builds the script for one packet: count, block and three flags, in member order. The first and
  // last flag are set together on the final frame only.
  auto frame = [](Vantrel::ULong size, bool last) {
    std::string octets(size, static_cast<char>(size & 0xFF));
    return std::vector<Call>{Call::ulong(size), Call::octets(octets), Call::boolean(last),
                             Call::boolean(false), Call::boolean(last)};
  };
  // The largest frame comes first, so the buffer it leaves has room for all that follow.
  ScriptedInStream first(frame(4096, false));
  ASSERT_TRUE(packet._demarshal(first));
  LeakCheck leaks;
  std::int64_t allocations = vantrel_test::allocation_count();
  for (Vantrel::ULong i = 1; i < 100; ++i) {
    // Sizes run from 4096 down to 3496 as i % 7 goes from 0 to 6, so the length changes between
    // frames while the buffer must not.
    ScriptedInStream in(frame(4096 - (i % 7) * 100, i == 99));
    ASSERT_TRUE(packet._demarshal(in)) << i;
  }
  EXPECT_EQ(leaks.gained(), 0);
  EXPECT_EQ(vantrel_test::allocation_count() - allocations, 0);
  // The last frame has i = 99, and 99 % 7 is 1, hence 4096 - 100 = 3996 octets.
  EXPECT_EQ(packet.buffer.length(), 4096u - 1u * 100u);
  EXPECT_TRUE(packet.endOfJob);
}

} // namespace
