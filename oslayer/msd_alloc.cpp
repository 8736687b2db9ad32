#include "oslayer/msd_alloc.h"

#include <cstdlib>

// malloc(0) may legally return null; a request for 0 bytes must still give a valid block.
void* MSD_new(std::size_t size) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void* MSD_array_new(std::size_t size) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void MSD_delete(void* block) noexcept {
  std::free(block);
}

void MSD_array_delete(void* block) noexcept {
  std::free(block);
}
