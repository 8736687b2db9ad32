// The realignment transform: output row k, column i is the blend of input rows k + w and
// k + w + 1 of that column, w and the blend weight coming from the column's offset in sixteenths
// of a row. Only a ring of R rows is held, R being the largest offset in whole rows plus two.

#include "oslayer/msd_alloc.h"
#include "plugin/imaging/realign_testing.h"
#include "plugin/imaging/xform.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

uint16_t* AlignTable = nullptr;

namespace {

constexpr std::uint32_t realign_check_value = 0x4BA1DECA;

struct RealignInstance {
  IP_IMAGE_TRAITS inTraits;
  IP_IMAGE_TRAITS outTraits;
  std::size_t largestOffset;
  std::size_t rowsToProduce;
  std::uint16_t const* table;
  std::size_t columns; // entries of the table
  std::uintptr_t specWords[6];
  bool specChanged;
  std::size_t bytesPerPixel;
  unsigned char* ring;
  unsigned char* ringEnd;
  std::size_t ringRows;
  std::size_t ringRowBytes;
  std::size_t rowsWritten;
  std::size_t inRowBytes;
  std::size_t outRowBytes;
  std::size_t rowsProduced;
  std::size_t inputPos;
  std::size_t outputPos;
  std::uint32_t check;
};

std::uint32_t fatal() {
  fatalBreakPoint();
  return XFORM_FATAL;
}

RealignInstance* instance_of(void* handle) {
  RealignInstance* x = static_cast<RealignInstance*>(handle);
  return x != nullptr && x->check == realign_check_value ? x : nullptr;
}

bool traits_have_pixels(IP_IMAGE_TRAITS const& t) {
  // Below 8 bits per pixel the ring keeps a byte per pixel while input rows pack several pixels
  // into a byte: such images are refused.
  return t.iPixelsPerRow >= 1 && t.iBitsPerPixel >= 8;
}

std::size_t row_bytes(IP_IMAGE_TRAITS const& t) {
  return (static_cast<std::size_t>(t.iPixelsPerRow) * static_cast<std::size_t>(t.iBitsPerPixel) +
          7) /
         8;
}

bool supported_pixel_size(std::int32_t bits) {
  return bits == 8 || bits == 24 || bits == 32 || bits == 48 || bits == 64;
}

// out[k] = (a[k] * (16 - f) + b[k] * f) >> 4 for n bytes; out never overlaps a or b.
inline void blend_bytes_narrow(unsigned char* __restrict out, unsigned char const* __restrict a,
                               unsigned char const* __restrict b, std::size_t n, unsigned f) {
  std::size_t k = 0;
#if defined(__SSE2__)
  __m128i const wa = _mm_set1_epi16(static_cast<short>(16 - f));
  __m128i const wb = _mm_set1_epi16(static_cast<short>(f));
  __m128i const zero = _mm_setzero_si128();
  for (; k + 16 <= n; k += 16) {
    __m128i const va = _mm_loadu_si128(reinterpret_cast<__m128i const*>(a + k));
    __m128i const vb = _mm_loadu_si128(reinterpret_cast<__m128i const*>(b + k));
    __m128i const lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb));
    __m128i const hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 4), _mm_srli_epi16(hi, 4)));
  }
#endif
  for (; k < n; ++k) {
    out[k] = static_cast<unsigned char>((a[k] * (16u - f) + b[k] * f) >> 4);
  }
}

#if defined(__x86_64__)
// 32 bytes of the blend: bytes of a and b interleaved, each pair multiplied by the weights
// (16 - f, f) and summed in one instruction.
__attribute__((target("avx2"))) inline void blend_32_bytes(unsigned char* out,
                                                           unsigned char const* a,
                                                           unsigned char const* b,
                                                           __m256i weights) {
  __m256i const va = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(a));
  __m256i const vb = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(b));
  __m256i const lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), weights);
  __m256i const hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), weights);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_packus_epi16(_mm256_srli_epi16(lo, 4), _mm256_srli_epi16(hi, 4)));
}

// The blend 32 bytes a step.
// room: the bytes from out (and from a and b) to the end of their rows, at least n.
__attribute__((target("avx2"))) void blend_bytes_wide(unsigned char* __restrict out,
                                                      unsigned char const* __restrict a,
                                                      unsigned char const* __restrict b,
                                                      std::size_t n, unsigned f, std::size_t room) {
  __m256i const weights = _mm256_set1_epi16(static_cast<short>((f << 8) | (16 - f)));
  std::size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    blend_32_bytes(out + k, a + k, b + k, weights);
  }
  if (k < n && k + 32 <= room) {
    // One more full step: what it writes past the span belongs to the spans that follow,
    // which are built after it.
    blend_32_bytes(out + k, a + k, b + k, weights);
    return;
  }
  blend_bytes_narrow(out + k, a + k, b + k, n - k, f);
}

// The first column from i on, below end, whose offset differs from offset (end if none).
__attribute__((target("avx2"))) std::size_t run_end_wide(std::uint16_t const* table, std::size_t i,
                                                         std::size_t end, std::uint16_t offset) {
  __m256i const same = _mm256_set1_epi16(static_cast<short>(offset));
  for (; i + 16 <= end; i += 16) {
    __m256i const v = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(table + i));
    unsigned const equal = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, same)));
    if (equal != 0xFFFFFFFFu) {
      return i + static_cast<std::size_t>(__builtin_ctz(~equal)) / 2;
    }
  }
  while (i < end && table[i] == offset) {
    ++i;
  }
  return i;
}

bool g_wide_vectors_allowed = true;

bool cpu_has_wide_vectors() {
  static bool const wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return wide && g_wide_vectors_allowed;
}
#else
void blend_bytes_wide(unsigned char* out, unsigned char const* a, unsigned char const* b,
                      std::size_t n, unsigned f, std::size_t) {
  blend_bytes_narrow(out, a, b, n, f);
}

std::size_t run_end_wide(std::uint16_t const* table, std::size_t i, std::size_t end,
                         std::uint16_t offset) {
  while (i < end && table[i] == offset) {
    ++i;
  }
  return i;
}

bool cpu_has_wide_vectors() {
  return false;
}
#endif

inline void blend_bytes(unsigned char* __restrict out, unsigned char const* __restrict a,
                        unsigned char const* __restrict b, std::size_t n, unsigned f,
                        std::size_t room, bool wide) {
  if (f == 0) {
    std::memcpy(out, a, n);
  } else if (wide && (n >= 32 || room >= 32)) {
    blend_bytes_wide(out, a, b, n, f, room);
  } else {
    blend_bytes_narrow(out, a, b, n, f);
  }
}

// Builds the output row of the oldest ring row into out. Columns past the table's entries have
// offset 0. Columns that share an offset are blended as one span.
void build_output_row(RealignInstance const* x, unsigned char* out) {
  std::size_t const rows = x->ringRows;
  std::size_t const rowBytes = x->ringRowBytes;
  std::size_t const base = x->rowsWritten % rows;
  unsigned char const* const ring = x->ring;
  if (x->largestOffset == 0 || x->table == nullptr) {
    std::memcpy(out, ring + base * rowBytes, x->outRowBytes);
    return;
  }
  std::size_t const pixels = static_cast<std::size_t>(x->inTraits.iPixelsPerRow);
  std::size_t const tabled = x->columns < pixels ? x->columns : pixels;
  std::size_t const bpp = x->bytesPerPixel;
  std::uint16_t const* const table = x->table;
  bool const wide = cpu_has_wide_vectors();
  std::size_t i = 0;
  while (i < pixels) {
    std::uint16_t offset = 0;
    std::size_t end = pixels;
    if (i < tabled) {
      offset = table[i];
      end = i + 1;
      if (wide) {
        end = run_end_wide(table, end, tabled, offset);
      } else {
        while (end < tabled && table[end] == offset) {
          ++end;
        }
      }
    }
    std::size_t whole = offset >> 4;
    if (whole > rows - 2) {
      whole = rows - 2; // only a table changed after the ring was sized can go beyond it
    }
    std::size_t rowA = base + whole;
    if (rowA >= rows) {
      rowA -= rows;
    }
    std::size_t rowB = rowA + 1;
    if (rowB >= rows) {
      rowB -= rows;
    }
    std::size_t const at = i * bpp;
    blend_bytes(out + at, ring + rowA * rowBytes + at, ring + rowB * rowBytes + at, (end - i) * bpp,
                offset & 15u, x->outRowBytes - at, wide);
    i = end;
  }
}

std::uint32_t realign_openXform(void** handle) {
  if (handle == nullptr) {
    return fatal();
  }
  RealignInstance* x = static_cast<RealignInstance*>(MSD_new(sizeof(RealignInstance)));
  if (x == nullptr) {
    return fatal();
  }
  std::memset(x, 0, sizeof *x);
  x->check = realign_check_value;
  *handle = x;
  return XFORM_DONE;
}

std::uint32_t realign_setDefaultInputTraits(void* handle, IP_IMAGE_TRAITS* traits) {
  RealignInstance* x = instance_of(handle);
  if (x == nullptr || traits == nullptr || !traits_have_pixels(*traits)) {
    return fatal();
  }
  x->inTraits = *traits;
  x->largestOffset = 0;
  return XFORM_DONE;
}

std::uint32_t realign_setXformSpec(void* handle, std::uintptr_t* info, std::uintptr_t*) {
  RealignInstance* x = instance_of(handle);
  if (x == nullptr) {
    return fatal();
  }
  x->table = AlignTable;
  x->columns = info[0];
  for (int w = 0; w < 6; ++w) {
    x->specWords[w] = info[2 + w];
  }
  std::size_t largest = 0;
  if (__builtin_add_overflow(info[1], info[2], &largest)) {
    largest = static_cast<std::size_t>(-1);
  }
  x->largestOffset = largest;
  x->specChanged = true;
  return XFORM_DONE;
}

std::uint32_t realign_getHeaderBufSize(void*, std::size_t* headerSize) {
  *headerSize = 0;
  return XFORM_DONE;
}

std::uint32_t realign_getActualTraits(void* handle, std::size_t, unsigned char*,
                                      std::size_t* inputUsed, std::size_t* inputNextPos,
                                      IP_IMAGE_TRAITS* inTraits, IP_IMAGE_TRAITS* outTraits) {
  RealignInstance* x = instance_of(handle);
  if (x == nullptr || !traits_have_pixels(x->inTraits)) {
    return fatal();
  }
  x->outTraits = x->inTraits;
  *inputUsed = 0;
  *inputNextPos = 0;
  x->rowsToProduce = x->inTraits.lNumRows > 0 ? static_cast<std::size_t>(x->inTraits.lNumRows) : 0;
  std::size_t const bytesPerPixel = static_cast<std::size_t>(x->inTraits.iBitsPerPixel) / 8;
  x->bytesPerPixel = bytesPerPixel > 0 ? bytesPerPixel : 1;
  x->inRowBytes = row_bytes(x->inTraits);
  x->outRowBytes = row_bytes(x->outTraits);
  x->ringRowBytes = static_cast<std::size_t>(x->inTraits.iPixelsPerRow) * x->bytesPerPixel;
  x->rowsWritten = 0;
  if (x->table != nullptr) {
    for (std::size_t i = 0; i < x->columns; ++i) {
      if (x->table[i] > x->largestOffset) {
        x->largestOffset = x->table[i];
      }
    }
  }
  x->ringRows = (x->largestOffset >> 4) + 2;
  MSD_array_delete(x->ring);
  x->ring = nullptr;
  x->ringEnd = nullptr;
  std::size_t ringBytes = 0;
  if (__builtin_mul_overflow(x->ringRows, x->ringRowBytes, &ringBytes)) {
    return fatal();
  }
  x->ring = static_cast<unsigned char*>(MSD_array_new(ringBytes));
  if (x->ring == nullptr) {
    return fatal();
  }
  x->ringEnd = x->ring + ringBytes;
  std::memset(x->ring, 0xFF, ringBytes);
  if (inTraits != nullptr) {
    *inTraits = x->inTraits;
  }
  if (outTraits != nullptr) {
    *outTraits = x->outTraits;
  }
  x->specChanged = false;
  return XFORM_DONE | XFORM_READY;
}

std::uint32_t realign_getActualBufSizes(void* handle, std::size_t* minInput,
                                        std::size_t* minOutput) {
  RealignInstance* x = instance_of(handle);
  if (x == nullptr) {
    return fatal();
  }
  *minInput = x->inRowBytes;
  *minOutput = x->outRowBytes;
  return XFORM_DONE;
}

std::uint32_t realign_convert(void* handle, std::size_t inputAvail, unsigned char* input,
                              std::size_t* inputUsed, std::size_t* inputNextPos,
                              std::size_t outputAvail, unsigned char* output,
                              std::size_t* outputUsed, std::size_t* outputThisPos) {
  RealignInstance* x = instance_of(handle);
  if (x == nullptr || x->ring == nullptr) {
    return fatal();
  }
  if (x->specChanged) {
    x->outTraits.lNumRows = static_cast<std::int32_t>(x->rowsToProduce);
    x->specChanged = false;
  }
  *outputUsed = 0;
  *inputUsed = 0;
  *inputNextPos = x->inputPos;
  *outputThisPos = x->outputPos;
  bool const flushing = input == nullptr;
  if (flushing) {
    inputAvail = x->inRowBytes;
    if (x->rowsProduced >= x->rowsToProduce) {
      return XFORM_DONE;
    }
  }
  if (inputAvail == 0) {
    return XFORM_READY;
  }
  if (inputAvail < x->inRowBytes) {
    return fatal();
  }
  // A call that will put out a row is refused before anything is taken in, so that a fatal
  // answer leaves the ring as it was.
  bool const producing = x->rowsWritten + 1 >= x->ringRows && x->rowsProduced < x->rowsToProduce;
  if (producing &&
      (!supported_pixel_size(x->inTraits.iBitsPerPixel) || outputAvail < x->outRowBytes)) {
    return fatal();
  }

  unsigned char* const slot = x->ring + (x->rowsWritten % x->ringRows) * x->ringRowBytes;
  ++x->rowsWritten;
  std::uint32_t const consumed = flushing ? 0u : std::uint32_t{XFORM_ROW_CONSUMED};
  if (flushing) {
    std::memset(slot, 0xFF, x->ringRowBytes);
  } else {
    std::memcpy(slot, input, x->ringRowBytes);
    *inputUsed = x->inRowBytes;
    x->inputPos += x->inRowBytes;
    *inputNextPos = x->inputPos;
  }
  if (!producing) {
    // The ring is not full yet, or the image is complete and further rows are dropped.
    return XFORM_READY | consumed;
  }

  build_output_row(x, output);
  *outputUsed = x->outRowBytes;
  *outputThisPos = x->outputPos;
  x->outputPos += x->outRowBytes;
  ++x->rowsProduced;
  return XFORM_READY | consumed | XFORM_ROW_PRODUCED;
}

std::uint32_t realign_newPage(void* handle) {
  if (instance_of(handle) == nullptr) {
    return fatal();
  }
  return XFORM_DONE;
}

std::uint32_t realign_insertedData(void* handle, std::size_t) {
  (void)instance_of(handle);
  return fatal(); // the transform accepts no inserted data
}

std::uint32_t realign_closeXform(void* handle) {
  RealignInstance* x = instance_of(handle);
  if (x == nullptr) {
    return fatal();
  }
  x->check = 0;
  MSD_array_delete(x->ring);
  MSD_delete(x);
  return XFORM_DONE;
}

} // namespace

void realign_allow_wide_vectors(bool allowed) {
#if defined(__x86_64__)
  g_wide_vectors_allowed = allowed;
#else
  (void)allowed;
#endif
}

extern "C" const XFORM_TABLE realignTbl = {
    realign_openXform,       realign_setDefaultInputTraits,
    realign_setXformSpec,    realign_getHeaderBufSize,
    realign_getActualTraits, realign_getActualBufSizes,
    realign_convert,         realign_newPage,
    realign_insertedData,    realign_closeXform,
};
