/*
 * Makes, parses, prints and compares UUIDs built from the time, a clock sequence and the host's
 * IPv4 address. generate() holds one mutex throughout, which protects its own static state and the
 * address cached by host_address. The text from as_asciiz can be read back by the text
 * constructor. The time source can be replaced, so that tests control the clock.
 */
#include "oslayer/ms_uuid.h"

#include "oslayer/msd_mutex.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// 100-nanosecond intervals from 1582-10-15 00:00 UTC to 1970-01-01 00:00 UTC.
constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ull;
// Clock readings have microsecond resolution and so step by ten 100-nanosecond units; adding at
// most 9 never reaches the next reading.
constexpr unsigned kMaxAdjustment = 9;
// The node when the host's address cannot be found: the first six octets of this text.
constexpr char kFallbackNode[] = "vantrel-node";

int system_time(timeval* now) {
  return gettimeofday(now, nullptr);
}

// Atomic because generate() reads it under its mutex while the setter stores it without.
std::atomic<MS_Uuid_TimeSource> g_time_source{system_time};

MSD_Mutex& generator_mutex() {
  // Never destroyed: class-wide mutexes live as long as the process.
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  // Placement new into static storage means no destructor runs at exit, so code running late in
  // shutdown can still generate. The language makes the first initialization of a local static
  // thread-safe.
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

// The host's first IPv4 address in network order, remembered once found. Runs under the
// generator mutex. getaddrinfo, unlike gethostbyname, is safe beside other threads' lookups.
bool host_address(std::uint8_t address[4]) {
  static bool cached = false;
  static std::uint8_t cached_address[4];
  // Only success is remembered; after a failure the next call looks the address up again.
  if (!cached) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
      return false;
    }
    // gethostname may leave a truncated name without a terminator.
    name[sizeof name - 1] = '\0';
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &answer) != 0 || answer == nullptr) {
      return false;
    }
    sockaddr_in const* first = reinterpret_cast<sockaddr_in const*>(answer->ai_addr);
    std::memcpy(cached_address, &first->sin_addr.s_addr, 4);
    freeaddrinfo(answer);
    cached = true;
  }
  std::memcpy(address, cached_address, 4);
  return true;
}

} // namespace

// Null restores the system clock.
void MS_Uuid_set_time_source_for_test(MS_Uuid_TimeSource source) {
  g_time_source.store(source != nullptr ? source : system_time);
}

MS_Uuid::MS_Uuid()
    : time_low(0), time_mid(0), time_hi_and_version(0), clock_seq_hi_and_reserved(0),
      clock_seq_low(0), node{0, 0, 0, 0, 0, 0} {}

// No error is reported: null gives the nil uuid, and fields that sscanf does not reach stay 0.
// "12345678" alone sets only time_low.
MS_Uuid::MS_Uuid(char const* text) : MS_Uuid() {
  if (text == nullptr) {
    return;
  }
  // Scanned into full-width temporaries: a conversion writes an unsigned int (or short), which
  // would run past an octet field.
  unsigned int low = 0;
  unsigned short mid = 0;
  unsigned short hi = 0;
  unsigned int seq[2] = {0, 0};
  unsigned int n[6] = {0, 0, 0, 0, 0, 0};
  std::sscanf(text, "%x-%hx-%hx-%02x%02x-%2x%2x%2x%2x%2x%2x", &low, &mid, &hi, &seq[0], &seq[1],
              &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
  time_low = low;
  time_mid = mid;
  time_hi_and_version = hi;
  clock_seq_hi_and_reserved = static_cast<std::uint8_t>(seq[0]);
  clock_seq_low = static_cast<std::uint8_t>(seq[1]);
  for (int i = 0; i < 6; ++i) {
    node[i] = static_cast<std::uint8_t>(n[i]);
  }
}

MS_Uuid MS_Uuid::generate() {
  MS_Uuid uuid;
  // Held until return, because the statics below and the address cache are shared between threads.
  MSD_Lock lock(generator_mutex());

  static bool first_pass = true;
  static std::uint16_t clock_seq = 0;
  static std::uint64_t last_time = 0;
  static unsigned adjustment = 0;

  if (first_pass) {
    first_pass = false;
    // Seeding with the process id gives different processes different starting sequences. It also
    // reseeds rand() for the whole process, once.
    std::srand(static_cast<unsigned>(getpid()));
    clock_seq = static_cast<std::uint16_t>(std::rand() & 0x1FFF);
  }

  std::uint64_t timestamp = 0;
  for (;;) {
    timeval now;
    if (g_time_source.load()(&now) != 0) {
      std::perror("MS_Uuid::generate(), couldn't get system time");
      std::exit(-1);
    }
    // Converts to 100-nanosecond units since 1582: 1 s and 5 µs make 10000000 + 50, plus the
    // offset. The casts come first so that the multiplication is done in 64 bits.
    timestamp = static_cast<std::uint64_t>(now.tv_sec) * 10000000u +
                static_cast<std::uint64_t>(now.tv_usec) * 10u + kGregorianOffset;
    if (timestamp < last_time) {
      // The clock went back: a new clock sequence keeps the uuids apart.
      clock_seq = static_cast<std::uint16_t>((clock_seq + 1) % 8191);
      if (clock_seq == 0) {
        clock_seq = 1;
      }
      break;
    }
    if (timestamp > last_time) {
      break;
    }
    if (adjustment < kMaxAdjustment) {
      ++adjustment;
      break;
    }
    // Nine uuids already share this clock reading: wait for the clock to move.
  }
  // The bare reading is stored, before the adjustment. If 1001 were stored for a reading of 1000,
  // the next reading of 1000 would look like a clock that went back.
  last_time = timestamp;
  timestamp += adjustment;

  // The low 32 bits, the next 16 and the top 16 go to separate fields. The timestamp
  // 0x01B21DD213814000 gives 13814000, 1dd2 and, with 0x7000 set, 71b2.
  uuid.time_low = static_cast<std::uint32_t>(timestamp);
  uuid.time_mid = static_cast<std::uint16_t>(timestamp >> 32);
  uuid.time_hi_and_version = static_cast<std::uint16_t>((timestamp >> 48) | 0x7000u);
  // The sequence is split into octets: 0x1234 gives low 0x34 and high 0x12.
  uuid.clock_seq_low = static_cast<std::uint8_t>(clock_seq & 0xFF);
  uuid.clock_seq_hi_and_reserved = static_cast<std::uint8_t>((clock_seq >> 8) & 0x3F);

  std::uint8_t address[4];
  if (host_address(address)) {
    std::memcpy(uuid.node, address, 4);
    uuid.node[4] = 0;
    uuid.node[5] = 0;
  } else {
    std::perror("uuid, get_enet_addr, couldn't get hostname");
    // Copies "vantre", so hosts without an address share the same node.
    std::memcpy(uuid.node, kFallbackNode, 6);
  }
  return uuid;
}

// The 37 octets hold 32 hex digits, 4 hyphens and the terminator. The buffer comes from
// MSD_array_new and passes to the caller; null means the allocation failed.
char* MS_Uuid::as_asciiz() const {
  char* text = static_cast<char*>(MSD_array_new(37));
  if (text == nullptr) {
    return nullptr;
  }
  std::snprintf(
      text, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(time_low),
      static_cast<unsigned>(time_mid), static_cast<unsigned>(time_hi_and_version),
      static_cast<unsigned>(clock_seq_hi_and_reserved), static_cast<unsigned>(clock_seq_low),
      static_cast<unsigned>(node[0]), static_cast<unsigned>(node[1]),
      static_cast<unsigned>(node[2]), static_cast<unsigned>(node[3]),
      static_cast<unsigned>(node[4]), static_cast<unsigned>(node[5]));
  return text;
}

// Compares with a default-constructed uuid, whose fields are all zero.
bool MS_Uuid::is_nil() const {
  static MS_Uuid const nil;
  return *this == nil;
}

void MS_Uuid::dump() const {
  std::printf("time_low:                  %08x\n", static_cast<unsigned>(time_low));
  std::printf("time_mid:                  %04x\n", static_cast<unsigned>(time_mid));
  std::printf("time_hi_and_version:       %04x\n", static_cast<unsigned>(time_hi_and_version));
  std::printf("clock_seq_hi_and_reserved: %02x\n",
              static_cast<unsigned>(clock_seq_hi_and_reserved));
  std::printf("clock_seq_low:             %02x\n", static_cast<unsigned>(clock_seq_low));
  std::printf("node[]:                    %02x %02x %02x %02x %02x %02x\n",
              static_cast<unsigned>(node[0]), static_cast<unsigned>(node[1]),
              static_cast<unsigned>(node[2]), static_cast<unsigned>(node[3]),
              static_cast<unsigned>(node[4]), static_cast<unsigned>(node[5]));
}

// Compares field by field, so the result does not depend on padding in the struct.
bool operator==(MS_Uuid const& a, MS_Uuid const& b) {
  return a.time_low == b.time_low && a.time_mid == b.time_mid &&
         a.time_hi_and_version == b.time_hi_and_version &&
         a.clock_seq_hi_and_reserved == b.clock_seq_hi_and_reserved &&
         a.clock_seq_low == b.clock_seq_low && std::memcmp(a.node, b.node, 6) == 0;
}

bool operator!=(MS_Uuid const& a, MS_Uuid const& b) {
  return !(a == b);
}
