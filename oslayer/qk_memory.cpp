/*
 * Forwards allocation calls unchanged to the C library, so a block from one can be resized or
 * freed by the others; the start and end hooks do nothing.
 */
#include "oslayer/qk_memory.h"

#include "oslayer/qk_status.h"

#include <cstdlib>

void* qkOSMalloc(std::size_t size) {
  return std::malloc(size);
}

void qkOSFree(void* block) {
  std::free(block);
}

void* qkOSRealloc(void* block, std::size_t size) {
  return std::realloc(block, size);
}

void* qkOSCalloc(std::size_t count, std::size_t size) {
  return std::calloc(count, size);
}

std::uint32_t qkSandStart(void) {
  return QK_STATUS_SUCCESS;
}

void qkSandEnd(void) {}
