#include "host/image_file.h"

#include <png.h>

#include <csetjmp>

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
    bits = static_cast<int>(bit_depth / 3);
    return true;
  default:
    return false;
  }
}

bool write_pnm(ScannedImage const& image, int channels, int bits, std::FILE* out) {
  // Bit depth 1: PNM's 1 is black, the device's 1 is white.
  if (bits == 1) {
    std::fprintf(out, "P4\n%u %u\n", image.width, image.height);
    std::vector<uint8_t> line(image.bytes_per_line);
    for (uint32_t y = 0; y < image.height; ++y) {
      uint8_t const* src = image.data.data() + static_cast<size_t>(y) * image.bytes_per_line;
      for (uint32_t i = 0; i < image.bytes_per_line; ++i) {
        line[i] = static_cast<uint8_t>(~src[i]);
      }
      if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
        return false;
      }
    }
    return std::fflush(out) == 0;
  }
  std::fprintf(out, "%s\n%u %u\n%u\n", channels == 3 ? "P6" : "P5", image.width, image.height,
               bits == 16 ? 65535u : 255u);
  size_t const row = static_cast<size_t>(image.width) * channels * (bits / 8);
  for (uint32_t y = 0; y < image.height; ++y) {
    uint8_t const* src = image.data.data() + static_cast<size_t>(y) * image.bytes_per_line;
    if (std::fwrite(src, 1, row, out) != row) {
      return false;
    }
  }
  return std::fflush(out) == 0;
}

struct PngFailure {
  std::string* error;
};

void png_error_fn(png_structp png, png_const_charp message) {
  PngFailure* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  *failure->error = message;
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

bool write_png(ScannedImage const& image, int channels, int bits, std::FILE* out,
               std::string& error) {
  PngFailure failure{&error};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_error_fn, png_warning_fn);
  if (png == nullptr) {
    error = "no memory for the PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    error = "no memory for the PNG writer";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, image.width, image.height, bits,
               channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, image.data.data() + static_cast<size_t>(y) * image.bytes_per_line);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(out) != 0) {
    error = "the file could not be written";
    return false;
  }
  return true;
}

} // namespace

bool ImageDepthSupported(uint32_t bit_depth) {
  int channels = 0, bits = 0;
  return layout(bit_depth, channels, bits);
}

bool WriteImage(ScannedImage const& image, ImageFormat format, std::FILE* out, std::string& error) {
  int channels = 0, bits = 0;
  if (!layout(image.bit_depth, channels, bits)) {
    error = "pixels of " + std::to_string(image.bit_depth) + " bits cannot be written";
    return false;
  }
  size_t const row_bits = static_cast<size_t>(image.width) * channels * bits;
  if (image.width == 0 || image.height == 0 || (row_bits + 7) / 8 > image.bytes_per_line ||
      image.data.size() < static_cast<size_t>(image.height) * image.bytes_per_line) {
    error = "the page holds no whole image";
    return false;
  }
  if (format == ImageFormat::pnm) {
    if (!write_pnm(image, channels, bits, out)) {
      error = "the file could not be written";
      return false;
    }
    return true;
  }
  return write_png(image, channels, bits, out, error);
}
