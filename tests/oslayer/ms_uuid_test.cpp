/*
 * Checks the text form, parsing, hash, dump and generation of MS_Uuid. A uuid with hand-set fields
 * gives the fixed text that the formatting, parsing and dump cases compare with, while generated
 * ones are checked for shape, node and uniqueness across threads. For exact timestamps the
 * MsUuidClock cases replace the time source by ScriptedClock, whose script has to be filled before
 * the first generate. Its static read count and the generator's own history carry over from call
 * to call, so those cases depend on starting in a fresh process.
 */
#include "oslayer/ms_uuid.h"
#include "oslayer/msd_socket.h"
#include "oslayer/msd_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The string from as_asciiz has to be released here, so it is copied before MSD_array_delete. A
// null result becomes an empty string, which no check here accepts, so it shows up as a failure.
std::string text_of(MS_Uuid const& uuid) {
  char* text = uuid.as_asciiz();
  std::string result = text != nullptr ? text : "";
  MSD_array_delete(text);
  return result;
}

// Joins the three time fields into one 60-bit number and masks off the version digit, the top four
// bits of time_hi_and_version. For hand_made, 0x7cde keeps 0xcde and the result is
// 0x0cde89ab01234567.
std::uint64_t timestamp_of(MS_Uuid const& uuid) {
  return (static_cast<std::uint64_t>(uuid.time_hi_and_version & 0x0FFFu) << 48) |
         (static_cast<std::uint64_t>(uuid.time_mid) << 32) | uuid.time_low;
}

unsigned clock_seq_of(MS_Uuid const& uuid) {
  return (static_cast<unsigned>(uuid.clock_seq_hi_and_reserved) << 8) | uuid.clock_seq_low;
}

// Eight, four, four, four and twelve lower-case hexadecimal digits; the third group starts
// with the version digit 7, the fourth with 0 to 3.
bool has_generated_form(std::string const& text) {
  // The length check comes first because the return at the end reads positions 14 and 19, the
  // first digits of the third and fourth groups, without a check of its own.
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool const hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    char const c = text[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '7' && text[19] >= '0' && text[19] <= '3';
}

MS_Uuid hand_made() {
  MS_Uuid uuid;
  uuid.time_low = 0x01234567;
  uuid.time_mid = 0x89ab;
  uuid.time_hi_and_version = 0x7cde;
  uuid.clock_seq_hi_and_reserved = 0x1f;
  uuid.clock_seq_low = 0x20;
  std::uint8_t const node[6] = {0x0a, 0x01, 0x02, 0x03, 0x00, 0xff};
  std::memcpy(uuid.node, node, 6);
  return uuid;
}

TEST(MsUuid, NilUuid) {
  MS_Uuid nil;
  EXPECT_TRUE(nil.is_nil());
  EXPECT_EQ(text_of(nil), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(hand_made().is_nil());
  MS_Uuid one_node_octet;
  one_node_octet.node[5] = 1;
  EXPECT_FALSE(one_node_octet.is_nil());
  EXPECT_NE(one_node_octet, nil);
}

TEST(MsUuid, TextFormOfTheFieldsInOrder) {
  //                    time_low mid  hi   seq  node
  EXPECT_EQ(text_of(hand_made()), "01234567-89ab-7cde-1f20-0a01020300ff");
}

TEST(MsUuid, ParsesTheTextForm) {
  MS_Uuid const parsed("01234567-89ab-7cde-1f20-0a01020300ff");
  EXPECT_EQ(parsed, hand_made());
  EXPECT_EQ(parsed.node[5], 0xff);
}

TEST(MsUuid, FieldsTheTextDoesNotReachStayZero) {
  struct Case {
    char const* text;
    char const* expected;
  };
  Case const cases[] = {
      {"01234567-89ab", "01234567-89ab-0000-0000-000000000000"},
      {"01234567-89ab-7cde-1f20-0a01", "01234567-89ab-7cde-1f20-0a0100000000"},
      {"not a uuid", "00000000-0000-0000-0000-000000000000"},
      {"", "00000000-0000-0000-0000-000000000000"},
      {nullptr, "00000000-0000-0000-0000-000000000000"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(text_of(MS_Uuid(c.text)), c.expected) << (c.text != nullptr ? c.text : "null");
  }
}

TEST(MsUuid, HashIsTimeLowTimesMultiplierModuloTwoToThe32) {
  struct Case {
    std::uint32_t time_low;
    std::uint32_t hash;
  };
  // The last row shows the wrap: 0xFFFFFFFF is -1 modulo 2^32, so the hash is 4294967296 - 1664525
  // = 4293302771.
  Case const cases[] = {{0, 0}, {1, 1664525u}, {2, 3329050u}, {0xFFFFFFFFu, 4293302771u}};
  for (Case const& c : cases) {
    MS_Uuid uuid;
    uuid.time_low = c.time_low;
    uuid.node[0] = 9; // only time_low counts
    EXPECT_EQ(uuid.hash(), c.hash);
    EXPECT_EQ(MS_Uuid::hash_fn(uuid), c.hash);
  }
}

TEST(MsUuid, DumpPrintsEveryField) {
  ::testing::internal::CaptureStdout();
  hand_made().dump();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "time_low:                  01234567\n"
            "time_mid:                  89ab\n"
            "time_hi_and_version:       7cde\n"
            "clock_seq_hi_and_reserved: 1f\n"
            "clock_seq_low:             20\n"
            "node[]:                    0a 01 02 03 00 ff\n");
}

TEST(MsUuid, GeneratedTextRoundTrips) {
  MS_Uuid const uuid = MS_Uuid::generate();
  std::string const text = text_of(uuid);
  EXPECT_TRUE(has_generated_form(text)) << text;
  EXPECT_EQ(MS_Uuid(text.c_str()), uuid);
  EXPECT_FALSE(uuid.is_nil());
}

TEST(MsUuid, NodeIsTheHostAddressAndTwoZeroOctets) {
  MS_Uuid const uuid = MS_Uuid::generate();
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  // htonl puts the most significant octet first in memory, so that memcmp can compare it with node
  // as it stands; 0x0a010203 has to appear as 0a 01 02 03.
  std::uint32_t const address = htonl(MSD_GetAddr(name));
  if (address == 0) {
    EXPECT_EQ(std::memcmp(uuid.node, "vantre", 6), 0);
  } else {
    EXPECT_EQ(std::memcmp(uuid.node, &address, 4), 0);
    EXPECT_EQ(uuid.node[4], 0);
    EXPECT_EQ(uuid.node[5], 0);
  }
}

struct Batch {
  std::vector<std::string> texts;
};

void* generate_batch(void* arg) {
  for (std::string& text : static_cast<Batch*>(arg)->texts) {
    text = text_of(MS_Uuid::generate());
  }
  return nullptr;
}

TEST(MsUuid, UniqueAcrossThreads) {
  constexpr int kThreads = 4;
  Batch batches[kThreads];
  MSD_Thread threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    // The strings exist before the thread starts and each thread writes only to its own batch, so
    // the batches need no lock. Reading them has to wait for the join below.
    batches[i].texts.resize(3000);
    threads[i] = MSD_Thread(generate_batch, &batches[i]);
  }
  std::vector<std::string> all;
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(threads[i].join(nullptr), 0);
    all.insert(all.end(), batches[i].texts.begin(), batches[i].texts.end());
  }
  for (std::string const& text : all) {
    ASSERT_TRUE(has_generated_form(text)) << text;
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 12000u);
}

// A clock for generate: it plays the readings of a script, then moves on by a microsecond per
// reading.
struct ScriptedClock {
  static std::vector<timeval> script;
  static std::size_t reads;

  static int read(timeval* now) {
    if (reads < script.size()) {
      *now = script[reads];
    } else {
      *now = script.back();
      // The first reading past the script adds 1 us to its last entry, the second 2 us: with
      // twelve entries, reads is 12 on the thirteenth call and 12 - 12 + 1 = 1. The script must
      // hold at least one entry for this.
      now->tv_usec += static_cast<suseconds_t>(reads - script.size() + 1);
    }
    ++reads;
    return 0;
  }
};
std::vector<timeval> ScriptedClock::script;
std::size_t ScriptedClock::reads = 0;

int broken_clock(timeval*) {
  return -1;
}

class MsUuidClock : public ::testing::Test {
protected:
  void SetUp() override { MS_Uuid_set_time_source_for_test(ScriptedClock::read); }
  void TearDown() override { MS_Uuid_set_time_source_for_test(nullptr); }
};

// 1700000000 s and 123456 us after 1970 in 100 ns units, plus the 1582 to 1970 offset.
constexpr std::uint64_t kRawAtT = 17000000001234560ull + 122192928000000000ull;

// Each case runs in a fresh process, so the generator starts with no history.
TEST_F(MsUuidClock, NineUuidsShareAClockReadingThenTheClockMustMove) {
  timeval const t = {1700000000, 123456};
  ScriptedClock::script.assign(12, t);
  for (std::uint64_t i = 0; i <= 9; ++i) {
    // The clock reading stays the same, so each further uuid is told apart by adding 1 to the
    // timestamp, up to 9, one short of the 10 units that make up a microsecond.
    EXPECT_EQ(timestamp_of(MS_Uuid::generate()), kRawAtT + i) << i;
  }
  EXPECT_EQ(ScriptedClock::reads, 10u);
  // The eleventh waits through two more equal readings until the clock moves by 1 us.
  EXPECT_EQ(timestamp_of(MS_Uuid::generate()), kRawAtT + 10 + 9);
  EXPECT_EQ(ScriptedClock::reads, 13u);
  // From then on every uuid carries its raw timestamp raised by 9.
  EXPECT_EQ(timestamp_of(MS_Uuid::generate()), kRawAtT + 20 + 9);
  EXPECT_EQ(ScriptedClock::reads, 14u);
}

TEST_F(MsUuidClock, ClockGoingBackRaisesTheClockSequence) {
  // The second reading lies one second before the first, which is 10000000 units of 100 ns; the
  // third moves ahead again and must leave the sequence alone.
  ScriptedClock::script = {{1700000000, 123456}, {1699999999, 123456}, {1700000001, 0}};
  MS_Uuid const first = MS_Uuid::generate();
  MS_Uuid const second = MS_Uuid::generate();
  MS_Uuid const third = MS_Uuid::generate();
  EXPECT_EQ(timestamp_of(first), kRawAtT);
  EXPECT_EQ(timestamp_of(second), kRawAtT - 10000000u);
  EXPECT_LT(clock_seq_of(first), 0x2000u);
  // The sequence wraps after 8190 and leaves out 0: 8190 + 1 gives 0 modulo 8191 and becomes 1,
  // while 41 simply becomes 42.
  unsigned const raised = (clock_seq_of(first) + 1) % 8191;
  EXPECT_EQ(clock_seq_of(second), raised == 0 ? 1u : raised);
  EXPECT_EQ(clock_seq_of(third), clock_seq_of(second));
  EXPECT_NE(first, second);
}

TEST(MsUuidDeathTest, NoClockEndsTheProcess) {
  // The block runs in a child process, so neither the broken clock nor the exit reaches the other
  // tests.
  EXPECT_EXIT(
      {
        MS_Uuid_set_time_source_for_test(broken_clock);
        MS_Uuid::generate();
      },
      ::testing::ExitedWithCode(255), "MS_Uuid::generate\\(\\), couldn't get system time");
}

} // namespace
