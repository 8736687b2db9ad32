#pragma once

#include <cstdint>

// Counts the broker's allocations (MSD_new, MSD_array_new, MSD_delete, MSD_array_delete) by
// link-time wrapping; every test executable that links vantrel_test_support is wrapped.
namespace vantrel_test {

// Blocks allocated and not yet freed since the process started.
std::int64_t live_blocks();
// Allocations made since the process started (successful or not).
std::int64_t allocation_count();
// Makes the n-th allocation from now fail with null (1: the next one); 0 lets all succeed.
void fail_nth_allocation(std::int64_t n);

// Live blocks gained since construction.
class LeakCheck {
public:
  LeakCheck() : pd_start(live_blocks()) {}
  std::int64_t gained() const { return live_blocks() - pd_start; }

private:
  std::int64_t pd_start;
};

} // namespace vantrel_test
