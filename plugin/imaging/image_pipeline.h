#pragma once

// The image pipeline: a chain of one to eight transforms that the caller feeds with raw input
// bytes and that gives back converted output bytes. It handles headers, buffer sizes, row and
// page events and the hand-over of rows from one transform to the next.
//
// Use: ipOpen -> optionally ipSetDefaultInputTraits, ipOverrideDPI, ipResultMask,
// ipGetOutputTraits -> ipConvert until its result holds XFORM_DONE -> ipClose. Every function
// answers a set of the XFORM_* flags: XFORM_DONE on success, XFORM_FATAL on failure (for any
// function but ipOpen and ipGetFuncPtrs also when the instance is not a valid one).

#include "plugin/imaging/image_traits.h"
#include "plugin/imaging/xform.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A pipeline instance; its content is the pipeline's own.
typedef struct INST INST;

// Sees the bytes a transform consumed (read peek, with its input traits) or produced (write
// peek, with its output traits), with their position in the transform's stream.
typedef void (*IP_PEEK_FUNC)(INST* instance, IP_IMAGE_TRAITS* traits, size_t byteCount,
                             unsigned char* bytes, size_t filePos, void* client);

// One transform of the chain: fifteen pointer-sized words.
typedef struct IP_TRANSFORM_SPEC {
  const XFORM_TABLE* table;         // the transform's table, or null
  uintptr_t xformId;                // index into xformJumpTables when table is null
  IP_PEEK_FUNC readPeek;            // or null
  IP_PEEK_FUNC writePeek;           // or null
  void* client;                     // handed to both peek functions
  uintptr_t info[XFORM_INFO_WORDS]; // handed to the transform's setXformSpec
  uintptr_t auxWord;                // its address is setXformSpec's third argument
  uintptr_t reserved;               // kept, not used
} IP_TRANSFORM_SPEC;

// Most transforms one pipeline holds.
enum { IP_MAX_XFORMS = 8 };

// The functions of the pipeline, as filled in by ipGetFuncPtrs. size must be the size of
// this packed structure on the platform (2 bytes and ten pointers).
typedef struct __attribute__((packed)) IP_FUNCTION_TABLE {
  uint16_t size;
  uint16_t (*ipOpen)(int32_t, IP_TRANSFORM_SPEC*, int32_t, INST**);
  uint16_t (*ipConvert)(INST*, size_t, unsigned char*, size_t*, size_t*, size_t, unsigned char*,
                        size_t*, size_t*);
  uint16_t (*ipClose)(INST*);
  uint16_t (*ipGetClientDataPtr)(INST*, void**);
  uint16_t (*ipResultMask)(INST*, uint16_t);
  uint16_t (*ipSetDefaultInputTraits)(INST*, IP_IMAGE_TRAITS const*);
  uint16_t (*ipGetImageTraits)(INST*, IP_IMAGE_TRAITS*, IP_IMAGE_TRAITS*);
  uint16_t (*ipInsertedData)(INST*, size_t);
  uint16_t (*ipOverrideDPI)(INST*, uint32_t, uint32_t);
  uint16_t (*ipGetOutputTraits)(INST*, IP_IMAGE_TRAITS*);
} IP_FUNCTION_TABLE;

// Opens a pipeline of xformCount transforms (1 to IP_MAX_XFORMS) with a client-data area of
// clientDataSize bytes, and stores it through instance. Transforms open lazily in ipConvert.
uint16_t ipOpen(int32_t xformCount, IP_TRANSFORM_SPEC* specs, int32_t clientDataSize,
                INST** instance);

// Feeds up to inputAvail bytes of pInput (null: no more input, flush) and gives up to
// outputAvail converted bytes into pOutput (null: the output is discarded). Reports the input
// bytes taken, the input position the caller continues from, the output bytes given and the
// output position of the first of them. The result holds XFORM_TRAITS_KNOWN,
// XFORM_ROW_CONSUMED, XFORM_ROW_PRODUCED, XFORM_INPUT_PAGE, XFORM_OUTPUT_PAGE,
// XFORM_INSERT_POINT, XFORM_DONE or XFORM_FATAL, masked with the result mask.
uint16_t ipConvert(INST* instance, size_t inputAvail, unsigned char* input, size_t* inputUsed,
                   size_t* inputNextPos, size_t outputAvail, unsigned char* output,
                   size_t* outputUsed, size_t* outputThisPos);

// Closes every opened transform and frees the pipeline.
uint16_t ipClose(INST* instance);

uint16_t ipGetClientDataPtr(INST* instance, void** clientData);

// Makes ipConvert return as soon as its result holds one of these flags (in addition to
// XFORM_DONE, XFORM_FATAL and XFORM_INPUT_ERROR, which are always in the mask).
uint16_t ipResultMask(INST* instance, uint16_t mask);

// The input traits of the first transform; only before it is opened.
uint16_t ipSetDefaultInputTraits(INST* instance, IP_IMAGE_TRAITS const* traits);

// The first transform's input traits and the last one's output traits, each once that transform
// has read its header; either pointer may be null.
uint16_t ipGetImageTraits(INST* instance, IP_IMAGE_TRAITS* inputTraits,
                          IP_IMAGE_TRAITS* outputTraits);

// Tells the last transform that byteCount bytes were inserted into its output.
uint16_t ipInsertedData(INST* instance, size_t byteCount);

// Resolutions (whole dots per inch below 0x10000, else 16.16) that replace the last transform's
// input resolutions when the pipeline has more than one transform; 0 leaves one alone.
uint16_t ipOverrideDPI(INST* instance, uint32_t horizontal, uint32_t vertical);

// The pipeline's output traits, computed before any data; only while no transform is opened.
uint16_t ipGetOutputTraits(INST* instance, IP_IMAGE_TRAITS* traits);

// Stores value as information word wordIndex (0 to 7) of transform xformIndex.
uint16_t ipUpdateXformInfo(int32_t xformIndex, int32_t wordIndex, uintptr_t value, INST* instance);

// Hands transform xformIndex's information words to its setXformSpec again; its result.
uint16_t ipUpdateXformSpec(int32_t xformIndex, INST* instance);

// Fills the function table; its size must be sizeof(IP_FUNCTION_TABLE).
uint16_t ipGetFuncPtrs(IP_FUNCTION_TABLE* table);

#ifdef __cplusplus
}
static_assert(sizeof(IP_TRANSFORM_SPEC) == 15 * sizeof(uintptr_t),
              "a transform's set-up is fifteen pointer-sized words");
static_assert(sizeof(IP_FUNCTION_TABLE) == 2 + 10 * sizeof(void*),
              "the function table is packed: a 16-bit size and ten pointers");
#endif
