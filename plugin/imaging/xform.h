#pragma once

// The contract of an image transform: a table of ten entry points that open an instance, take
// input traits and set-up words, report buffer needs, convert rows from an input buffer to
// an output buffer, and close. Every entry answers a set of the flags below.

#include "plugin/imaging/image_traits.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result flags of every entry point (meaningful in the low 16 bits).
enum {
  XFORM_READY = 0x0001,        // ready for more input
  XFORM_TRAITS_KNOWN = 0x0002, // image pipeline: the last transform's output traits are known
  XFORM_ROW_CONSUMED = 0x0004, // an input row was consumed
  XFORM_ROW_PRODUCED = 0x0008, // an output row was produced
  XFORM_INPUT_ERROR = 0x0010,  // image pipeline only
  XFORM_FATAL = 0x0020,
  XFORM_INPUT_PAGE = 0x0040,   // image pipeline: a new input page began
  XFORM_OUTPUT_PAGE = 0x0080,  // a new output page began
  XFORM_INSERT_POINT = 0x0100, // an insertion point was reached
  XFORM_DONE = 0x0200 // done; for open, traits, set-up, buffer sizes, new page, close: success
};

// A transform's set-up words: eight, each able to hold a pointer.
enum { XFORM_INFO_WORDS = 8 };

// Table of a transform's entry points, in this order.
typedef struct XFORM_TABLE {
  // Creates an instance and stores its handle.
  uint32_t (*openXform)(void** handle);
  uint32_t (*setDefaultInputTraits)(void* handle, IP_IMAGE_TRAITS* traits);
  // The set-up: XFORM_INFO_WORDS words; the third argument is the address of one more
  // word of the caller's (the image pipeline hands its set-up word 13).
  uint32_t (*setXformSpec)(void* handle, uintptr_t* info, uintptr_t* auxWord);
  // Size of the header the transform needs to see.
  uint32_t (*getHeaderBufSize)(void* handle, size_t* headerSize);
  // Parses the header from the bytes available and gives the input and output traits.
  uint32_t (*getActualTraits)(void* handle, size_t inputAvail, unsigned char* input,
                              size_t* inputUsed, size_t* inputNextPos, IP_IMAGE_TRAITS* inTraits,
                              IP_IMAGE_TRAITS* outTraits);
  uint32_t (*getActualBufSizes)(void* handle, size_t* minInput, size_t* minOutput);
  // Converts at most a row; a null input asks the transform to flush what it holds.
  uint32_t (*convert)(void* handle, size_t inputAvail, unsigned char* input, size_t* inputUsed,
                      size_t* inputNextPos, size_t outputAvail, unsigned char* output,
                      size_t* outputUsed, size_t* outputThisPos);
  uint32_t (*newPage)(void* handle);
  // Bytes the caller inserted into the transform's output.
  uint32_t (*insertedData)(void* handle, size_t byteCount);
  uint32_t (*closeXform)(void* handle);
} XFORM_TABLE;

// The realignment transform: shifts every pixel column down by its entry of AlignTable,
// interpolating between the two rows the offset falls between. Its set-up words are
// {column count (table entries), largest offset, an offset added to the largest, 0, 0, 0, 0, 0}.
extern const XFORM_TABLE realignTbl;

// Transform tables by transform id; only id 19 (realignment) is filled.
enum { XFORM_ID_COUNT = 20, XFORM_ID_REALIGN = 19 };
extern const XFORM_TABLE* const xformJumpTables[XFORM_ID_COUNT];

// Called just before every fatal answer of a transform; it does nothing and is a place for a
// debugger's break point.
void fatalBreakPoint(void);

#ifdef __cplusplus
}
#endif
