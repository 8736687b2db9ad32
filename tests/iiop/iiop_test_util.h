#pragma once

// Loopback peers for the IIOP tests: socket pairs and listeners scripted octet by octet, and the
// simulated scanner as a child process.

#include "oslayer/msd_alloc.h"
#include "oslayer/qk_net.h"
#include "tests/support/devsim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace iiop_test {

typedef std::vector<std::uint8_t> Octets;

// A socket record over a descriptor the test made.
inline win32_resource_t* record_of(int descriptor) {
  auto* rec = static_cast<win32_resource_t*>(MSD_new(sizeof(win32_resource_t)));
  std::memset(rec, 0, sizeof *rec);
  rec->socket = descriptor;
  rec->state = 1;
  return rec;
}

inline bool send_octets(int fd, Octets const& octets) {
  std::size_t sent = 0;
  while (sent < octets.size()) {
    ssize_t n = send(fd, octets.data() + sent, octets.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Up to `count` octets, waiting at most `ms` in all; fewer when the peer closes or is silent.
inline Octets receive_octets(int fd, std::size_t count, int ms = 3000) {
  Octets got;
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < count) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      break;
    }
    std::uint8_t buffer[65536];
    std::size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
    ssize_t n = recv(fd, buffer, want, 0);
    if (n <= 0) {
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

struct SocketPair {
  int ours = -1;
  int peer = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      ours = fds[0];
      peer = fds[1];
    }
  }
  ~SocketPair() {
    if (peer >= 0) {
      close(peer);
    }
  }
  void close_peer() {
    close(peer);
    peer = -1;
  }
};

// A loopback address of this process's own, a new one at each call: copies of the suite that
// run at the same time, and the tests of one copy, each listen on addresses of their own, also on
// the fixed bootstrap port.
inline std::string own_address() {
  static unsigned next = 0;
  unsigned const pid = static_cast<unsigned>(getpid());
  unsigned const n = next++;
  return "127." + std::to_string(100 + (pid >> 8) % 100) + "." + std::to_string(pid & 0xFF) + "." +
         std::to_string(1 + n % 254);
}

// A listening socket on a loopback address; port 0 picks one.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  std::string host;
  Listener(char const* address, std::uint16_t wanted) { open(address, wanted); }
  // On an address of this process's own (own_address), trying a few when one is taken.
  explicit Listener(std::uint16_t wanted) {
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
      open(own_address().c_str(), wanted);
    }
  }
  Listener(Listener const&) = delete;
  Listener& operator=(Listener const&) = delete;
  ~Listener() {
    if (fd >= 0) {
      close(fd);
    }
  }
  // A connection, or -1 after `ms`.
  int accept_one(int ms = 3000) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) {
      return -1;
    }
    return accept(fd, nullptr, nullptr);
  }

private:
  void open(char const* address, std::uint16_t wanted) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wanted);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 5) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    host = address;
  }
};

inline int connect_to(char const* host, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, host, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// `python3 -m devsim` on an address of this process's own (own_address), stopped when this goes.
// The port is the bootstrap's 9500 unless given; 0 takes a free one. An address that is taken
// makes devsim exit at once, and the next address is tried.
class Devsim {
public:
  explicit Devsim(std::string const& scenario = "default", int port = 9500) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      pd_process = std::make_unique<vantrel_test::DevsimProcess>(own_address(), scenario, port);
      if (pd_process->ready() || !pd_process->exited_early()) {
        return; // ready, or slow or broken rather than refused its address
      }
    }
  }
  bool ready() const { return pd_process->ready(); }
  std::string const& host() const { return pd_process->host(); }
  int port() const { return pd_process->port(); }

private:
  std::unique_ptr<vantrel_test::DevsimProcess> pd_process;
};

} // namespace iiop_test
