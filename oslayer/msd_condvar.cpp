/*
 * Holds a heap-allocated platform condition variable and turns relative waits into absolute
 * deadlines on the monotonic clock. When that allocation fails, signal and broadcast return ENOMEM
 * and wait returns 0 at once.
 */
#include "oslayer/msd_condvar.h"

#include <cerrno>
#include <ctime>

MSD_CondVar::MSD_CondVar()
    : pd_cond(static_cast<pthread_cond_t*>(MSD_new(sizeof(pthread_cond_t)))) {
  if (pd_cond == nullptr) {
    return;
  }
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // pthread_cond_timedwait reads its deadline on the condition's own clock, by default the wall
  // clock; it must be the one wait() reads.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(pd_cond, &attr);
  pthread_condattr_destroy(&attr);
}

MSD_CondVar::~MSD_CondVar() {
  if (pd_cond == nullptr) {
    return;
  }
  pthread_cond_destroy(pd_cond);
  MSD_delete(pd_cond);
}

int MSD_CondVar::signal() {
  return pd_cond != nullptr ? pthread_cond_signal(pd_cond) : ENOMEM;
}

int MSD_CondVar::broadcast() {
  return pd_cond != nullptr ? pthread_cond_broadcast(pd_cond) : ENOMEM;
}

int MSD_CondVar::wait(MSD_Mutex& m, std::uint32_t ms) {
  pthread_mutex_t* const mutex = m.native();
  if (pd_cond == nullptr || mutex == nullptr) {
    return 0;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // The platform refuses a tv_nsec of a full second or more. 1500 ms from 10.7 s gives 11 s and
  // 1200000000 ns, carried to 12.2 s.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int const rc = pthread_cond_timedwait(pd_cond, mutex, &deadline);
  return rc == 0 || rc == ETIMEDOUT ? 1 : 0;
}

std::uint64_t MSD_monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}
