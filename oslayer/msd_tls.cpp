#include "oslayer/msd_tls.h"

#include <cerrno>

MSD_ThreadLocalStorage::MSD_ThreadLocalStorage()
    : pd_key(static_cast<pthread_key_t*>(MSD_new(sizeof(pthread_key_t)))), pd_create_result(0) {
  if (pd_key == nullptr) {
    pd_create_result = ENOMEM;
    return;
  }
  *pd_key = 0;
  pd_create_result = pthread_key_create(pd_key, nullptr);
}

MSD_ThreadLocalStorage::~MSD_ThreadLocalStorage() {
  if (pd_key != nullptr && pd_create_result == 0) {
    pthread_key_delete(*pd_key);
  }
  MSD_delete(pd_key);
}

// Without a key of its own the slot must never fall back on key 0: that key belongs to
// whoever created it first, and storing through it would overwrite their value.
int MSD_ThreadLocalStorage::set(void* p) {
  return pd_create_result == 0 ? pthread_setspecific(*pd_key, p) : pd_create_result;
}

void* MSD_ThreadLocalStorage::get() {
  return pd_create_result == 0 ? pthread_getspecific(*pd_key) : nullptr;
}
