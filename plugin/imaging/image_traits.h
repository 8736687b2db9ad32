#pragma once

// What the imaging code shares with its callers: the traits of an image and the process-wide
// per-column offset table that the realignment transform reads.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The traits of an image. Resolutions handed to the image pipeline are 16.16 fixed point
// (a value below 0x10000 given to it is whole dots per inch and is shifted left by 16).
typedef struct IP_IMAGE_TRAITS {
  int32_t iPixelsPerRow;
  int32_t iBitsPerPixel;
  int32_t iComponentsPerPixel;
  int32_t lHorizontalResolution;
  int32_t lVerticalResolution;
  int32_t lNumRows; // rows in the image
  int32_t iPageCount;
  int32_t iPageNumber;
} IP_IMAGE_TRAITS;

// The current per-column offset table: entry i belongs to pixel column i and is an offset in
// sixteenths of a row (high 12 bits whole rows, low 4 bits sixteenths). Whoever fetches a table
// owns it and points this at it; the realignment transform takes the pointer when its
// set-up words are given, and the table must then stay valid until the transform is closed.
extern uint16_t* AlignTable;

#ifdef __cplusplus
}
#endif
