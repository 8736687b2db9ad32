#include "tests/support/alloc_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __real_MSD_new(std::size_t size) noexcept;
void* __real_MSD_array_new(std::size_t size) noexcept;
void __real_MSD_delete(void* block) noexcept;
void __real_MSD_array_delete(void* block) noexcept;
}

namespace {
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> made{0};
std::atomic<std::int64_t> fail_at{0};

void* counted(void* (*allocate)(std::size_t) noexcept, std::size_t size) {
  std::int64_t number = ++made;
  std::int64_t failing = fail_at.load();
  if (failing != 0 && number == failing) {
    fail_at = 0;
    return nullptr;
  }
  void* block = allocate(size);
  if (block != nullptr) {
    ++live;
  }
  return block;
}

void released(void (*release)(void*) noexcept, void* block) {
  if (block != nullptr) {
    --live;
  }
  release(block);
}
} // namespace

extern "C" {
void* __wrap_MSD_new(std::size_t size) noexcept {
  return counted(__real_MSD_new, size);
}
void* __wrap_MSD_array_new(std::size_t size) noexcept {
  return counted(__real_MSD_array_new, size);
}
void __wrap_MSD_delete(void* block) noexcept {
  released(__real_MSD_delete, block);
}
void __wrap_MSD_array_delete(void* block) noexcept {
  released(__real_MSD_array_delete, block);
}
}

namespace vantrel_test {
std::int64_t live_blocks() {
  return live.load();
}
std::int64_t allocation_count() {
  return made.load();
}
void fail_nth_allocation(std::int64_t n) {
  fail_at = n == 0 ? 0 : made.load() + n;
}
} // namespace vantrel_test
