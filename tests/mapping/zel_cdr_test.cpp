#include "tests/mapping/mapping_types.h"
#include "tests/support/chunked_streams.h"
#include "tests/support/stream_fakes.h"
#include "vantrel_core/plax/iop/cdr_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The mapping's values in CDR, in both byte orders.

using vantrel_test::ChunkedInStream;
using vantrel_test::ChunkedOutStream;
using vantrel_test::RecordingOutStream;

namespace {

typedef std::vector<std::uint8_t> Bytes;

mt::Capabilities small_capabilities() {
  mt::Capabilities caps;
  caps.modelId = "M";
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

// small_capabilities() in CDR; `big` selects the byte order.
Bytes capabilities_octets(bool big) {
  if (big) {
    return {
        0, 0, 0, 2, 'M', 0, 0, 0, // modelId: count with the NUL, "M", NUL, padding
        0, 0, 0, 1,               // inputSources: 1
        0, 0, 0, 3,               //   inputSourceType
        0, 0, 0, 1,               //   colorModes: 1
        0, 0, 0, 1,               //     colorModeType
        0, 0, 0, 1, 0,   0, 0, 2, //     compressionTypes: 1, then 2
        0, 0, 0, 1, 0,   7, 0, 0, //   offsets: 1, then 7 and padding
        0, 0, 0, 1,               // aliases: 1
        0, 0, 0, 2, 'a', 0,       //   count with the NUL, "a", NUL
    };
  }
  return {
      2, 0, 0, 0, 'M', 0, 0, 0, // modelId
      1, 0, 0, 0,               // inputSources: 1
      3, 0, 0, 0,               //   inputSourceType
      1, 0, 0, 0,               //   colorModes: 1
      1, 0, 0, 0,               //     colorModeType
      1, 0, 0, 0, 2,   0, 0, 0, //     compressionTypes: 1, then 2
      1, 0, 0, 0, 7,   0, 0, 0, //   offsets: 1, then 7 and padding
      1, 0, 0, 0,               // aliases: 1
      2, 0, 0, 0, 'a', 0,       //   "a"
  };
}

std::vector<vantrel_test::Call> calls_of(_Vantrel_TxType const& value) {
  RecordingOutStream out;
  EXPECT_TRUE(out.marshal(value));
  return out.calls();
}

TEST(ZelCdr, NestedSequencesWriteTheirCdrForm) {
  ASSERT_EQ(CDR::host_byte_order, 1u);
  ChunkedOutStream out(16);
  ASSERT_TRUE(out.marshal(small_capabilities()));
  EXPECT_EQ(out.octets(), capabilities_octets(false));
}

TEST(ZelCdr, NestedSequencesReadInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    ChunkedInStream in(capabilities_octets(big), 3);
    in.set_byte_order(big ? 0 : 1);
    mt::Capabilities read;
    ASSERT_TRUE(in.demarshal(read));
    EXPECT_EQ(in.unread(), 0u);
    EXPECT_EQ(calls_of(read), calls_of(small_capabilities()));
  }
}

TEST(ZelCdr, PacketOctetsArriveInOneBlockInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // buffer: count 5 and its octets; endOfPage, jobCancelled, endOfJob.
    Bytes octets = big ? Bytes{0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 1, 0, 1}
                       : Bytes{5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 1, 0, 1};
    ChunkedInStream in(octets, 2);
    in.set_byte_order(big ? 0 : 1);
    mt::ScanPacket packet;
    ASSERT_TRUE(in.demarshal(packet));
    ASSERT_EQ(packet.buffer.length(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(packet.buffer.as_octets()), 5), "abcde");
    EXPECT_TRUE(packet.endOfPage);
    EXPECT_FALSE(packet.jobCancelled);
    EXPECT_TRUE(packet.endOfJob);
  }
}

} // namespace
