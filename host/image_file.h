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

// Streams one page into a PNG or PNM file, lines as they arrive.
class ImageWriter {
public:
  ImageWriter();
  ~ImageWriter(); // a writer not finished leaves the file incomplete; it frees what it holds
  ImageWriter(ImageWriter const&) = delete;
  ImageWriter& operator=(ImageWriter const&) = delete;
  // Writes the header: false with `error` set when the depth cannot be written or a write fails.
  bool Start(std::FILE* out, ImageFormat format, uint32_t width, uint32_t height,
             uint32_t bytes_per_line, uint32_t bit_depth, std::string& error);
  // Writes `count` whole lines (count * bytes_per_line octets, top first); false when a write
  // fails or more lines than `height` would be written.
  bool WriteLines(uint8_t const* lines, uint32_t count, std::string& error);
  // Ends the file after exactly `height` lines and flushes it; false when fewer lines came or
  // a write or flush failed.
  bool Finish(std::string& error);

private:
  struct Png;

  bool write_pnm_lines(uint8_t const* lines, uint32_t count, std::string& error);
  void fail(std::string& error, std::string const& message);

  enum class State { idle, writing, finished, failed };

  State m_state = State::idle;
  std::FILE* m_out = nullptr;
  ImageFormat m_format = ImageFormat::png;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_bytes_per_line = 0;
  uint32_t m_bit_depth = 0;
  uint32_t m_lines_written = 0;
  size_t m_row_bytes = 0;      // octets of one line in the file
  std::vector<uint8_t> m_line; // one line of a 1-bit PNM, inverted
  Png* m_png = nullptr;
};

// Writes the image to `out`; false with `error` set when it cannot.
bool WriteImage(ScannedImage const& image, ImageFormat format, std::FILE* out, std::string& error);
