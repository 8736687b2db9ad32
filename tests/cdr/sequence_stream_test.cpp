/*
 * Checks the in-memory marshalling streams octet by octet: what a writer leaves in its buffer and
 * how a reader behaves at the end of one. Written streams are compared through contents(), which
 * copies their octets out by way of a FakeOctetSeq, and host() picks the expected octets for the
 * machine's byte order. Encapsulation readers are fed hand-written octets in either order, since
 * there the first octet names the order. Alignment decides the expected gaps: a value starts at a
 * multiple of its size, counted from the stream's offset.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/chunked_streams.h"
#include "tests/values/sample_types.h"

#include "vantrel_core/plax/iop/sequence_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using vantrel_test::ChunkedOutStream;
using vantrel_test::LeakCheck;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Stands in for the octet sequence handle: a shared body with length() and as_octets(), made
// as (count, octets, copy).
class FakeOctetSeq {
public:
  // The octets go into a fresh vector, so the handle doesn't depend on the buffer they came from.
  FakeOctetSeq(Vantrel::ULong n, Vantrel::Octet const* octets, _Vantrel_Boolean copy)
      : body(std::make_shared<Bytes>(octets, octets + n)) {
    // This handle can't take over a caller's buffer, so a stream has to ask for a copy.
    EXPECT_TRUE(copy);
  }
  explicit FakeOctetSeq(Bytes octets) : body(std::make_shared<Bytes>(std::move(octets))) {}
  Vantrel::ULong length() const { return static_cast<Vantrel::ULong>(body->size()); }
  // An empty body gives null, so a reader built from it has to cope with length 0 and no buffer.
  Vantrel::Octet const* as_octets() const { return body->empty() ? nullptr : body->data(); }
  // Copies of a handle share this vector, which lets a test follow its lifetime with a weak_ptr.
  std::shared_ptr<Bytes> body;
};

// The handle is a temporary; its body is copied into the result before the handle goes.
Bytes contents(_IOP_SequenceOutStream const& out) {
  return *out.octet_sequence<FakeOctetSeq>().body;
}

Bytes host(Bytes const& little, Bytes const& big) {
  return CDR::host_byte_order == 1 ? little : big;
}

TEST(SequenceStream, GrowsByItsInitialSizeAndHandsOutACopy) {
  _IOP_SequenceOutStream out(8);
  std::int64_t before = vantrel_test::allocation_count();
  Bytes twenty(20);
  for (std::size_t i = 0; i < twenty.size(); ++i) {
    twenty[i] = static_cast<std::uint8_t>(i + 1);
  }
  ASSERT_TRUE(out.marshal_octets(twenty.data(), 20));
  EXPECT_EQ(vantrel_test::allocation_count() - before, 2); // 8 -> 16 -> 24
  FakeOctetSeq copy = out.octet_sequence<FakeOctetSeq>();
  EXPECT_EQ(*copy.body, twenty);
  // The first 20 octets fill indexes 0 to 19, so this one lands at index 20.
  ASSERT_TRUE(out.marshal(Vantrel::Octet(99)));
  EXPECT_EQ(*copy.body, twenty); // later writes leave the copy alone
  EXPECT_EQ(out[20], 99);
}

TEST(SequenceStream, IndexPastThePositionIsTheSpareOctet) {
  _IOP_SequenceOutStream out(8);
  ASSERT_TRUE(out.marshal(Vantrel::UShort(0x0102)));
  EXPECT_EQ(&out[0] + 1, &out[1]);
  Vantrel::Octet& spare = out[2];
  // Index 7 lies within the initial size of 8 but past the position, 2, and it is the position
  // that counts: both indexes give the same octet.
  EXPECT_EQ(&out[7], &spare);
  spare = 0x55;
  // The stream writes its own octet at index 2, so out[2] now reads 0 and not the 0x55 left in the
  // spare.
  ASSERT_TRUE(out.marshal(Vantrel::Octet(0)));
  EXPECT_EQ(out[2], 0);
}

TEST(SequenceStream, MarshalToWritesTheCountThenTheOctets) {
  _IOP_SequenceOutStream inner(8);
  ASSERT_TRUE(inner.marshal_octets(reinterpret_cast<Vantrel::Octet const*>("hello"), 5));
  ChunkedOutStream out(8, 1);
  ASSERT_TRUE(inner.marshal_to(out));
  // The expected octets begin with a gap of 3, from offset 1 to 4, followed by the count in 4
  // octets and the 5 letters: 12 in all.
  EXPECT_EQ(out.octets(), host({0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'},
                               {0, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'}));
  ChunkedOutStream refusing(8);
  refusing.fail_hand_over(1);
  _IOP_SequenceOutStream big(16);
  ASSERT_TRUE(big.marshal_octets(Bytes(12).data(), 12));
  // A failure in the target stream has to come back as false from marshal_to.
  EXPECT_FALSE(big.marshal_to(refusing));
}

TEST(SequenceStream, SetOffsetAlignsABodyAsItWillLieInTheMessage) {
  _IOP_SequenceOutStream body(256);
  // Only the alignment starts at 12; no octets are added for the part before the body.
  body.set_offset(12);
  ASSERT_TRUE(body.marshal(Vantrel::Octet(7)) && body.marshal(1.5));
  // 7 at offset 12, gap to 16, the double.
  EXPECT_EQ(contents(body), host({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
                                 {7, 0, 0, 0, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));
  // 12 to start with, 1 for the octet, 3 of gap and 8 for the double.
  EXPECT_EQ(body.offset(), 24u);
}

TEST(SequenceStream, ReaderFailsPastTheEndAndKnowsWhatIsLeft) {
  Bytes octets = {1, 2, 3, 4, 5};
  _IOP_SequenceInStream in(5, octets.data());
  EXPECT_EQ(in.remaining(), 5u);
  Vantrel::ULong v = 0;
  ASSERT_TRUE(in.demarshal(v));
  EXPECT_EQ(in.remaining(), 1u);
  EXPECT_FALSE(in.empty());
  // One octet is left where four are needed. The failed read must not use it up, as the next read
  // still gets the 5.
  EXPECT_FALSE(in.demarshal(v));
  Vantrel::Octet last = 0;
  ASSERT_TRUE(in.demarshal(last));
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(in.empty());
  EXPECT_FALSE(in.demarshal(last));

  _IOP_SequenceInStream none(0, nullptr);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.demarshal(last));
}

TEST(Encapsulation, ByteOrderOctetFirstAndItemsAlignedFromIt) {
  _IOP_EncapsOutStream out(256);
  // The constructor has already written the byte order octet, so the ulong below needs a gap of 3
  // to reach offset 4.
  EXPECT_EQ(out.offset(), 1u);
  EXPECT_EQ(contents(out), Bytes{static_cast<std::uint8_t>(CDR::host_byte_order)});
  ASSERT_TRUE(out.marshal(Vantrel::ULong(7)));
  EXPECT_EQ(contents(out), host({1, 0, 0, 0, 7, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 7}));
}

TEST(Encapsulation, ReaderTakesTheOrderFromTheFirstOctet) {
  Bytes const cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 7},
      {1, 0, 0, 0, 7, 0, 0, 0},
      {2, 0, 0, 0, 0, 0, 0, 7}, // only 1 means little-endian
  };
  for (Bytes octets : cases) {
    _IOP_EncapsInStream in(8, octets.data());
    Vantrel::ULong v = 0;
    ASSERT_TRUE(in.demarshal(v));
    EXPECT_EQ(v, 7u) << int(octets[0]);
    EXPECT_TRUE(in.empty());
  }
  // There isn't even an octet to take the byte order from; construction still works and the first
  // read fails.
  _IOP_EncapsInStream empty(0, nullptr);
  Vantrel::Octet o = 0;
  EXPECT_FALSE(empty.demarshal(o));
}

TEST(Encapsulation, NestedEncapsulationAlignsFromItsOwnFirstOctet) {
  // outer: order, ulong 5, then the inner encapsulation as an octet sequence at offset 8;
  // inner: order, gap to 8 (of its own), double 2.0.
  Bytes const little = {1, 0, 0, 0, 5, 0, 0, 0, 16, 0, 0, 0,                 // outer
                        1, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0x40}; // inner
  Bytes const big = {0, 0, 0, 0, 0, 0, 0, 5, 0,    0, 0, 16,                 // outer
                     0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0,  0, 0, 0, 0};    // inner
  _IOP_EncapsOutStream inner(16);
  ASSERT_TRUE(inner.marshal(2.0));
  _IOP_EncapsOutStream outer(8);
  // The count lies at offset 8 and the inner octets at 12, which puts the double at 12 + 8 = 20 of
  // the outer stream. That is no multiple of 8, so the inner alignment can't have been counted
  // from the outer start.
  ASSERT_TRUE(outer.marshal(Vantrel::ULong(5)) && inner.marshal_to(outer));
  EXPECT_EQ(contents(outer), host(little, big));

  for (Bytes octets : {little, big}) {
    _IOP_EncapsInStream in(static_cast<Vantrel::ULong>(octets.size()), octets.data());
    Vantrel::ULong five = 0, count = 0;
    ASSERT_TRUE(in.demarshal(five) && in.demarshal(count));
    EXPECT_EQ(five, 5u);
    ASSERT_EQ(count, 16u);
    // With its own buffer the nested reader counts offsets from the inner order octet, and takes
    // its byte order from there too.
    Bytes body(count);
    ASSERT_TRUE(in.demarshal_octets(body.data(), count));
    EXPECT_TRUE(in.empty());
    _IOP_EncapsInStream nested(count, body.data());
    double d = 0;
    ASSERT_TRUE(nested.demarshal(d));
    EXPECT_EQ(d, 2.0);
  }
}

TEST(Encapsulation, ReaderOverATemporarySequenceKeepsItAlive) {
  std::weak_ptr<Bytes> watch;
  {
    auto make = [&watch] {
      FakeOctetSeq seq(Bytes{0, 0, 0, 0, 0, 0, 0, 9});
      watch = seq.body;
      return seq;
    };
    // The handle from make() dies at the end of this statement, so from then on only the reader
    // can be holding the body.
    _IOP_EncapsInStream in(make());
    EXPECT_FALSE(watch.expired());
    Vantrel::ULong v = 0;
    ASSERT_TRUE(in.demarshal(v));
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(in.remaining(), 0u);
  }
  EXPECT_TRUE(watch.expired());
  // An empty sequence gives a reader that reads nothing.
  _IOP_SequenceInStream none{FakeOctetSeq(Bytes{})};
  Vantrel::Octet o = 0;
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.demarshal(o));
}

TEST(Encapsulation, HostileCountsAndTruncationFailWithoutLeaking) {
  // Anything these calls set up once and keep has to exist before the leak check starts, or it
  // would count as a leak.
  Vantrel::core_mapping();
  _Vantrel_String::_rep();
  sample::ScanPacket::_tc();
  // A ScanPacket in an encapsulation: order, gap, data count 3, data, three booleans.
  Bytes const good = {1, 0, 0, 0, 3, 0, 0, 0, 0x11, 0x22, 0x33, 1, 0, 1};
  LeakCheck leaks;
  {
    Bytes octets = good;
    _IOP_EncapsInStream in(static_cast<Vantrel::ULong>(octets.size()), octets.data());
    sample::ScanPacket packet;
    ASSERT_TRUE(in.demarshal(packet));
    EXPECT_EQ(packet.data.items, (std::vector<Vantrel::Octet>{0x11, 0x22, 0x33}));
  }
  // Cuts of 0 to 13 octets end in turn in the order octet, gap, count, data and booleans; even the
  // last missing boolean must fail the read.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    Bytes octets(good.begin(), good.begin() + cut);
    _IOP_EncapsInStream in(static_cast<Vantrel::ULong>(octets.size()), octets.data());
    sample::ScanPacket packet;
    EXPECT_FALSE(in.demarshal(packet)) << cut;
  }
  // Counts far beyond what is left, for a sequence and for a string.
  std::int64_t before = vantrel_test::allocation_count();
  // Read as little-endian, the counts are 0xFFFFFFF0 and 0x80000000, with two octets behind each.
  for (Bytes octets : {Bytes{1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 1, 2},
                       Bytes{1, 0, 0, 0, 0x00, 0x00, 0x00, 0x80, 'a', 0}}) {
    _IOP_EncapsInStream in(static_cast<Vantrel::ULong>(octets.size()), octets.data());
    sample::ScanPacket packet;
    _Vantrel_String text;
    // Octet 7 is the top octet of the count: 0xFF marks the sequence case, 0x80 the string case.
    EXPECT_FALSE(octets[7] == 0xFF ? in.demarshal(packet) : in.demarshal(text));
  }
  EXPECT_LT(vantrel_test::allocation_count() - before, 8);
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace
