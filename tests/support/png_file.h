#pragma once

// A PNG file read back whole through libpng's simple API, as grey or RGB octets. The includer links
// PNG::PNG.

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel_test {

struct Png {
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

// Whether `path` held a PNG that could be read; its pixels in `png`.
inline bool read_png(std::string const& path, Png& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return false;
  }
  png.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
  image.format = png.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  png.width = image.width;
  png.height = image.height;
  png.pixels.resize(PNG_IMAGE_SIZE(image));
  bool const ok = png_image_finish_read(&image, nullptr, png.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

} // namespace vantrel_test
