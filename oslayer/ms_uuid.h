#pragma once

#include "oslayer/msd_alloc.h"

#include <cstdint>
#include <sys/time.h>

class _Vantrel_String;

// A 16-octet time-based identifier. Text form: "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
// over the fields in order.
class MS_Uuid {
public:
  MSD_ALLOCATION_OPERATORS

  // The nil uuid: all octets zero.
  MS_Uuid();
  // Parses the text form; fields that a text not matching it does not reach stay 0, and so
  // does every field for a null text.
  explicit MS_Uuid(char const* text);

  // A new uuid, distinct from every other one this process generates. Ends the process with
  // exit status -1 when the time of day cannot be read.
  static MS_Uuid generate();

  // A new 37-octet array (MSD_array_new) holding the text form and a NUL; the caller owns it.
  // Null when no memory is left.
  char* as_asciiz() const;
  // The text form as a broker string that adopts the array of as_asciiz(); defined with the
  // string class, so callers link the broker.
  _Vantrel_String as_identifier() const;
  bool is_nil() const;
  std::uint32_t hash() const { return time_low * 1664525u; }
  static std::uint32_t hash_fn(MS_Uuid const& uuid) { return uuid.hash(); }
  // Prints the fields on standard output, one a line.
  void dump() const;

  std::uint32_t time_low;
  std::uint16_t time_mid;
  std::uint16_t time_hi_and_version;
  std::uint8_t clock_seq_hi_and_reserved;
  std::uint8_t clock_seq_low;
  std::uint8_t node[6];
};

static_assert(sizeof(MS_Uuid) == 16, "a uuid is 16 octets");

bool operator==(MS_Uuid const& a, MS_Uuid const& b);
bool operator!=(MS_Uuid const& a, MS_Uuid const& b);

// Test-only: the clock generate reads, with gettimeofday's contract (0 on success). Null
// restores gettimeofday.
using MS_Uuid_TimeSource = int (*)(timeval* now);
void MS_Uuid_set_time_source_for_test(MS_Uuid_TimeSource source);
