/*
 * Checks the mutex ids, the exclusion given by MSD_Mutex and MSD_Lock, and the class-wide
 * MSD_StaticMutex both while the program runs and after its exit-time destruction. Whether a mutex
 * is held is mostly found out by a trylock from a second thread, which gives it back at once if it
 * gets it.
 */
#include "oslayer/msd_mutex.h"
#include "oslayer/msd_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// Runs first in its process: nothing else here asks for ids.
TEST(MsdMutex, IdsCountFromZero) {
  EXPECT_EQ(MSD_Mutex::mutex_id(), 0u);
  EXPECT_EQ(MSD_Mutex::mutex_id(), 1u);
  EXPECT_EQ(MSD_Mutex::mutex_id(), 2u);
}

struct TryLock {
  MSD_Mutex* mutex;
  int result;
};

void* trylock_and_release(void* arg) {
  TryLock* attempt = static_cast<TryLock*>(arg);
  attempt->result = attempt->mutex->trylock();
  if (attempt->result == 0) {
    attempt->mutex->unlock();
  }
  return nullptr;
}

// The join comes before the return because the thread writes into attempt, a local of this
// function. A successful trylock is undone by the thread, so the mutex is left as it was found.
int trylock_elsewhere(MSD_Mutex& mutex) {
  TryLock attempt{&mutex, -1};
  MSD_Thread thread(trylock_and_release, &attempt);
  thread.join(nullptr);
  return attempt.result;
}

TEST(MsdMutex, LockExcludesOtherThreadsUntilUnlocked) {
  MSD_Mutex mutex;
  EXPECT_EQ(mutex.lock(), 0);
  EXPECT_EQ(trylock_elsewhere(mutex), EBUSY);
  EXPECT_EQ(mutex.unlock(), 0);
  EXPECT_EQ(trylock_elsewhere(mutex), 0);
  EXPECT_EQ(mutex.trylock(), 0);
  // The mutex is not recursive: even the thread that holds it gets EBUSY.
  EXPECT_EQ(mutex.trylock(), EBUSY);
  EXPECT_EQ(mutex.unlock(), 0);
}

TEST(MsdMutex, LockHoldsForItsScope) {
  MSD_Mutex mutex;
  {
    MSD_Lock lock(mutex);
    EXPECT_EQ(trylock_elsewhere(mutex), EBUSY);
  }
  EXPECT_EQ(trylock_elsewhere(mutex), 0);
}

TEST(MsdStaticMutex, LocksTheClassWideMutexWhileRunning) {
  MSD_StaticMutex& mutex = _g_thread_msd_mutex();
  EXPECT_EQ(&mutex, &_g_thread_msd_mutex());
  EXPECT_EQ(MSD_StaticMutex::lock(), 0);
  EXPECT_EQ(MSD_StaticMutex::unlock(), 0);
}

void check_after_exit_time_destruction() {
  // Locking twice would block for ever if lock still locked anything.
  bool const inert = MSD_StaticMutex::lock() == 1 && MSD_StaticMutex::lock() == 1 &&
                     MSD_StaticMutex::unlock() == 1;
  // _exit ends the process from inside the exit handler with a status of its own, 7 if the calls
  // all returned 1, which the death test can tell apart from the 0 given to std::exit.
  _exit(inert ? 7 : 1);
}

TEST(MsdStaticMutexDeathTest, DoesNothingOnceExitTimeDestructionHasRun) {
  EXPECT_EXIT(
      {
        // Registered before the static is built, so it runs after the static's destructor.
        std::atexit(check_after_exit_time_destruction);
        _g_thread_msd_mutex();
        MSD_StaticMutex::lock();
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}

} // namespace
