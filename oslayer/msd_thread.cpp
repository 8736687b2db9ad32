/*
 * Starts threads and keeps each handle's thread id in a heap cell of its own, where a null cell
 * means no thread. A start hands fn and arg over in a second heap block, which the new thread
 * frees. Copies share the id but not the cell, so a join or detach through one handle affects the
 * thread that the others name too. A copy whose cell cannot be allocated holds no thread.
 */
#include "oslayer/msd_thread.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <sched.h>
#include <sys/select.h>

namespace {

struct StartBlock {
  void* (*fn)(void*);
  void* arg;
};

pthread_t* new_cell(pthread_t id) {
  pthread_t* cell = static_cast<pthread_t*>(MSD_new(sizeof(pthread_t)));
  if (cell != nullptr) {
    *cell = id;
  }
  return cell;
}

// Runs on the new thread. The block is copied and freed before fn is called, because fn may leave
// through pthread_exit or cancellation and never return here.
void* start_routine(void* block) {
  StartBlock const start = *static_cast<StartBlock*>(block);
  MSD_delete(block);
  start.fn(start.arg);
  return nullptr;
}

} // namespace

MSD_Thread::MSD_Thread() : pd_thread(nullptr) {}

MSD_Thread::MSD_Thread(pthread_t id) : pd_thread(new_cell(id)) {}

MSD_Thread::MSD_Thread(void* (*fn)(void*), void* arg) : pd_thread(nullptr) {
  // The class-wide mutex is taken once before the first thread runs, so that it is built
  // while the process is still single-threaded.
  static bool const first_start = [] {
    MSD_Lock lock(static_mutex());
    return true;
  }();
  static_cast<void>(first_start);

  StartBlock* block = static_cast<StartBlock*>(MSD_new(sizeof(StartBlock)));
  pthread_t* cell = static_cast<pthread_t*>(MSD_new(sizeof(pthread_t)));
  int rc = ENOMEM;
  if (block != nullptr && cell != nullptr) {
    block->fn = fn;
    block->arg = arg;
    rc = pthread_create(cell, nullptr, start_routine, block);
  }
  // The block is freed here only on failure: after a successful start it belongs to the new
  // thread, which may have freed it already.
  if (rc != 0) {
    MSD_delete(cell);
    MSD_delete(block);
    // pthread_create reports through its result, perror reads errno.
    errno = rc;
    std::perror("can not create a thread...");
    return;
  }
  pd_thread = cell;
}

MSD_Thread::MSD_Thread(MSD_Thread const& other)
    : pd_thread(other.pd_thread != nullptr ? new_cell(*other.pd_thread) : nullptr) {}

MSD_Thread& MSD_Thread::operator=(MSD_Thread const& other) {
  // Without this check, self-assignment would free the cell and then read the id from it.
  if (&other == this) {
    return *this;
  }
  MSD_delete(pd_thread);
  pd_thread = other.pd_thread != nullptr ? new_cell(*other.pd_thread) : nullptr;
  return *this;
}

MSD_Thread::~MSD_Thread() {
  MSD_delete(pd_thread);
}

// The value received is null when fn returned normally, as start_routine drops its result; a value
// given to exit() does arrive. The cell stays after a join, so is_null() remains false.
int MSD_Thread::join(void** result) {
  if (pd_thread == nullptr) {
    return -1;
  }
  return pthread_join(*pd_thread, result);
}

int MSD_Thread::detach() {
  return pd_thread != nullptr ? pthread_detach(*pd_thread) : -1;
}

int MSD_Thread::cancel() {
  return pd_thread != nullptr ? pthread_cancel(*pd_thread) : -1;
}

std::uintptr_t MSD_Thread::number() const {
  return pd_thread != nullptr ? static_cast<std::uintptr_t>(*pd_thread) : 0;
}

MSD_Thread MSD_Thread::self() {
  return MSD_Thread(pthread_self());
}

void MSD_Thread::exit(void* value) {
  pthread_exit(value);
}

int MSD_Thread::yield() {
  return sched_yield();
}

void MSD_Thread::test_cancel() {
  pthread_testcancel();
}

int MSD_Thread::delay(double seconds) {
  // Written as a negation so that not-a-number, which fails every comparison, is refused too.
  if (!(seconds >= 0.0)) {
    return -1;
  }
  double const max_seconds = 4294967295.0;
  double whole = std::floor(seconds);
  double fraction = seconds - whole;
  // The cap also handles infinity, whose fraction would be not-a-number. An ordinary 2.25 passes
  // by and becomes 2 s and 250000 us.
  if (whole > max_seconds) {
    whole = max_seconds;
    fraction = 0.0;
  }
  timeval timeout;
  timeout.tv_sec = static_cast<time_t>(whole);
  timeout.tv_usec = static_cast<suseconds_t>(fraction * 1000000.0);
  return select(0, nullptr, nullptr, nullptr, &timeout);
}

MSD_Mutex& MSD_Thread::static_mutex() {
  // Never destroyed: class-wide mutexes live as long as the process.
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

bool operator==(MSD_Thread const& a, MSD_Thread const& b) {
  // At least one cell is null here, so the pointers match only when both handles are empty.
  if (a.pd_thread == nullptr || b.pd_thread == nullptr) {
    return a.pd_thread == b.pd_thread;
  }
  return pthread_equal(*a.pd_thread, *b.pd_thread) != 0;
}

bool operator!=(MSD_Thread const& a, MSD_Thread const& b) {
  return !(a == b);
}
