#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include "oslayer/msd_condvar.h"

#include <poll.h>

#include <atomic>
#include <cerrno>

namespace IIOP_Transport {

namespace {
std::atomic<Vantrel::ULong> receive_ms{120000};
std::atomic<Vantrel::ULong> bootstrap_ms{120000};
} // namespace

Vantrel::ULong receive_timeout_ms() {
  return receive_ms.load();
}

Vantrel::ULong bootstrap_timeout_ms() {
  return bootstrap_ms.load();
}

Vantrel::ULong server_poll_ms() {
  return 1000;
}

void testing::set_receive_timeout_ms(Vantrel::ULong ms) {
  receive_ms.store(ms);
}

void testing::set_bootstrap_timeout_ms(Vantrel::ULong ms) {
  bootstrap_ms.store(ms);
}

bool wait_socket(int descriptor, short events, std::uint64_t deadline_ms) {
  for (;;) {
    std::uint64_t const now = MSD_monotonic_ms();
    if (now >= deadline_ms) {
      return false;
    }
    std::uint64_t const left = deadline_ms - now;
    pollfd entry{};
    entry.fd = descriptor;
    entry.events = events;
    int const ready = poll(&entry, 1, left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

} // namespace IIOP_Transport
