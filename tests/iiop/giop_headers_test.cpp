/*
 * Checks GIOP 1.0 message, request and reply headers against octets written out by hand, in both
 * directions. Writing tests marshal into a sequence stream and compare its contents; reading tests
 * demarshal from a prepared buffer. A message is its 8-octet header, then the size, which the
 * caller handles separately, then the request or reply header. A reader has to pass the message's
 * byte order to the stream before it reads the size. Alignment counts from the start of the
 * stream, which is where the pad octets come from.
 */
#include "vantrel_core/transports/iiop/giop_headers.h"

#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/sequence_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Octets;

Octets written(_IOP_SequenceOutStream const& out) {
  // The sequence is kept in a local so that its octets stay valid while they are copied.
  _IOP_OctetSeq seq = out.octet_sequence<_IOP_OctetSeq>();
  return Octets(seq.as_octets(), seq.as_octets() + seq.length());
}

class GiopHeaders : public ::testing::Test {
protected:
  void SetUp() override {
    if (CDR::host_byte_order != 1) {
      // A skip in SetUp keeps the test body from running, so the tests below need no check of
      // their own.
      GTEST_SKIP() << "golden octets are those of a little-endian host";
    }
  }
};

TEST_F(GiopHeaders, RequestMessageFromLittleEndianHost) {
  _IOP_SequenceOutStream out(64);
  IIOP::ServiceContextList none;
  IIOP::RequestHeader header(none, 5, 0, _IOP_OctetSeq(_Vantrel_String("DEV", -1, Vantrel::copy)),
                             _Vantrel_String("_is_a", -1, Vantrel::copy), _IOP_OctetSeq());
  ASSERT_TRUE(IIOP::MessageHeader(CDR::host_byte_order, IIOP::Request).marshal(out));
  // The message header does not write the size, so it has to follow here, before the request
  // header; the marker goes out as four 0xFF octets.
  ASSERT_TRUE(out.marshal(IIOP::size_not_given));
  ASSERT_TRUE(header.marshal(out));
  // The key is a counted sequence, so its length 3 has no NUL, while the operation's length 6
  // includes one. Each length starts on a multiple of 4: the key ends at offset 31 and takes one
  // pad, the operation ends at 42 and takes two.
  Octets const golden = {
      0x47, 0x49, 0x4F, 0x50, 0x01, 0x00, 0x01, 0x00, // "GIOP", 1.0, little-endian, Request
      0xFF, 0xFF, 0xFF, 0xFF,                         // size not given
      0x00, 0x00, 0x00, 0x00,                         // no service contexts
      0x05, 0x00, 0x00, 0x00,                         // request id 5
      0x00, 0x00, 0x00, 0x00,                         // response expected false, 3 pad
      0x03, 0x00, 0x00, 0x00, 'D',  'E',  'V',  0x00, // key "DEV", 1 pad
      0x06, 0x00, 0x00, 0x00, '_',  'i',  's',  '_',  'a', 0x00, // operation with its NUL
      0x00, 0x00,                                                // pad
      0x00, 0x00, 0x00, 0x00,                                    // empty principal
  };
  EXPECT_EQ(written(out), golden);
}

TEST_F(GiopHeaders, ObjectReferenceRequestIsTwelveOctets) {
  _IOP_SequenceOutStream out(16);
  ASSERT_TRUE(IIOP::MessageHeader(CDR::host_byte_order, IIOP::ObjectReferenceRequest).marshal(out));
  // The message has no body, so its size is a true zero and these 12 octets are all of it.
  ASSERT_TRUE(out.marshal(static_cast<Vantrel::ULong>(0)));
  EXPECT_EQ(written(out),
            (Octets{0x47, 0x49, 0x4F, 0x50, 0x01, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(GiopHeaders, BigEndianRequestReadsOnLittleEndianHost) {
  // The size 44 counts what follows it: 4 for the context count, 12 for the context, 4 for the id,
  // 4 for the flag, 8 for the key, 8 for the operation and 4 for the principal.
  Octets wire = {
      0x47, 0x49, 0x4F, 0x50, 0x01, 0x00, 0x00, 0x00,                       // big-endian Request
      0x00, 0x00, 0x00, 0x2C,                                               // size 44
      0x00, 0x00, 0x00, 0x01,                                               // one service context
      0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02, 'x', 'y', 0x00, 0x00, // id 10, "xy", pad
      0x00, 0x00, 0x00, 0x07,                                               // request id 7
      0x01, 0x00, 0x00, 0x00,                         // response expected, pad
      0x00, 0x00, 0x00, 0x01, 'K',  0x00, 0x00, 0x00, // key "K", pad
      0x00, 0x00, 0x00, 0x02, 'a',  0x00, 0x00, 0x00, // operation "a", pad
      0x00, 0x00, 0x00, 0x00,                         // empty principal
  };
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(wire.size()), wire.data());
  IIOP::MessageHeader message;
  ASSERT_TRUE(message.demarshal(in));
  EXPECT_EQ(message.message_type, IIOP::Request);
  // The message header consists of single octets and reads the same in either order. The size does
  // not: without this switch a little-endian host would take 00 00 00 2C for 738197504.
  in.byte_order(message.byte_order);
  Vantrel::ULong size = 0;
  ASSERT_TRUE(in.demarshal(size));
  EXPECT_EQ(size, 44u);
  IIOP::RequestHeader header;
  ASSERT_TRUE(header.demarshal(in));
  ASSERT_EQ(header.service_context.length(), 1u);
  EXPECT_EQ(header.service_context[0].context_id, 10u);
  EXPECT_EQ(header.service_context[0].context_data.as_string(),
            _Vantrel_String("xy", -1, Vantrel::copy));
  EXPECT_EQ(header.request_id, 7u);
  EXPECT_TRUE(header.response_expected);
  EXPECT_EQ(header.object_key.as_string(), _Vantrel_String("K", -1, Vantrel::copy));
  EXPECT_EQ(header.operation, _Vantrel_String("a", -1, Vantrel::copy));
  // Nothing is left over, so the context, the pads and the empty principal were consumed exactly.
  EXPECT_TRUE(in.empty());
}

TEST_F(GiopHeaders, ReplyHeaderSkipsItsServiceContexts) {
  // The second context ends at offset 21, after "z", and the request id is aligned to 24. A reader
  // that missed the three pads would return a wrong id.
  Octets wire = {
      0x02, 0x00, 0x00, 0x00,                                                // two contexts
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                        // id 1, no data
      0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'z', 0x00, 0x00, 0x00, // id 2, "z", pad
      0x2A, 0x00, 0x00, 0x00,                                                // request id 42
  };
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(wire.size()), wire.data());
  IIOP::ReplyHeader reply;
  ASSERT_TRUE(reply.demarshal(in));
  EXPECT_EQ(reply.request_id, 42u);

  _IOP_SequenceOutStream out(16);
  // Written without contexts, the header is a zero count and the id. The reply status is not part
  // of it.
  ASSERT_TRUE(IIOP::ReplyHeader(9).marshal(out));
  EXPECT_EQ(written(out), (Octets{0, 0, 0, 0, 9, 0, 0, 0}));
}

TEST_F(GiopHeaders, HeadersThatAreRejected) {
  struct Case {
    char const* what;
    Octets wire;
  } const cases[] = {
      {"version 1.1", {'G', 'I', 'O', 'P', 1, 1, 1, 1}},
      {"version 2.0", {'G', 'I', 'O', 'P', 2, 0, 1, 1}},
      {"another magic", {'X', 'X', 'X', 'X', 1, 0, 1, 1}},
      {"cut after 5 octets", {'G', 'I', 'O', 'P', 1}},
  };
  for (Case const& c : cases) {
    // The cases are const, and the stream is given a writable pointer, hence the copy.
    Octets wire = c.wire;
    _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(wire.size()), wire.data());
    IIOP::MessageHeader header;
    EXPECT_FALSE(header.demarshal(in)) << c.what;
  }
}

TEST_F(GiopHeaders, HostileServiceContextCountsFailBeforeAnyRead) {
  // A context takes at least 8 octets, for its id and its data length, so the 4 octets after the
  // count cannot hold even one. Both counts must make demarshal return false.
  for (Octets wire : {Octets{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},    // -1
                      Octets{0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0}}) { // 2^28 in 4 octets
    _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(wire.size()), wire.data());
    IIOP::ReplyHeader reply;
    EXPECT_FALSE(reply.demarshal(in));
  }
}

TEST_F(GiopHeaders, OnewayRequestCarriesOctetZero) {
  _IOP_SequenceOutStream out(64);
  IIOP::ServiceContextList none;
  IIOP::RequestHeader header(none, 1, 0, _IOP_OctetSeq(), _Vantrel_String(), _IOP_OctetSeq());
  ASSERT_TRUE(header.marshal(out));
  Octets octets = written(out);
  ASSERT_GT(octets.size(), 8u);
  // The context count fills octets 0 to 3 and the request id 4 to 7, which puts the response flag
  // at 8.
  EXPECT_EQ(octets[8], 0);
  // No byte order is set on this stream; the octets were written by this same host.
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(octets.size()), octets.data());
  IIOP::RequestHeader back;
  ASSERT_TRUE(back.demarshal(in));
  EXPECT_FALSE(back.response_expected);
  EXPECT_EQ(back.request_id, 1u);
}

} // namespace
