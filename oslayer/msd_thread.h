#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_mutex.h"

#include <cstdint>
#include <pthread.h>

// A handle on one platform thread, or on none. The handle owns a cell holding the thread id,
// never the thread: destroying it neither joins nor detaches. Copies hold cells of their own
// with the same id.
class MSD_Thread {
public:
  MSD_ALLOCATION_OPERATORS

  MSD_Thread();
  // Starts a joinable thread running fn(arg); what fn returns is dropped. When the platform
  // refuses, prints "can not create a thread..." through perror and holds no thread.
  MSD_Thread(void* (*fn)(void*), void* arg);
  MSD_Thread(MSD_Thread const& other);
  MSD_Thread& operator=(MSD_Thread const& other);
  ~MSD_Thread();

  // -1 when no thread is held; otherwise the platform's result.
  int join(void** result);
  int detach();
  int cancel();

  std::uintptr_t number() const;
  bool is_null() const { return pd_thread == nullptr; }

  static MSD_Thread self();
  [[noreturn]] static void exit(void* value);
  static int yield();
  static void test_cancel();
  // Sleeps through select; -1 for a negative (or not-a-number) time, else select's result.
  static int delay(double seconds);
  static int have_multiple_threads() { return 1; }
  static std::uintptr_t hash_val(MSD_Thread const& thread) { return thread.number(); }
  static MSD_Mutex& static_mutex();

private:
  explicit MSD_Thread(pthread_t id);

  pthread_t* pd_thread;

  friend bool operator==(MSD_Thread const& a, MSD_Thread const& b);
};

bool operator==(MSD_Thread const& a, MSD_Thread const& b);
bool operator!=(MSD_Thread const& a, MSD_Thread const& b);
