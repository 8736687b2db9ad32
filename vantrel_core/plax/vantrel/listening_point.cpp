/*
 * Keeps a connection's write mutex in step with its count of holders and waiters, and ends its
 * life by reference count.
 */
#include "vantrel_core/plax/vantrel/listening_point.h"

_Vantrel_Transport_ListeningPoint::~_Vantrel_Transport_ListeningPoint() = default;

void _Vantrel_Transport_ListeningPoint::write_lock() {
  ++pd_write_lock_count;
  pd_write_mutex.lock();
}

void _Vantrel_Transport_ListeningPoint::write_unlock() {
  --pd_write_lock_count;
  pd_write_mutex.unlock();
}

void _Vantrel_Transport_ListeningPoint::_add_ref() {
  pd_refcount.inc();
}

void _Vantrel_Transport_ListeningPoint::_release() {
  // Here dec() yields the count before the decrement, so 1 means no reference remains.
  if (pd_refcount.dec() == 1) {
    delete this;
  }
}

Vantrel::ULong _Vantrel_Transport_ListeningPoint::_refcount() {
  return pd_refcount.val();
}
