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
  MSD_Lock lock(pd_ref_mutex);
  ++pd_refcount;
}

void _Vantrel_Transport_ListeningPoint::_release() {
  pd_ref_mutex.lock();
  bool last = --pd_refcount == 0;
  pd_ref_mutex.unlock();
  if (last) {
    delete this;
  }
}

Vantrel::ULong _Vantrel_Transport_ListeningPoint::_refcount() {
  MSD_Lock lock(pd_ref_mutex);
  return pd_refcount;
}
