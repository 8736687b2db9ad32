/*
 * Serialises calls through one process mutex and a per-thread flag, so that nested lock objects on
 * a thread that already holds it neither block nor release it.
 */
#include "vantrel_core/plax/vantrel/call_lock.h"

#include <pthread.h>

namespace {
// Made with the process and never destroyed, so that nothing is allocated for it.
pthread_mutex_t call_mutex = PTHREAD_MUTEX_INITIALIZER;
thread_local bool holding = false;
} // namespace

_Vantrel_CallLock::_Vantrel_CallLock() : pd_taken(!holding), pd_lent(false) {
  if (pd_taken) {
    pthread_mutex_lock(&call_mutex);
    holding = true;
  }
}

// If this thread already holds the lock, both members stay false and the outer object clears the
// flag.
_Vantrel_CallLock::_Vantrel_CallLock(bool lent) : pd_taken(false), pd_lent(lent && !holding) {
  if (!lent) {
    pd_taken = !holding;
    if (pd_taken) {
      pthread_mutex_lock(&call_mutex);
    }
  }
  holding = true;
}

_Vantrel_CallLock::~_Vantrel_CallLock() {
  if (pd_taken || pd_lent) {
    holding = false;
  }
  if (pd_taken) {
    pthread_mutex_unlock(&call_mutex);
  }
}

bool _Vantrel_CallLock::held() {
  return holding;
}
