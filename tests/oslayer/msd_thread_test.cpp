/*
 * Runs real threads through MSD_Thread and checks start, join, exit, detach, cancel, handle
 * comparison, the shared mutex and delay, and also a start that the system refuses. The small
 * thread functions at the top report to their test through the pointer argument, so the object
 * behind it has to outlive the thread: tests join before they read it, and the detached case uses
 * a static. A value returned from the thread function is dropped by join, while one given to
 * MSD_Thread::exit reaches it.
 */
#include "oslayer/msd_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The non-null return value lets the join test tell a dropped result from one that was passed on.
void* store_arg_and_return_it(void* arg) {
  static_cast<std::atomic<int>*>(arg)->store(42);
  return arg;
}

void* exit_with_arg(void* arg) {
  MSD_Thread::exit(arg);
}

void* record_self(void* arg) {
  *static_cast<MSD_Thread*>(arg) = MSD_Thread::self();
  return nullptr;
}

void* spin_until_cancelled(void*) {
  // Bounded, so that a cancel that does not arrive fails the test instead of hanging it. No
  // local with an address: the sanitizer would leave its guard bytes behind when cancellation
  // unwinds this frame.
  for (unsigned i = 0; i < 20000000u; ++i) {
    MSD_Thread::test_cancel();
    MSD_Thread::yield();
  }
  return nullptr;
}

TEST(MsdThread, EmptyHandleRefusesJoinDetachAndCancel) {
  MSD_Thread empty;
  EXPECT_TRUE(empty.is_null());
  // Preset to a known address, which shows that a refused join leaves the caller's result
  // untouched.
  void* result = &empty;
  EXPECT_EQ(empty.join(&result), -1);
  EXPECT_EQ(result, &empty);
  EXPECT_EQ(empty.detach(), -1);
  EXPECT_EQ(empty.cancel(), -1);
}

TEST(MsdThread, RunsTheFunctionAndJoinDropsItsResult) {
  std::atomic<int> seen{0};
  MSD_Thread thread(store_arg_and_return_it, &seen);
  ASSERT_FALSE(thread.is_null());
  // Holds the very pointer the thread function returns, so a null afterwards can only have been
  // written by join.
  void* result = &seen;
  EXPECT_EQ(thread.join(&result), 0);
  EXPECT_EQ(seen.load(), 42);
  EXPECT_EQ(result, nullptr);
}

TEST(MsdThread, ExitValueReachesJoin) {
  int marker = 0;
  MSD_Thread thread(exit_with_arg, &marker);
  void* result = nullptr;
  ASSERT_EQ(thread.join(&result), 0);
  EXPECT_EQ(result, &marker);
}

TEST(MsdThread, CopiesAssignmentAndEquality) {
  MSD_Thread seen_inside;
  MSD_Thread thread(record_self, &seen_inside);
  // Join comes first, so the thread's write to seen_inside is complete before it is read. The
  // comparisons below also need the handle to keep its identity after the join.
  ASSERT_EQ(thread.join(nullptr), 0);

  MSD_Thread copy(thread);
  MSD_Thread empty;
  EXPECT_TRUE(copy == thread);
  EXPECT_TRUE(seen_inside == thread);
  EXPECT_EQ(MSD_Thread::hash_val(seen_inside), thread.number());
  EXPECT_TRUE(MSD_Thread() == empty);
  EXPECT_TRUE(empty != thread);
  EXPECT_TRUE(thread != empty);
  EXPECT_TRUE(MSD_Thread::self() != thread);
  EXPECT_TRUE(MSD_Thread::self() == MSD_Thread::self());

  // The reference makes the next line a self-assignment, which must not lose the handle.
  MSD_Thread& alias = copy;
  copy = alias;
  EXPECT_TRUE(copy == thread);

  copy = empty;
  EXPECT_TRUE(copy.is_null());
  copy = thread;
  EXPECT_TRUE(copy == thread);
}

TEST(MsdThread, CancelEndsThreadAtCancellationPoint) {
  MSD_Thread thread(spin_until_cancelled, nullptr);
  ASSERT_FALSE(thread.is_null());
  // It does not matter whether the loop has started yet: under deferred cancellation, the pthread
  // default, the request stays pending until the thread reaches a cancellation point.
  EXPECT_EQ(thread.cancel(), 0);
  void* result = nullptr;
  ASSERT_EQ(thread.join(&result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
}

TEST(MsdThread, DetachedThreadRuns) {
  // Static because nothing joins this thread: if the wait below gives up after ten seconds, the
  // thread may still store here after the test has returned.
  static std::atomic<int> seen{0};
  MSD_Thread thread(store_arg_and_return_it, &seen);
  EXPECT_EQ(thread.detach(), 0);
  Clock::time_point const start = Clock::now();
  while (seen.load() != 42 && elapsed_ms(start) < 10000) {
    MSD_Thread::yield();
  }
  EXPECT_EQ(seen.load(), 42);
}

TEST(MsdThread, ServicesAlwaysThere) {
  EXPECT_EQ(MSD_Thread::have_multiple_threads(), 1);
  EXPECT_EQ(MSD_Thread::yield(), 0);
  EXPECT_EQ(&MSD_Thread::static_mutex(), &MSD_Thread::static_mutex());
  // The lock is given back on the next line, since the mutex is shared by the whole process.
  EXPECT_EQ(MSD_Thread::static_mutex().trylock(), 0);
  EXPECT_EQ(MSD_Thread::static_mutex().unlock(), 0);
}

TEST(MsdThread, DelaySleepsTheWholeAndFractionalPart) {
  struct Case {
    double seconds;
    int result;
    long min_ms;
    long max_ms;
  };
  // Negative and NaN delays are refused at once. For 1.125 the lower bound of 1120 ms fails a
  // delay that drops the fraction (about 1000 ms) or the whole second (about 125 ms). The upper
  // bounds are wide to allow for a busy machine.
  Case const cases[] = {
      {-0.5, -1, 0, 50},    {std::nan(""), -1, 0, 50}, {0.0, 0, 0, 50},
      {0.25, 0, 245, 2000}, {1.125, 0, 1120, 3000},
  };
  for (Case const& c : cases) {
    Clock::time_point const start = Clock::now();
    EXPECT_EQ(MSD_Thread::delay(c.seconds), c.result) << c.seconds;
    long const ms = elapsed_ms(start);
    EXPECT_GE(ms, c.min_ms) << c.seconds;
    EXPECT_LE(ms, c.max_ms) << c.seconds;
  }
}

TEST(MsdThreadDeathTest, RefusedStartPrintsThePlatformErrorAndHoldsNoThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory ignores an address-space limit";
#else
  static void* (*const do_nothing)(void*) = [](void*) -> void* { return nullptr; };
  // The statement runs in a child process, so the zero address-space limit does not reach the
  // other tests. The child exits with 3 only if the handle is null and join returns -1, and its
  // stderr must carry some text after the colon.
  EXPECT_EXIT(
      {
        // No room left for a thread stack.
        rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_AS, &limit);
        MSD_Thread thread(do_nothing, nullptr);
        std::exit(thread.is_null() && thread.join(nullptr) == -1 ? 3 : 1);
      },
      ::testing::ExitedWithCode(3), "can not create a thread\\.\\.\\.: .+");
#endif
}

} // namespace
