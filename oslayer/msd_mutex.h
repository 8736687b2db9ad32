#pragma once

#include "oslayer/msd_alloc.h"

#include <cstdint>
#include <pthread.h>

struct MSD_MutexBlock;

// A normal (non-recursive) mutex with default attributes. Locking a mutex that the calling
// thread already holds blocks for ever: never nest the same mutex. lock, unlock and trylock
// return the platform's result, 0 on success.
class MSD_Mutex {
public:
  MSD_ALLOCATION_OPERATORS

  MSD_Mutex();
  ~MSD_Mutex();
  MSD_Mutex(MSD_Mutex const&) = delete;
  MSD_Mutex& operator=(MSD_Mutex const&) = delete;

  int lock();
  int unlock();
  int trylock();

  // A process-wide sequence number: 0 on the first call, one more on each further call.
  static std::uint32_t mutex_id();

private:
  friend class MSD_CondVar;
  // The platform mutex, null when it could not be made.
  pthread_mutex_t* native();

  MSD_MutexBlock* pd_block;
};

// Scoped lock: every critical section is one such scope on one mutex.
class MSD_Lock {
public:
  explicit MSD_Lock(MSD_Mutex& mutex) : pd_mutex(mutex) { pd_mutex.lock(); }
  ~MSD_Lock() { pd_mutex.unlock(); }
  MSD_Lock(MSD_Lock const&) = delete;
  MSD_Lock& operator=(MSD_Lock const&) = delete;

private:
  MSD_Mutex& pd_mutex;
};

// One class-wide mutex that stays callable while the process exits: once an MSD_StaticMutex
// has been destroyed (exit-time destruction has begun), lock and unlock do nothing, so code run
// by destructors or by detached threads during exit never touches a mutex in teardown.
class MSD_StaticMutex {
public:
  MSD_StaticMutex() {}
  ~MSD_StaticMutex();
  MSD_StaticMutex(MSD_StaticMutex const&) = delete;
  MSD_StaticMutex& operator=(MSD_StaticMutex const&) = delete;

  // 1 without locking once shut down; otherwise the result of locking the class-wide mutex.
  static int lock();
  // Does nothing once shut down (returns 1); otherwise the result of unlocking.
  static int unlock();

private:
  static MSD_Mutex& pd_mutex();
};

// The process's MSD_StaticMutex, built on first call and destroyed at exit.
MSD_StaticMutex& _g_thread_msd_mutex();
