// The image writer's PNG settings against libpng's defaults, on two 300-dpi colour letter pages
// (2550 x 3300): the simulated scanner's test chart and a photo-like page of smooth gradients
// with noise. Each page is written line by line into memory; each figure is the fastest of five.
//
//   png page chart: A ms, B bytes; libpng defaults C ms, D bytes
//   png page photo: ...

#include "host/image_file.h"

#include <png.h>

#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Unpadded RGB lines of 2550 * 3 = 7650 octets, so a page is 25,245,000 octets. Both page builders
// and both writers step through it by kLine.
uint32_t const kWidth = 2550;
uint32_t const kHeight = 3300;
uint32_t const kLine = kWidth * 3;

// The simulated scanner's test chart, as its pages.py draws it.
std::vector<uint8_t> chart_page() {
  static uint8_t const bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  std::vector<uint8_t> page(static_cast<size_t>(kLine) * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Multiplying before comparing keeps the band edges in integers: 8 * y < 9900 holds up to
      // row 1237, 8 * y < 16500 up to row 2062, and the stripes take rows 2063 to 3299.
      uint8_t* p = &page[static_cast<size_t>(y) * kLine + x * 3];
      if (8 * y < 3 * kHeight) {
        // The index stays within the eight bars: x = 318 gives 2544 / 2550 = 0, x = 319 gives 1,
        // and the last x, 2549, gives 7.
        std::memcpy(p, bars[x * 8 / kWidth], 3);
      } else if (8 * y < 5 * kHeight) {
        // Dividing by kWidth - 1 lets the ramp reach 255 at x = 2549; dividing by kWidth would
        // stop it at 254.
        p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
      } else {
        // Three fields of 850 columns: vertical stripes one pixel wide, vertical stripes two wide,
        // then horizontal lines one row high.
        uint32_t const column = x * 3 / kWidth;
        bool const white = column == 0 ? x % 2 == 0 : column == 1 ? (x / 2) % 2 == 0 : y % 2 == 0;
        p[0] = p[1] = p[2] = white ? 255 : 0;
      }
    }
  }
  return page;
}

// Smooth gradients in each channel with noise of +-6 levels, as a photograph scans.
std::vector<uint8_t> photo_page() {
  std::vector<uint8_t> page(static_cast<size_t>(kLine) * kHeight);
  // A fixed seed gives the same noise on every run, so sizes from different runs can be compared.
  uint32_t seed = 1;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      double const fx = static_cast<double>(x) / kWidth, fy = static_cast<double>(y) / kHeight;
      // The three channels swing within 28 to 228, 38 to 218 and 48 to 208, so noise of 6 levels
      // stays inside an octet.
      double const base[3] = {128 + 100 * std::sin(6.0 * fx + 2 * fy),
                              128 + 90 * std::cos(4.0 * fy - 3 * fx),
                              128 + 80 * std::sin(5.0 * (fx + fy))};
      for (int c = 0; c < 3; ++c) {
        // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat quickly,
        // hence the shift by 16. The first draw gives 16838 % 13 - 6 = -3, which turns the base of
        // 128 into 125.
        seed = seed * 1103515245u + 12345u;
        int const v = static_cast<int>(base[c]) + static_cast<int>((seed >> 16) % 13) - 6;
        page[static_cast<size_t>(y) * kLine + x * 3 + c] = static_cast<uint8_t>(v < 0     ? 0
                                                                                : v > 255 ? 255
                                                                                          : v);
      }
    }
  }
  return page;
}

struct Written {
  double ms;
  size_t size;
};

// Each round writes to a fresh memory stream. A failed write ends the whole program, so a returned
// result always comes from a successful round.
template <typename Write> Written fastest(Write const& write) {
  Written best{1e30, 0};
  for (int round = 0; round < 5; ++round) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    auto const start = std::chrono::steady_clock::now();
    bool const ok = write(out);
    // Flushing before the clock is read counts octets still buffered in the stream as part of the
    // write.
    std::fflush(out);
    double const ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The stream must be closed before its buffer is freed, and the buffer is the caller's to
    // free. size keeps its value after both, for use below.
    std::fclose(out);
    std::free(data);
    if (!ok) {
      std::fprintf(stderr, "the page could not be written\n");
      std::exit(1);
    }
    if (ms < best.ms) {
      best = Written{ms, size};
    }
  }
  return best;
}

// Leaves out open on success and failure alike, because fastest still flushes and closes it.
bool write_with_writer(std::vector<uint8_t> const& page, std::FILE* out) {
  ImageWriter writer;
  std::string error;
  if (!writer.Start(out, ImageFormat::png, kWidth, kHeight, kLine, 24, error)) {
    return false;
  }
  for (uint32_t y = 0; y < kHeight; ++y) {
    if (!writer.WriteLines(page.data() + static_cast<size_t>(y) * kLine, 1, error)) {
      return false;
    }
  }
  return writer.Finish(error);
}

bool write_with_defaults(std::vector<uint8_t> const& page, std::FILE* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so a failure in any later call destroys both
  // structs and returns false.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // No filter or compression level is set, which leaves libpng's own choices as the baseline.
  png_init_io(png, out);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < kHeight; ++y) {
    png_write_row(png, page.data() + static_cast<size_t>(y) * kLine);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

int main() {
  struct Page {
    char const* name;
    std::vector<uint8_t> octets;
  };
  // Both pages are built before any timing starts, and both writers get the same octets.
  Page const pages[] = {{"chart", chart_page()}, {"photo", photo_page()}};
  for (Page const& page : pages) {
    Written const ours =
        fastest([&](std::FILE* out) { return write_with_writer(page.octets, out); });
    Written const defaults =
        fastest([&](std::FILE* out) { return write_with_defaults(page.octets, out); });
    std::printf("png page %s: %.1f ms, %zu bytes; libpng defaults %.1f ms, %zu bytes\n", page.name,
                ours.ms, ours.size, defaults.ms, defaults.size);
  }
  return 0;
}
