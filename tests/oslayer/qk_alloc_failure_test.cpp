// Allocation failures are provoked through the test support's allocation counter.
#include "oslayer/qk_handle.h"
#include "oslayer/qk_net.h"
#include "oslayer/qk_semaphore.h"
#include "oslayer/qk_status.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

TEST(QkAllocationFailure, EveryRecordReportsExhaustion) {
  // dup returns the lowest free descriptor. Getting the same number from the dup at the end shows
  // that none of the failed calls left a descriptor open below or at it.
  int open_before = dup(0);
  ASSERT_GE(open_before, 0);
  close(open_before);

  vantrel_test::fail_allocations_after(0);
  testing::internal::CaptureStdout();
  // The output pointer starts at a real object, so the null checked below has to come from the
  // failing call. The semaphore case further down is set up the same way.
  qk_wait_handle_t stale_handle{};
  qk_wait_handle_t* handle = &stale_handle;
  EXPECT_EQ(qkHandleCreate(&handle), QK_STATUS_RESOURCE_FAILURE);
  // The message may still sit in the stdio buffer, and the capture sees only what has been
  // flushed.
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
  vantrel_test::fail_allocations_after(-1);

  // No socket was opened for a record that could not be made.
  int open_after = dup(0);
  EXPECT_EQ(open_after, open_before);
  close(open_after);
}

} // namespace
