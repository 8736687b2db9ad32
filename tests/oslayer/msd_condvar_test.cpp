/*
 * Checks that a condition wait gives up the mutex while it sleeps, holds it again on return, and
 * ends on a time-out, a signal or a broadcast. Helper threads get their shared state through the
 * void pointer, and the test joins them before that state goes out of scope. The flag is read and
 * written only under the mutex, which is what keeps a signal from slipping in between the check
 * and the wait.
 */
#include "oslayer/msd_condvar.h"
#include "oslayer/msd_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A flag under a mutex, set by another thread after a delay.
struct Signalled {
  MSD_Mutex mutex;
  MSD_CondVar cv;
  bool flag = false;
  double delay_seconds = 0.05;
  bool broadcast = false;
};

void* set_flag_later(void* arg) {
  Signalled* s = static_cast<Signalled*>(arg);
  MSD_Thread::delay(s->delay_seconds);
  MSD_Lock lock(s->mutex);
  s->flag = true;
  if (s->broadcast) {
    s->cv.broadcast();
  } else {
    s->cv.signal();
  }
  return nullptr;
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

TEST(MsdCondVar, UnsignalledWaitTimesOutAndKeepsTheMutex) {
  MSD_Mutex mutex;
  MSD_CondVar cv;
  ASSERT_EQ(mutex.lock(), 0);
  Clock::time_point const start = Clock::now();
  // wait returns 1 after this time-out and also after the signal in SignalEndsTheWaitEarly, so a
  // caller has to tell the two apart by the flag or the clock.
  EXPECT_EQ(cv.wait(mutex, 200), 1);
  long const ms = elapsed_ms(start);
  EXPECT_GE(ms, 195);
  EXPECT_LE(ms, 2000);

  TryLock attempt{&mutex, -1};
  MSD_Thread other(trylock_and_release, &attempt);
  other.join(nullptr);
  // EBUSY shows that wait took the mutex back before it returned. The attempt comes from another
  // thread, which would release the mutex again if it did get it.
  EXPECT_EQ(attempt.result, EBUSY);
  EXPECT_EQ(mutex.unlock(), 0);
  EXPECT_EQ(mutex.trylock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
}

TEST(MsdCondVar, SignalEndsTheWaitEarly) {
  Signalled s;
  MSD_Thread signaller;
  Clock::time_point const start = Clock::now();
  {
    // The mutex is taken before the signaller starts, so the flag cannot be set until wait
    // releases it, and the signal cannot come too early. The loop covers wake-ups that come
    // without the flag.
    MSD_Lock lock(s.mutex);
    signaller = MSD_Thread(set_flag_later, &s);
    while (!s.flag && elapsed_ms(start) < 10000) {
      EXPECT_EQ(s.cv.wait(s.mutex, 10000), 1);
    }
    EXPECT_TRUE(s.flag);
  }
  // A wait that ran to its full 10000 ms would fail here, so passing means that the signal ended
  // it.
  EXPECT_LE(elapsed_ms(start), 5000);
  signaller.join(nullptr);
}

struct Waiter {
  Signalled* s;
  bool result;
};

void* wait_for_flag(void* arg) {
  Waiter* w = static_cast<Waiter*>(arg);
  MSD_Lock lock(w->s->mutex);
  w->result = MSD_wait_until(
      w->s->mutex, w->s->cv, [w] { return w->s->flag; }, 10000);
  return nullptr;
}

TEST(MsdCondVar, BroadcastWakesEveryWaiter) {
  Signalled s;
  s.broadcast = true;
  s.delay_seconds = 0.1;
  Waiter waiters[3] = {{&s, false}, {&s, false}, {&s, false}};
  MSD_Thread threads[3];
  // A waiter that gets the mutex only after the broadcast finds the flag already set and returns
  // true, so the result does not depend on how the threads are scheduled.
  for (int i = 0; i < 3; ++i) {
    threads[i] = MSD_Thread(wait_for_flag, &waiters[i]);
  }
  Clock::time_point const start = Clock::now();
  MSD_Thread signaller(set_flag_later, &s);
  for (MSD_Thread& t : threads) {
    t.join(nullptr);
  }
  signaller.join(nullptr);
  EXPECT_LE(elapsed_ms(start), 5000);
  for (Waiter const& w : waiters) {
    EXPECT_TRUE(w.result);
  }
}

TEST(MsdWaitUntil, ReturnsAtOnceWhenTheWorkIsDone) {
  MSD_Mutex mutex;
  MSD_CondVar cv;
  MSD_Lock lock(mutex);
  Clock::time_point const start = Clock::now();
  EXPECT_TRUE(MSD_wait_until(
      mutex, cv, [] { return true; }, 10000));
  EXPECT_LE(elapsed_ms(start), 50);
}

TEST(MsdWaitUntil, GivesUpAtTheDeadlineDespiteWakeUps) {
  Signalled s;
  MSD_Lock lock(s.mutex);
  // Wake-ups that leave the flag unset must not restart the deadline.
  int checks = 0;
  Clock::time_point const start = Clock::now();
  bool const done = MSD_wait_until(
      s.mutex, s.cv,
      [&] {
        ++checks;
        return false;
      },
      300);
  long const ms = elapsed_ms(start);
  EXPECT_FALSE(done);
  EXPECT_GE(ms, 295);
  EXPECT_LE(ms, 2000);
  // One check alone would mean that the condition was not tested again after waiting.
  EXPECT_GE(checks, 2);
}

TEST(MsdWaitUntil, SeesTheFlagSetByAnotherThread) {
  Signalled s;
  MSD_Thread signaller;
  Clock::time_point const start = Clock::now();
  {
    MSD_Lock lock(s.mutex);
    signaller = MSD_Thread(set_flag_later, &s);
    EXPECT_TRUE(MSD_wait_until(
        s.mutex, s.cv, [&] { return s.flag; }, 10000));
  }
  EXPECT_LE(elapsed_ms(start), 5000);
  signaller.join(nullptr);
}

} // namespace
