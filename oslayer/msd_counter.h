#pragma once

#include "oslayer/msd_mutex.h"

#include <atomic>
#include <cstdint>

// Counters count modulo 2^32, without saturation.

// For a count that one thread owns or that its user guards.
class MSD_Counter {
public:
  explicit MSD_Counter(std::uint32_t start) : pd_count(start) {}

  std::uint32_t inc() { return ++pd_count; }
  std::uint32_t dec() { return --pd_count; }
  std::uint32_t operator++() { return ++pd_count; }
  std::uint32_t operator--() { return --pd_count; }
  std::uint32_t operator++(int) { return pd_count++; }
  std::uint32_t operator--(int) { return pd_count--; }
  std::uint32_t val() const { return pd_count; }

private:
  std::uint32_t pd_count;
};

// Carries a mutex of its own but takes it in none of its operations: the caller guards it.
class MSD_GuardedCounter {
public:
  explicit MSD_GuardedCounter(std::uint32_t start) : pd_count(start) {}
  MSD_GuardedCounter(MSD_GuardedCounter const& other) : pd_count(other.pd_count) {}
  MSD_GuardedCounter& operator=(MSD_GuardedCounter const& other) {
    pd_count = other.pd_count;
    return *this;
  }

  std::uint32_t inc() { return ++pd_count; }
  std::uint32_t dec() { return --pd_count; }
  std::uint32_t operator++() { return ++pd_count; }
  std::uint32_t operator--() { return --pd_count; }
  std::uint32_t operator++(int) { return pd_count++; }
  std::uint32_t operator--(int) { return pd_count--; }
  std::uint32_t val() const { return pd_count; }

private:
  MSD_Mutex pd_mutex;
  std::uint32_t pd_count;
};

// Every operation runs under the counter's own mutex.
class MSD_SynchronizedCounter {
public:
  explicit MSD_SynchronizedCounter(std::uint32_t start) : pd_count(start) {}
  MSD_SynchronizedCounter(MSD_SynchronizedCounter const& other) : pd_count(0) {
    MSD_Lock source(other.pd_mutex);
    MSD_Lock target(pd_mutex);
    pd_count = other.pd_count;
  }
  MSD_SynchronizedCounter& operator=(MSD_SynchronizedCounter const& other) {
    // The mutex is not recursive: locking it as source and as target would never return.
    if (&other == this) {
      return *this;
    }
    MSD_Lock source(other.pd_mutex);
    MSD_Lock target(pd_mutex);
    pd_count = other.pd_count;
    return *this;
  }

  std::uint32_t inc() {
    MSD_Lock lock(pd_mutex);
    return ++pd_count;
  }
  std::uint32_t dec() {
    MSD_Lock lock(pd_mutex);
    return --pd_count;
  }
  std::uint32_t operator++() { return inc(); }
  std::uint32_t operator--() { return dec(); }
  std::uint32_t operator++(int) {
    MSD_Lock lock(pd_mutex);
    return pd_count++;
  }
  std::uint32_t operator--(int) {
    MSD_Lock lock(pd_mutex);
    return pd_count--;
  }
  std::uint32_t val() const {
    MSD_Lock lock(pd_mutex);
    return pd_count;
  }

private:
  mutable MSD_Mutex pd_mutex;
  std::uint32_t pd_count;
};

// The count of a body that several threads may hold, without a lock. Taking a reference needs no
// ordering (the taker holds one already); a release orders the holder's writes before it, and
// the release that reaches zero sees all of them before the body goes.
class MSD_RefCount {
public:
  constexpr explicit MSD_RefCount(std::uint32_t start) noexcept : pd_count(start) {}
  MSD_RefCount(MSD_RefCount const&) = delete;
  MSD_RefCount& operator=(MSD_RefCount const&) = delete;

  void inc() noexcept { pd_count.fetch_add(1, std::memory_order_relaxed); }
  // The count before the decrement.
  std::uint32_t dec() noexcept { return pd_count.fetch_sub(1, std::memory_order_acq_rel); }
  // Takes one unless the count is `floor` or below; whether it did. A holder that is not the
  // last one releases through this without taking the lock that guards the last release.
  bool dec_above(std::uint32_t floor) noexcept {
    std::uint32_t seen = pd_count.load(std::memory_order_relaxed);
    while (seen > floor) {
      if (pd_count.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  // Exact only while no other thread changes the count; "1" then means this holder is alone.
  std::uint32_t val() const noexcept { return pd_count.load(std::memory_order_acquire); }
  operator std::uint32_t() const noexcept { return val(); }

private:
  std::atomic<std::uint32_t> pd_count;
};
