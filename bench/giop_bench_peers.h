// The plain GIOP peers of the IIOP benchmarks: canned GetStatus octets, a responder that gives
// each connection a thread of its own and answers with canned octets, a client that sends canned
// requests and reads each whole reply, a Scan2 servant for our server, and the broker's start.
#pragma once

#include "vantrel_core/interfaces/scan2_skel.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace giop_bench {

typedef std::vector<std::uint8_t> Octets;
typedef Vantrel::ULong UL;

inline constexpr int wait_ms = 5000; // no wait of the benchmark lasts longer

// Starts the broker with its references in a new folder made from `pattern` (ending in
// XXXXXX) and replies awaited at most wait_ms; the folder, empty when it cannot be made.
inline std::string start_broker(std::string pattern) {
  if (mkdtemp(&pattern[0]) == nullptr) {
    return std::string();
  }
  std::string define = "-DIOR_DIRECTORY=" + pattern;
  char prog[] = "bench";
  std::vector<char*> argv = {prog, &define[0], nullptr};
  int argc = 2;
  SOA::init(argc, argv.data());
  IIOP_Transport::testing::set_receive_timeout_ms(wait_ms);
  return pattern;
}

inline void put_u32(Octets& to, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    to.push_back(static_cast<std::uint8_t>(value >> (8 * i))); // little-endian
  }
}

inline void pad4(Octets& to) {
  while (to.size() % 4 != 0) {
    to.push_back(0);
  }
}

// A little-endian GIOP 1.0 Request for GetStatus, size not given, request id at offset 16.
inline Octets get_status_request(Octets const& key) {
  Octets m = {'G', 'I', 'O', 'P', 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  put_u32(m, 0);  // no service contexts
  put_u32(m, 0);  // request id, patched per call
  m.push_back(1); // response expected
  pad4(m);
  put_u32(m, static_cast<std::uint32_t>(key.size()));
  m.insert(m.end(), key.begin(), key.end());
  pad4(m);
  char const op[] = "GetStatus";
  put_u32(m, sizeof op);
  m.insert(m.end(), op, op + sizeof op);
  pad4(m);
  put_u32(m, 0); // no principal
  return m;
}

// The whole Reply to GetStatus as the device writes it: size not given, no service contexts, the
// request id at offset 16, status 0, result 0, ScanStatus {adfState 2, currentJobId 7}.
inline Octets get_status_reply() {
  Octets m = {'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  for (std::uint32_t word : {0u, 0u, 0u, 0u, 2u, 7u}) {
    put_u32(m, word);
  }
  return m;
}

inline bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, wait_ms) > 0;
}

inline bool send_all(int fd, std::uint8_t const* octets, std::size_t count) {
  while (count > 0) {
    ssize_t const n = send(fd, octets, count, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EAGAIN && wait_for(fd, POLLOUT)) {
        continue;
      }
      return false;
    }
    octets += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Blocking receives until `count` octets are in; the receive time-out bounds each.
inline bool receive_all(int fd, std::uint8_t* into, std::size_t count) {
  while (count > 0) {
    ssize_t const n = recv(fd, into, count, 0);
    if (n <= 0) {
      return false;
    }
    into += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

inline void bounded(int fd) {
  timeval tv{wait_ms / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

inline std::uint32_t read_u32(std::uint8_t const* at, bool little) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(at[i]) << (little ? 8 * i : 8 * (3 - i));
  }
  return v;
}

// The plain responder: one connection, each Request read by its header fields (its size is not
// given) and answered with the canned reply carrying its id.
class PlainResponder {
public:
  explicit PlainResponder(char const* host) {
    pd_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    socklen_t length = sizeof a;
    if (bind(pd_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(pd_listener, 64) != 0 ||
        getsockname(pd_listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      return;
    }
    pd_port = ntohs(a.sin_port);
    pd_thread = std::thread([this] { serve(); });
  }
  ~PlainResponder() {
    pd_stop = true;
    if (pd_thread.joinable()) {
      pd_thread.join();
    }
    for (std::thread& connection : pd_connections) {
      connection.join();
    }
    close(pd_listener);
  }
  std::uint16_t port() const { return pd_port; }

private:
  void serve() {
    while (!pd_stop) {
      if (!wait_for(pd_listener, POLLIN)) {
        continue;
      }
      int fd = accept(pd_listener, nullptr, nullptr);
      if (fd < 0) {
        continue;
      }
      bounded(fd);
      // Each connection on a thread of its own, which ends when its peer goes.
      pd_connections.emplace_back([fd] {
        answer(fd);
        close(fd);
      });
    }
  }

  // Answers until the peer goes or sends what is no GetStatus.
  static void answer(int fd) {
    Octets const reply_template = get_status_reply();
    std::uint8_t reply[64];
    std::memcpy(reply, reply_template.data(), reply_template.size());
    std::uint8_t in[1024];
    std::size_t have = 0;
    for (;;) {
      std::size_t const whole = request_length(in, have);
      if (whole == 0) {
        if (have == sizeof in) {
          return;
        }
        ssize_t const n = recv(fd, in + have, sizeof in - have, 0);
        if (n <= 0) {
          return;
        }
        have += static_cast<std::size_t>(n);
        continue;
      }
      bool const little = in[6] == 1;
      std::uint32_t const id = read_u32(in + 16, little);
      std::memcpy(reply + 16, &id, 4); // the reply is little-endian, as is the host
      if (!send_all(fd, reply, reply_template.size())) {
        return;
      }
      std::memmove(in, in + whole, have - whole);
      have -= whole;
    }
  }

  // The length of the GetStatus Request at the start of `in`, 0 while it is not whole.
  static std::size_t request_length(std::uint8_t const* in, std::size_t have) {
    if (have < 12) {
      return 0;
    }
    bool const little = in[6] == 1;
    std::size_t at = 12;
    auto word = [&](std::uint32_t& v) {
      at = (at + 3) & ~std::size_t{3};
      if (at + 4 > have) {
        return false;
      }
      v = read_u32(in + at, little);
      at += 4;
      return true;
    };
    std::uint32_t v = 0;
    if (!word(v) || v != 0 || !word(v)) { // service contexts (none), request id
      return 0;
    }
    at += 1;                      // response expected
    for (int i = 0; i < 3; ++i) { // object key, operation, principal
      if (!word(v) || v > 512) {
        return 0;
      }
      at += v;
    }
    return at <= have ? at : 0; // GetStatus carries no arguments
  }

  int pd_listener = -1;
  std::uint16_t pd_port = 0;
  std::atomic<bool> pd_stop{false};
  std::thread pd_thread;
  std::vector<std::thread> pd_connections;
};

// The plain client: the canned request with a fresh id, then receives until the whole reply.
class PlainClient {
public:
  PlainClient(char const* host, std::uint16_t port, Octets request)
      : pd_request(std::move(request)) {
    pd_fd = socket(AF_INET, SOCK_STREAM, 0);
    bounded(pd_fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    if (connect(pd_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(pd_fd);
      pd_fd = -1;
    }
  }
  ~PlainClient() {
    if (pd_fd >= 0) {
      close(pd_fd);
    }
  }
  bool call() {
    ++pd_id;
    std::memcpy(pd_request.data() + 16, &pd_id, 4);
    std::uint8_t reply[36];
    if (!send_all(pd_fd, pd_request.data(), pd_request.size()) ||
        !receive_all(pd_fd, reply, sizeof reply)) {
      return false;
    }
    // A normal reply to this very request, ScanStatus {2, 7}.
    return reply[7] == 1 && std::memcmp(reply + 16, &pd_id, 4) == 0 && reply[20] == 0 &&
           reply[28] == 2 && reply[32] == 7;
  }

private:
  int pd_fd = -1;
  std::uint32_t pd_id = 0;
  Octets pd_request;
};

class Scan2Servant : public _BOA_Scan2 {
public:
  _Vantrel_Boolean _allow_bypass() override { return 0; }
  UL Reserve(UL& id, UL, _ZEL_Environment&) override { return id = 1, 0; }
  UL Unreserve(UL, _ZEL_Environment&) override { return 0; }
  UL SubmitJob(ScanSettings2&, UL& job, _ZEL_Environment&) override { return job = 1, 0; }
  UL GetCapabilities(ScanCapabilities2&, _ZEL_Environment&) override { return 0; }
  UL GetBufferInfo(ScanSettings2&, UL&, UL&, UL&, _ZEL_Environment&) override { return 0; }
  UL GetStatus(ScanStatus& status, _ZEL_Environment&) override {
    status.adfState(2);
    status.currentJobId(7);
    return 0;
  }
  void CancelJob(UL, _ZEL_Environment&) override {}
  void StartPage(UL, _ZEL_Environment&) override {}
  UL GetSpfFile(_Vantrel_String&, UL&, _ZEL_Environment&) override { return 0; }
  UL QueryTMAOrientation(UL, Vantrel::Long&, _ZEL_Environment&) override { return 0; }
  UL userReadyToScan(_ZEL_Environment&) override { return 1; }
  void userReadyToScan(UL, _ZEL_Environment&) override {}
};

// The servant's object key as this transport writes it: the key tag, the endpoint id and the
// object id in a little-endian encapsulation.
inline Octets key_of(_BOA_Scan2& servant) {
  std::string const endpoint = SOA::endpoint_id().c_str();
  std::string const object = servant._object_key().c_str();
  Octets key = {1, 'I', 'I', 'O', 'P', '1', '.', '0'};
  put_u32(key, static_cast<std::uint32_t>(endpoint.size()));
  key.insert(key.end(), endpoint.begin(), endpoint.end());
  pad4(key);
  put_u32(key, static_cast<std::uint32_t>(object.size()));
  key.insert(key.end(), object.begin(), object.end());
  return key;
}

} // namespace giop_bench
