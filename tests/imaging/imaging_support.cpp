/*
 * Builds seeded test images and offset tables, computes the realigned result straight from the
 * formula, and drives realignTbl from openXform to closeXform so that tests can compare the two
 * outputs. realign_directly points the global AlignTable at its own copy of the table for the
 * whole run, so runs must not overlap. The pairing functions form a second transform: a
 * heap-allocated Pairing travels as the opaque handle, and what the caller told it goes to one
 * static PairingRecord that outlives the instances.
 */
#include "tests/imaging/imaging_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {
int g_fatal_break_points = 0;
} // namespace

// Every executable of the imaging tests links with fatalBreakPoint wrapped, so the calls that
// the library makes land here.
extern "C" void __real_fatalBreakPoint(void);
extern "C" void __wrap_fatalBreakPoint(void) {
  // Counted before forwarding. The counter only grows, so a test compares its value before and
  // after a call.
  ++g_fatal_break_points;
  __real_fatalBreakPoint();
}

namespace imaging_test {

IP_IMAGE_TRAITS Image::traits() const {
  IP_IMAGE_TRAITS t{};
  t.iPixelsPerRow = static_cast<std::int32_t>(pixels);
  t.iBitsPerPixel = bitsPerPixel;
  t.iComponentsPerPixel = bitsPerPixel / 8;
  t.lHorizontalResolution = 300;
  t.lVerticalResolution = 300;
  t.lNumRows = static_cast<std::int32_t>(rows);
  t.iPageCount = 1;
  t.iPageNumber = 1;
  return t;
}

Image random_image(std::mt19937& rng, std::size_t pixels, std::int32_t bitsPerPixel,
                   std::size_t rows) {
  Image image;
  image.pixels = pixels;
  image.bitsPerPixel = bitsPerPixel;
  image.rows = rows;
  image.bytes.resize(image.rowBytes() * rows);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::uint8_t& b : image.bytes) {
    b = static_cast<std::uint8_t>(byte(rng));
  }
  return image;
}

namespace {
// Short runs for some tables, long ones (blended as wide spans) for others.
int seed_runs(std::mt19937& rng) {
  // The upper bound of a run's length, drawn once per table: runs of 1 to 3 columns or of 1 to 40.
  return std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? 3 : 40;
}
} // namespace

std::vector<std::uint16_t> random_table(std::mt19937& rng, std::size_t columns,
                                        std::uint16_t largest) {
  std::vector<std::uint16_t> table(columns);
  std::uniform_int_distribution<int> offset(0, largest);
  std::uniform_int_distribution<int> run(1, seed_runs(rng));
  // Runs of equal offsets, as a device's table has, and single columns that differ.
  std::size_t i = 0;
  while (i < columns) {
    std::uint16_t const v = static_cast<std::uint16_t>(offset(rng));
    for (int n = run(rng); n > 0 && i < columns; --n) {
      table[i++] = v;
    }
  }
  return table;
}

std::vector<std::uint8_t> realign_closed_form(Image const& image,
                                              std::vector<std::uint16_t> const& table) {
  std::size_t const bpp = image.bytesPerPixel();
  std::size_t const rowBytes = image.rowBytes();
  auto in = [&](std::size_t row, std::size_t at) -> unsigned {
    // Reading white past the last row spares the formula a special case at the bottom. With f = 0
    // the lower row has weight 0, so an unshifted last row is unchanged.
    return row < image.rows ? image.bytes[row * rowBytes + at] : 0xFFu;
  };
  std::vector<std::uint8_t> out(rowBytes * image.rows);
  for (std::size_t k = 0; k < image.rows; ++k) {
    for (std::size_t i = 0; i < image.pixels; ++i) {
      unsigned const offset = i < table.size() ? table[i] : 0;
      // Offset 40 gives w = 2 and f = 8: output row k is half input row k + 2 and half k + 3. The
      // weights add up to 16, so the sum is at most 4080 and the result fits a byte.
      std::size_t const w = offset / 16;
      unsigned const f = offset % 16;
      for (std::size_t b = 0; b < bpp; ++b) {
        std::size_t const at = i * bpp + b;
        out[k * rowBytes + at] =
            static_cast<std::uint8_t>(((16 - f) * in(k + w, at) + f * in(k + w + 1, at)) / 16);
      }
    }
  }
  return out;
}

int fatal_break_points() {
  return g_fatal_break_points;
}

std::vector<std::uint8_t> realign_directly(Image const& image, std::vector<std::uint16_t> table,
                                           std::uintptr_t largestOffset, std::size_t rowsPerCall) {
  std::vector<std::uint8_t> out;
  // AlignTable points into the by-value parameter, which has to stay unchanged until closeXform.
  // An empty table becomes an explicit null, since data() of an empty vector need not be null.
  AlignTable = table.empty() ? nullptr : table.data();
  void* h = nullptr;
  EXPECT_EQ(realignTbl.openXform(&h), 0x200u);
  IP_IMAGE_TRAITS traits = image.traits();
  EXPECT_EQ(realignTbl.setDefaultInputTraits(h, &traits), 0x200u);
  std::uintptr_t spec[XFORM_INFO_WORDS] = {table.size(), largestOffset, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(realignTbl.setXformSpec(h, spec, nullptr), 0x200u);
  std::size_t used = 0;
  std::size_t next = 0;
  IP_IMAGE_TRAITS inT{};
  IP_IMAGE_TRAITS outT{};
  EXPECT_EQ(realignTbl.getActualTraits(h, 0, nullptr, &used, &next, &inT, &outT), 0x201u);

  std::size_t const rowBytes = image.rowBytes();
  // Room past the row, which the transform must never write.
  std::size_t const guard = 40;
  std::vector<std::uint8_t> row(rowBytes + guard);
  // convert is told row.size(), guard included, so the row length and not the space offered has to
  // stop it from writing further.
  auto guard_intact = [&]() {
    return std::all_of(row.begin() + static_cast<std::ptrdiff_t>(rowBytes), row.end(),
                       [](std::uint8_t v) { return v == 0xA5; });
  };
  std::fill(row.begin(), row.end(), 0xA5);
  std::size_t taken = 0;
  std::size_t const total = image.bytes.size();
  auto produce = [&](std::size_t produced, std::size_t pos) {
    EXPECT_EQ(produced, rowBytes);
    EXPECT_TRUE(guard_intact());
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(rowBytes), row.end(), 0xA5);
    EXPECT_EQ(pos, out.size()); // output positions run on without gaps
    out.insert(out.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(produced));
  };
  // Each call should take exactly one row however many are offered, so the window slides by a row:
  // with 5 rows and rowsPerCall 3 it offers 3, 3, 3, 2 and 1.
  while (taken < total) {
    std::size_t const avail = std::min(total - taken, rowsPerCall * rowBytes);
    std::size_t produced = 0;
    std::size_t pos = 0;
    std::uint32_t const r =
        realignTbl.convert(h, avail, const_cast<std::uint8_t*>(image.bytes.data()) + taken, &used,
                           &next, row.size(), row.data(), &produced, &pos);
    EXPECT_EQ(r & ~std::uint32_t{0x8}, 0x5u);
    EXPECT_EQ(used, rowBytes);
    // A failed EXPECT does not end the function, so an unexpected answer has to leave the loop
    // here; a call that takes nothing would otherwise repeat forever.
    if (r != 0x5 && r != 0xD) {
      break;
    }
    taken += used;
    EXPECT_EQ(next, taken);
    if (r & 0x8) {
      produce(produced, pos);
    }
  }
  // Null input asks for the rows still held back. Some calls answer 0x1 and put out nothing, so
  // the bound exceeds the number of rows; it also ends a flush that never reaches 0x200.
  for (std::size_t calls = 0; calls < image.rows + 64; ++calls) {
    std::size_t produced = 0;
    std::size_t pos = 0;
    std::uint32_t const r =
        realignTbl.convert(h, 0, nullptr, &used, &next, row.size(), row.data(), &produced, &pos);
    EXPECT_EQ(used, 0u);
    if (r == 0x200 || (r & 0x20)) {
      EXPECT_EQ(r, 0x200u);
      break;
    }
    EXPECT_TRUE(r == 0x1 || r == 0x9) << r;
    if (r & 0x8) {
      produce(produced, pos);
    }
  }
  EXPECT_EQ(realignTbl.closeXform(h), 0x200u);
  AlignTable = nullptr;
  return out;
}

namespace {

struct Pairing {
  IP_IMAGE_TRAITS traits{};
  std::size_t header = 0;
  std::size_t rowBytes = 0;
  std::deque<std::vector<std::uint8_t>> queue;
  std::size_t rowsIn = 0;
  // Set once an even-numbered row is taken in: the second row of the pair is still queued and goes
  // out before further input is looked at.
  bool releasePending = false;
  std::size_t inPos = 0;
  std::size_t outPos = 0;
};

char const pairing_magic[4] = {'V', 'T', 'H', 'D'};

Pairing* pairing(void* h) {
  return static_cast<Pairing*>(h);
}

std::uint32_t pairing_open(void** h) {
  *h = new Pairing;
  return 0x200;
}

std::uint32_t pairing_traits(void* h, IP_IMAGE_TRAITS* t) {
  pairing(h)->traits = *t;
  return 0x200;
}

std::uint32_t pairing_spec(void* h, std::uintptr_t* info, std::uintptr_t*) {
  // Copies XFORM_INFO_WORDS words, so the caller's array must be that long. Each set-up overwrites
  // info, while specCalls runs on across instances.
  PairingRecord& rec = pairing_record();
  std::memcpy(rec.info, info, sizeof rec.info);
  ++rec.specCalls;
  pairing(h)->header = info[0];
  return 0x200;
}

std::uint32_t pairing_header_size(void* h, std::size_t* size) {
  *size = pairing(h)->header;
  return 0x200;
}

std::uint32_t pairing_actual_traits(void* h, std::size_t avail, unsigned char* in,
                                    std::size_t* used, std::size_t* next, IP_IMAGE_TRAITS* inT,
                                    IP_IMAGE_TRAITS* outT) {
  Pairing* p = pairing(h);
  *used = 0;
  *next = 0;
  if (avail < p->header) {
    return 0x1;
  }
  if (p->header > 0 && std::memcmp(in, pairing_magic, p->header) != 0) {
    return 0x20;
  }
  *used = p->header;
  *next = p->header;
  p->inPos = p->header;
  p->rowBytes = (static_cast<std::size_t>(p->traits.iPixelsPerRow) *
                     static_cast<std::size_t>(p->traits.iBitsPerPixel) +
                 7) /
                8;
  *inT = p->traits;
  *outT = p->traits;
  return 0x201;
}

std::uint32_t pairing_buf_sizes(void* h, std::size_t* minIn, std::size_t* minOut) {
  *minIn = pairing(h)->rowBytes;
  *minOut = pairing(h)->rowBytes;
  return 0x200;
}

std::uint32_t pairing_convert(void* h, std::size_t avail, unsigned char* in, std::size_t* used,
                              std::size_t* next, std::size_t outAvail, unsigned char* out,
                              std::size_t* produced, std::size_t* outPos) {
  Pairing* p = pairing(h);
  *used = 0;
  *produced = 0;
  *next = p->inPos;
  *outPos = p->outPos;
  // *outPos was stored above from the old p->outPos, so the caller sees where this row starts. Too
  // little output space leaves the queue as it is.
  auto emit = [&]() -> bool {
    if (outAvail < p->rowBytes) {
      return false;
    }
    std::memcpy(out, p->queue.front().data(), p->rowBytes);
    p->queue.pop_front();
    *produced = p->rowBytes;
    p->outPos += p->rowBytes;
    return true;
  };
  // A flush gives one queued row per call, including the single row left by an odd row count, and
  // then answers 0x200.
  if (in == nullptr) {
    if (p->queue.empty()) {
      return 0x200;
    }
    return emit() ? 0x9u : 0x20u;
  }
  if (p->releasePending) {
    p->releasePending = false;
    return emit() ? 0x9u : 0x20u;
  }
  if (avail == 0) {
    return 0x1;
  }
  if (avail < p->rowBytes) {
    return 0x20;
  }
  p->queue.emplace_back(in, in + p->rowBytes);
  *used = p->rowBytes;
  p->inPos += p->rowBytes;
  *next = p->inPos;
  // Rows 1 to 4 answer 0x5, 0xC, 0x5, 0xC, and the call after each 0xC answers 0x9 with the second
  // row of the pair.
  if (++p->rowsIn % 2 == 1) {
    return 0x5;
  }
  p->releasePending = true;
  return emit() ? 0xCu : 0x20u; // a row out, the next one needs no input
}

std::uint32_t pairing_new_page(void*) {
  return 0x200;
}

std::uint32_t pairing_inserted(void*, std::size_t n) {
  pairing_record().insertedBytes += n;
  return 0x200;
}

std::uint32_t pairing_close(void* h) {
  delete pairing(h);
  return 0x200;
}

} // namespace

// Filled by position, so the order must follow the members of XFORM_TABLE. The extern declaration
// in the header gives this const object external linkage.
const XFORM_TABLE pairingTbl = {
    pairing_open,          pairing_traits,    pairing_spec,    pairing_header_size,
    pairing_actual_traits, pairing_buf_sizes, pairing_convert, pairing_new_page,
    pairing_inserted,      pairing_close,
};

PairingRecord& pairing_record() {
  static PairingRecord record;
  return record;
}

} // namespace imaging_test
