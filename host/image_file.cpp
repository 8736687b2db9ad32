/*
 * Writes a page of pixels to an open stdio stream as PNG or PNM, in blocks of lines through
 * ImageWriter or in one go through WriteImage, which runs the same steps. A writer serves one
 * image: Start checks the sizes and writes the header, WriteLines may follow in several calls, and
 * Finish succeeds only at the full height. The state field enforces this order, and no call leads
 * back out of failed. PNM lines go straight to the stream; PNG lines pass through libpng, whose
 * output returns through the callbacks in Png. Closing the stream is left to the caller.
 */
#include "host/image_file.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace {

// Colour channels of a pixel of this depth, and bits a channel.
bool layout(uint32_t bit_depth, int& channels, int& bits) {
  switch (bit_depth) {
  case 1:
  case 8:
  case 16:
    channels = 1;
    bits = static_cast<int>(bit_depth);
    return true;
  case 24:
  case 48:
    channels = 3;
    // 48 gives 3 channels of 16 bits, 24 gives 3 of 8.
    bits = static_cast<int>(bit_depth / 3);
    return true;
  default:
    return false;
  }
}

std::string write_failure(int error_number) {
  std::string message = "the file could not be written";
  if (error_number != 0) {
    message += std::string(": ") + std::strerror(error_number);
  }
  return message;
}

} // namespace

// libpng reports its errors by a long jump. Every libpng call that can fail runs inside
// `guarded`, whose frame holds the jump's target and nothing with a destructor; the callbacks
// that raise errors hold nothing with a destructor either, so the jump never skips a C++
// object's end.
struct ImageWriter::Png {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* out = nullptr;
  int write_errno = 0;    // errno of the failed write, 0 for libpng's own errors
  char message[200] = {}; // libpng's error, copied before the jump

  ~Png() {
    if (png != nullptr) {
      // The info struct may be missing when its creation failed after png was made; libpng accepts
      // a null pointer in its place.
      png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
  }

  // libpng requires that an error handler does not return, hence the jump. Text beyond 199
  // characters is cut off.
  static void on_error(png_structp png, png_const_charp text) {
    Png* self = static_cast<Png*>(png_get_error_ptr(png));
    std::snprintf(self->message, sizeof self->message, "%s", text != nullptr ? text : "");
    png_longjmp(png, 1);
  }

  static void on_warning(png_structp, png_const_charp) {}

  static void on_write(png_structp png, png_bytep data, size_t length) {
    Png* self = static_cast<Png*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, self->out) != length) {
      // EIO stands in when errno is 0, because failure() takes a zero write_errno to mean an error
      // of libpng's own.
      self->write_errno = errno != 0 ? errno : EIO;
      png_error(png, "write failed");
    }
  }

  static void on_flush(png_structp png) {
    Png* self = static_cast<Png*>(png_get_io_ptr(png));
    if (std::fflush(self->out) != 0) {
      self->write_errno = errno != 0 ? errno : EIO;
      png_error(png, "flush failed");
    }
  }

  template <typename Call> bool guarded(Call const& call) {
    // setjmp returns 0 when arming the jump and nonzero when on_error lands here. Each guarded
    // call arms it afresh, since a jump into the frame of a call that has returned would be
    // undefined.
    if (setjmp(png_jmpbuf(png)) != 0) {
      return false;
    }
    call();
    return true;
  }

  std::string failure() const {
    // Checked first because a failed write sets both fields, and the system's reason says more
    // than "write failed".
    if (write_errno != 0) {
      return write_failure(write_errno);
    }
    return std::string("the PNG writer failed: ") + message;
  }
};

ImageWriter::ImageWriter() = default;

ImageWriter::~ImageWriter() {
  delete m_png;
}

void ImageWriter::fail(std::string& error, std::string const& message) {
  m_state = State::failed;
  error = message;
}

bool ImageWriter::Start(std::FILE* out, ImageFormat format, uint32_t width, uint32_t height,
                        uint32_t bytes_per_line, uint32_t bit_depth, std::string& error) {
  if (m_state != State::idle) {
    error = "the image writer has already started";
    return false;
  }
  int channels = 0, bits = 0;
  if (!layout(bit_depth, channels, bits)) {
    fail(error, "pixels of " + std::to_string(bit_depth) + " bits cannot be written");
    return false;
  }
  // Computed in 64 bits: 100,000,000 pixels of 48 bits make 4.8 billion bits, more than 32 bits
  // hold.
  uint64_t const row_bits = static_cast<uint64_t>(width) * channels * bits;
  // PNG caps both sides at 2^31 - 1.
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu ||
      (row_bits + 7) / 8 > bytes_per_line) {
    fail(error, "the page holds no whole image");
    return false;
  }
  m_out = out;
  m_format = format;
  m_width = width;
  m_height = height;
  m_bytes_per_line = bytes_per_line;
  m_bit_depth = bit_depth;
  // Rounded up to whole octets: 10 pixels of 1 bit take 2. The incoming lines may be longer, and
  // their padding is not written to the file.
  m_row_bytes = static_cast<size_t>((row_bits + 7) / 8);

  if (format == ImageFormat::pnm) {
    // Bit depth 1: PNM's 1 is black, the device's 1 is white, so such lines are inverted.
    int written = 0;
    if (bits == 1) {
      // Sized for 1-bit PNM only; write_pnm_lines takes a non-empty m_line as the sign to invert.
      m_line.resize(m_row_bytes);
      written = std::fprintf(out, "P4\n%u %u\n", width, height);
    } else {
      // A 24-bit page of 300 by 200 starts "P6\n300 200\n255\n". Samples are written unswapped,
      // and PNM and PNG both put the high octet first, so 16-bit lines must arrive in that order.
      written = std::fprintf(out, "%s\n%u %u\n%u\n", channels == 3 ? "P6" : "P5", width, height,
                             bits == 16 ? 65535u : 255u);
    }
    if (written < 0) {
      fail(error, write_failure(errno));
      return false;
    }
    m_state = State::writing;
    return true;
  }

  m_png = new Png;
  m_png->out = out;
  // The two create calls report failure by a null result, so they stand outside guarded, which
  // itself needs a valid png.
  m_png->png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, m_png, &Png::on_error, &Png::on_warning);
  if (m_png->png != nullptr) {
    m_png->info = png_create_info_struct(m_png->png);
  }
  if (m_png->png == nullptr || m_png->info == nullptr) {
    fail(error, "no memory for the PNG writer");
    return false;
  }
  Png* const self = m_png;
  png_structp const png = m_png->png;
  png_infop const info = m_png->info;
  bool const ok = m_png->guarded([self, png, info, width, height, bits, channels] {
    png_set_write_fn(png, self, &Png::on_write, &Png::on_flush);
    png_set_IHDR(png, info, width, height, bits,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Scanned pages: see the README's PNG figures for why these settings.
    png_set_compression_level(png, 1);
    // These settings must precede the first row. The Up filter stores differences from the line
    // above, so repeated lines become runs of zeros, which run-length matching packs well.
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    // One deflate stream written in large pieces, not libpng's 8 KiB ones.
    png_set_compression_buffer_size(png, 256 * 1024);
    png_write_info(png, info);
  });
  if (!ok) {
    fail(error, m_png->failure());
    return false;
  }
  m_state = State::writing;
  return true;
}

bool ImageWriter::write_pnm_lines(uint8_t const* lines, uint32_t count, std::string& error) {
  for (uint32_t y = 0; y < count; ++y) {
    // Widened before multiplying, so that the offset of a late line does not wrap at 32 bits.
    uint8_t const* src = lines + static_cast<size_t>(y) * m_bytes_per_line;
    if (!m_line.empty()) {
      for (size_t i = 0; i < m_row_bytes; ++i) {
        m_line[i] = static_cast<uint8_t>(~src[i]);
      }
      src = m_line.data();
    }
    if (std::fwrite(src, 1, m_row_bytes, m_out) != m_row_bytes) {
      fail(error, write_failure(errno));
      return false;
    }
  }
  return true;
}

bool ImageWriter::WriteLines(uint8_t const* lines, uint32_t count, std::string& error) {
  if (m_state != State::writing) {
    error = m_state == State::idle ? "the image writer has not started"
                                   : "the image writer can take no more lines";
    return false;
  }
  // Subtracting cannot wrap, as m_lines_written never passes m_height, whereas adding count could.
  // With 98 of 100 lines written, a count of 3 exceeds the 2 left and fails the writer.
  if (count > m_height - m_lines_written) {
    fail(error, "more lines than the image's " + std::to_string(m_height));
    return false;
  }
  if (count == 0) {
    return true;
  }
  if (m_format == ImageFormat::pnm) {
    if (!write_pnm_lines(lines, count, error)) {
      return false;
    }
  } else {
    png_structp const png = m_png->png;
    uint32_t const stride = m_bytes_per_line;
    bool const ok = m_png->guarded([png, lines, count, stride] {
      for (uint32_t y = 0; y < count; ++y) {
        png_write_row(png, lines + static_cast<size_t>(y) * stride);
      }
    });
    if (!ok) {
      fail(error, m_png->failure());
      return false;
    }
  }
  // Reached only when the whole block was written; after a partial block the writer is failed and
  // the count is no longer used.
  m_lines_written += count;
  return true;
}

bool ImageWriter::Finish(std::string& error) {
  if (m_state != State::writing) {
    error = m_state == State::idle ? "the image writer has not started"
                                   : "the image writer has already ended";
    return false;
  }
  if (m_lines_written != m_height) {
    fail(error, "the image ended after " + std::to_string(m_lines_written) + " of " +
                    std::to_string(m_height) + " lines");
    return false;
  }
  if (m_format == ImageFormat::png) {
    png_structp const png = m_png->png;
    png_infop const info = m_png->info;
    bool const ok = m_png->guarded([png, info] { png_write_end(png, info); });
    if (!ok) {
      fail(error, m_png->failure());
      return false;
    }
  }
  // Cleared because ferror can report an earlier error while fflush succeeds; a stale errno would
  // then give a false reason, whereas 0 gives none.
  errno = 0;
  if (std::fflush(m_out) != 0 || std::ferror(m_out) != 0) {
    fail(error, write_failure(errno));
    return false;
  }
  m_state = State::finished;
  return true;
}

bool ImageDepthSupported(uint32_t bit_depth) {
  int channels = 0, bits = 0;
  return layout(bit_depth, channels, bits);
}

bool WriteImage(ScannedImage const& image, ImageFormat format, std::FILE* out, std::string& error) {
  if (!ImageDepthSupported(image.bit_depth)) {
    error = "pixels of " + std::to_string(image.bit_depth) + " bits cannot be written";
    return false;
  }
  // WriteLines gets a bare pointer and cannot check its length, so the buffer is measured here.
  if (image.data.size() < static_cast<size_t>(image.height) * image.bytes_per_line) {
    error = "the page holds no whole image";
    return false;
  }
  ImageWriter writer;
  // The chain stops at the first step that fails, and that step has set error.
  return writer.Start(out, format, image.width, image.height, image.bytes_per_line, image.bit_depth,
                      error) &&
         writer.WriteLines(image.data.data(), image.height, error) && writer.Finish(error);
}
