#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/msd_counter.h"
#include "oslayer/msd_mutex.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <atomic>

class _Vantrel_Transport_InStream;
class _Vantrel_Transport_OutStream;

// One end of a connection: its streams and the write lock under which every message on it is
// written whole. Counted from 0; the release that brings the count back to 0 deletes it.
class _Vantrel_Transport_ListeningPoint {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_Transport_ListeningPoint() : pd_refcount(0), pd_write_lock_count(0) {}
  _Vantrel_Transport_ListeningPoint(_Vantrel_Transport_ListeningPoint const&) = delete;
  _Vantrel_Transport_ListeningPoint& operator=(_Vantrel_Transport_ListeningPoint const&) = delete;

  virtual ~_Vantrel_Transport_ListeningPoint();
  // Counts the holder (and waiters), then takes the write mutex.
  virtual void write_lock();
  virtual void write_unlock();
  // Take a stream on the connection, and hand one back.
  virtual _Vantrel_Transport_InStream* instream() = 0;
  virtual _Vantrel_Transport_OutStream* outstream() = 0;
  virtual void instream(_Vantrel_Transport_InStream* stream) = 0;
  virtual void outstream(_Vantrel_Transport_OutStream* stream) = 0;

  void _add_ref();
  void _release();
  Vantrel::ULong _refcount();
  // Holders and waiters of the write lock.
  Vantrel::Long write_lock_count() const { return pd_write_lock_count.load(); }

private:
  MSD_Mutex pd_write_mutex;
  // Atomic: a connection's reader and its callers hold it on different threads.
  MSD_RefCount pd_refcount;
  // Changed outside the write mutex, by every thread that waits for it.
  std::atomic<Vantrel::Long> pd_write_lock_count;
};
