/*
 * Runs the same counting checks on three counter types, which must agree on results, on wrapping
 * at 32 bits and on copying. The synchronized type is then tested for self-assignment and for
 * concurrent use, where threads draw numbers from a shared counter and the sorted results must run
 * 0, 1, 2 and so on without a gap.
 */
#include "oslayer/msd_counter.h"
#include "oslayer/msd_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

template <typename Counter> class CounterTest : public ::testing::Test {};
using Counters = ::testing::Types<MSD_Counter, MSD_GuardedCounter, MSD_SynchronizedCounter>;
TYPED_TEST_SUITE(CounterTest, Counters);

TYPED_TEST(CounterTest, PreAndPostOperationsReturnNewAndOldValues) {
  TypeParam counter(0);
  EXPECT_EQ(counter++, 0u);
  EXPECT_EQ(counter.val(), 1u);
  EXPECT_EQ(++counter, 2u);
  EXPECT_EQ(counter--, 2u);
  EXPECT_EQ(counter.dec(), 0u);
  EXPECT_EQ(counter.inc(), 1u);
  EXPECT_EQ(--counter, 0u);
}

TYPED_TEST(CounterTest, CountsModuloTwoToThe32) {
  TypeParam high(0xFFFFFFFFu);
  EXPECT_EQ(high.inc(), 0u);
  TypeParam low(0);
  // Going below 0 gives 0xFFFFFFFF; the post-increment then hands out that old value while the
  // count wraps back to 0.
  EXPECT_EQ(low.dec(), 0xFFFFFFFFu);
  EXPECT_EQ(low++, 0xFFFFFFFFu);
  EXPECT_EQ(low.val(), 0u);
}

TYPED_TEST(CounterTest, CopiesCarryTheCount) {
  TypeParam source(41);
  TypeParam copy(source);
  EXPECT_EQ(copy.inc(), 42u);
  EXPECT_EQ(source.val(), 41u);
  TypeParam target(7);
  target = copy;
  EXPECT_EQ(target.val(), 42u);
}

TEST(MsdSynchronizedCounter, SelfAssignmentReturns) {
  // Both locks of an assignment are one mutex here; a hang shows as a time-out.
  static MSD_SynchronizedCounter counter(5);
  // This flag and the counter are static because a worker that hangs is detached and may go on
  // using them after the test has returned.
  static std::atomic<bool> done{false};
  std::thread worker([] {
    MSD_SynchronizedCounter& alias = counter;
    counter = alias;
    done = true;
  });
  auto const start = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done) {
    // Destroying a std::thread that is still joinable ends the program, so the stuck worker is
    // detached before FAIL returns.
    worker.detach();
    FAIL() << "self-assignment did not return";
  }
  worker.join();
  EXPECT_EQ(counter.val(), 5u);
}

struct Draw {
  MSD_SynchronizedCounter* counter;
  std::vector<std::uint32_t> ids;
};

void* draw_ids(void* arg) {
  Draw* draw = static_cast<Draw*>(arg);
  for (std::uint32_t& id : draw->ids) {
    id = (*draw->counter)++;
  }
  return nullptr;
}

TEST(MsdSynchronizedCounter, ConcurrentPostIncrementsHandOutEveryIdOnce) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kPerThread = 20000;
  MSD_SynchronizedCounter counter(0);
  std::vector<Draw> draws(kThreads, Draw{&counter, std::vector<std::uint32_t>(kPerThread)});
  std::vector<MSD_Thread> threads;
  for (Draw& draw : draws) {
    threads.emplace_back(draw_ids, &draw);
  }
  std::vector<std::uint32_t> all;
  for (std::size_t i = 0; i < kThreads; ++i) {
    ASSERT_EQ(threads[i].join(nullptr), 0);
    all.insert(all.end(), draws[i].ids.begin(), draws[i].ids.end());
  }
  std::sort(all.begin(), all.end());
  // A number handed out twice or left out shifts the sorted list: 0, 1, 1, 2 fails at index 2.
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i], i);
  }
  EXPECT_EQ(counter.val(), kThreads * kPerThread);
}

} // namespace
