/*
 * Holds a string's characters in an owned array, with the length kept apart from the allocated
 * size. The constructors that take a length allocate more than that length, because c_ptr writes
 * the terminator on demand just after the last character. The length methods assert that this
 * spare place still exists.
 */
#include "oslayer/msd_alloc.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/include/jacl/krmb_super_string.h"

#include <cstring>

using Vantrel::ULong;

namespace {
constexpr ULong NPOS = KRMB_SuperString::NPOS;
} // namespace

// Lengths 3, 63, 64 and 256 give 8, 126, 96 and 320; when the growth wraps around, n itself is the
// result.
ULong KRMB_SSRep::chunk_size(ULong n) {
  ULong m;
  if (n <= 63) {
    m = 2 * n;
  } else if (n <= 255) {
    m = n + n / 2;
  } else {
    m = n + n / 4;
  }
  if (m < 8) {
    m = 8;
  }
  if (m < n) {
    m = n;
  }
  return m;
}

KRMB_SSRep::KRMB_SSRep(AllocSize n) : Len(0), Alloc(n.n), Str(nullptr) {
  Str = static_cast<char*>(MSD_array_new(Alloc));
  VANTREL_ASSERT(Str != NULL);
}

KRMB_SSRep::KRMB_SSRep(ULong len, ULong cap, char const* src) : Len(len), Alloc(0), Str(nullptr) {
  VANTREL_ASSERT(len < NPOS);
  // The added 1 is the terminator's place: len 5 with cap 0 asks for chunk_size(6), which is 12.
  Alloc = len < cap ? chunk_size(cap) : chunk_size(len + 1);
  Str = static_cast<char*>(MSD_array_new(Alloc));
  VANTREL_ASSERT(Str != NULL);
  if (src != nullptr && len > 0) {
    std::memcpy(Str, src, len);
  }
}

KRMB_SSRep::KRMB_SSRep(ULong len, KRMB_SSRep const* src, ULong pos, ULong cap)
    : Len(len), Alloc(0), Str(nullptr) {
  VANTREL_ASSERT(len < NPOS - pos);
  Alloc = len < cap ? chunk_size(cap) : chunk_size(len + 1);
  Str = static_cast<char*>(MSD_array_new(Alloc));
  VANTREL_ASSERT(Str != NULL);
  if (src != nullptr && len > 0) {
    std::memcpy(Str, src->Str + pos, len);
  }
}

KRMB_SSRep::~KRMB_SSRep() {
  MSD_array_delete(Str);
}

char* KRMB_SSRep::c_ptr() {
  VANTREL_ASSERT(Len < alloc());
  Str[Len] = '\0';
  return Str;
}

ULong KRMB_SSRep::get_len() const {
  VANTREL_ASSERT(Len < alloc());
  return Len;
}

void KRMB_SSRep::set_len(ULong nlen) {
  VANTREL_ASSERT(nlen < alloc());
  Len = nlen;
}
