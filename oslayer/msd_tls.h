#pragma once

#include "oslayer/msd_alloc.h"

#include <pthread.h>

// One pointer slot per thread. The key has no destructor: what a thread stores stays its
// owner's business.
class MSD_ThreadLocalStorage {
public:
  MSD_ALLOCATION_OPERATORS

  MSD_ThreadLocalStorage();
  ~MSD_ThreadLocalStorage();
  MSD_ThreadLocalStorage(MSD_ThreadLocalStorage const&) = delete;
  MSD_ThreadLocalStorage& operator=(MSD_ThreadLocalStorage const&) = delete;

  // Stores `p` in the calling thread's slot; 0 on success, else an error number.
  int set(void* p);
  // The calling thread's slot; null when this thread never set it.
  void* get();

private:
  pthread_key_t* pd_key;
  int pd_create_result;
};
