/*
 * Plays the far end of a connection with raw octets and checks how the streams of a listening
 * point read and write them. A test takes a stream from the listening point, works on it and hands
 * it back through the method of the same name. Octets that arrived but were not consumed must
 * outlive that hand-back, because the next stream taken continues with them. Messages are read
 * header first, then byte order, then size, and the size limits the body when one is given.
 */
#include "vantrel_core/transports/iiop/iiop_stream.h"

#include "tests/iiop/iiop_test_util.h"
#include "vantrel_core/transports/iiop/giop_headers.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using iiop_test::Octets;
using iiop_test::SocketPair;
using IIOP_Transport::InStream;
using IIOP_Transport::ListeningPoint;
using IIOP_Transport::OutStream;

namespace {

// A connection whose far end the test scripts.
struct Connection {
  SocketPair pair;
  ListeningPoint* lp;
  // The reference taken here is the one the destructor releases.
  Connection() : lp(new ListeningPoint) {
    lp->_add_ref();
    lp->socket(iiop_test::record_of(pair.ours));
  }
  ~Connection() { lp->_release(); }
  InStream* in() { return static_cast<InStream*>(lp->instream()); }
};

// A nonzero order writes the size little-endian: 20 becomes 14 00 00 00 in hex, and with order 0
// it becomes 00 00 00 14.
Octets header(std::uint8_t order, std::uint8_t type, std::uint32_t size) {
  Octets h = {'G', 'I', 'O', 'P', 1, 0, order, type};
  for (int i = 0; i < 4; ++i) {
    int shift = order ? 8 * i : 8 * (3 - i);
    h.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  return h;
}

Octets operator+(Octets a, Octets const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads the message header and size as a transport does.
bool begin_message(InStream& in, IIOP::MessageHeader& h, Vantrel::ULong& size) {
  if (!h.demarshal(in)) {
    return false;
  }
  // Must come before the size, the first value whose octets depend on the order: a big-endian 8
  // read as little-endian would be 0x08000000.
  in.byte_order(h.byte_order);
  if (!in.demarshal(size)) {
    return false;
  }
  // A message of unknown size gets no limit, so reads of its body end only with the connection or
  // the time-out.
  if (size != IIOP::size_not_given) {
    in.max_length(size);
  }
  return true;
}

TEST(IiopStream, SizeBoundsTheBodyAndLeavesTheNextMessageToTheNextStream) {
  Connection c;
  Octets body(20, 0xAB);
  Octets next = header(1, IIOP::Reply, 4) + Octets{1, 2, 3, 4};
  // Both messages leave in one send, so the first stream may receive octets that belong to the
  // second.
  ASSERT_TRUE(iiop_test::send_octets(c.pair.peer, header(1, IIOP::Request, 20) + body + next));
  {
    InStream* in = c.in();
    IIOP::MessageHeader h;
    Vantrel::ULong size = 0;
    ASSERT_TRUE(begin_message(*in, h, size));
    EXPECT_EQ(in->remaining(), 20u);
    std::uint8_t got[21] = {};
    EXPECT_TRUE(in->demarshal_octets(got, 20));
    Vantrel::Octet extra = 0;
    EXPECT_FALSE(in->demarshal(extra)); // past the message: no receive, no octet
    c.lp->instream(in);
  }
  InStream* in = c.in();
  IIOP::MessageHeader h;
  Vantrel::ULong size = 0;
  ASSERT_TRUE(begin_message(*in, h, size));
  EXPECT_EQ(h.message_type, IIOP::Reply);
  Vantrel::ULong value = 0;
  ASSERT_TRUE(in->demarshal(value));
  EXPECT_EQ(value, 0x04030201u);
  c.lp->instream(in);
}

TEST(IiopStream, HeaderInTwoSegmentsIsWaitedFor) {
  Connection c;
  Octets const whole = header(0, IIOP::Reply, 8);
  std::thread peer([&] {
    // The cut falls after the major version, so the order, the type and the size are all still to
    // come.
    iiop_test::send_octets(c.pair.peer, Octets(whole.begin(), whole.begin() + 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    iiop_test::send_octets(c.pair.peer, Octets(whole.begin() + 5, whole.end()));
  });
  InStream* in = c.in();
  IIOP::MessageHeader h;
  Vantrel::ULong size = 0;
  EXPECT_TRUE(begin_message(*in, h, size));
  EXPECT_EQ(size, 8u);
  c.lp->instream(in);
  peer.join();
}

TEST(IiopStream, PeerClosingAfterTheHeaderFailsTheBody) {
  Connection c;
  // With no size given, no limit is set, so the failure below comes from the closed connection and
  // not from the message's end.
  ASSERT_TRUE(iiop_test::send_octets(c.pair.peer, header(1, IIOP::Reply, IIOP::size_not_given)));
  c.pair.close_peer();
  InStream* in = c.in();
  IIOP::MessageHeader h;
  Vantrel::ULong size = 0;
  ASSERT_TRUE(begin_message(*in, h, size));
  Vantrel::ULong value = 0;
  EXPECT_FALSE(in->demarshal(value));
  EXPECT_TRUE(in->broken());
  c.lp->instream(in);
}

TEST(IiopStream, SilenceAfterHalfAValueEndsAtTheReceiveTimeout) {
  IIOP_Transport::testing::set_receive_timeout_ms(300);
  Connection c;
  ASSERT_TRUE(iiop_test::send_octets(c.pair.peer, {0x01, 0x02}));
  InStream* in = c.in();
  auto const start = std::chrono::steady_clock::now();
  Vantrel::ULong value = 0;
  EXPECT_FALSE(in->demarshal(value));
  auto const waited = std::chrono::steady_clock::now() - start;
  // A little under the 300 ms set above, which leaves room for timer granularity.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3));
  c.lp->instream(in);
}

TEST(IiopStream, FramesInBothByteOrdersAndLongRunsShareOneStream) {
  Connection c;
  // A frame: 4 ignored octets, the byte order, 3 pads, a count and that many octets.
  auto frame = [](std::uint8_t order, Octets const& data) {
    // The count sits at offset 8, so reading it after the order octet at offset 4 relies on the
    // stream skipping the three pads. Every data length used is a multiple of 4, so the next frame
    // starts aligned too.
    Octets f = {'P', 'K', 0, 1, order, 0, 0, 0};
    std::uint32_t n = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
      f.push_back(static_cast<std::uint8_t>(n >> (order ? 8 * i : 8 * (3 - i))));
    }
    return f + data;
  };
  Octets big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<std::uint8_t>(i * 7);
  }
  Octets const wire = frame(0, {1, 2, 3, 4}) + frame(1, big) + frame(0, {9, 9, 9, 9});
  // Sent from a thread of its own, since 70000 octets may fill the socket's buffers and block
  // until the stream reads.
  std::thread peer([&] { iiop_test::send_octets(c.pair.peer, wire); });
  InStream* in = c.in();
  for (Octets const& expected : {Octets{1, 2, 3, 4}, big, Octets{9, 9, 9, 9}}) {
    Vantrel::Octet skip[4];
    Vantrel::Octet order = 0;
    ASSERT_TRUE(in->demarshal_octets(skip, 4));
    ASSERT_TRUE(in->demarshal(order));
    in->byte_order(order);
    Vantrel::ULong n = 0;
    ASSERT_TRUE(in->demarshal(n));
    ASSERT_EQ(n, expected.size());
    Octets got(n);
    ASSERT_TRUE(in->demarshal_octets(got.data(), n));
    EXPECT_EQ(got, expected);
  }
  c.lp->instream(in);
  peer.join();
}

TEST(IiopStream, ResyncFindsTheNextHeaderAfterAnUnsizedBody) {
  Connection c;
  // The stray "GI" is a false start: the search must give it up and still match the "GIOP" right
  // behind it.
  Octets const wire = Octets{'j', 'u', 'n', 'k', 'G', 'I'} + header(1, IIOP::Reply, 0);
  ASSERT_TRUE(iiop_test::send_octets(c.pair.peer, wire));
  {
    InStream* in = c.in();
    // The header found must stay unread, as the next stream parses it from its first octet.
    EXPECT_TRUE(in->resync());
    c.lp->instream(in);
  }
  InStream* in = c.in();
  IIOP::MessageHeader h;
  Vantrel::ULong size = 7;
  EXPECT_TRUE(begin_message(*in, h, size));
  EXPECT_EQ(size, 0u);
  c.lp->instream(in);
}

TEST(IiopStream, LongMessageLeavesInTwoSendsAndAClosedPeerFailsTheWrite) {
  Connection c;
  Octets payload(5000, 0x5A);
  std::thread reader([&] {
    Octets got = iiop_test::receive_octets(c.pair.peer, 5000);
    EXPECT_EQ(got, payload);
  });
  {
    auto* out = static_cast<OutStream*>(c.lp->outstream());
    EXPECT_TRUE(out->marshal_octets(payload.data(), 5000));
    // No flush is called, yet the reader expects all 5000 octets, so handing the stream back has
    // to send what it still holds.
    c.lp->outstream(out);
  }
  reader.join();
  c.pair.close_peer();
  auto* out = static_cast<OutStream*>(c.lp->outstream());
  // Either step may report the failure: the marshalling if it already sends, otherwise the flush.
  Octets more(100000, 1);
  // A send to a peer that has gone fails; no SIGPIPE ends the test.
  EXPECT_FALSE(out->marshal_octets(more.data(), static_cast<Vantrel::ULong>(more.size())) &&
               out->flush());
  c.lp->outstream(out);
}

} // namespace
