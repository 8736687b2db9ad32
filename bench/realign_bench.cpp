// The realignment transform over a letter page at 300 dpi (2550 pixels of 24 bits, 3300 rows)
// with a device-like offset table, row by row as the scan session drives it, against memcpy of
// the same rows into a row buffer in the same run. The run ends with the ratio of the two rates.
//
//   realign_bench [benchmark flags] [--min-ratio=R]   exits 1 when the ratio is below R

#include "plugin/imaging/xform.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t pixels = 2550;
constexpr std::size_t bytes_per_pixel = 3;
constexpr std::size_t rows = 3300;
constexpr std::size_t row_bytes = pixels * bytes_per_pixel;

std::vector<std::uint8_t> const& page() {
  static std::vector<std::uint8_t> const bytes = [] {
    std::vector<std::uint8_t> b(row_bytes * rows);
    std::mt19937 rng(2550);
    for (std::uint8_t& v : b) {
      v = static_cast<std::uint8_t>(rng());
    }
    return b;
  }();
  return bytes;
}

// A sensor of ten segments, each mounted a little off (0 to 28 sixteenths of a row), across a
// head skewed by a row and a half from one edge to the other: largest offset 52, a bit over
// three rows.
std::vector<std::uint16_t> device_table() {
  static std::uint16_t const segment_offset[10] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18};
  std::vector<std::uint16_t> table(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    table[i] = static_cast<std::uint16_t>(segment_offset[i / 255] + (i * 24) / (pixels - 1));
  }
  return table;
}

// The worst case for the transform: every column its own offset.
std::vector<std::uint16_t> column_by_column_table() {
  std::vector<std::uint16_t> table(pixels);
  std::mt19937 rng(7);
  for (std::uint16_t& v : table) {
    v = static_cast<std::uint16_t>(rng() % 53);
  }
  return table;
}

void realign_page(benchmark::State& state, std::vector<std::uint16_t> table) {
  std::vector<std::uint8_t> const& in = page();
  std::vector<std::uint8_t> out(row_bytes);
  IP_IMAGE_TRAITS traits{};
  traits.iPixelsPerRow = pixels;
  traits.iBitsPerPixel = 24;
  traits.iComponentsPerPixel = 3;
  traits.lHorizontalResolution = 300;
  traits.lVerticalResolution = 300;
  traits.lNumRows = rows;
  traits.iPageCount = 1;
  AlignTable = table.data();
  for (auto _ : state) {
    void* h = nullptr;
    std::uintptr_t spec[XFORM_INFO_WORDS] = {pixels, 52, 0, 0, 0, 0, 0, 0};
    std::size_t used = 0, next = 0, produced = 0, pos = 0;
    IP_IMAGE_TRAITS inT{}, outT{};
    if (realignTbl.openXform(&h) != XFORM_DONE ||
        realignTbl.setDefaultInputTraits(h, &traits) != XFORM_DONE ||
        realignTbl.setXformSpec(h, spec, nullptr) != XFORM_DONE ||
        realignTbl.getActualTraits(h, 0, nullptr, &used, &next, &inT, &outT) != 0x201) {
      state.SkipWithError("the transform did not open");
      break;
    }
    std::size_t outRows = 0;
    for (std::size_t k = 0; k < rows; ++k) {
      std::uint32_t const r =
          realignTbl.convert(h, row_bytes, const_cast<std::uint8_t*>(in.data()) + k * row_bytes,
                             &used, &next, out.size(), out.data(), &produced, &pos);
      outRows += (r & XFORM_ROW_PRODUCED) != 0;
      benchmark::DoNotOptimize(out.data());
    }
    while (realignTbl.convert(h, 0, nullptr, &used, &next, out.size(), out.data(), &produced,
                              &pos) == (XFORM_READY | XFORM_ROW_PRODUCED)) {
      ++outRows;
      benchmark::DoNotOptimize(out.data());
    }
    realignTbl.closeXform(h);
    if (outRows != rows) {
      state.SkipWithError("rows were lost");
      break;
    }
  }
  AlignTable = nullptr;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(row_bytes * rows));
}

void ThroughTheTransform(benchmark::State& state) {
  realign_page(state, device_table());
}
BENCHMARK(ThroughTheTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

void ColumnByColumnTable(benchmark::State& state) {
  realign_page(state, column_by_column_table());
}
BENCHMARK(ColumnByColumnTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> const& in = page();
  std::vector<std::uint8_t> out(row_bytes);
  for (auto _ : state) {
    for (std::size_t k = 0; k < rows; ++k) {
      std::memcpy(out.data(), in.data() + k * row_bytes, row_bytes);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(row_bytes * rows));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  return vantrel_bench::run_and_compare(argc, argv, "realign", "ThroughTheTransform/real_time",
                                        "through the transform", "Memcpy/real_time", "memcpy");
}
