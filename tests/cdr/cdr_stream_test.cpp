/*
 * Checks the CDR streams octet by octet: alignment, byte order, full and empty buffers, and
 * type-code back-pointers. A Call describes one item; write sends it and read_equal reads it back,
 * so one list of items can drive both directions. Expected octets come from hand-written tables
 * or, for random items, from the separate encoder Reference. Small buffers and chunks make items
 * and their padding cross buffer boundaries, and the closing tests check that a transfer that
 * fails or brings nothing fails the item.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/chunked_streams.h"
#include "tests/support/stream_fakes.h"
#include "tests/values/sample_types.h"

#include "vantrel_core/plax/iop/cdr_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using sample::TR;
using vantrel_test::Call;
using vantrel_test::ChunkedInStream;
using vantrel_test::ChunkedOutStream;
using vantrel_test::LeakCheck;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds the statics made on first use, so that leak counts see only the test's own blocks.
void warm_up() {
  Vantrel::core_mapping();
  _Vantrel_String::_rep();
  _Vantrel_TypeRef().type();
  sample::ScanPacket::_tc();
}

// c.number serves all the integer items, so the cast in each case picks the marshal overload and
// with it the width on the wire. An op without a case returns 0, which written reports as a failed
// write.
_Vantrel_Boolean write(CDR::OutStream& out, Call const& c) {
  switch (c.op) {
  case Call::Boolean:
    return out.marshal(_Vantrel_Boolean(c.number));
  case Call::Octet:
    return out.marshal(static_cast<Vantrel::Octet>(c.number));
  case Call::Char:
    return out.marshal(static_cast<char>(c.number));
  case Call::Short:
    return out.marshal(static_cast<Vantrel::Short>(c.number));
  case Call::UShort:
    return out.marshal(static_cast<Vantrel::UShort>(c.number));
  case Call::Long:
    return out.marshal(static_cast<Vantrel::Long>(c.number));
  case Call::ULong:
    return out.marshal(static_cast<Vantrel::ULong>(c.number));
  case Call::Float:
    return out.marshal(static_cast<float>(c.real));
  case Call::Double:
    return out.marshal(c.real);
  case Call::Kind:
    return out.marshal(static_cast<TR::_ENUM_TCKind>(c.number));
  case Call::BackPtr:
    return out.marshal_backptr(static_cast<Vantrel::ULong>(c.number));
  case Call::String:
    return out.marshal_string(c.bytes.data(), static_cast<Vantrel::ULong>(c.bytes.size()));
  case Call::Octets:
    return out.marshal_octets(reinterpret_cast<Vantrel::Octet const*>(c.bytes.data()),
                              static_cast<Vantrel::ULong>(c.bytes.size()));
  }
  return 0;
}

// Reads the item that c describes and reports whether it came back equal.
bool read_equal(CDR::InStream& in, Call const& c) {
  switch (c.op) {
  case Call::Boolean: {
    _Vantrel_Boolean v;
    // Compares truth values only, so a raw octet of 7 would count as equal to true; CdrBoolean
    // checks the raw value.
    return in.demarshal(v) && static_cast<bool>(v) == (c.number != 0);
  }
  case Call::Octet: {
    Vantrel::Octet v = 0;
    return in.demarshal(v) && v == c.number;
  }
  case Call::Char: {
    char v = 0;
    return in.demarshal(v) && v == static_cast<char>(c.number);
  }
  case Call::Short: {
    Vantrel::Short v = 0;
    return in.demarshal(v) && v == c.number;
  }
  case Call::UShort: {
    Vantrel::UShort v = 0;
    return in.demarshal(v) && v == c.number;
  }
  case Call::Long: {
    Vantrel::Long v = 0;
    return in.demarshal(v) && v == c.number;
  }
  case Call::ULong: {
    Vantrel::ULong v = 0;
    return in.demarshal(v) && v == c.number;
  }
  case Call::Float: {
    float v = 0;
    // Exact comparison works because write narrowed c.real to float in the same way before sending
    // it.
    return in.demarshal(v) && v == static_cast<float>(c.real);
  }
  case Call::Double: {
    double v = 0;
    return in.demarshal(v) && v == c.real;
  }
  // A back-pointer stands where a kind would, so one call reads both and indirect tells which was
  // found. Only the output that belongs to that form is compared, and the wrong form counts as
  // unequal.
  case Call::Kind:
  case Call::BackPtr: {
    _Vantrel_Boolean indirect;
    TR::_ENUM_TCKind kind = TR::tk_null;
    Vantrel::ULong back = 0;
    if (!in.demarshal_kind(indirect, kind, back)) {
      return false;
    }
    return c.op == Call::Kind ? !indirect && kind == c.number : indirect && back == c.number;
  }
  case Call::String:
  case Call::Octets: {
    // Neither item carries its length on the wire, so the buffer is sized from the expected bytes.
    // For an empty run &v[0] is still a valid address, that of the terminator.
    std::string v(c.bytes.size(), '\0');
    return in.demarshal_string(&v[0], static_cast<Vantrel::ULong>(v.size())) && v == c.bytes;
  }
  }
  return false;
}

// Sends the calls through one stream that starts at offset origin, and returns everything written
// from there on, padding included. A failed item is reported but does not stop the ones after it.
Bytes written(std::vector<Call> const& calls, Vantrel::ULong buffer_size, Vantrel::ULong origin) {
  ChunkedOutStream out(buffer_size, origin);
  for (Call const& c : calls) {
    EXPECT_TRUE(write(out, c)) << c;
  }
  return out.octets();
}

// One item at a start offset, with its octets (padding first) in both byte orders.
struct Golden {
  char const* name;
  // The running offset before the item. At 5 a four-octet item moves up to 8, so its octets open
  // with three zeros.
  Vantrel::ULong origin;
  Call item;
  Bytes little;
  Bytes big;
};

// The bit patterns behind the rows: -2 is FFFE as a short, 1.0f is 3F800000, 1.0 is 3FF0 followed
// by zeros and -2.5 is C004 followed by zeros. A new row needs both columns at the same length,
// because the reading test takes the final offset from the little one.
std::vector<Golden> const goldens = {
    {"long after a gap of 3",
     5,
     Call::long_(0x01020304),
     {0, 0, 0, 4, 3, 2, 1},
     {0, 0, 0, 1, 2, 3, 4}},
    {"long without a gap", 8, Call::long_(-2), {0xFE, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFE}},
    {"short after a gap of 1", 1, Call::short_(-2), {0, 0xFE, 0xFF}, {0, 0xFF, 0xFE}},
    {"unsigned short", 3, Call::ushort(0x0102), {0, 2, 1}, {0, 1, 2}},
    {"unsigned long after a gap of 2",
     2,
     Call::ulong(0xAABBCCDD),
     {0, 0, 0xDD, 0xCC, 0xBB, 0xAA},
     {0, 0, 0xAA, 0xBB, 0xCC, 0xDD}},
    {"float 1", 1, Call::float_(1.0f), {0, 0, 0, 0, 0, 0x80, 0x3F}, {0, 0, 0, 0x3F, 0x80, 0, 0}},
    {"double 1 after a gap of 4",
     4,
     Call::double_(1.0),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     {0, 0, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    {"double -2.5 at 16",
     16,
     Call::double_(-2.5),
     {0, 0, 0, 0, 0, 0, 0x04, 0xC0},
     {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
    {"boolean 7 travels as 1", 3, Call::boolean(true), {1}, {1}},
    {"boolean 0", 3, Call::boolean(false), {0}, {0}},
    {"octet, never aligned", 1, Call::octet(0xAB), {0xAB}, {0xAB}},
    {"char", 2, Call::character('A'), {0x41}, {0x41}},
    {"type-code kind",
     1,
     Call::kind(TR::tk_struct),
     {0, 0, 0, 15, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 15}},
    {"raw run, never aligned", 1, Call::octets("xyz"), {'x', 'y', 'z'}, {'x', 'y', 'z'}},
};

TEST(CdrGolden, PrimitivesAreAlignedOnTheRunningOffsetWithZeroPadding) {
  for (Golden const& g : goldens) {
    // Writers use the host's order, so a run checks one column here; the other is covered by
    // reading.
    Bytes expected = CDR::host_byte_order == 1 ? g.little : g.big;
    EXPECT_EQ(written({g.item}, 64, g.origin), expected) << g.name;
    // A buffer as small as the contract allows hands over mid-item and mid-gap.
    EXPECT_EQ(written({g.item}, 8, g.origin), expected) << g.name;
  }
}

// Writers reduce a boolean to 0 or 1; readers keep a peer's octet as it came, so a caller can
// still tell 7 from 1.
TEST(CdrBoolean, WrittenAsOneForNonZeroAndReadBackRaw) {
  ChunkedOutStream out(8);
  Vantrel::Octet seven = 7;
  ASSERT_TRUE(out.marshal(_Vantrel_Boolean(seven)));
  // The low 32 bits of this value are all zero, so a conversion that narrowed it before testing
  // would write 0.
  ASSERT_TRUE(out.marshal(_Vantrel_Boolean(0x100000000ull)));
  ASSERT_TRUE(out.marshal(_Vantrel_Boolean(0)));
  EXPECT_EQ(out.octets(), (Bytes{1, 1, 0}));

  ChunkedInStream in(Bytes{7, 1, 0, 0xFF}, 1);
  _Vantrel_Boolean b[4];
  for (_Vantrel_Boolean& v : b) {
    ASSERT_TRUE(in.demarshal(v));
  }
  EXPECT_TRUE(b[0]);
  EXPECT_EQ(static_cast<Vantrel::ULong>(b[0]), 7u);
  // Comparison with 1 looks at the raw octet, so code that wants the truth value must convert to
  // bool instead.
  EXPECT_FALSE(b[0] == 1);
  EXPECT_TRUE(b[1] == 1);
  EXPECT_FALSE(b[2]);
  EXPECT_EQ(static_cast<Vantrel::ULong>(b[3]), 0xFFu);
}

TEST(CdrGolden, BothByteOrdersReadBackAcrossRefillsOfEveryChunkSize) {
  for (Golden const& g : goldens) {
    for (int order = 0; order <= 1; ++order) {
      // A chunk below 8 means that a double needs at least two refills, and a chunk of 1 makes
      // each octet arrive alone, padding included.
      for (Vantrel::ULong chunk = 1; chunk <= 7; ++chunk) {
        ChunkedInStream in(order == 1 ? g.little : g.big, chunk, 64, g.origin);
        // 1 stands for little-endian and 0 for big-endian, the same coding as
        // CDR::host_byte_order.
        in.set_byte_order(_Vantrel_Boolean(order));
        EXPECT_TRUE(read_equal(in, g.item)) << g.name << " order " << order << " chunk " << chunk;
        // Checks that the gap was counted as well as the value: a long from origin 5 ends at 5 + 7
        // = 12.
        EXPECT_EQ(in.offset(), g.origin + g.little.size()) << g.name;
        EXPECT_EQ(in.unread(), 0u) << g.name;
      }
    }
  }
}

TEST(CdrGolden, StringsTravelWithTheirNulCounted) {
  struct Case {
    char const* text;
    Bytes little;
    Bytes big;
  };
  // From offset 1: gap of 3, unsigned long count with the NUL, characters, NUL.
  Case const cases[] = {
      {"ab", {0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}, {0, 0, 0, 0, 0, 0, 3, 'a', 'b', 0}},
      {"", {0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 0}},
  };
  // Must come before the LeakCheck, or statics built inside the counted stretch would show up as a
  // gain.
  warm_up();
  LeakCheck leaks;
  for (Case const& c : cases) {
    ChunkedOutStream out(8, 1);
    ASSERT_TRUE(out.marshal(_Vantrel_String(c.text)));
    EXPECT_EQ(out.octets(), CDR::host_byte_order == 1 ? c.little : c.big) << c.text;
    for (int order = 0; order <= 1; ++order) {
      ChunkedInStream in(order == 1 ? c.little : c.big, 3, 64, 1);
      in.set_byte_order(_Vantrel_Boolean(order));
      // Starts with text so that demarshal has an old value to replace; a block it failed to give
      // back would show in the leak count.
      _Vantrel_String back("junk");
      ASSERT_TRUE(in.demarshal(back)) << c.text;
      EXPECT_EQ(back, _Vantrel_String(c.text));
    }
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(CdrGolden, GeneratedStyleStructInBothByteOrders) {
  // The count 3 fills offsets 0 to 3, the data 4 to 6, and the three booleans 7 to 9 in the order
  // endOfPage, endOfJob, cancelled. Only the count depends on byte order.
  Bytes const little = {3, 0, 0, 0, 0x11, 0x22, 0x33, 1, 0, 1};
  Bytes const big = {0, 0, 0, 3, 0x11, 0x22, 0x33, 1, 0, 1};
  sample::ScanPacket packet;
  packet.data.items = {0x11, 0x22, 0x33};
  packet.endOfPage = 1;
  packet.cancelled = 1;
  ChunkedOutStream out(8);
  ASSERT_TRUE(out.marshal(packet));
  EXPECT_EQ(out.octets(), CDR::host_byte_order == 1 ? little : big);

  warm_up();
  LeakCheck leaks;
  for (int order = 0; order <= 1; ++order) {
    for (Vantrel::ULong chunk = 1; chunk <= 7; ++chunk) {
      sample::ScanPacket back;
      ChunkedInStream in(order == 1 ? little : big, chunk);
      in.set_byte_order(_Vantrel_Boolean(order));
      ASSERT_TRUE(in.demarshal(back)) << chunk;
      EXPECT_EQ(back.data.items, packet.data.items);
      EXPECT_TRUE(back.endOfPage);
      EXPECT_FALSE(back.endOfJob);
      EXPECT_TRUE(back.cancelled);
    }
  }
  EXPECT_EQ(leaks.gained(), 0);
}

// ---- hand-overs and refills ----

TEST(CdrHandOver, DoubleStraddlesTwoBuffers) {
  // Two unsigned longs leave exactly 4 octets of a 12-octet buffer.
  ChunkedOutStream out(12);
  ASSERT_TRUE(out.marshal(Vantrel::ULong(1)) && out.marshal(Vantrel::ULong(2)));
  ASSERT_TRUE(out.marshal(3.25));
  // Offset 8 needs no gap, so the first half of the double fills the buffer to 12 and the second
  // half starts the next one.
  EXPECT_EQ(out.hand_overs(), std::vector<Vantrel::ULong>{12});
  EXPECT_EQ(out.offset(), 16u);

  ChunkedInStream in(out.octets(), 12, 12);
  in.set_byte_order(_Vantrel_Boolean(CDR::host_byte_order));
  Vantrel::ULong a = 0, b = 0;
  double d = 0;
  ASSERT_TRUE(in.demarshal(a) && in.demarshal(b) && in.demarshal(d));
  EXPECT_EQ(d, 3.25);
  // The first read asks for the 4 octets it needs and receives 12. The double then finds 4 in hand
  // and asks for just the missing 4.
  EXPECT_EQ(in.requests(), (std::vector<Vantrel::UShort>{4, 4}));
}

TEST(CdrHandOver, GapSplitAcrossAHandOverIsZeroOnBothSides) {
  // Offset 10 (two past a multiple of 4) with one octet of room: one octet of the gap in this
  // buffer, one in the next.
  ChunkedOutStream out(8, 3);
  ASSERT_TRUE(out.marshal_octets(reinterpret_cast<Vantrel::Octet const*>("abcdefg"), 7));
  ASSERT_TRUE(out.marshal(Vantrel::ULong(0x01020304)));
  // Seven characters and the first gap octet make 8. The second gap octet and the four of the
  // value follow, so the offset ends at 3 + 13 = 16.
  EXPECT_EQ(out.hand_overs(), std::vector<Vantrel::ULong>{8});
  EXPECT_EQ(out.offset(), 16u);
  Bytes little = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 0, 4, 3, 2, 1};
  Bytes big = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(out.octets(), CDR::host_byte_order == 1 ? little : big);
}

TEST(CdrHandOver, RawRunReadsAskForAtMost65535) {
  Bytes source(70000);
  // 7 is odd, so the pattern runs through all 256 values before it repeats, and a short piece lost
  // or doubled at a refill puts the rest out of step.
  for (std::size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<std::uint8_t>(i * 7);
  }
  {
    ChunkedInStream in(source, 65535);
    Bytes back(source.size());
    ASSERT_TRUE(in.demarshal_octets(back.data(), 70000));
    EXPECT_EQ(back, source);
    // The length of a request is an unsigned short, so a run of 70000 has to be split: 65535 +
    // 4465.
    EXPECT_EQ(in.requests(), (std::vector<Vantrel::UShort>{65535, 4465}));
  }
  // A transport buffer smaller than the request delivers in parts; the run goes on.
  ChunkedInStream in(source, 4096, 34000);
  Bytes back(source.size());
  ASSERT_TRUE(in.demarshal_octets(back.data(), 70000));
  EXPECT_EQ(back, source);
  EXPECT_EQ(in.unread(), 0u);
}

TEST(CdrByteOrder, SwapsExactlyWhileTheOrderDiffersFromTheHost) {
  Vantrel::ULong const other = CDR::host_byte_order == 1 ? 0 : 1;
  // On a little-endian host the first four octets are read as big-endian and the rest as
  // little-endian, giving 7 twice; on a big-endian host both reads give 0x07000000. The order can
  // thus change between two items of one stream.
  ChunkedInStream in({0, 0, 0, 7, 7, 0, 0, 0}, 8);
  in.set_byte_order(_Vantrel_Boolean(other));
  Vantrel::ULong v = 0;
  ASSERT_TRUE(in.demarshal(v));
  EXPECT_EQ(v, CDR::host_byte_order == 1 ? 7u : 0x07000000u);
  in.set_byte_order(_Vantrel_Boolean(CDR::host_byte_order));
  EXPECT_FALSE(in.swapping());
  ASSERT_TRUE(in.demarshal(v));
  EXPECT_EQ(v, CDR::host_byte_order == 1 ? 7u : 0x07000000u);
}

// ---- type-code kinds and back-pointers ----

// Kinds at offsets 8, 40 and 56, then a back-pointer of 2 written at offset 70.
std::vector<Call> const backptr_example = {
    Call::octets(std::string(8, 'k')),  Call::kind(TR::tk_struct),
    Call::octets(std::string(28, 'k')), Call::kind(TR::tk_sequence),
    Call::octets(std::string(12, 'k')), Call::kind(TR::tk_enum),
    Call::octets(std::string(10, 'k')), Call::backptr(2)};

TEST(CdrBackPointer, WorkedExample) {
  Bytes octets = written(backptr_example, 16, 0);
  // 70 octets come before the pointer, then 2 of gap, 4 of marker and 4 of distance.
  ASSERT_EQ(octets.size(), 80u);
  Bytes pointer(octets.begin() + 70, octets.end());
  // Gap to 72, the marker -1, then 40 - (76 + 4) = -40.
  Bytes little = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xD8, 0xFF, 0xFF, 0xFF};
  Bytes big = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD8};
  EXPECT_EQ(pointer, CDR::host_byte_order == 1 ? little : big);

  for (Vantrel::ULong chunk = 1; chunk <= 7; ++chunk) {
    ChunkedInStream in(octets, chunk);
    in.set_byte_order(_Vantrel_Boolean(CDR::host_byte_order));
    // The whole list has to be read in order, since the pointer can only be resolved against kinds
    // this same stream has already met.
    for (Call const& c : backptr_example) {
      EXPECT_TRUE(read_equal(in, c)) << c << " chunk " << chunk;
    }
    EXPECT_EQ(in.offset(), 80u);
  }
}

TEST(CdrBackPointer, OutOfRangeAndUnrecordedTargetsFail) {
  // One kind has been recorded, so 1 is the only valid number; 0 and 2 are its neighbours on
  // either side.
  for (Vantrel::ULong back : {0u, 2u}) {
    ChunkedOutStream out(16);
    ASSERT_TRUE(out.marshal(TR::tk_struct));
    EXPECT_FALSE(out.marshal_backptr(back)) << back;
  }
  // A distance that lands beside the recorded kind at 0: -1 at 4, distance field at 8.
  Bytes little = {15, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF6, 0xFF, 0xFF, 0xFF};
  Bytes big = {0, 0, 0, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF6};
  for (int order = 0; order <= 1; ++order) {
    ChunkedInStream in(order == 1 ? little : big, 16);
    in.set_byte_order(_Vantrel_Boolean(order));
    EXPECT_TRUE(read_equal(in, Call::kind(TR::tk_struct)));
    _Vantrel_Boolean indirect;
    TR::_ENUM_TCKind kind = TR::tk_null;
    Vantrel::ULong back = 0;
    EXPECT_FALSE(in.demarshal_kind(indirect, kind, back));
    // After the failure the offset is past the marker but not past the distance field.
    EXPECT_EQ(in.offset(), 8u);
  }
  // -12 from the end of the field is the kind at 0.
  little[8] = 0xF4;
  big[11] = 0xF4;
  ChunkedInStream in(CDR::host_byte_order == 1 ? little : big, 16);
  in.set_byte_order(_Vantrel_Boolean(CDR::host_byte_order));
  EXPECT_TRUE(read_equal(in, Call::kind(TR::tk_struct)));
  EXPECT_TRUE(read_equal(in, Call::backptr(1)));
}

TEST(CdrTypeCode, RecursiveStructTravelsWithABackPointerToTheSequenceKind) {
  // struct S { sequence<S> next; } as one type code, from offset 0, little-endian.
  Bytes const little = {
      15,   0,    0,    0,                                                    // 0: kind struct
      10,   0,    0,    0,    'I', 'D', 'L', ':', 'S', ':', '1', '.', '0', 0, // 4: id
      0,    0,                                                                // 18: gap
      2,    0,    0,    0,    'S', 0,                                         // 20: name
      0,    0,                                                                // 26: gap
      1,    0,    0,    0,                                                    // 28: member count
      5,    0,    0,    0,    'n', 'e', 'x', 't', 0,                          // 32: member name
      0,    0,    0,                                                          // 41: gap
      19,   0,    0,    0,                                                    // 44: kind sequence
      0,    0,    0,    0,                                                    // 48: bound
      0xFF, 0xFF, 0xFF, 0xFF, // 52: back-pointer marker
      0xF0, 0xFF, 0xFF, 0xFF, // 56: 44 - (56 + 4)
  };
  warm_up();
  // The sequence refers back to the struct that contains it, a cycle that plain reference counting
  // would never free. The inner scope drops s before the count is read, so a cycle left alive
  // would show as a gain.
  LeakCheck leaks;
  {
    ChunkedInStream in(little, 5);
    in.set_byte_order(1);
    _Vantrel_TypeRef s;
    ASSERT_TRUE(in.demarshal(s));
    EXPECT_EQ(in.unread(), 0u);
    auto const* st = _Vantrel_IDL_StructType::narrow(*s.type());
    ASSERT_NE(st, nullptr);
    auto const* seq = _Vantrel_IDL_SequenceType::narrow(*st->member_type(0).type());
    ASSERT_NE(seq, nullptr);
    // Compares addresses: the element type must be the very struct being read, not an equal copy
    // of it.
    EXPECT_EQ(seq->content_type().type(), s.type());

    // The writer uses the host's order and the table above is little-endian only.
    if (CDR::host_byte_order == 1) {
      ChunkedOutStream out(8);
      ASSERT_TRUE(out.marshal(s));
      EXPECT_EQ(out.octets(), little);
    }
  }
  EXPECT_EQ(leaks.gained(), 0);
}

// ---- randomised round trips ----

// An encoder of the tables written for the test, independent of the streams.
class Reference {
public:
  Reference(bool little, Vantrel::ULong origin) : pd_little(little), pd_offset(origin) {}
  Bytes const& octets() const { return pd_octets; }

  // Appends one item, with its gap, exactly as it should appear on the wire. A back-pointer adds
  // nothing, so items given to this class must not include one; random_item makes none.
  void add(Call const& c) {
    switch (c.op) {
    case Call::Boolean:
      octet(c.number != 0 ? 1 : 0);
      break;
    case Call::Octet:
    case Call::Char:
      octet(static_cast<std::uint8_t>(c.number));
      break;
    case Call::Short:
    case Call::UShort:
      // The cast keeps a negative number's low octets in two's complement, and integer takes just
      // the n it needs: -2 as a short gives FE and FF.
      integer(static_cast<std::uint64_t>(c.number), 2);
      break;
    case Call::Long:
    case Call::ULong:
    case Call::Kind:
      integer(static_cast<std::uint64_t>(c.number), 4);
      break;
    case Call::Float: {
      float f = static_cast<float>(c.real);
      std::uint32_t bits;
      // Copies the bits as they stand; a cast would convert the value to an integer instead.
      std::memcpy(&bits, &f, 4);
      integer(bits, 4);
      break;
    }
    case Call::Double: {
      std::uint64_t bits;
      std::memcpy(&bits, &c.real, 8);
      integer(bits, 8);
      break;
    }
    case Call::String:
    case Call::Octets:
      for (char ch : c.bytes) {
        octet(static_cast<std::uint8_t>(ch));
      }
      break;
    case Call::BackPtr:
      break;
    }
  }

private:
  void octet(std::uint8_t v) {
    pd_octets.push_back(v);
    ++pd_offset;
  }
  // Aligns to the item's own size n, then appends the low n octets of v. The padding goes through
  // octet, which moves pd_offset on and so ends the loop.
  void integer(std::uint64_t v, unsigned n) {
    while (pd_offset % n != 0) {
      octet(0);
    }
    for (unsigned i = 0; i < n; ++i) {
      // For a big-endian four-octet item the shifts run 24, 16, 8, 0; for a little-endian one they
      // run 0, 8, 16, 24.
      unsigned shift = 8 * (pd_little ? i : n - 1 - i);
      octet(static_cast<std::uint8_t>(v >> shift));
    }
  }
  bool pd_little;
  // Counts from origin, so it differs from pd_octets.size() by that amount; alignment has to use
  // this one.
  std::uint64_t pd_offset;
  Bytes pd_octets;
};

Call random_item(std::mt19937& rng) {
  // Both bounds are included, so there are eleven outcomes: ten cases and the default.
  std::uniform_int_distribution<int> op(0, 10);
  std::uniform_int_distribution<std::uint32_t> word;
  switch (op(rng)) {
  case 0:
    return Call::boolean(word(rng) & 1);
  case 1:
    return Call::octet(static_cast<std::uint8_t>(word(rng)));
  case 2:
    return Call::character(static_cast<char>(word(rng)));
  case 3:
    return Call::short_(static_cast<std::int16_t>(word(rng)));
  case 4:
    return Call::ushort(static_cast<std::uint16_t>(word(rng)));
  case 5:
    return Call::long_(static_cast<std::int32_t>(word(rng)));
  case 6:
    return Call::ulong(word(rng));
  case 7:
    // An integer divided by a power of two is always finite, so no NaN can turn up, which would
    // compare unequal to itself in read_equal.
    return Call::float_(static_cast<float>(static_cast<std::int32_t>(word(rng))) / 64.0f);
  case 8:
    return Call::double_(static_cast<double>(static_cast<std::int32_t>(word(rng))) / 1024.0);
  case 9:
    return Call::kind(word(rng) % 23);
  default: {
    // Lengths run from 0 to 39, so empty runs occur, and so do runs longer than the smaller
    // buffers.
    std::string run(word(rng) % 40, '\0');
    for (char& ch : run) {
      ch = static_cast<char>(word(rng));
    }
    return Call::octets(run);
  }
  }
}

TEST(CdrRoundTrip, RandomItemsThroughSmallBuffersInBothByteOrders) {
  // The fixed seed gives the same items on each run, so the round named in a failure can be
  // repeated.
  std::mt19937 rng(20240611);
  // Each size is a multiple of 4, as the writer demands. 12 and 20 are not multiples of 8, so a
  // double can be split between two buffers.
  Vantrel::ULong const buffer_sizes[] = {8, 12, 16, 20, 64};
  for (int round = 0; round < 200; ++round) {
    // 0 to 7 covers each position relative to the widest alignment, 8.
    Vantrel::ULong origin = rng() % 8;
    std::vector<Call> items;
    Reference little(true, origin), big(false, origin);
    for (int n = 1 + rng() % 30; n > 0; --n) {
      items.push_back(random_item(rng));
      little.add(items.back());
      big.add(items.back());
    }
    Vantrel::ULong size = buffer_sizes[rng() % 5];
    EXPECT_EQ(written(items, size, origin),
              CDR::host_byte_order == 1 ? little.octets() : big.octets())
        << "round " << round;
    for (int order = 0; order <= 1; ++order) {
      Vantrel::ULong chunk = 1 + rng() % 7;
      ChunkedInStream in(order == 1 ? little.octets() : big.octets(), chunk, 64, origin);
      in.set_byte_order(_Vantrel_Boolean(order));
      for (Call const& c : items) {
        // Stops at the first mismatch, since later items would be read out of step and only add
        // noise.
        ASSERT_TRUE(read_equal(in, c)) << c << " round " << round << " order " << order;
      }
      EXPECT_EQ(in.unread(), 0u);
    }
  }
}

// ---- failures ----

// Subclasses that claim success without making room or bringing data.
class NoRoomOutStream : public CDR::OutStream {
public:
  // The base receives the address before pd_octets is initialised; the zeros are stored once the
  // base constructor has returned.
  NoRoomOutStream() : CDR::OutStream(4, pd_octets) {}
  int calls = 0;

protected:
  _Vantrel_Boolean write_buffer() override {
    ++calls;
    return 1;
  }

private:
  Vantrel::Octet pd_octets[4] = {};
};

class NoDataInStream : public CDR::InStream {
public:
  // As above, the base sees only an address: the values 1 and 2 are stored after its constructor
  // has run.
  NoDataInStream() : CDR::InStream(2, pd_octets) {}

protected:
  _Vantrel_Boolean read_buffer(Vantrel::UShort) override { return 1; }

private:
  Vantrel::Octet pd_octets[2] = {1, 2};
};

TEST(CdrFailure, RefillsThatBringNothingFailInsteadOfOverrunning) {
  NoRoomOutStream out;
  // Takes two of the four octets. The next item needs a gap of two and then four more, which
  // write_buffer promises but does not provide.
  ASSERT_TRUE(out.marshal(Vantrel::UShort(1)));
  EXPECT_FALSE(out.marshal(Vantrel::ULong(2)));
  EXPECT_FALSE(out.marshal(1.0));
  EXPECT_FALSE(out.marshal_octets(reinterpret_cast<Vantrel::Octet const*>("abcdef"), 6));

  // Two octets are on hand and four are needed; the refill claims success, so the stream has to
  // notice for itself that nothing came.
  NoDataInStream in;
  Vantrel::ULong v = 0;
  EXPECT_FALSE(in.demarshal(v));
  // A fresh stream, because the failed read may have used up the first one's octets.
  NoDataInStream in2;
  Vantrel::Octet run[4];
  EXPECT_FALSE(in2.demarshal_octets(run, 4));
}

TEST(CdrFailure, RefusedHandOverFailsTheItem) {
  ChunkedOutStream out(8);
  out.fail_hand_over(1);
  // Fills the buffer exactly and still succeeds: a full buffer is not handed over until the next
  // item needs room, so the refusal surfaces one item later.
  ASSERT_TRUE(out.marshal(2.0));
  EXPECT_FALSE(out.marshal(Vantrel::Octet(1)));
  ChunkedOutStream run(8);
  run.fail_hand_over(1);
  // Ten octets do not fit in eight, so the hand-over falls inside the run and its refusal must
  // fail the whole call.
  EXPECT_FALSE(run.marshal_octets(reinterpret_cast<Vantrel::Octet const*>("abcdefghij"), 10));
}

TEST(CdrFailure, TruncatedInputFailsEveryKindOfItem) {
  Call const items[] = {Call::short_(1),    Call::long_(1),          Call::float_(1),
                        Call::double_(1),   Call::kind(TR::tk_long), Call::octet(1),
                        Call::octets("abc")};
  for (Call const& c : items) {
    // From origin 0 there is no gap, so whole is just the item and each shorter prefix cuts into
    // its value.
    Bytes whole = written({c}, 16, 0);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      // The byte order is left unset because it cannot matter: too few octets arrive in either.
      ChunkedInStream in(Bytes(whole.begin(), whole.begin() + cut), 3);
      EXPECT_FALSE(read_equal(in, c)) << c << " cut " << cut;
    }
  }
}

TEST(CdrFailureDeathTest, WriterSizeMustBeAMultipleOf4) {
  // 6 leaves 2 over. Sizes such as 12 and 20 are accepted above, so a multiple of 4 is enough and
  // 8 is not required.
  EXPECT_DEATH(ChunkedOutStream out(6), "failed assertion `mod4 == 0'");
}

} // namespace
