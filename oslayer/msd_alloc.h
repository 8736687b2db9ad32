#pragma once

#include <cstddef>
#include <new>

// The allocator of the whole broker and plug-in: plain malloc and free, null when memory is
// exhausted, never an exception. C linkage keeps the symbols plain, so that a test can count
// allocations by wrapping them at link time.
extern "C" {
void* MSD_new(std::size_t size) noexcept;
void* MSD_array_new(std::size_t size) noexcept;
void MSD_delete(void* block) noexcept;
void MSD_array_delete(void* block) noexcept;
}

// Put in a root class so that `new` and `delete` of it and of every class derived from it go
// through MSD_new and MSD_delete. A failed `new` yields null and runs no constructor.
#define MSD_ALLOCATION_OPERATORS                                                                   \
  static void* operator new(std::size_t size) noexcept {                                           \
    return MSD_new(size);                                                                          \
  }                                                                                                \
  static void* operator new(std::size_t, void* where) noexcept {                                   \
    return where;                                                                                  \
  }                                                                                                \
  static void operator delete(void* block) noexcept {                                              \
    MSD_delete(block);                                                                             \
  }                                                                                                \
  static void operator delete(void*, void*) noexcept {}
