/*
 * Holds the transport's time limits and the tests' listening address in process-wide atomics,
 * which one thread may set while others read. The socket helpers take an absolute deadline, not a
 * duration, so that repeated waits share one limit; connect_socket does its waiting through
 * wait_socket.
 */
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include "oslayer/msd_condvar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace IIOP_Transport {

namespace {
std::atomic<Vantrel::ULong> receive_ms{120000};
std::atomic<Vantrel::ULong> bootstrap_ms{120000};
std::atomic<std::uint32_t> listen_address{0};
std::atomic<Vantrel::UShort> listen_port{0};
} // namespace

void testing::set_listen_address(std::uint32_t address, Vantrel::UShort port) {
  // The port goes in first, so that a reader that finds the new address and then loads the port
  // gets the port stored with it.
  listen_port.store(port);
  listen_address.store(address);
}

std::uint32_t test_listen_address() {
  return listen_address.load();
}

Vantrel::UShort test_listen_port() {
  return listen_port.load();
}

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
    // Worked out anew each round: if a signal ends a 500 ms poll after 200 ms, the next one gets
    // 300.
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

bool connect_socket(int descriptor, std::uint32_t address, Vantrel::UShort port,
                    std::uint64_t deadline_ms) {
  int const flags = fcntl(descriptor, F_GETFL, 0);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) {
    return false;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  bool connected = connect(descriptor, reinterpret_cast<sockaddr const*>(&peer), sizeof peer) == 0;
  // POLLOUT is also reported for a refused connection, so SO_ERROR decides: only 0 means
  // connected.
  if (!connected && errno == EINPROGRESS && wait_socket(descriptor, POLLOUT, deadline_ms)) {
    int error = 0;
    socklen_t length = sizeof error;
    connected = getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  // The saved flags go back after a failed connect too, since fcntl is evaluated before connected.
  return fcntl(descriptor, F_SETFL, flags) == 0 && connected;
}

} // namespace IIOP_Transport
