#pragma once

#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <sys/time.h>

// A time value of the mapping, in which time-outs are given: whole seconds and microseconds.
// Seconds above the largest signed 32-bit count mean no limit and are kept as that count; the
// microseconds are always below one second.
class _ZEL_TimeVal {
public:
  // No limit: {2147483647, 0}.
  _ZEL_TimeVal();
  // Normalised: microseconds outside 0 ... 999999 carry into (or borrow from) the seconds.
  explicit _ZEL_TimeVal(timeval& tv);
  _ZEL_TimeVal(Vantrel::ULong seconds, Vantrel::ULong microseconds);
  _ZEL_TimeVal(_ZEL_TimeVal const& other);
  _ZEL_TimeVal& operator=(_ZEL_TimeVal const& other);
  virtual ~_ZEL_TimeVal();

  operator timeval() const;

  // {65535, 0}.
  static _ZEL_TimeVal _max();

  friend _ZEL_TimeVal operator+(_ZEL_TimeVal const& a, _ZEL_TimeVal const& b);
  // {0, 0} when b is the later time.
  friend _ZEL_TimeVal operator-(_ZEL_TimeVal const& a, _ZEL_TimeVal const& b);
  friend bool operator==(_ZEL_TimeVal const& a, _ZEL_TimeVal const& b);
  friend bool operator!=(_ZEL_TimeVal const& a, _ZEL_TimeVal const& b);

private:
  void set(long long seconds, long long microseconds);

  Vantrel::ULong pd_seconds;
  Vantrel::ULong pd_microseconds;
};
