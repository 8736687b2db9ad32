/*
 * Exercises the wait handle, which keeps one set of sockets to watch for reading and one for
 * writing, and qkBlock, which waits on both. The fixture puts the two ends of a socket pair in
 * records, so a byte written to one end makes the other readable. A wait rewrites the sets:
 * afterwards they hold only the ready sockets, or nothing after a time-out, so sockets must be
 * added again before the next wait. Further tests use closed, negative, high and out-of-range
 * descriptors, some of which need a raised descriptor limit.
 */
#include "oslayer/qk_handle.h"

#include "oslayer/qk_status.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Flushes first, because text still in the stdio buffer would be absent from the capture.
std::string captured_stdout() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// A connected socket pair in records, and a wait handle.
class QkHandle : public testing::Test {
protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a_.socket = fds[0];
    b_.socket = fds[1];
    ASSERT_EQ(qkHandleCreate(&handle_), QK_STATUS_SUCCESS);
    ASSERT_NE(handle_, nullptr);
  }

  void TearDown() override {
    // The handle is still null if SetUp stopped early. Destroying it would then return
    // QK_STATUS_NO_WAIT_HANDLE and add a second failure.
    if (handle_ != nullptr) {
      EXPECT_EQ(qkHandleDestroy(&handle_), QK_STATUS_SUCCESS);
    }
    close(a_.socket);
    close(b_.socket);
  }

  bool in_set(win32_resource_t& rec, std::uint32_t mode) {
    return qkHandleQueryResource(handle_, &rec, mode) != 0;
  }

  win32_resource_t a_{};
  win32_resource_t b_{};
  qk_wait_handle_t* handle_ = nullptr;
};

TEST_F(QkHandle, CreatedHandleIsTaggedAndEmpty) {
  EXPECT_EQ(handle_->tag, 0x48414E44u);
  EXPECT_FALSE(in_set(a_, QK_HANDLE_READ));
  EXPECT_FALSE(in_set(a_, QK_HANDLE_WRITE));
}

TEST_F(QkHandle, SetsAreKeptApart) {
  EXPECT_EQ(qkHandleAddResourceMode(handle_, &a_, QK_HANDLE_READ), QK_STATUS_SUCCESS);
  EXPECT_EQ(qkHandleAddResourceMode(handle_, &b_, QK_HANDLE_WRITE), QK_STATUS_SUCCESS);
  EXPECT_TRUE(in_set(a_, QK_HANDLE_READ));
  EXPECT_FALSE(in_set(a_, QK_HANDLE_WRITE));
  EXPECT_TRUE(in_set(b_, QK_HANDLE_WRITE));
  EXPECT_FALSE(in_set(b_, QK_HANDLE_READ));

  // Clearing a socket from a set it is not in succeeds and must leave the other set alone.
  EXPECT_EQ(qkHandleClearResourceMode(handle_, &a_, QK_HANDLE_WRITE), QK_STATUS_SUCCESS);
  EXPECT_TRUE(in_set(a_, QK_HANDLE_READ));
  EXPECT_EQ(qkHandleClearResourceMode(handle_, &a_, QK_HANDLE_READ), QK_STATUS_SUCCESS);
  EXPECT_FALSE(in_set(a_, QK_HANDLE_READ));

  EXPECT_EQ(qkHandleClearAllResources(handle_), QK_STATUS_SUCCESS);
  EXPECT_FALSE(in_set(b_, QK_HANDLE_WRITE));
}

TEST_F(QkHandle, UnknownModesPrintAndChangeNothing) {
  ASSERT_EQ(qkHandleAddResourceMode(handle_, &a_, QK_HANDLE_READ), QK_STATUS_SUCCESS);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qkHandleAddResourceMode(handle_, &b_, 3), QK_STATUS_SUCCESS);
  // An unknown mode still returns success here, and unlike add and query, clear prints nothing:
  // the expected text below has one line for the add, two for the queries and none for this call.
  EXPECT_EQ(qkHandleClearResourceMode(handle_, &a_, 3), QK_STATUS_SUCCESS);
  EXPECT_EQ(qkHandleQueryResource(handle_, &a_, 3), 0u);
  EXPECT_EQ(qkHandleQueryResource(handle_, &a_, 0x1F), 0u);
  EXPECT_EQ(captured_stdout(), "*** qkHandleAddResourceMode - unknown mode = 0x3\n"
                               "*** qkHandleQueryResource - unknown mode = 0x3\n"
                               "*** qkHandleQueryResource - unknown mode = 0x1f\n");
  EXPECT_TRUE(in_set(a_, QK_HANDLE_READ));
  EXPECT_FALSE(in_set(b_, QK_HANDLE_READ));
  EXPECT_FALSE(in_set(b_, QK_HANDLE_WRITE));

  testing::internal::CaptureStderr();
  EXPECT_EQ(qkUnblock(), QK_STATUS_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "qkUnblock not supported yet!\n");
}

TEST_F(QkHandle, WaitTimesOutAndLeavesBothSetsEmpty) {
  qkHandleAddResourceMode(handle_, &a_, QK_HANDLE_READ);
  qkHandleAddResourceMode(handle_, &b_, QK_HANDLE_READ);
  const timeval timeout{0, 100000};
  auto start = Clock::now();
  EXPECT_EQ(qkBlock(handle_, &timeout), QK_STATUS_TIMED_OUT);
  auto waited = Clock::now() - start;
  // The bound is 10 ms below the 100 ms asked for, which leaves room for timer rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(timeout.tv_usec, 100000); // the caller's time-out is only read
  for (win32_resource_t* rec : {&a_, &b_}) {
    EXPECT_FALSE(in_set(*rec, QK_HANDLE_READ));
    EXPECT_FALSE(in_set(*rec, QK_HANDLE_WRITE));
  }
}

TEST_F(QkHandle, WaitReportsOnlyTheReadySockets) {
  // Makes a_ readable. b_ has nothing to read but is writable at once, so the wait should keep two
  // of the three entries added below.
  ASSERT_EQ(write(b_.socket, "x", 1), 1);
  qkHandleAddResourceMode(handle_, &a_, QK_HANDLE_READ);
  qkHandleAddResourceMode(handle_, &b_, QK_HANDLE_READ);
  qkHandleAddResourceMode(handle_, &b_, QK_HANDLE_WRITE);
  const timeval timeout{10, 0};
  auto start = Clock::now();
  EXPECT_EQ(qkBlock(handle_, &timeout), QK_STATUS_SUCCESS);
  // Far below the ten-second time-out, so the wait must have ended because a socket was ready.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(in_set(a_, QK_HANDLE_READ));
  EXPECT_FALSE(in_set(b_, QK_HANDLE_READ)); // nothing to read on b
  EXPECT_TRUE(in_set(b_, QK_HANDLE_WRITE));

  // Without a time-out the wait has no limit, and returns as soon as a socket is ready.
  qkHandleClearAllResources(handle_);
  qkHandleAddResourceMode(handle_, &a_, QK_HANDLE_READ);
  // The byte written at the start has not been read, so a_ is still ready. Otherwise this call
  // would never return.
  EXPECT_EQ(qkBlock(handle_, nullptr), QK_STATUS_SUCCESS);
  EXPECT_TRUE(in_set(a_, QK_HANDLE_READ));
}

TEST_F(QkHandle, ClosedDescriptorOrBadTimeoutRefusesTheWait) {
  win32_resource_t closed{};
  // The duplicate is a valid descriptor when it is added and stale when the wait begins, which
  // makes select fail. a_ itself stays open for the second half of the test.
  closed.socket = dup(a_.socket);
  ASSERT_GE(closed.socket, 0);
  qkHandleAddResourceMode(handle_, &closed, QK_HANDLE_READ);
  ASSERT_EQ(close(closed.socket), 0);
  const timeval timeout{1, 0};
  EXPECT_EQ(qkBlock(handle_, &timeout), QK_STATUS_WAIT_REFUSED);

  // Without this the stale descriptor would refuse the next wait too, and the negative time-out
  // would not be tested.
  qkHandleClearAllResources(handle_);
  qkHandleAddResourceMode(handle_, &a_, QK_HANDLE_READ);
  const timeval negative{-1, 0};
  EXPECT_EQ(qkBlock(handle_, &negative), QK_STATUS_WAIT_REFUSED);
}

// Raises the soft descriptor limit so that `fd` can exist; false when the hard limit forbids.
bool allow_descriptor(int fd) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return false;
  }
  // The limit is one more than the highest descriptor allowed, so descriptor 300 needs at least
  // 301. RLIM_INFINITY is the largest rlim_t value and passes as well.
  if (limit.rlim_cur > static_cast<rlim_t>(fd)) {
    return true;
  }
  // A hard limit equal to fd is still too low: 300 allows descriptors only up to 299.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= static_cast<rlim_t>(fd)) {
    return false;
  }
  limit.rlim_cur = static_cast<rlim_t>(fd) + 1;
  // The raised limit stays in force for the rest of the process.
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST_F(QkHandle, DescriptorsAbove255AreWatched) {
  constexpr int kHigh = 300;
  if (!allow_descriptor(kHigh)) {
    GTEST_SKIP() << "descriptor limit too low";
  }
  win32_resource_t high{};
  // The duplicate refers to the same socket as a_, so the byte written to b_ makes it readable.
  // dup2 would silently close anything already open at this number.
  high.socket = dup2(a_.socket, kHigh);
  ASSERT_EQ(high.socket, kHigh);
  ASSERT_EQ(write(b_.socket, "x", 1), 1);
  qkHandleAddResourceMode(handle_, &high, QK_HANDLE_READ);
  const timeval timeout{5, 0};
  EXPECT_EQ(qkBlock(handle_, &timeout), QK_STATUS_SUCCESS);
  EXPECT_TRUE(in_set(high, QK_HANDLE_READ));
  close(kHigh);
}

TEST_F(QkHandle, DescriptorBeyondTheSetIsRefused) {
  // The descriptor is made for real, so it is refused for its number and not for being closed.
  const int beyond = FD_SETSIZE + 10;
  if (!allow_descriptor(beyond)) {
    GTEST_SKIP() << "descriptor limit too low";
  }
  win32_resource_t far{};
  far.socket = dup2(a_.socket, beyond);
  ASSERT_EQ(far.socket, beyond);
  EXPECT_EQ(qkHandleAddResourceMode(handle_, &far, QK_HANDLE_READ), QK_STATUS_WAIT_REFUSED);
  // Clear and query must stay within the set as well: clearing succeeds with nothing to do, and a
  // query answers 0.
  EXPECT_EQ(qkHandleClearResourceMode(handle_, &far, QK_HANDLE_READ), QK_STATUS_SUCCESS);
  EXPECT_EQ(qkHandleQueryResource(handle_, &far, QK_HANDLE_READ), 0u);
  close(beyond);

  win32_resource_t negative{};
  negative.socket = -1;
  EXPECT_EQ(qkHandleAddResourceMode(handle_, &negative, QK_HANDLE_WRITE), QK_STATUS_WAIT_REFUSED);
}

} // namespace
