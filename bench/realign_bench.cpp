// The realignment transform over a letter page at 300 dpi (2550 pixels of 24 bits, 3300 rows),
// row by row as the scan session drives it (offering the rest of the page each time), for each
// shape of offset table a device can send: run-length (a device-like table of a few long runs), one
// offset per column (every column differs from its neighbours) and random. Beside each, a naive
// scalar loop written here that realigns the same page straight from memory, and memcpy of the same
// rows into a row buffer, all in the same run. The transform's output is checked against the naive
// loop's first. The run ends with
//   realign: A MB/s through the transform, B MB/s memcpy, ratio R, worst shape S, against the
//   naive loop N
// where A, R and N are those of the shape the transform is slowest on.
//
//   realign_bench [benchmark flags] [--min-ratio=R]   exits 1 when R is below the ratio

#include "plugin/imaging/xform.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t pixels = 2550;
constexpr std::size_t bytes_per_pixel = 3;
constexpr std::size_t rows = 3300;
constexpr std::size_t row_bytes = pixels * bytes_per_pixel;
// Largest offset of every shape: 52 sixteenths, a bit over three rows.
constexpr std::uint16_t largest_offset = 52;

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
// head skewed by a row and a half from one edge to the other: runs of up to a hundred columns.
std::vector<std::uint16_t> run_length_table() {
  static std::uint16_t const segment_offset[10] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18};
  std::vector<std::uint16_t> table(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    table[i] = static_cast<std::uint16_t>(segment_offset[i / 255] + (i * 24) / (pixels - 1));
  }
  return table;
}

// Every column its own offset, a sawtooth over every offset up to the largest.
std::vector<std::uint16_t> per_column_table() {
  std::vector<std::uint16_t> table(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    table[i] = static_cast<std::uint16_t>(i % (largest_offset + 1u));
  }
  return table;
}

std::vector<std::uint16_t> random_table() {
  std::vector<std::uint16_t> table(pixels);
  std::mt19937 rng(7);
  for (std::uint16_t& v : table) {
    v = static_cast<std::uint16_t>(rng() % (largest_offset + 1u));
  }
  return table;
}

std::vector<std::uint16_t> table_of(std::string const& shape) {
  if (shape == "run_length") {
    return run_length_table();
  }
  if (shape == "per_column") {
    return per_column_table();
  }
  return random_table();
}

// Output row k of the page, written the plain way: each byte of each column blended from the
// two rows its offset falls between, rows past the page white.
void naive_row(std::vector<std::uint8_t> const& in, std::vector<std::uint16_t> const& table,
               std::size_t k, std::uint8_t* out) {
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned const w = table[i] >> 4;
    unsigned const f = table[i] & 15u;
    std::size_t const ra = k + w;
    std::size_t const rb = ra + 1;
    for (std::size_t b = 0; b < bytes_per_pixel; ++b) {
      std::size_t const at = i * bytes_per_pixel + b;
      unsigned const va = ra < rows ? in[ra * row_bytes + at] : 0xFFu;
      unsigned const vb = rb < rows ? in[rb * row_bytes + at] : 0xFFu;
      out[at] = static_cast<std::uint8_t>((va * (16u - f) + vb * f) >> 4);
    }
  }
}

// One pass of the transform over the page; each output row is handed to row(k, bytes).
template <typename Row>
bool realign_once(std::vector<std::uint16_t>& table, std::vector<std::uint8_t>& out, Row row) {
  std::vector<std::uint8_t> const& in = page();
  IP_IMAGE_TRAITS traits{};
  traits.iPixelsPerRow = pixels;
  traits.iBitsPerPixel = 24;
  traits.iComponentsPerPixel = 3;
  traits.lHorizontalResolution = 300;
  traits.lVerticalResolution = 300;
  traits.lNumRows = rows;
  traits.iPageCount = 1;
  AlignTable = table.data();
  void* h = nullptr;
  std::uintptr_t spec[XFORM_INFO_WORDS] = {pixels, largest_offset, 0, 0, 0, 0, 0, 0};
  std::size_t used = 0, next = 0, produced = 0, pos = 0;
  IP_IMAGE_TRAITS inT{}, outT{};
  bool opened = realignTbl.openXform(&h) == XFORM_DONE &&
                realignTbl.setDefaultInputTraits(h, &traits) == XFORM_DONE &&
                realignTbl.setXformSpec(h, spec, nullptr) == XFORM_DONE &&
                realignTbl.getActualTraits(h, 0, nullptr, &used, &next, &inT, &outT) == 0x201;
  std::size_t outRows = 0;
  for (std::size_t k = 0; opened && k < rows; ++k) {
    // As the scan session does, the rest of the page is offered; the transform takes a row.
    std::uint32_t const r = realignTbl.convert(
        h, (rows - k) * row_bytes, const_cast<std::uint8_t*>(in.data()) + k * row_bytes, &used,
        &next, out.size(), out.data(), &produced, &pos);
    if ((r & XFORM_ROW_PRODUCED) != 0) {
      row(outRows++, out.data());
    }
  }
  while (opened && realignTbl.convert(h, 0, nullptr, &used, &next, out.size(), out.data(),
                                      &produced, &pos) == (XFORM_READY | XFORM_ROW_PRODUCED)) {
    row(outRows++, out.data());
  }
  if (h != nullptr) {
    realignTbl.closeXform(h);
  }
  AlignTable = nullptr;
  return opened && outRows == rows;
}

void set_page_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(row_bytes * rows));
}

void ThroughTheTransform(benchmark::State& state, std::string const& shape) {
  std::vector<std::uint16_t> table = table_of(shape);
  std::vector<std::uint8_t> out(row_bytes);
  // The output first, against the naive loop's.
  std::vector<std::uint8_t> expected(row_bytes);
  bool same = true;
  bool const whole = realign_once(table, out, [&](std::size_t k, std::uint8_t const* bytes) {
    naive_row(page(), table, k, expected.data());
    same = same && std::memcmp(bytes, expected.data(), row_bytes) == 0;
  });
  if (!whole || !same) {
    state.SkipWithError(whole ? "the transform's rows differ from the naive loop's"
                              : "rows were lost");
    return;
  }
  for (auto _ : state) {
    if (!realign_once(table, out,
                      [](std::size_t, std::uint8_t* bytes) { benchmark::DoNotOptimize(bytes); })) {
      state.SkipWithError("rows were lost");
      break;
    }
  }
  set_page_bytes(state);
}

void NaiveLoop(benchmark::State& state, std::string const& shape) {
  std::vector<std::uint16_t> const table = table_of(shape);
  std::vector<std::uint8_t> out(row_bytes);
  for (auto _ : state) {
    for (std::size_t k = 0; k < rows; ++k) {
      naive_row(page(), table, k, out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  set_page_bytes(state);
}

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
  set_page_bytes(state);
}

char const* const shapes[] = {"run_length", "per_column", "random"};

} // namespace

int main(int argc, char** argv) {
  for (char const* shape : shapes) {
    benchmark::RegisterBenchmark((std::string("ThroughTheTransform/") + shape).c_str(),
                                 ThroughTheTransform, std::string(shape))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("NaiveLoop/") + shape).c_str(), NaiveLoop,
                                 std::string(shape))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("Memcpy", Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

  vantrel_bench::RatioArgs parsed = vantrel_bench::take_min_ratio(argc, argv);
  benchmark::Initialize(&parsed.count, parsed.args.data());
  vantrel_bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double const copy = reporter.rates["Memcpy/real_time"] / 1e6;
  char const* worst = nullptr;
  double worst_rate = 0;
  double worst_naive = 0;
  for (char const* shape : shapes) {
    double const rate = reporter.rates[std::string("ThroughTheTransform/") + shape + "/real_time"];
    double const naive = reporter.rates[std::string("NaiveLoop/") + shape + "/real_time"];
    if (rate > 0 && naive > 0 && (worst == nullptr || rate < worst_rate)) {
      worst = shape;
      worst_rate = rate;
      worst_naive = naive;
    }
  }
  if (reporter.failed || copy <= 0 || worst == nullptr) {
    std::printf("realign: not measured\n");
    return 1;
  }
  double const ratio = worst_rate / 1e6 / copy;
  std::printf("realign: %.0f MB/s through the transform, %.0f MB/s memcpy, ratio %.2f, worst shape "
              "%s, against the naive loop %.2f\n",
              worst_rate / 1e6, copy, ratio, worst, worst_rate / worst_naive);
  return ratio < parsed.min_ratio ? 1 : 0;
}
