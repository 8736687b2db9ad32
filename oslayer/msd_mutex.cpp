#include "oslayer/msd_mutex.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <pthread.h>

struct MSD_MutexBlock {
  pthread_mutex_t mutex;
  pthread_mutexattr_t attr;
};

MSD_Mutex::MSD_Mutex() : pd_block(static_cast<MSD_MutexBlock*>(MSD_new(sizeof(MSD_MutexBlock)))) {
  // Without memory there is no mutex: every operation then reports ENOMEM.
  if (pd_block == nullptr) {
    return;
  }
  pthread_mutexattr_init(&pd_block->attr);
  pthread_mutex_init(&pd_block->mutex, &pd_block->attr);
}

MSD_Mutex::~MSD_Mutex() {
  if (pd_block == nullptr) {
    return;
  }
  pthread_mutexattr_destroy(&pd_block->attr);
  pthread_mutex_destroy(&pd_block->mutex);
  MSD_delete(pd_block);
}

int MSD_Mutex::lock() {
  return pd_block != nullptr ? pthread_mutex_lock(&pd_block->mutex) : ENOMEM;
}

int MSD_Mutex::unlock() {
  return pd_block != nullptr ? pthread_mutex_unlock(&pd_block->mutex) : ENOMEM;
}

int MSD_Mutex::trylock() {
  return pd_block != nullptr ? pthread_mutex_trylock(&pd_block->mutex) : ENOMEM;
}

pthread_mutex_t* MSD_Mutex::native() {
  return pd_block != nullptr ? &pd_block->mutex : nullptr;
}

std::uint32_t MSD_Mutex::mutex_id() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// Set once, when the first MSD_StaticMutex is destroyed; read by any thread still running.
std::atomic<std::uint32_t> g_static_mutex_shutdown{0};

} // namespace

MSD_StaticMutex::~MSD_StaticMutex() {
  g_static_mutex_shutdown.store(1);
}

MSD_Mutex& MSD_StaticMutex::pd_mutex() {
  // Never destroyed: class-wide mutexes live as long as the process, and whoever locks before
  // the shut-down flag is set may still unlock after it.
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

int MSD_StaticMutex::lock() {
  std::uint32_t const shutdown = g_static_mutex_shutdown.load();
  return shutdown != 0 ? static_cast<int>(shutdown) : pd_mutex().lock();
}

int MSD_StaticMutex::unlock() {
  std::uint32_t const shutdown = g_static_mutex_shutdown.load();
  return shutdown != 0 ? static_cast<int>(shutdown) : pd_mutex().unlock();
}

MSD_StaticMutex& _g_thread_msd_mutex() {
  static MSD_StaticMutex mutex;
  return mutex;
}
