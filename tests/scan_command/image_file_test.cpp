// The image writer: PNGs read back at their own depth, PNM octets, the line count it holds a page
// to, and write failures.

#include "host/image_file.h"

#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file in memory that the writer writes into like any other.
class MemoryFile {
public:
  MemoryFile() : m_file(open_memstream(&m_data, &m_size)) {}
  ~MemoryFile() {
    if (m_file != nullptr) {
      std::fclose(m_file);
    }
    std::free(m_data);
  }
  std::FILE* file() { return m_file; }
  std::vector<uint8_t> octets() {
    // The stream updates m_data and m_size only when it is flushed or closed, so the flush has to
    // come before they are read. The result is a copy, which stays valid when later writes move
    // the buffer. A stream nothing was written to gives an empty vector.
    std::fflush(m_file);
    return std::vector<uint8_t>(m_data, m_data + m_size);
  }

private:
  // m_data and m_size stand before m_file because members are initialised in declaration order:
  // their initialisers must have run before open_memstream is handed their addresses, or they
  // would overwrite what it stored. The buffer is the caller's to free, but only after fclose,
  // which still flushes into it.
  char* m_data = nullptr;
  size_t m_size = 0;
  std::FILE* m_file;
};

// A PNG read back without conversions: its header and its rows as stored.
struct RawPng {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  size_t row_bytes = 0;
  std::vector<uint8_t> rows;
};

// The read position over octets owned by the caller, who keeps them alive until the read is over.
// The offset never passes the size of the data.
struct MemoryReader {
  std::vector<uint8_t> const* data;
  size_t at;
};

void read_memory(png_structp png, png_bytep out, size_t length) {
  MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Written as a subtraction so that a huge length cannot wrap the sum; since the offset is at
  // most the size, the difference cannot wrap either. png_error does not return: it jumps to the
  // setjmp in read_raw_png, so the copy below is not reached.
  if (length > r->data->size() - r->at) {
    png_error(png, "past the end");
  }
  std::memcpy(out, r->data->data() + r->at, length);
  r->at += length;
}

bool read_raw_png(std::vector<uint8_t> const& data, RawPng& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&data, 0};
  // Any libpng error from here on, a truncated file included, lands in this branch and becomes a
  // false return. png and info are set before the setjmp and left unchanged until they are
  // destroyed, so their values are still defined after the jump.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_memory);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.color_type = png_get_color_type(png, info);
  out.interlace = png_get_interlace_type(png, info);
  // No transformation is requested, so this is the packed size of a stored row: 21 pixels of 1 bit
  // take 3 octets, 21 of 48 bits take 126.
  out.row_bytes = png_get_rowbytes(png, info);
  out.rows.resize(out.row_bytes * out.height);
  for (uint32_t y = 0; y < out.height; ++y) {
    png_read_row(png, out.rows.data() + y * out.row_bytes, nullptr);
  }
  // Reads on to the end chunk, so a file whose rows are whole but whose ending is missing fails as
  // well.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// A page of noise-like octets, lines padded past their pixels with 0xEE.
std::vector<uint8_t> test_page(uint32_t height, uint32_t bytes_per_line, size_t row_bytes) {
  std::vector<uint8_t> page(static_cast<size_t>(height) * bytes_per_line, 0xEE);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < row_bytes; ++i) {
      // The unsigned product wraps by definition, and the seed is fixed, so equal arguments give
      // the same page on every run. The octet comes from bits 16 to 23, as the low bits of such a
      // generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      page[y * bytes_per_line + i] = static_cast<uint8_t>(seed >> 16);
    }
  }
  return page;
}

// bit_depth counts the bits of a whole pixel, png_bits those of one sample: 24 becomes three
// samples of 8.
struct DepthCase {
  uint32_t bit_depth;
  int png_bits;
  int color_type;
  uint32_t width;
  size_t row_bytes; // octets of a line's pixels
};

TEST(ImageWriter, PngsReadBackAsWrittenAtEveryDepth) {
  DepthCase const cases[] = {
      {1, 1, PNG_COLOR_TYPE_GRAY, 21, 3},    {8, 8, PNG_COLOR_TYPE_GRAY, 21, 21},
      {16, 16, PNG_COLOR_TYPE_GRAY, 21, 42}, {24, 8, PNG_COLOR_TYPE_RGB, 21, 63},
      {48, 16, PNG_COLOR_TYPE_RGB, 21, 126},
  };
  for (DepthCase const& c : cases) {
    SCOPED_TRACE("bit depth " + std::to_string(c.bit_depth));
    uint32_t const height = 37;
    // Five octets of padding a line: a writer that stepped by the pixels' size instead of
    // bytes_per_line would shift every line after the first and let 0xEE into the image.
    uint32_t const bytes_per_line = static_cast<uint32_t>(c.row_bytes) + 5;
    std::vector<uint8_t> const page = test_page(height, bytes_per_line, c.row_bytes);
    MemoryFile file;
    ImageWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Start(file.file(), ImageFormat::png, c.width, height, bytes_per_line,
                             c.bit_depth, error))
        << error;
    // Lines arrive in uneven runs, as frames bring them.
    uint32_t const runs[] = {1, 0, 7, 16, 13};
    uint32_t line = 0;
    // The runs add up to 37, the height. The run of 0 must be accepted and leave the position
    // unchanged.
    for (uint32_t run : runs) {
      ASSERT_TRUE(writer.WriteLines(page.data() + line * bytes_per_line, run, error)) << error;
      line += run;
    }
    ASSERT_EQ(line, height);
    ASSERT_TRUE(writer.Finish(error)) << error;

    RawPng png;
    ASSERT_TRUE(read_raw_png(file.octets(), png));
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, height);
    EXPECT_EQ(png.bit_depth, c.png_bits);
    EXPECT_EQ(png.color_type, c.color_type);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    ASSERT_EQ(png.row_bytes, c.row_bytes);
    // Bits past a line's last pixel are not the image's.
    unsigned const tail_bits = c.width * c.bit_depth % 8;
    // At 1 bit, 21 pixels leave 21 % 8 = 5 bits in the last octet, and 0xFF << 3 keeps the top
    // five: 0xF8. The other depths end on a whole octet and compare all of it.
    uint8_t const last_mask = tail_bits == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - tail_bits));
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t const* got = png.rows.data() + y * c.row_bytes;
      uint8_t const* sent = page.data() + y * bytes_per_line;
      ASSERT_EQ(0, std::memcmp(got, sent, c.row_bytes - 1)) << "line " << y;
      ASSERT_EQ(got[c.row_bytes - 1] & last_mask, sent[c.row_bytes - 1] & last_mask)
          << "line " << y;
    }
  }
}

TEST(ImageWriter, PnmOctets) {
  struct Case {
    char const* name;
    uint32_t bit_depth, width, height, bytes_per_line;
    std::vector<uint8_t> lines;
    std::string expected;
  };
  // Expected strings that hold a zero octet are built with an explicit length, since a plain
  // literal would end there: 11 octets of header and 4 of pixels make 15. In the 1-bit case 0xC0
  // becomes 0x3F, so the six unused bits are inverted along with the two pixels, and the third
  // octet of each line is dropped.
  Case const cases[] = {
      // 8-bit grey, 2 x 2, one padding octet a line.
      {"grey",
       8,
       2,
       2,
       3,
       {0x00, 0x7F, 0xAA, 0xFF, 0x10, 0xAA},
       std::string("P5\n2 2\n255\n\x00\x7F\xFF\x10", 15)},
      // 16-bit grey, 1 x 2: the device's octets as they are, maxval 65535.
      {"grey16", 16, 1, 2, 2, {0x12, 0x34, 0xAB, 0xCD}, "P5\n1 2\n65535\n\x12\x34\xAB\xCD"},
      // RGB, 2 x 1, two padding octets.
      {"rgb",
       24,
       2,
       1,
       8,
       {1, 2, 3, 4, 5, 6, 0xAA, 0xAA},
       "P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06"},
      // 1-bit, 10 x 2 in lines of 3 octets: 2 octets a line, inverted (the device's 1 is white).
      {"bitonal",
       1,
       10,
       2,
       3,
       {0xFF, 0xC0, 0x55, 0x0F, 0x00, 0x55},
       std::string("P4\n10 2\n\x00\x3F\xF0\xFF", 12)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file;
    ImageWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Start(file.file(), ImageFormat::pnm, c.width, c.height, c.bytes_per_line,
                             c.bit_depth, error))
        << error;
    ASSERT_TRUE(writer.WriteLines(c.lines.data(), c.height, error)) << error;
    ASSERT_TRUE(writer.Finish(error)) << error;
    std::vector<uint8_t> const octets = file.octets();
    EXPECT_EQ(std::string(octets.begin(), octets.end()), c.expected);
  }
}

TEST(ImageWriter, HoldsThePageToItsLineCount) {
  for (ImageFormat format : {ImageFormat::png, ImageFormat::pnm}) {
    SCOPED_TRACE(format == ImageFormat::png ? "png" : "pnm");
    // Four lines of 3 octets, one more than the page takes, so that two runs of 2 stay inside the
    // buffer while the second oversteps the page.
    std::vector<uint8_t> const lines(4 * 3, 0x40);
    std::string error;
    {
      MemoryFile file;
      ImageWriter writer;
      ASSERT_TRUE(writer.Start(file.file(), format, 3, 3, 3, 8, error)) << error;
      ASSERT_TRUE(writer.WriteLines(lines.data(), 2, error)) << error;
      EXPECT_FALSE(writer.WriteLines(lines.data(), 2, error));
      EXPECT_NE(error.find("more lines"), std::string::npos) << error;
      // Once refused, the page stays refused.
      EXPECT_FALSE(writer.Finish(error));
    }
    {
      MemoryFile file;
      ImageWriter writer;
      ASSERT_TRUE(writer.Start(file.file(), format, 3, 3, 3, 8, error)) << error;
      ASSERT_TRUE(writer.WriteLines(lines.data(), 2, error)) << error;
      EXPECT_FALSE(writer.Finish(error));
      EXPECT_EQ(error, "the image ended after 2 of 3 lines");
    }
    {
      // Abandoned after its header: the writer frees what it holds.
      MemoryFile file;
      // Declared after the file and so destroyed before it, while the stream is still open.
      ImageWriter writer;
      ASSERT_TRUE(writer.Start(file.file(), format, 3, 3, 3, 8, error)) << error;
    }
  }
}

TEST(ImageWriter, RefusesWhatItCannotWrite) {
  struct Case {
    uint32_t width, height, bytes_per_line, bit_depth;
    char const* message;
  };
  // The depth is judged before the line size: 4 pixels of 32 bits would not fit in 12 octets
  // either, yet the message names the depth. Nine 1-bit pixels need 2 octets, so a line of 1 is
  // too short.
  Case const cases[] = {
      {4, 4, 12, 32, "pixels of 32 bits cannot be written"},
      {4, 4, 4, 0, "pixels of 0 bits cannot be written"},
      {4, 4, 11, 24, "the page holds no whole image"}, // a line shorter than its pixels
      {9, 1, 1, 1, "the page holds no whole image"},
      {0, 4, 12, 24, "the page holds no whole image"},
      {4, 0, 12, 24, "the page holds no whole image"},
  };
  for (ImageFormat format : {ImageFormat::png, ImageFormat::pnm}) {
    for (Case const& c : cases) {
      MemoryFile file;
      ImageWriter writer;
      std::string error;
      EXPECT_FALSE(writer.Start(file.file(), format, c.width, c.height, c.bytes_per_line,
                                c.bit_depth, error));
      EXPECT_EQ(error, c.message);
      // The refusal must come before any header octet goes out.
      EXPECT_TRUE(file.octets().empty());
    }
  }
}

TEST(ImageWriter, AFullDiskFailsTheImage) {
  // A page that fills the stream's buffer many times over, and one that fails only when flushed.
  struct Case {
    uint32_t width, height;
  };
  // 600 x 400 at 3 octets is 720000 octets, which meets the error while lines are being written;
  // the 12 octets of 2 x 2 can sit in the buffer until a flush.
  Case const sizes[] = {{600, 400}, {2, 2}};
  for (ImageFormat format : {ImageFormat::png, ImageFormat::pnm}) {
    for (Case const& size : sizes) {
      SCOPED_TRACE(std::string(format == ImageFormat::png ? "png " : "pnm ") +
                   std::to_string(size.width));
      std::FILE* full = std::fopen("/dev/full", "wb");
      ASSERT_NE(full, nullptr);
      uint32_t const bytes_per_line = size.width * 3;
      // Noise hardly compresses, so the large page stays large as a PNG too.
      std::vector<uint8_t> const page = test_page(size.height, bytes_per_line, bytes_per_line);
      ImageWriter writer;
      std::string error;
      // The failure may surface at any of the three steps. The chain stops at the first, so error
      // keeps that step's message.
      bool ok = writer.Start(full, format, size.width, size.height, bytes_per_line, 24, error);
      ok = ok && writer.WriteLines(page.data(), size.height, error);
      ok = ok && writer.Finish(error);
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find("the file could not be written"), std::string::npos) << error;
      EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;

      ScannedImage image;
      image.width = size.width;
      image.height = size.height;
      image.bytes_per_line = bytes_per_line;
      image.bit_depth = 24;
      image.data = page;
      // The failed writes left the stream's error flag set. With it cleared, WriteImage has to
      // meet the full device itself and cannot fail on the old flag.
      std::clearerr(full);
      EXPECT_FALSE(WriteImage(image, format, full, error));
      std::fclose(full);
    }
  }
}

} // namespace
