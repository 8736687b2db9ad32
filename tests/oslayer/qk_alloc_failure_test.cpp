// This executable brings its own broker allocator, which the linker then takes instead of the
// library's, so that allocation failures can be provoked.
#include "oslayer/msd_alloc.h"
#include "oslayer/qk_handle.h"
#include "oslayer/qk_net.h"
#include "oslayer/qk_semaphore.h"
#include "oslayer/qk_status.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
bool allocation_fails = false;
}

void* MSD_new(std::size_t size) noexcept {
  return allocation_fails ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* MSD_array_new(std::size_t size) noexcept {
  return MSD_new(size);
}
void MSD_delete(void* block) noexcept {
  std::free(block);
}
void MSD_array_delete(void* block) noexcept {
  std::free(block);
}

namespace {

TEST(QkAllocationFailure, EveryRecordReportsExhaustion) {
  int open_before = dup(0);
  ASSERT_GE(open_before, 0);
  close(open_before);

  allocation_fails = true;
  testing::internal::CaptureStdout();
  qk_wait_handle_t stale_handle{};
  qk_wait_handle_t* handle = &stale_handle;
  EXPECT_EQ(qkHandleCreate(&handle), QK_STATUS_RESOURCE_FAILURE);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "*** ERROR: qkHandleCreate - can't alloc handle\n");
  EXPECT_EQ(handle, nullptr);

  win32_resource_t* rec = nullptr;
  EXPECT_EQ(qkNetSocket(&rec, AF_INET, SOCK_STREAM, 0), QK_STATUS_RESOURCE_FAILURE);
  EXPECT_EQ(rec, nullptr);

  win32_resource_t listener{};
  listener.socket = -1;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  EXPECT_EQ(qkNetAccept(&listener, &rec, &addr, &len), QK_STATUS_RESOURCE_FAILURE);
  EXPECT_EQ(rec, nullptr);

  qk_semaphore_t stale_sem{};
  qk_semaphore_t* sem = &stale_sem;
  EXPECT_EQ(qkOSSemCreate(&sem, O_CREAT, 1), QK_STATUS_RESOURCE_FAILURE);
  EXPECT_EQ(sem, nullptr);
  allocation_fails = false;

  // No socket was opened for a record that could not be made.
  int open_after = dup(0);
  EXPECT_EQ(open_after, open_before);
  close(open_after);
}

} // namespace
