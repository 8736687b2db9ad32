/*
 * Stands between the broker and its allocators: the __wrap_ functions receive the calls and pass
 * them through counted or released to the __real_ ones. counted numbers a request, lets two
 * separate failure settings refuse it, and only then allocates. The counters are atomics, while
 * the list of array sizes and its flag share one mutex.
 */
#include "tests/support/alloc_counter.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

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
// Allocations left before every later one fails; negative: none fails this way.
std::atomic<std::int64_t> fail_after{-1};

std::mutex recorder_mutex;
bool recording = false;
std::vector<std::size_t>& recorded_sizes() {
  static std::vector<std::size_t> sizes;
  return sizes;
}

// Takes one of the remaining permits. A failed exchange reloads left, so two threads cannot both
// use the last one. After a setting of 2, two requests pass and the count stays at 0, which
// refuses the rest.
bool refused() {
  std::int64_t left = fail_after.load();
  while (left >= 0) {
    if (left == 0) {
      return true;
    }
    if (fail_after.compare_exchange_weak(left, left - 1)) {
      return false;
    }
  }
  return false;
}

void* counted(void* (*allocate)(std::size_t) noexcept, std::size_t size, bool array) {
  // Numbered before any refusal, so refused requests count too. One refused by fail_at uses up no
  // permit of fail_after.
  std::int64_t number = ++made;
  std::int64_t failing = fail_at.load();
  if (failing != 0 && number == failing) {
    fail_at = 0;
    return nullptr;
  }
  if (refused()) {
    return nullptr;
  }
  void* block = allocate(size);
  if (block != nullptr) {
    ++live;
    if (array) {
      std::lock_guard<std::mutex> lock(recorder_mutex);
      if (recording) {
        recorded_sizes().push_back(size);
      }
    }
  }
  return block;
}

void released(void (*release)(void*) noexcept, void* block) {
  // A null block was never added to live, so releasing it must not lower the count.
  if (block != nullptr) {
    --live;
  }
  release(block);
}
} // namespace

extern "C" {
void* __wrap_MSD_new(std::size_t size) noexcept {
  return counted(__real_MSD_new, size, false);
}
void* __wrap_MSD_array_new(std::size_t size) noexcept {
  return counted(__real_MSD_array_new, size, true);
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
  // With 10 made so far, n = 1 arms number 11, the next request.
  fail_at = n == 0 ? 0 : made.load() + n;
}
void fail_allocations_after(std::int64_t n) {
  fail_after = n < 0 ? -1 : n;
}

ArrayBlockRecorder::ArrayBlockRecorder() {
  std::lock_guard<std::mutex> lock(recorder_mutex);
  // The list and flag are shared by all recorders, so only one may live at a time: a second would
  // erase the first's sizes.
  recorded_sizes().clear();
  recording = true;
}
ArrayBlockRecorder::~ArrayBlockRecorder() {
  std::lock_guard<std::mutex> lock(recorder_mutex);
  recording = false;
}
std::vector<std::size_t> const& ArrayBlockRecorder::sizes() const {
  return recorded_sizes();
}
} // namespace vantrel_test
