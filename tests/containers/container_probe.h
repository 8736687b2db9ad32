#pragma once

// Test support for the container tests. Include it in exactly one file of a test executable:
// it supplies the broker's allocation functions, so that a test can count blocks, see their
// sizes and make the next allocations fail.

#include "oslayer/msd_alloc.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace probe {

struct AllocationLog {
  std::size_t live = 0;          // blocks not yet given back
  std::size_t fail_after = ~0ul; // allocations left before they start failing
  bool recording = false;
  std::vector<std::size_t> sizes; // sizes of array blocks allocated while recording
};

inline AllocationLog& log() {
  static AllocationLog instance;
  return instance;
}

inline void* allocate(std::size_t size, bool array) {
  AllocationLog& l = log();
  if (l.fail_after == 0) {
    return nullptr;
  }
  if (l.fail_after != ~0ul) {
    --l.fail_after;
  }
  void* block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) {
    ++l.live;
    if (l.recording && array) {
      l.sizes.push_back(size);
    }
  }
  return block;
}

inline void release(void* block) {
  if (block != nullptr) {
    --log().live;
  }
  std::free(block);
}

// Records the sizes of the array blocks (element storage, bucket arrays) allocated while it
// lives.
class Recorder {
public:
  Recorder() {
    log().sizes.clear();
    log().recording = true;
  }
  ~Recorder() { log().recording = false; }
  std::vector<std::size_t> const& sizes() const { return log().sizes; }
};

// Lets the next n allocations succeed and fails every later one while it lives.
class FailAfter {
public:
  explicit FailAfter(std::size_t n) { log().fail_after = n; }
  ~FailAfter() { log().fail_after = ~0ul; }
};

// Counts the objects alive and catches a second destruction of one object.
struct Tally {
  long constructed = 0;
  long destroyed = 0;
  long destroyed_twice = 0;
  long alive() const { return constructed - destroyed; }
};

inline Tally& tally() {
  static Tally instance;
  return instance;
}

class Probe {
public:
  Probe() : pd_value(0), pd_state(kAlive) { ++tally().constructed; }
  explicit Probe(int v) : pd_value(v), pd_state(kAlive) { ++tally().constructed; }
  Probe(Probe const& other) : pd_value(other.pd_value), pd_state(kAlive) { ++tally().constructed; }
  Probe& operator=(Probe const& other) {
    pd_value = other.pd_value;
    return *this;
  }
  ~Probe() {
    if (pd_state != kAlive) {
      ++tally().destroyed_twice;
    }
    pd_state = kDead;
    ++tally().destroyed;
  }

  int value() const { return pd_value; }
  friend bool operator==(Probe const& a, Probe const& b) { return a.pd_value == b.pd_value; }

private:
  static constexpr unsigned kAlive = 0xA11FEu;
  static constexpr unsigned kDead = 0xDEADu;
  int pd_value;
  unsigned pd_state;
};

} // namespace probe

extern "C" {
void* MSD_new(std::size_t size) noexcept {
  return probe::allocate(size, false);
}
void* MSD_array_new(std::size_t size) noexcept {
  return probe::allocate(size, true);
}
void MSD_delete(void* block) noexcept {
  probe::release(block);
}
void MSD_array_delete(void* block) noexcept {
  probe::release(block);
}
}
