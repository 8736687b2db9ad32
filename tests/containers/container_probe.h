#pragma once

// A counting element type for the container tests: it counts the objects alive and catches a
// second destruction of one object. Blocks are counted by tests/support's allocation counter.

namespace probe {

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
