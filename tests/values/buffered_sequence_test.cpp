/*
 * Checks octet sequences held in one contiguous buffer: who frees the buffer, when growth replaces
 * it, how element access fails and what is written to a stream. The tests hand a buffer over with
 * an ownership mode, then look at release(), the buffer's address and the allocation counter. A
 * leak check counts from the moment it is built, so lazily built statics have to exist before
 * that. The closing tests turn to a sequence that can share a string's characters until a writable
 * buffer is asked for.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"
#include "vantrel_core/plax/vantrel/buffered_sequence.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/octet_sequence.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Vantrel::Octet;
using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;
typedef _Vantrel_StdBufferedSequence<Octet> StdSeq;
typedef _Vantrel_BufferedSequence<Octet> BufSeq;

namespace {

// Touches the mapping and the representations first, so that whatever they allocate on first use
// is not counted as a leak by a LeakCheck started afterwards.
void warm_up() {
  Vantrel::core_mapping();
  StdSeq::_rep();
  _Vantrel_String::_rep();
  _Vantrel_Primitive1::_prim_rep(_Vantrel_TypeRef::tk_octet);
}

// Element i holds i + 1, so a buffer of 10 ends in 10 at index 9. It comes from MSD_array_new
// because sequences in these tests adopt it and later free it.
Octet* owned_buffer(std::size_t n) {
  Octet* buffer = static_cast<Octet*>(MSD_array_new(n));
  for (std::size_t i = 0; i < n; ++i) {
    buffer[i] = static_cast<Octet>(i + 1);
  }
  return buffer;
}

TEST(BufferedSequence, AdoptedBuffersAreFreedAndBorrowedOnesAreNot) {
  warm_up();
  LeakCheck leaks;
  Octet* borrowed = owned_buffer(10);
  {
    StdSeq seq;
    // A maximum of 0 means "same as the length", which is why maximum() reads 10 next.
    ASSERT_TRUE(seq._from_buffer(borrowed, 10, Vantrel::borrow, 0));
    EXPECT_EQ(seq.maximum(), 10u);
    EXPECT_FALSE(seq.release());
    EXPECT_EQ(seq._buffer(), borrowed);
  }
  EXPECT_EQ(leaks.gained(), 1) << "the caller's buffer is still the caller's";
  {
    // The pointer that was only borrowed above is now given away, so it must not be used after
    // this block.
    StdSeq seq(borrowed, 10, Vantrel::adopt, 0);
    EXPECT_TRUE(seq.release());
    // Taking the very buffer it owns again keeps it alive.
    ASSERT_TRUE(seq._from_buffer(borrowed, 10, Vantrel::adopt, 12));
    EXPECT_EQ(seq.maximum(), 12u);
    EXPECT_EQ(seq[9], 10);
  }
  EXPECT_EQ(leaks.gained(), 0) << "an adopted buffer dies with the sequence";
}

TEST(BufferedSequence, MaximumBelowLengthOrMissingOctetsFail) {
  Octet octets[10] = {1, 2, 3};
  StdSeq seq(octets, 3, Vantrel::copy, 0);
  Octet const* before = seq._buffer();
  // Ten octets cannot fit a stated maximum of 5, and the next call has a length but no octets.
  // Both are refused before the old buffer is touched.
  EXPECT_FALSE(seq._from_buffer(octets, 10, Vantrel::copy, 5));
  EXPECT_FALSE(seq._from_buffer(nullptr, 4, Vantrel::copy, 0));
  EXPECT_EQ(seq._buffer(), before);
  EXPECT_EQ(seq.length(), 3u);
  EXPECT_EQ(seq[2], 3);
  // Copying a part of its own buffer over itself.
  ASSERT_TRUE(seq._from_buffer(seq._buffer() + 1, 2, Vantrel::copy, 0));
  // The source was {2, 3}, starting one octet into the sequence's own {1, 2, 3}. Freeing or
  // overwriting the old buffer before the copy would lose it.
  EXPECT_EQ(seq.length(), 2u);
  EXPECT_EQ(seq[0], 2);
  EXPECT_EQ(seq[1], 3);
}

TEST(BufferedSequence, GrowthKeepsOctetsAndABorrowedBufferLargeEnoughStays) {
  Octet borrowed[10] = {9, 8, 7, 6};
  StdSeq seq(borrowed, 10, Vantrel::borrow, 0);
  // Shrinking within the maximum only moves the length; the buffer and its maximum of 10 stay.
  ASSERT_TRUE(seq.set_length(4));
  EXPECT_EQ(seq._buffer(), borrowed);
  EXPECT_EQ(seq.maximum(), 10u);
  EXPECT_EQ(seq.length(), 4u);

  // Twelve exceeds the maximum of 10, so the sequence moves to a buffer it owns and leaves the
  // borrowed array as it was.
  ASSERT_TRUE(seq.set_length(12));
  EXPECT_NE(seq._buffer(), borrowed);
  EXPECT_TRUE(seq.release());
  EXPECT_EQ(seq.maximum(), 12u);
  EXPECT_EQ(seq[3], 6) << "the octets in use move to the new buffer";
  EXPECT_EQ(borrowed[3], 6);

  vantrel_test::FailAfter no_more(0);
  // Growing from 12 to 100 needs an allocation, which is refused here; the length and maximum must
  // not change before it succeeds.
  EXPECT_FALSE(seq.set_length(100));
  EXPECT_EQ(seq.length(), 12u);
  EXPECT_EQ(seq.maximum(), 12u);
}

TEST(BufferedSequence, ElementAccessOutOfRange) {
  Octet octets[3] = {1, 2, 3};
  StdSeq seq(octets, 3, Vantrel::copy, 0);
  // The const view selects the const operator[], which has to return a reference even when the
  // index is out of range.
  StdSeq const& view = seq;
  Octet const& error = view[3];
  EXPECT_EQ(&view[7], &error) << "one error element";
  StdSeq empty;
  EXPECT_EQ(&static_cast<StdSeq const&>(empty)[0], &error);
  EXPECT_EQ(seq._index(3)._safe_cast(_Vantrel_Primitive1::_prim_rep(_Vantrel_TypeRef::tk_octet)),
            &error);
  // The writable accessor gives null where the const one gives the error element, so nobody can
  // write into that shared element.
  EXPECT_TRUE(seq._index_nc(3).is_null());

  Octet five = 5;
  EXPECT_FALSE(seq._index(3, five, Vantrel::copy));
  EXPECT_TRUE(seq._index(3, _Vantrel_AnyConstRef(), Vantrel::copy)) << "only a null value fits";
  ASSERT_TRUE(seq._index(1, five, Vantrel::copy));
  EXPECT_EQ(seq[1], 5);
  LeakCheck leaks;
  // The clone is allocated after the leak check starts. A gain of 0 therefore shows that adopting
  // it also destroyed it, once its octet was stored.
  _Vantrel_AnyRef adopted = _Vantrel_AnyConstRef(five)._clone();
  ASSERT_TRUE(seq._index(2, adopted, Vantrel::adopt));
  EXPECT_EQ(leaks.gained(), 0) << "an adopted value is destroyed after the conversion";
  Vantrel::Long wrong_kind = 1;
  EXPECT_FALSE(seq._index(0, wrong_kind, Vantrel::copy));
  EXPECT_EQ(seq[0], 1);
}

TEST(BufferedSequence, ClonesOwnSeparateBuffers) {
  warm_up();
  LeakCheck leaks;
  {
    StdSeq seq(owned_buffer(4), 4, Vantrel::adopt, 0);
    _Vantrel_AnyRef clone = seq._clone();
    // _safe_cast returns a const void pointer, and null if the representation differs, hence the
    // const_cast and the check that follows.
    StdSeq* copy = static_cast<StdSeq*>(const_cast<void*>(clone._safe_cast(StdSeq::_rep())));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->_buffer(), seq._buffer());
    EXPECT_TRUE(copy->release());
    // If the two shared a buffer, this write would show up as seq[0] == 99.
    copy->_buffer_nc()[0] = 99;
    EXPECT_EQ(seq[0], 1);
    clone.destroy();
  }
  EXPECT_EQ(leaks.gained(), 0);
  EXPECT_EQ(StdSeq::_rep().format(), 42u);
  EXPECT_EQ(StdSeq::_rep().tc().kind(), _Vantrel_TypeRef::tk_null);
  _Vantrel_AnyRef made = StdSeq::_rep().create_val();
  ASSERT_NE(BufSeq::_down_cast(made), nullptr);
  EXPECT_EQ(BufSeq::_down_cast(made)->length(), 0u);
  made.destroy();
}

TEST(BufferedSequence, WireFormIsTheCountThenOctetByOctet) {
  Octet octets[] = {0x10, 0x20};
  StdSeq seq(octets, 2, Vantrel::copy, 0);
  RecordingOutStream out;
  ASSERT_TRUE(seq._marshal(out));
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::ulong(2), Call::octet(0x10), Call::octet(0x20)}));

  StdSeq back;
  ScriptedInStream in({Call::ulong(3), Call::octet(1), Call::octet(2), Call::octet(3)});
  ASSERT_TRUE(back._demarshal(in));
  EXPECT_EQ(back.length(), 3u);
  EXPECT_EQ(back[2], 3);

  // A length of 2 with a null buffer can be constructed, so marshalling has to refuse it rather
  // than read through the pointer.
  StdSeq no_buffer(nullptr, 2, Vantrel::borrow, 0);
  RecordingOutStream refused;
  EXPECT_FALSE(no_buffer._marshal_contents(refused));
}

TEST(BufferedSequence, CountsThatCannotArriveAllocateNothing) {
  warm_up();
  LeakCheck leaks;
  for (bool octet_class : {false, true}) {
    ScriptedInStream in({Call::ulong(1000)});
    // A count of 1000 needs at least 1000 more octets and only 10 remain, so the read can fail
    // before a buffer is made.
    in.set_remaining(10);
    // Taken after the stream is built, so the stream's own allocations do not disturb the
    // comparison.
    std::int64_t allocations = vantrel_test::allocation_count();
    if (octet_class) {
      _Vantrel_OctetSequence seq;
      EXPECT_FALSE(seq._demarshal(in));
    } else {
      StdSeq seq;
      EXPECT_FALSE(seq._demarshal(in));
    }
    EXPECT_EQ(vantrel_test::allocation_count(), allocations);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(OctetSequence, BorrowsAStringUntilWrittenThrough) {
  _Vantrel_String const text("abc");
  _Vantrel_OctetSequence seq(text, Vantrel::Explicit());
  ASSERT_EQ(seq.length(), 3u);
  EXPECT_EQ(seq._buffer(), reinterpret_cast<Octet const*>(text.c_str()));
  EXPECT_EQ(seq[0], 97);
  EXPECT_EQ(seq[1], 98);
  EXPECT_EQ(seq[2], 99);
  EXPECT_TRUE(seq._index_nc(3).is_null()) << "no NUL after the characters";

  // Asking for a writable buffer ends the sharing: the characters are copied and the string is let
  // go, so the write below cannot reach text.
  Octet* own = seq._buffer_nc();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, reinterpret_cast<Octet const*>(text.c_str()));
  EXPECT_TRUE(seq.borrowed_string().is_null());
  own[0] = 'X';
  EXPECT_EQ(text, _Vantrel_String("abc"));
  EXPECT_EQ(seq[0], 'X');
}

TEST(OctetSequence, AFailedUnsharingChangesNothing) {
  _Vantrel_String const text("abc");
  _Vantrel_OctetSequence seq(text, Vantrel::Explicit());
  {
    // Unsharing and reading new octets both need a buffer of their own. With allocation refused,
    // each must fail while the borrowed string stays attached.
    vantrel_test::FailAfter no_more(0);
    EXPECT_EQ(seq._buffer_nc(), nullptr);
    ScriptedInStream in({Call::ulong(2), Call::octets("zz")});
    EXPECT_FALSE(seq._demarshal(in));
  }
  EXPECT_FALSE(seq.borrowed_string().is_null());
  EXPECT_EQ(text, _Vantrel_String("abc"));
}

TEST(OctetSequence, OctetsTravelAsOneBlock) {
  // The string is a temporary that is gone by the next statement, so the sequence has to keep its
  // own hold on the characters.
  _Vantrel_OctetSequence seq(_Vantrel_String("hey"), Vantrel::Explicit());
  RecordingOutStream out;
  ASSERT_TRUE(seq._marshal(out));
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::ulong(3), Call::octets("hey")}));

  ScriptedInStream in({Call::ulong(2), Call::octets("ok")});
  ASSERT_TRUE(seq._demarshal(in));
  EXPECT_EQ(seq.length(), 2u);
  EXPECT_EQ(seq[1], 'k');
  EXPECT_TRUE(seq.borrowed_string().is_null()) << "read into a buffer of its own";
}

} // namespace
