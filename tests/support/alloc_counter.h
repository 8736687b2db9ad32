#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Counts the broker's allocations (MSD_new, MSD_array_new, MSD_delete, MSD_array_delete) by
// link-time wrapping; every test executable that links vantrel_test_support is wrapped.
namespace vantrel_test {

// Blocks allocated and not yet freed since the process started.
std::int64_t live_blocks();
// Allocations made since the process started (successful or not).
std::int64_t allocation_count();
// Makes the n-th allocation from now fail with null (1: the next one); 0 lets all succeed.
void fail_nth_allocation(std::int64_t n);

// Lets the next n allocations succeed and fails every later one; a negative n lets all succeed.
void fail_allocations_after(std::int64_t n);

// Fails every allocation after the first n while it lives.
class FailAfter {
public:
  explicit FailAfter(std::int64_t n) { fail_allocations_after(n); }
  ~FailAfter() { fail_allocations_after(-1); }
  FailAfter(FailAfter const&) = delete;
  FailAfter& operator=(FailAfter const&) = delete;
};

// Records the sizes of the array blocks (MSD_array_new) allocated while it lives.
class ArrayBlockRecorder {
public:
  ArrayBlockRecorder();
  ~ArrayBlockRecorder();
  ArrayBlockRecorder(ArrayBlockRecorder const&) = delete;
  ArrayBlockRecorder& operator=(ArrayBlockRecorder const&) = delete;
  std::vector<std::size_t> const& sizes() const;
};

// Live blocks gained since construction.
class LeakCheck {
public:
  LeakCheck() : pd_start(live_blocks()) {}
  std::int64_t gained() const { return live_blocks() - pd_start; }

private:
  std::int64_t pd_start;
};

} // namespace vantrel_test
