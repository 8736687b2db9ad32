#pragma once

// What the simulated scanner's realigning scenarios serve, and the closed form of the
// realignment, written here independently of the plug-in's transform: output line k, column i,
// octet b is ((16 - f) * in[k + w][i][b] + f * in[k + w + 1][i][b]) >> 4, with w = offset >> 4
// and f = offset & 15 of column i (0 past the table), and lines past the page read as 0xFF.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace realign_page {

// The scenario "realign": 250 columns, entries (5 c) mod 41, max offset 40.
constexpr unsigned kColumns = 250;
constexpr unsigned kMaxOffset = 40;

inline std::vector<uint16_t> device_table() {
  std::vector<uint16_t> t(kColumns);
  for (unsigned c = 0; c < kColumns; ++c) {
    t[c] = static_cast<uint16_t>((5 * c) % (kMaxOffset + 1));
  }
  return t;
}

inline uint16_t offset_of(std::vector<uint16_t> const& table, std::size_t column) {
  return column < table.size() ? table[column] : 0;
}

// The ramp of page `page` (0 first): octet (line, x) is (31 page + 7 line + x) mod 256.
inline uint8_t ramp(std::size_t line, std::size_t x, unsigned page = 0) {
  return static_cast<uint8_t>((31 * page + 7 * line + x) % 256);
}

// The page as the device serves it: pixel column i of line y is the ramp's line y - w(i), white
// above the page's first line.
inline std::vector<uint8_t> served_page(std::size_t width, std::size_t height, std::size_t pixel,
                                        std::vector<uint16_t> const& table,
                                        unsigned page_index = 0) {
  std::vector<uint8_t> page(width * pixel * height);
  std::size_t const bpl = width * pixel;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < width; ++i) {
      std::size_t const w = offset_of(table, i) >> 4;
      for (std::size_t b = 0; b < pixel; ++b) {
        std::size_t const x = i * pixel + b;
        page[y * bpl + x] = y >= w ? ramp(y - w, x, page_index) : 0xFF;
      }
    }
  }
  return page;
}

inline std::vector<uint8_t> closed_form(std::vector<uint8_t> const& in, std::size_t width,
                                        std::size_t height, std::size_t pixel,
                                        std::vector<uint16_t> const& table) {
  std::size_t const bpl = width * pixel;
  auto at = [&](std::size_t line, std::size_t x) -> unsigned {
    return line < height ? in[line * bpl + x] : 0xFFu;
  };
  std::vector<uint8_t> out(bpl * height);
  for (std::size_t k = 0; k < height; ++k) {
    for (std::size_t i = 0; i < width; ++i) {
      unsigned const w = offset_of(table, i) >> 4, f = offset_of(table, i) & 15;
      for (std::size_t b = 0; b < pixel; ++b) {
        std::size_t const x = i * pixel + b;
        out[k * bpl + x] =
            static_cast<uint8_t>(((16 - f) * at(k + w, x) + f * at(k + w + 1, x)) >> 4);
      }
    }
  }
  return out;
}

} // namespace realign_page
