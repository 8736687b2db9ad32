#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"

#include <cstdint>
#include <pthread.h>

// A condition variable whose waits are relative and measured on the monotonic clock, so that
// setting the wall clock neither shortens nor stretches them.
class MSD_CondVar {
public:
  MSD_ALLOCATION_OPERATORS

  MSD_CondVar();
  ~MSD_CondVar();
  MSD_CondVar(MSD_CondVar const&) = delete;
  MSD_CondVar& operator=(MSD_CondVar const&) = delete;

  int signal();
  int broadcast();

  // The caller holds `m`. Waits until signalled or until `ms` milliseconds have passed, and
  // holds `m` again on return. 1 when signalled or timed out, 0 on any other error. Wake-ups
  // may be spurious: a waiter loops on a flag of its own (see MSD_wait_until).
  int wait(MSD_Mutex& m, std::uint32_t ms);

private:
  pthread_cond_t* pd_cond;
};

// Milliseconds on the clock that the waits above measure.
std::uint64_t MSD_monotonic_ms();

// The one deadline-and-flag wait. The caller holds `m`; `done` reads state guarded by `m`.
// Waits until `done()` holds or `ms` milliseconds have passed from the call, whatever the
// wake-ups in between, and returns whether `done()` holds. Work already done before the call
// returns at once.
template <typename Predicate>
bool MSD_wait_until(MSD_Mutex& m, MSD_CondVar& cv, Predicate done, std::uint32_t ms) {
  std::uint64_t const deadline = MSD_monotonic_ms() + ms;
  while (!done()) {
    std::uint64_t const now = MSD_monotonic_ms();
    if (now >= deadline) {
      return false;
    }
    if (cv.wait(m, static_cast<std::uint32_t>(deadline - now)) == 0) {
      return done();
    }
  }
  return true;
}
