#pragma once

// A scanned page written as a PNG (through libpng) or a PNM file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ScannedImage {
  uint32_t width = 0;  // pixels a line
  uint32_t height = 0; // lines
  uint32_t bytes_per_line = 0;
  uint32_t bit_depth = 0;    // bits a pixel: 1, 8 or 16 grey, 24 or 48 colour
  std::vector<uint8_t> data; // height * bytes_per_line octets, lines top first
};

enum class ImageFormat { png, pnm };

// Whether the pixels of this depth can be written.
bool ImageDepthSupported(uint32_t bit_depth);

// Writes the image to `out`; false with `error` set when it cannot.
bool WriteImage(ScannedImage const& image, ImageFormat format, std::FILE* out, std::string& error);
