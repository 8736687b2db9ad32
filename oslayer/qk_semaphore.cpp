#include "oslayer/qk_semaphore.h"

#include "oslayer/msd_alloc.h"
#include "oslayer/qk_status.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Numbers the names; it only grows, so no two semaphores of the process share a name.
int semindex = 0;

// Nothing may wait for ever: a wait gives up as failed after this long.
constexpr std::time_t kWaitSeconds = 120;

} // namespace

std::uint32_t qkOSSemCreate(qk_semaphore_t** sem, int oflag, unsigned value) {
  if (sem == nullptr) {
    return QK_STATUS_NO_SEMAPHORE;
  }
  auto* record = static_cast<qk_semaphore_t*>(MSD_new(sizeof(qk_semaphore_t)));
  *sem = record;
  if (record == nullptr) {
    return QK_STATUS_RESOURCE_FAILURE;
  }
  std::memset(record, 0, sizeof *record);
  std::snprintf(record->name, sizeof record->name, "VANTREL_SCAN_SEM%d", semindex);
  ++semindex;
  record->handle = sem_open(record->name, oflag, 0644, value);
  if (record->handle == SEM_FAILED) {
    // A record without a semaphore would crash the first post or wait on it.
    MSD_delete(record);
    *sem = nullptr;
    return QK_STATUS_FAILURE;
  }
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkOSSemPost(qk_semaphore_t* sem) {
  if (sem == nullptr) {
    return QK_STATUS_NO_SEMAPHORE;
  }
  return sem_post(sem->handle) == 0 ? QK_STATUS_SUCCESS : QK_STATUS_FAILURE;
}

std::uint32_t qkOSSemWait(qk_semaphore_t* sem) {
  if (sem == nullptr) {
    return QK_STATUS_NO_SEMAPHORE;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kWaitSeconds;
  return sem_timedwait(sem->handle, &deadline) == 0 ? QK_STATUS_SUCCESS : QK_STATUS_FAILURE;
}

std::uint32_t qkOSSemDestroy(qk_semaphore_t* sem) {
  if (sem == nullptr) {
    return QK_STATUS_NO_SEMAPHORE;
  }
  if (sem_unlink(sem->name) != 0) {
    return QK_STATUS_FAILURE;
  }
  // Unlinking only removes the name; closing releases this process's mapping too.
  sem_close(sem->handle);
  MSD_delete(sem);
  return QK_STATUS_SUCCESS;
}
