#pragma once

// The content of an image pipeline instance, for the pipeline itself and its tests.

#include "plugin/imaging/image_pipeline.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Check value of a valid instance.
#define IP_INST_CHECK_VALUE 0xACEC0DE4u

// The result mask's part that is always set: XFORM_DONE | XFORM_FATAL | XFORM_INPUT_ERROR.
enum { IP_RESULT_MASK_ALWAYS = 0x0230 };

// States of a transform in the chain.
enum {
  IP_STATE_UNOPENED = 0,
  IP_STATE_HEADER = 1,     // reading the header (asking for actual traits)
  IP_STATE_CONVERTING = 2, // converting and ready for input
  IP_STATE_PRODUCING = 3,  // converting without needing input
  IP_STATE_FLUSHING = 4,
  IP_STATE_DONE = 5
};

// Bytes held between the caller and the chain.
typedef struct IP_BUFFER {
  unsigned char* bytes;
  size_t capacity;
  size_t start;   // first byte not yet taken
  size_t held;    // bytes held from start on
  size_t filePos; // stream position of the first held byte
} IP_BUFFER;

typedef struct IP_XFORM_RECORD {
  int32_t state;
  const XFORM_TABLE* table;
  IP_PEEK_FUNC readPeek;
  IP_PEEK_FUNC writePeek;
  void* client;
  uintptr_t info[XFORM_INFO_WORDS];
  uintptr_t auxWord;
  uintptr_t reserved;
  void* handle; // the transform's instance, null until opened
  IP_IMAGE_TRAITS inTraits;
  IP_IMAGE_TRAITS outTraits;
  size_t minInput; // the header size while the header is read
  size_t minOutput;
} IP_XFORM_RECORD;

struct INST {
  IP_BUFFER input;
  IP_BUFFER output;    // bytes the last transform produced and the caller has not taken
  unsigned char* midA; // middle buffer holding the data waiting
  unsigned char* midB; // middle buffer the next inner output goes to
  size_t midSize;      // capacity of each middle buffer
  size_t midLength;    // bytes waiting in midA
  int32_t midOwner;    // transform that must consume midA, -1 when it is empty
  IP_XFORM_RECORD xforms[IP_MAX_XFORMS];
  uint16_t xformCount;
  uint32_t checkValue;
  uint32_t overrideHorizontal; // 0 or 16.16
  uint32_t overrideVertical;
  uint16_t resultMask;
  size_t rowsConsumed;
  size_t rowsProduced;
  size_t inputPages;
  size_t outputPages;
  bool insertPending;
  // The caller's client data follows the instance, aligned for any type.
};

// Frees both middle buffers and clears them.
void deleteMidBufs(INST* instance);

#ifdef __cplusplus
}
#endif
