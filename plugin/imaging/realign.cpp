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
  // The offsets laid out per output byte for the wide code, made with the ring: whole rows and
  // sixteenths of each byte, and per block of wide_block bytes the least whole rows and the
  // spread above it. Null when the offsets do not fit it (more than 255 whole rows).
  unsigned char* plan;
  std::uint32_t check;
};

constexpr std::size_t wide_block = 32;
// How far ahead of the blend the incoming row is fetched, in bytes.
constexpr std::size_t prefetch_ahead = 2048;
// Blocks whose whole rows spread wider than this are blended byte by byte.
constexpr unsigned widest_vector_spread = 8;
// The plan holds whole rows in a byte.
constexpr std::size_t plan_most_whole_rows = 255;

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
bool g_widest_vectors_allowed = true;

bool cpu_has_wide_vectors() {
  static bool const wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return wide && g_wide_vectors_allowed;
}

bool cpu_has_widest_vectors() {
  static bool const widest = (__builtin_cpu_init(), __builtin_cpu_supports("avx512bw") != 0);
  return widest && g_widest_vectors_allowed && cpu_has_wide_vectors();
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

bool cpu_has_widest_vectors() {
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

struct PlanView {
  unsigned char const* whole;
  unsigned char const* sixteenths;
  unsigned char const* blockLeast;
  unsigned char const* blockSpread;
};

PlanView plan_of(RealignInstance const* x) {
  std::size_t const n = x->outRowBytes;
  std::size_t const blocks = n / wide_block;
  unsigned char const* p = x->plan;
  return {p, p + n, p + 2 * n, p + 2 * n + blocks};
}

// Lays the table out per output byte once, so that a row is built without walking the table.
// False (and no plan) when memory is short or an offset does not fit the plan's bytes.
bool make_plan(RealignInstance* x) {
  MSD_array_delete(x->plan);
  x->plan = nullptr;
  if (x->table == nullptr || x->largestOffset == 0 || x->ringRows - 2 > plan_most_whole_rows) {
    return false;
  }
  std::size_t const n = x->outRowBytes;
  std::size_t const blocks = n / wide_block;
  std::size_t size = 0;
  if (__builtin_mul_overflow(n, std::size_t{2}, &size) ||
      __builtin_add_overflow(size, 2 * blocks, &size)) {
    return false;
  }
  unsigned char* plan = static_cast<unsigned char*>(MSD_array_new(size > 0 ? size : 1));
  if (plan == nullptr) {
    return false;
  }
  std::size_t const pixels = static_cast<std::size_t>(x->inTraits.iPixelsPerRow);
  std::size_t const tabled = x->columns < pixels ? x->columns : pixels;
  std::size_t const bpp = x->bytesPerPixel;
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t const i = j / bpp;
    std::uint16_t const offset = i < tabled ? x->table[i] : 0;
    std::size_t whole = offset >> 4;
    if (whole > x->ringRows - 2) {
      whole = x->ringRows - 2;
    }
    plan[j] = static_cast<unsigned char>(whole);
    plan[n + j] = static_cast<unsigned char>(offset & 15u);
  }
  for (std::size_t k = 0; k < blocks; ++k) {
    unsigned char least = 255;
    unsigned char most = 0;
    for (std::size_t j = k * wide_block; j < (k + 1) * wide_block; ++j) {
      least = plan[j] < least ? plan[j] : least;
      most = plan[j] > most ? plan[j] : most;
    }
    plan[2 * n + k] = least;
    plan[2 * n + blocks + k] = static_cast<unsigned char>(most - least);
  }
  x->plan = plan;
  return true;
}

// Byte j of the output from rows[w] and rows[w + 1], w and f being byte j's offset.
inline unsigned char blend_one(unsigned char const* const* rows, PlanView const& p, std::size_t j) {
  unsigned const w = p.whole[j];
  unsigned const f = p.sixteenths[j];
  return static_cast<unsigned char>((rows[w][j] * (16u - f) + rows[w + 1][j] * f) >> 4);
}

#if defined(__x86_64__)
// Stores the incoming bytes at j into the ring slot, first asking for those well ahead: the
// incoming row comes from memory the ring has not seen, and into the rows after it where the
// caller offered them, so that the blend does not wait.
__attribute__((target("avx2"))) inline void
take_in_32(unsigned char* slot, unsigned char const* newest, std::size_t j, std::size_t available) {
  if (j + prefetch_ahead < available) {
    _mm_prefetch(reinterpret_cast<char const*>(newest + j + prefetch_ahead), _MM_HINT_T0);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + j),
                      _mm256_loadu_si256(reinterpret_cast<__m256i const*>(newest + j)));
}

// The 32 output bytes of plan block k (at j) from the rows of its offsets.
__attribute__((target("avx2"))) inline void blend_block_32(unsigned char* out,
                                                           unsigned char const* const* rows,
                                                           PlanView const& p, std::size_t k,
                                                           std::size_t j) {
  unsigned const least = p.blockLeast[k];
  unsigned const spread = p.blockSpread[k];
  if (spread > widest_vector_spread) {
    for (std::size_t b = j; b < j + wide_block; ++b) {
      out[b] = blend_one(rows, p, b);
    }
    return;
  }
  __m256i cur = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(rows[least] + j));
  __m256i nxt = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(rows[least + 1] + j));
  __m256i a = cur;
  __m256i b = nxt;
  if (spread != 0) {
    __m256i const w = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p.whole + j));
    for (unsigned t = 1; t <= spread; ++t) {
      cur = nxt;
      nxt = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(rows[least + t + 1] + j));
      // The bytes whose whole rows reach least + t (an unsigned compare, through max).
      __m256i const level = _mm256_set1_epi8(static_cast<char>(least + t));
      __m256i const reach = _mm256_cmpeq_epi8(_mm256_max_epu8(w, level), w);
      a = _mm256_blendv_epi8(a, cur, reach);
      b = _mm256_blendv_epi8(b, nxt, reach);
    }
  }
  // Bytes of a and b interleaved, each pair multiplied by (16 - f, f) and summed.
  __m256i const f = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(p.sixteenths + j));
  __m256i const g = _mm256_sub_epi8(_mm256_set1_epi8(16), f);
  __m256i const lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), _mm256_unpacklo_epi8(g, f));
  __m256i const hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), _mm256_unpackhi_epi8(g, f));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                      _mm256_packus_epi16(_mm256_srli_epi16(lo, 4), _mm256_srli_epi16(hi, 4)));
}

// The bytes from done on, past the last whole block: stored and blended one by one.
inline void finish_row(unsigned char* out, unsigned char const* const* rows,
                       unsigned char const* newest, unsigned char* slot, PlanView const& p,
                       std::size_t done, std::size_t n) {
  if (slot != nullptr && done < n) {
    std::memcpy(slot + done, newest + done, n - done);
  }
  for (std::size_t j = done; j < n; ++j) {
    out[j] = blend_one(rows, p, j);
  }
}

// Builds the n output bytes from the ring rows in age order (rows[0] the oldest, the last the
// newest) through the plan, 32 bytes a step. With a slot, the newest row (the caller's input)
// is also stored into it in the same pass, so that the incoming row streams in while the blend
// runs instead of being copied in a pass of its own; available counts the input octets from
// newest on, n and more.
__attribute__((target("avx2"))) void
build_row_planned(unsigned char* __restrict out, unsigned char const* const* rows,
                  unsigned char const* newest, unsigned char* __restrict slot,
                  std::size_t available, PlanView const& p, std::size_t n) {
  std::size_t const blocks = n / wide_block;
  for (std::size_t k = 0; k < blocks; ++k) {
    std::size_t const j = k * wide_block;
    if (slot != nullptr) {
      take_in_32(slot, newest, j, available);
    }
    blend_block_32(out, rows, p, k, j);
  }
  finish_row(out, rows, newest, slot, p, blocks * wide_block, n);
}

// The same 64 bytes a step, two plan blocks at once; the rows of the offsets are merged in
// through masked loads.
__attribute__((target("avx512bw"))) void
build_row_planned_widest(unsigned char* __restrict out, unsigned char const* const* rows,
                         unsigned char const* newest, unsigned char* __restrict slot,
                         std::size_t available, PlanView const& p, std::size_t n) {
  std::size_t const blocks = n / wide_block;
  std::size_t k = 0;
  for (; k + 2 <= blocks; k += 2) {
    std::size_t const j = k * wide_block;
    if (slot != nullptr) {
      if (j + prefetch_ahead < available) {
        _mm_prefetch(reinterpret_cast<char const*>(newest + j + prefetch_ahead), _MM_HINT_T0);
      }
      _mm512_storeu_si512(slot + j, _mm512_loadu_si512(newest + j));
    }
    unsigned const l0 = p.blockLeast[k];
    unsigned const l1 = p.blockLeast[k + 1];
    unsigned const t0 = l0 + p.blockSpread[k];
    unsigned const t1 = l1 + p.blockSpread[k + 1];
    unsigned const least = l0 < l1 ? l0 : l1;
    unsigned const spread = (t0 > t1 ? t0 : t1) - least;
    if (spread > widest_vector_spread) {
      blend_block_32(out, rows, p, k, j);
      blend_block_32(out, rows, p, k + 1, j + wide_block);
      continue;
    }
    __m512i a = _mm512_loadu_si512(rows[least] + j);
    __m512i b = _mm512_loadu_si512(rows[least + 1] + j);
    if (spread != 0) {
      __m512i const w = _mm512_loadu_si512(p.whole + j);
      for (unsigned t = 1; t <= spread; ++t) {
        __mmask64 const reach =
            _mm512_cmpge_epu8_mask(w, _mm512_set1_epi8(static_cast<char>(least + t)));
        a = _mm512_mask_loadu_epi8(a, reach, rows[least + t] + j);
        b = _mm512_mask_loadu_epi8(b, reach, rows[least + t + 1] + j);
      }
    }
    __m512i const f = _mm512_loadu_si512(p.sixteenths + j);
    __m512i const g = _mm512_sub_epi8(_mm512_set1_epi8(16), f);
    __m512i const lo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), _mm512_unpacklo_epi8(g, f));
    __m512i const hi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), _mm512_unpackhi_epi8(g, f));
    _mm512_storeu_si512(out + j,
                        _mm512_packus_epi16(_mm512_srli_epi16(lo, 4), _mm512_srli_epi16(hi, 4)));
  }
  for (; k < blocks; ++k) {
    std::size_t const j = k * wide_block;
    if (slot != nullptr) {
      take_in_32(slot, newest, j, available);
    }
    blend_block_32(out, rows, p, k, j);
  }
  finish_row(out, rows, newest, slot, p, blocks * wide_block, n);
}
#else
void build_row_planned(unsigned char* out, unsigned char const* const* rows,
                       unsigned char const* newest, unsigned char* slot, std::size_t,
                       PlanView const& p, std::size_t n) {
  if (slot != nullptr) {
    std::memcpy(slot, newest, n);
  }
  for (std::size_t j = 0; j < n; ++j) {
    out[j] = blend_one(rows, p, j);
  }
}

void build_row_planned_widest(unsigned char* out, unsigned char const* const* rows,
                              unsigned char const* newest, unsigned char* slot,
                              std::size_t available, PlanView const& p, std::size_t n) {
  build_row_planned(out, rows, newest, slot, available, p, n);
}
#endif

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

// Builds the output row of the oldest ring row into out through the plan. input is the newest
// row (of available octets offered), stored into slot as it is read; null when the newest row
// is already in slot.
void build_planned_output_row(RealignInstance const* x, unsigned char const* input,
                              std::size_t available, unsigned char* slot, unsigned char* out) {
  std::size_t const rows = x->ringRows;
  std::size_t const rowBytes = x->ringRowBytes;
  std::size_t const base = x->rowsWritten % rows;
  // At most plan_most_whole_rows + 2 rows: the plan is made only for rings that small.
  unsigned char const* aged[plan_most_whole_rows + 2];
  for (std::size_t d = 0; d + 1 < rows; ++d) {
    std::size_t r = base + d;
    if (r >= rows) {
      r -= rows;
    }
    aged[d] = x->ring + r * rowBytes;
  }
  aged[rows - 1] = input != nullptr ? input : slot;
  unsigned char* const incoming = input != nullptr ? slot : nullptr;
  if (cpu_has_widest_vectors()) {
    build_row_planned_widest(out, aged, aged[rows - 1], incoming, available, plan_of(x),
                             x->outRowBytes);
  } else {
    build_row_planned(out, aged, aged[rows - 1], incoming, available, plan_of(x), x->outRowBytes);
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
  // The plan belongs to the table and ring of the last traits; until they are made anew rows
  // are built from the table itself.
  MSD_array_delete(x->plan);
  x->plan = nullptr;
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
  // Without a plan the rows are built span by span from the table.
  make_plan(x);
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
  // A row that is blended through the plan is stored into the ring by the blend itself.
  bool const planned = producing && x->plan != nullptr && cpu_has_wide_vectors();
  if (flushing) {
    std::memset(slot, 0xFF, x->ringRowBytes);
  } else {
    if (!planned) {
      std::memcpy(slot, input, x->ringRowBytes);
    }
    *inputUsed = x->inRowBytes;
    x->inputPos += x->inRowBytes;
    *inputNextPos = x->inputPos;
  }
  if (!producing) {
    // The ring is not full yet, or the image is complete and further rows are dropped.
    return XFORM_READY | consumed;
  }

  if (planned) {
    build_planned_output_row(x, flushing ? nullptr : input, inputAvail, slot, output);
  } else {
    build_output_row(x, output);
  }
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
  MSD_array_delete(x->plan);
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

void realign_allow_widest_vectors(bool allowed) {
#if defined(__x86_64__)
  g_widest_vectors_allowed = allowed;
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
