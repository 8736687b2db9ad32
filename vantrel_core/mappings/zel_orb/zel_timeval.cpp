/*
 * Holds a time as whole seconds plus microseconds below one million, with 2147483647 seconds
 * standing for no limit. The constructors from counts and operator+ go through set(), which
 * carries excess microseconds and turns out-of-range results into no limit. Subtraction does its
 * own borrow and stops at zero.
 */
#include "vantrel_core/mappings/zel_orb/zel_timeval.h"

namespace {
constexpr long long no_limit = 2147483647;
constexpr long long per_second = 1000000;
} // namespace

_ZEL_TimeVal::_ZEL_TimeVal() : pd_seconds(no_limit), pd_microseconds(0) {}

_ZEL_TimeVal::_ZEL_TimeVal(timeval& tv) : _ZEL_TimeVal() {
  set(static_cast<long long>(tv.tv_sec), static_cast<long long>(tv.tv_usec));
}

_ZEL_TimeVal::_ZEL_TimeVal(Vantrel::ULong seconds, Vantrel::ULong microseconds) : _ZEL_TimeVal() {
  set(seconds, microseconds);
}

_ZEL_TimeVal::_ZEL_TimeVal(_ZEL_TimeVal const& other) = default;

_ZEL_TimeVal& _ZEL_TimeVal::operator=(_ZEL_TimeVal const& other) {
  if (this != &other) {
    pd_seconds = other.pd_seconds;
    pd_microseconds = other.pd_microseconds;
  }
  return *this;
}

_ZEL_TimeVal::~_ZEL_TimeVal() = default;

// Both counts fit in 64 bits whatever reaches here, so the carry cannot overflow; what does not
// fit the signed 32-bit seconds, or lies before zero, is no limit.
void _ZEL_TimeVal::set(long long seconds, long long microseconds) {
  // For 3 s and 2500000 us the carry is 2, giving 5 s and 500000 us. For 5 s and -1 us division
  // truncates to a carry of 0 with remainder -1, which becomes 999999 with carry -1, giving 4 s.
  long long carry = microseconds / per_second;
  microseconds %= per_second;
  if (microseconds < 0) {
    microseconds += per_second;
    --carry;
  }
  // The seconds are tested alone first, so that adding the carry to an extreme value is never
  // reached and cannot overflow.
  if (seconds < 0 || seconds > no_limit || seconds + carry < 0 || seconds + carry > no_limit) {
    pd_seconds = static_cast<Vantrel::ULong>(no_limit);
    pd_microseconds = 0;
    return;
  }
  pd_seconds = static_cast<Vantrel::ULong>(seconds + carry);
  pd_microseconds = static_cast<Vantrel::ULong>(microseconds);
}

_ZEL_TimeVal::operator timeval() const {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(pd_seconds);
  tv.tv_usec = static_cast<suseconds_t>(pd_microseconds);
  return tv;
}

// Far below the no-limit value of a default-built time, so it is not an upper bound for every
// _ZEL_TimeVal.
_ZEL_TimeVal _ZEL_TimeVal::_max() {
  return _ZEL_TimeVal(65535, 0);
}

_ZEL_TimeVal operator+(_ZEL_TimeVal const& a, _ZEL_TimeVal const& b) {
  long long microseconds = static_cast<long long>(a.pd_microseconds) + b.pd_microseconds;
  long long seconds = static_cast<long long>(a.pd_seconds) + b.pd_seconds;
  _ZEL_TimeVal sum;
  sum.set(seconds, microseconds);
  return sum;
}

_ZEL_TimeVal operator-(_ZEL_TimeVal const& a, _ZEL_TimeVal const& b) {
  long long microseconds = static_cast<long long>(a.pd_microseconds) - b.pd_microseconds;
  long long seconds = static_cast<long long>(a.pd_seconds) - b.pd_seconds;
  // For 5.2 s minus 2.7 s the parts are 3 s and -500000 us; borrowing one second gives 2 s and
  // 500000 us.
  if (microseconds < 0) {
    microseconds += 1000000;
    --seconds;
  }
  // Caught here because set() would turn a negative time into no limit: 1 s minus 2 s must give 0,
  // not an endless wait.
  if (seconds < 0) {
    return _ZEL_TimeVal(0, 0);
  }
  return _ZEL_TimeVal(static_cast<Vantrel::ULong>(seconds),
                      static_cast<Vantrel::ULong>(microseconds));
}

bool operator==(_ZEL_TimeVal const& a, _ZEL_TimeVal const& b) {
  // Comparing the fields is enough because set() stores one form per time: 1 s with 1000000 us is
  // held as 2 s and 0 us.
  return a.pd_seconds == b.pd_seconds && a.pd_microseconds == b.pd_microseconds;
}

bool operator!=(_ZEL_TimeVal const& a, _ZEL_TimeVal const& b) {
  return !(a == b);
}
