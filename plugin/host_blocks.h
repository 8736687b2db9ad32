// The fixed-layout blocks that the host framework and the plug-in exchange inside CFData values.
// Both sides read the bytes as this structure, so every offset and width is part of the contract:
// integers in the host's (little-endian) order, booleans one byte, zero = false.
#pragma once

#include <cstddef>
#include <cstdint>

// The twelve 4-byte fields fill bytes 0 to 47, and the reserved arrays spell out the gaps that
// alignment would otherwise open unseen. A change must leave the later offsets as they are, or the
// host takes other values from the same bytes.
struct KvScanSettings {
  int32_t m_xResolution;
  int32_t m_yResolution;
  int32_t m_xStart;
  int32_t m_xExtent;
  int32_t m_yStart;
  int32_t m_yExtent;
  uint32_t m_compression;
  int32_t m_compressionQFactor;
  uint32_t m_colorMode;
  uint32_t m_inputSource;
  uint32_t m_greyChannel;
  uint32_t m_bitDepth;
  // Flags are uint8_t and not bool because the bytes come from the other side: a C++ bool holding
  // anything but 0 or 1 is undefined, while a uint8_t can be tested against zero.
  uint8_t m_bwDither;
  uint8_t m_preview; // logged, never sent
  uint8_t m_reserved0[2];
  // The two flags end at byte 50 and m_reserved0 fills the two bytes up to offset 52, a multiple
  // of 4.
  uint32_t m_coordinates;
  uint8_t m_reserved1[268]; // host data the plug-in never reads
  uint32_t m_reservationId; // logged, never sent
};

// This record stands in an array of eleven, so four bytes more here would move whatever follows
// that array by 44.
struct KvColorModeRecord {
  uint32_t colorModeType;
  uint8_t previewSupported;
  uint8_t rgbPixelOrder;
  uint8_t reserved0[2];
  int32_t minimumXResolution;
  int32_t maximumXResolution;
  int32_t minimumYResolution;
  int32_t maximumYResolution;
  int32_t minCompressionQFactor;
  int32_t maxCompressionQFactor;
  uint32_t compressionTypes[3];
  uint32_t greyChannels[5];
  uint8_t bwDither;
  uint8_t reserved1[3];
  uint32_t bitDepth;
  // The counts come after the arrays, which take their full size in the block however few entries
  // are used. A writer must stay within 3 compression types and 5 grey channels.
  uint32_t compressionTypeCount;
  uint32_t greyChannelCount;
};

struct KvInputSourceRecord {
  int32_t xStart; // the device's value plus 1
  int32_t xExtent;
  int32_t yStart; // the device's value plus 1
  int32_t yExtent;
  uint8_t online;
  uint8_t reserved0[3];
  uint32_t inputSourceType;
  // Eleven records of 80 bytes take 880, from offset 24 up to 904.
  KvColorModeRecord colorModes[11];
  uint8_t adfReverseOrder;
  uint8_t detectEndOfPage;
  uint8_t scrollFed;
  uint8_t reserved1;
  uint32_t duplexOutputOrientations[4];
  uint32_t duplexOutputOrientationCount;
  uint32_t colorModeCount;
};

struct KvScanDeviceCapabilities {
  char modelId[256]; // NUL-terminated, at most 255 characters
  // Four records of 932 bytes take 3728, from offset 256 up to 3984.
  KvInputSourceRecord inputSources[4];
  uint32_t coordinates;
  uint32_t maxFrontPanelEntries;
  uint32_t scanVendor;
  uint32_t inputSourceCount;
};

struct KvScanBufferInfo {
  uint32_t m_pixelWidth;
  uint32_t m_pixelHeight;
  uint32_t m_bytesPerLine;
};

// The size alone would not show two fields of equal width changing places, so offsets are checked
// as well, chiefly around the flags and reserved bytes, where a slip would shift the rest.
static_assert(sizeof(KvScanSettings) == 328, "KvScanSettings is 328 bytes");
static_assert(offsetof(KvScanSettings, m_compression) == 24, "settings layout");
static_assert(offsetof(KvScanSettings, m_bitDepth) == 44, "settings layout");
static_assert(offsetof(KvScanSettings, m_bwDither) == 48, "settings layout");
static_assert(offsetof(KvScanSettings, m_preview) == 49, "settings layout");
static_assert(offsetof(KvScanSettings, m_coordinates) == 52, "settings layout");
static_assert(offsetof(KvScanSettings, m_reservationId) == 324, "settings layout");

static_assert(sizeof(KvColorModeRecord) == 80, "colour-mode record is 80 bytes");
static_assert(offsetof(KvColorModeRecord, previewSupported) == 4, "colour-mode layout");
static_assert(offsetof(KvColorModeRecord, minimumXResolution) == 8, "colour-mode layout");
static_assert(offsetof(KvColorModeRecord, compressionTypes) == 32, "colour-mode layout");
static_assert(offsetof(KvColorModeRecord, greyChannels) == 44, "colour-mode layout");
static_assert(offsetof(KvColorModeRecord, bwDither) == 64, "colour-mode layout");
static_assert(offsetof(KvColorModeRecord, bitDepth) == 68, "colour-mode layout");
static_assert(offsetof(KvColorModeRecord, greyChannelCount) == 76, "colour-mode layout");

static_assert(sizeof(KvInputSourceRecord) == 932, "input-source record is 932 bytes");
static_assert(offsetof(KvInputSourceRecord, online) == 16, "input-source layout");
static_assert(offsetof(KvInputSourceRecord, inputSourceType) == 20, "input-source layout");
static_assert(offsetof(KvInputSourceRecord, colorModes) == 24, "input-source layout");
static_assert(offsetof(KvInputSourceRecord, adfReverseOrder) == 904, "input-source layout");
static_assert(offsetof(KvInputSourceRecord, duplexOutputOrientations) == 908,
              "input-source layout");
static_assert(offsetof(KvInputSourceRecord, duplexOutputOrientationCount) == 924,
              "input-source layout");
static_assert(offsetof(KvInputSourceRecord, colorModeCount) == 928, "input-source layout");

static_assert(sizeof(KvScanDeviceCapabilities) == 4000, "capabilities block is 4000 bytes");
static_assert(offsetof(KvScanDeviceCapabilities, inputSources) == 256, "capabilities layout");
static_assert(offsetof(KvScanDeviceCapabilities, coordinates) == 3984, "capabilities layout");
static_assert(offsetof(KvScanDeviceCapabilities, scanVendor) == 3992, "capabilities layout");
static_assert(offsetof(KvScanDeviceCapabilities, inputSourceCount) == 3996, "capabilities layout");

static_assert(sizeof(KvScanBufferInfo) == 12, "buffer info is 12 bytes");
