#pragma once

// Helpers of the imaging tests: synthetic images and offset tables, the closed form of the
// realignment written independently of the transform's ring, a count of fatalBreakPoint calls,
// and a test transform for the pipeline.

#include "plugin/imaging/image_traits.h"
#include "plugin/imaging/xform.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace imaging_test {

struct Image {
  std::size_t pixels = 0;
  std::int32_t bitsPerPixel = 0;
  std::size_t rows = 0;
  std::vector<std::uint8_t> bytes; // rows of rowBytes(), no padding

  std::size_t bytesPerPixel() const { return static_cast<std::size_t>(bitsPerPixel) / 8; }
  std::size_t rowBytes() const { return pixels * bytesPerPixel(); }
  IP_IMAGE_TRAITS traits() const;
};

Image random_image(std::mt19937& rng, std::size_t pixels, std::int32_t bitsPerPixel,
                   std::size_t rows);

// columns entries, each from 0 to largest (sixteenths of a row).
std::vector<std::uint16_t> random_table(std::mt19937& rng, std::size_t columns,
                                        std::uint16_t largest);

// Output row k, column i, byte b: ((16 - f) * in[k + w][i][b] + f * in[k + w + 1][i][b]) >> 4,
// with w = offset >> 4 and f = offset & 15 of column i, offset 0 for columns past the table,
// and rows past the image read as 0xFF.
std::vector<std::uint8_t> realign_closed_form(Image const& image,
                                              std::vector<std::uint16_t> const& table);

// Calls of fatalBreakPoint since the process started.
int fatal_break_points();

// Runs the realignment transform through its table over the image, one row available per call
// (rowsPerCall > 1 offers more at once), and flushes it. Any fatal answer fails the test.
std::vector<std::uint8_t> realign_directly(Image const& image, std::vector<std::uint16_t> table,
                                           std::uintptr_t largestOffset, std::size_t rowsPerCall);

// A transform for pipeline tests. Information word 0 is the size of a header it expects ahead
// of the rows (0, or up to 4 bytes of "VTHD"). It passes rows through unchanged, but gives them
// in pairs: taking row 2m + 1 it puts out row 2m and then, with no further input needed, row
// 2m + 1. It accepts inserted data.
extern const XFORM_TABLE pairingTbl;

// What the last pairing transform was told.
struct PairingRecord {
  std::uintptr_t info[XFORM_INFO_WORDS] = {};
  int specCalls = 0;
  std::size_t insertedBytes = 0;
};
PairingRecord& pairing_record();

} // namespace imaging_test
