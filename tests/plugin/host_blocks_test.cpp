// The host blocks as the host sees their bytes: the capabilities block that service 3005 hands
// out, byte for byte against the offsets of the contract, and the settings block that service
// 3004 reads from bytes made by hand.
#include <cstring>

#include "tests/plugin/plugin_fixture.h"

namespace {

using HostBlocksTest = PluginTest;

// Little-endian 32-bit word at offset.
uint32_t Word(std::vector<UInt8> const& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

void PutWord(std::vector<UInt8>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<UInt8>(value >> (8 * i));
  }
}

TEST_F(HostBlocksTest, CapabilitiesBlockCarriesEveryFieldAtItsOffset) {
  OpenSession();
  // Source 1, colour mode 2: neither is the first, so every stride is exercised.
  KvScanDeviceCapabilities& caps = script_->capabilities;
  std::memset(&caps, 0, sizeof caps);
  std::strcpy(caps.modelId, "vrtm5230");
  KvInputSourceRecord& source = caps.inputSources[1];
  source.xStart = 0x10000001;
  source.xExtent = 0x10000002;
  source.yStart = 0x10000003;
  source.yExtent = 0x10000004;
  source.online = 1;
  source.inputSourceType = 0x10000005;
  KvColorModeRecord& mode = source.colorModes[2];
  mode.colorModeType = 0x20000001;
  mode.previewSupported = 1;
  mode.rgbPixelOrder = 1;
  mode.minimumXResolution = 0x20000002;
  mode.maximumXResolution = 0x20000003;
  mode.minimumYResolution = 0x20000004;
  mode.maximumYResolution = 0x20000005;
  mode.minCompressionQFactor = 0x20000006;
  mode.maxCompressionQFactor = 0x20000007;
  mode.compressionTypes[0] = 0x21000000;
  mode.compressionTypes[2] = 0x21000002;
  mode.greyChannels[0] = 0x22000000;
  mode.greyChannels[4] = 0x22000004;
  mode.bwDither = 1;
  mode.bitDepth = 0x20000008;
  mode.compressionTypeCount = 0x20000009;
  mode.greyChannelCount = 0x2000000A;
  source.adfReverseOrder = 1;
  source.detectEndOfPage = 1;
  source.scrollFed = 1;
  source.duplexOutputOrientations[0] = 0x23000000;
  source.duplexOutputOrientations[3] = 0x23000003;
  source.duplexOutputOrientationCount = 0x10000006;
  source.colorModeCount = 0x10000007;
  caps.coordinates = 0x30000001;
  caps.maxFrontPanelEntries = 0x30000002;
  caps.scanVendor = 0x30000003;
  caps.inputSourceCount = 0x30000004;

  PluginHost::ServiceAnswer answer = Service(kKvXServiceGetDeviceCapabilities, nullptr);
  ASSERT_EQ(answer.code, 0);
  std::vector<UInt8> b = Bytes(Value(answer.dictionary, "ScanDeviceCapabilities"));
  ASSERT_EQ(b.size(), 4000u);

  std::vector<bool> seen(b.size(), false);
  auto word = [&](size_t offset, uint32_t value) {
    EXPECT_EQ(Word(b, offset), value) << "offset " << offset;
    for (size_t i = 0; i < 4; ++i) {
      seen[offset + i] = true;
    }
  };
  auto byte = [&](size_t offset, UInt8 value) {
    EXPECT_EQ(b[offset], value) << "offset " << offset;
    seen[offset] = true;
  };
  // 0: modelId, NUL-terminated text.
  for (size_t i = 0; i < 9; ++i) {
    byte(i, static_cast<UInt8>("vrtm5230"[i]));
  }
  size_t const s = 256 + 932 * 1;   // input-source record 1
  word(s + 0, 0x10000001);          // xStart
  word(s + 4, 0x10000002);          // xExtent
  word(s + 8, 0x10000003);          // yStart
  word(s + 12, 0x10000004);         // yExtent
  byte(s + 16, 1);                  // online
  word(s + 20, 0x10000005);         // inputSourceType
  size_t const m = s + 24 + 80 * 2; // colour-mode record 2 of source 1
  word(m + 0, 0x20000001);          // colorModeType
  byte(m + 4, 1);                   // previewSupported
  byte(m + 5, 1);                   // rgbPixelOrder
  word(m + 8, 0x20000002);          // minimumXResolution
  word(m + 12, 0x20000003);         // maximumXResolution
  word(m + 16, 0x20000004);         // minimumYResolution
  word(m + 20, 0x20000005);         // maximumYResolution
  word(m + 24, 0x20000006);         // minCompressionQFactor
  word(m + 28, 0x20000007);         // maxCompressionQFactor
  word(m + 32, 0x21000000);         // compressionTypes[0]
  word(m + 40, 0x21000002);         // compressionTypes[2]
  word(m + 44, 0x22000000);         // greyChannels[0]
  word(m + 60, 0x22000004);         // greyChannels[4]
  byte(m + 64, 1);                  // bwDither
  word(m + 68, 0x20000008);         // bitDepth
  word(m + 72, 0x20000009);         // number of compression types
  word(m + 76, 0x2000000A);         // number of grey channels
  byte(s + 904, 1);                 // adfReverseOrder
  byte(s + 905, 1);                 // detectEndOfPage
  byte(s + 906, 1);                 // scrollFed
  word(s + 908, 0x23000000);        // duplexOutputOrientations[0]
  word(s + 920, 0x23000003);        // duplexOutputOrientations[3]
  word(s + 924, 0x10000006);        // number of duplex orientations
  word(s + 928, 0x10000007);        // number of colour modes
  word(3984, 0x30000001);           // coordinates
  word(3988, 0x30000002);           // maxFrontPanelEntries
  word(3992, 0x30000003);           // scanVendor
  word(3996, 0x30000004);           // number of input sources
  for (size_t i = 0; i < b.size(); ++i) {
    if (!seen[i]) {
      ASSERT_EQ(b[i], 0) << "offset " << i << " should be zero";
    }
  }
}

// A settings blob made by hand, little-endian, with a distinct value in every field.
std::vector<UInt8> SettingsBytes(size_t size) {
  std::vector<UInt8> b(size < 328 ? 328 : size, 0);
  PutWord(b, 0, 600);         // m_xResolution
  PutWord(b, 4, 1200);        // m_yResolution
  PutWord(b, 8, 11);          // m_xStart
  PutWord(b, 12, 2550);       // m_xExtent
  PutWord(b, 16, 22);         // m_yStart
  PutWord(b, 20, 3300);       // m_yExtent
  PutWord(b, 24, 2);          // m_compression: JPEG
  PutWord(b, 28, 0xFFFFFFFB); // m_compressionQFactor: -5
  PutWord(b, 32, 6);          // m_colorMode: GreyScale
  PutWord(b, 36, 3);          // m_inputSource: Platen
  PutWord(b, 40, 4);          // m_greyChannel: Mono
  PutWord(b, 44, 8);          // m_bitDepth
  b[48] = 2;                  // m_bwDither: non-zero is true
  b[49] = 1;                  // m_preview
  b[50] = 0xEE;               // reserved
  PutWord(b, 52, 0x01020304); // m_coordinates
  b[56] = 0xEE;               // reserved host data
  PutWord(b, 324, 7);         // m_reservationId
  for (size_t i = 328; i < b.size(); ++i) {
    b[i] = 0xAB; // past the block
  }
  b.resize(size);
  return b;
}

TEST_F(HostBlocksTest, SettingsBlockIsReadFromTheHostsBytes) {
  OpenSession();
  ASSERT_EQ(Service(kKvXServiceSubmitJob, Dict({{"ScanSettings", Data(SettingsBytes(400))}})).code,
            0);
  KvScanSettings const& s = script_->lastSettings;
  EXPECT_EQ(s.m_xResolution, 600);
  EXPECT_EQ(s.m_yResolution, 1200);
  EXPECT_EQ(s.m_xStart, 11);
  EXPECT_EQ(s.m_xExtent, 2550);
  EXPECT_EQ(s.m_yStart, 22);
  EXPECT_EQ(s.m_yExtent, 3300);
  EXPECT_EQ(s.m_compression, 2u);
  EXPECT_EQ(s.m_compressionQFactor, -5);
  EXPECT_EQ(s.m_colorMode, 6u);
  EXPECT_EQ(s.m_inputSource, 3u);
  EXPECT_EQ(s.m_greyChannel, 4u);
  EXPECT_EQ(s.m_bitDepth, 8u);
  EXPECT_EQ(s.m_bwDither, 2);
  EXPECT_EQ(s.m_preview, 1);
  EXPECT_EQ(s.m_coordinates, 0x01020304u);
  EXPECT_EQ(s.m_reservationId, 7u);
}

TEST_F(HostBlocksTest, ShortSettingsBlobsLeaveTheRestZero) {
  OpenSession();
  for (size_t size : {size_t{0}, size_t{30}, size_t{328}}) {
    SCOPED_TRACE(size);
    std::vector<UInt8> blob = SettingsBytes(size);
    ASSERT_EQ(Service(kKvXServiceSubmitJob, Dict({{"ScanSettings", Data(blob)}})).code, 0);
    std::vector<UInt8> expected = SettingsBytes(328);
    std::fill(expected.begin() + static_cast<long>(size), expected.end(), 0);
    std::vector<UInt8> got(328);
    std::memcpy(got.data(), &script_->lastSettings, 328);
    EXPECT_EQ(got, expected);
  }
}

} // namespace
