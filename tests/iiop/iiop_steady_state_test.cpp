// The steady state of both ends. The client: two-way calls through the generated stub to a plain
// GIOP responder allocate nothing once the connection stands, and each small reply is read by one
// receive. The server: requests of a plain client to a generated skeleton allocate nothing once
// the connection stands, and each one that arrives whole costs one receive and one send.

#include "tests/iiop/iiop_test_util.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/held_scan2_device.h"
#include "tests/support/iiop_listen_address.h"
#include "tests/support/ior_directory_init.h"
#include "vantrel_core/interfaces/scan2.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using iiop_test::Octets;

// Every receive and send of the broker goes through MSD_recv and MSD_send; this test links them
// wrapped (by their mangled names) to count them, and poll to count the waits on the descriptors
// it watches.
extern "C" int __real__Z8MSD_recviPcii(int socket, char* buffer, int length, int flags);
extern "C" int __real__Z8MSD_sendiPKcii(int socket, char const* data, int length, int flags);
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);

namespace {
std::atomic<int> receives{0};
std::atomic<int> receives_with_octets{0};
std::atomic<int> sends{0};
// The server's ends of the connections the test makes; polls on them are counted.
constexpr int watch_slots = 8;
std::atomic<int> watched[watch_slots] = {{-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}};
std::atomic<int> watched_polls{0};
} // namespace

extern "C" int __wrap__Z8MSD_recviPcii(int socket, char* buffer, int length, int flags) {
  int const got = __real__Z8MSD_recviPcii(socket, buffer, length, flags);
  ++receives;
  if (got > 0) {
    ++receives_with_octets;
  }
  return got;
}

extern "C" int __wrap__Z8MSD_sendiPKcii(int socket, char const* data, int length, int flags) {
  ++sends;
  return __real__Z8MSD_sendiPKcii(socket, data, length, flags);
}

extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  for (nfds_t i = 0; i < count; ++i) {
    for (std::atomic<int> const& fd : watched) {
      if (fds[i].fd >= 0 && fds[i].fd == fd.load()) {
        ++watched_polls;
      }
    }
  }
  return __real_poll(fds, count, timeout);
}

namespace {

// A server thread finishes each call after its reply has left, so the count of a steady state is
// taken once the server has gone quiet: unchanged over 20 ms, within 2 s.
std::int64_t settled_allocation_count() {
  std::int64_t count = vantrel_test::allocation_count();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::int64_t const now = vantrel_test::allocation_count();
    if (now == count) {
      break;
    }
    count = now;
  }
  return count;
}

std::uint32_t le32(std::uint8_t const* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Answers each GetStatus on one connection with the device's reply in one send: header (size not
// given), no service contexts, the request's id, status 0, result 0, ScanStatus {2, 7}.
class Responder {
public:
  Responder() : pd_listener(0) {
    pd_thread = std::thread([this] { serve(); });
  }
  ~Responder() {
    pd_stop = true;
    pd_thread.join();
  }
  std::string const& host() const { return pd_listener.host; }
  std::uint16_t port() const { return pd_listener.port; }

private:
  void serve() {
    int fd = pd_listener.accept_one(10000);
    if (fd < 0) {
      return;
    }
    Octets in;
    while (!pd_stop) {
      std::size_t const whole = request_length(in);
      if (whole == 0) {
        Octets more = iiop_test::receive_octets(fd, 1, 200);
        if (more.empty()) {
          continue;
        }
        Octets rest = iiop_test::receive_octets(fd, 4096, 1);
        in.insert(in.end(), more.begin(), more.end());
        in.insert(in.end(), rest.begin(), rest.end());
        continue;
      }
      std::uint32_t const id = le32(in.data() + 16);
      Octets reply = {'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF};
      for (std::uint32_t word : {0u, id, 0u, 0u, 2u, 7u}) {
        for (int i = 0; i < 4; ++i) {
          reply.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
      }
      if (!iiop_test::send_octets(fd, reply)) {
        break;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    close(fd);
  }

  // The length of the little-endian GetStatus Request at the front, 0 while it is not whole:
  // header, no contexts, id, response expected, then key, operation and principal, each a count
  // and octets, 4-aligned from the message start.
  static std::size_t request_length(Octets const& in) {
    std::size_t at = 12 + 4 + 4 + 1;
    for (int i = 0; i < 3; ++i) {
      at = (at + 3) & ~std::size_t{3};
      if (in.size() < at + 4) {
        return 0;
      }
      at += 4 + le32(in.data() + at);
    }
    return at <= in.size() ? at : 0;
  }

  iiop_test::Listener pd_listener;
  std::atomic<bool> pd_stop{false};
  std::thread pd_thread;
};

// A Scan2 reference at the responder as a peer hands it over: read from its text, so that its
// profile holds the object key as received.
Scan2 scan2_at(std::string const& host, std::uint16_t port) {
  _Vantrel_String text;
  {
    _IOP_ProfileList profiles;
    profiles.append(_IIOP_Profile::create(_Vantrel_String("remote", -1, Vantrel::copy),
                                          _Vantrel_String("peer-endpoint", -1, Vantrel::copy),
                                          _Vantrel_String(host.c_str(), -1, Vantrel::copy), port));
    _IOP_IOR* made = _IOP_IOR::generate(Scan2::_repository_id(), profiles);
    if (made == nullptr || !_IOP_IOR::stringify(text, made, Scan2::_cached_tc())) {
      return Scan2();
    }
    made->unreference(); // gone, so that the text is read into a new reference
  }
  return Scan2(_Vantrel_Object::_from_string(text), Vantrel::Explicit{});
}

class IiopSteadyState : public ::testing::Test {
protected:
  void SetUp() override {
    if (CDR::host_byte_order != 1) {
      GTEST_SKIP() << "the responder writes little-endian octets";
    }
    dir = ior.start("/tmp/vantrel-iiopsteady-XXXXXX", "iiop");
    ASSERT_FALSE(dir.empty());
    IIOP_Transport::testing::set_receive_timeout_ms(5000);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
};

TEST_F(IiopSteadyState, TwoWayCallsAllocateNothingAndReadEachReplyInOneReceive) {
  Responder responder;
  ASSERT_NE(responder.port(), 0);
  Scan2 scan2 = scan2_at(responder.host(), responder.port());
  ASSERT_FALSE(scan2._is_nil());
  _ZEL_Environment env;
  ScanStatus status;
  auto call = [&] {
    status.currentJobId(0);
    Vantrel::ULong const result = scan2.GetStatus(status, env);
    return !env.check_exception() && result == 0 && status.adfState() == 2 &&
           status.currentJobId() == 7;
  };
  // The first calls make the connection and what lasts with it.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(call()) << "call " << i;
  }
  int const calls = 200;
  std::int64_t const allocations = vantrel_test::allocation_count();
  int const received = receives_with_octets.load();
  int const tries = receives.load();
  for (int i = 0; i < calls; ++i) {
    ASSERT_TRUE(call()) << "call " << i;
  }
  EXPECT_EQ(vantrel_test::allocation_count() - allocations, 0);
  // Each reply came in one segment: one receive took all of it; at most one more found nothing
  // yet and waited.
  EXPECT_EQ(receives_with_octets.load() - received, calls);
  EXPECT_LE(receives.load() - tries, 2 * calls);
}

// ---- the server ----

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

void put_u32(Octets& to, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    to.push_back(static_cast<std::uint8_t>(value >> (8 * i))); // little-endian
  }
}

void pad4(Octets& to) {
  while (to.size() % 4 != 0) {
    to.push_back(0);
  }
}

// One operation of Scan2 as the wire carries it to the servant below and back: the unsigned long
// inputs, and the result with the outputs (none for a oneway).
struct Operation {
  char const* name;
  std::vector<std::uint32_t> inputs;
  bool two_way;
  std::vector<std::uint32_t> outputs;
};

// Fixed-size inputs and outputs of every kind the skeletons make: a struct out, in and out
// unsigned longs, an out long, a result, and a oneway without any reply.
std::vector<Operation> const round_of_calls = {
    {"GetStatus", {}, true, {0, 2, 7}},                       // result 0, ScanStatus {2, 7}
    {"QueryTMAOrientation", {0x105}, true, {3, 0xFFFFFEFBu}}, // result 3, -0x105
    {"StartPage", {5}, false, {}},                            // oneway
    {"Reserve", {9}, true, {0, 9}},                           // result 0, reservation 9
    {"Unreserve", {9}, true, {0}},                            // result 0
};

// A little-endian GIOP 1.0 Request of unknown size: no service contexts, the id, whether a reply
// is expected, the key, the operation (counting its NUL) and no principal, 4-aligned from the
// message start, then the inputs.
Octets request(std::uint32_t id, Octets const& key, Operation const& op) {
  Octets m = {'G', 'I', 'O', 'P', 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  put_u32(m, 0);
  put_u32(m, id);
  m.push_back(op.two_way ? 1 : 0);
  pad4(m);
  put_u32(m, static_cast<std::uint32_t>(key.size()));
  m.insert(m.end(), key.begin(), key.end());
  pad4(m);
  std::string const name = op.name;
  put_u32(m, static_cast<std::uint32_t>(name.size() + 1));
  m.insert(m.end(), name.begin(), name.end());
  m.push_back(0);
  pad4(m);
  put_u32(m, 0);
  for (std::uint32_t word : op.inputs) {
    put_u32(m, word);
  }
  return m;
}

// The normal Reply as the server writes it on a little-endian host: size not given, no service
// contexts, the id, NO_EXCEPTION, then the outputs.
Octets reply(std::uint32_t id, Operation const& op) {
  Octets m = {'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  put_u32(m, 0);
  put_u32(m, id);
  put_u32(m, 0);
  for (std::uint32_t word : op.outputs) {
    put_u32(m, word);
  }
  return m;
}

// A plain client on one connection: each request in one send, each reply read whole by blocking
// receives that the socket's time-out bounds.
class PlainClient {
public:
  PlainClient(std::string const& host, std::uint16_t port)
      : pd_fd(iiop_test::connect_to(host.c_str(), port)) {
    if (pd_fd >= 0) {
      timeval bound{5, 0};
      setsockopt(pd_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      int const one = 1;
      setsockopt(pd_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  ~PlainClient() {
    if (pd_fd >= 0) {
      close(pd_fd);
    }
  }
  bool connected() const { return pd_fd >= 0; }

  // Every operation of the round once; whether each two-way one got its exact reply.
  bool round(Octets const& key) {
    for (Operation const& op : round_of_calls) {
      std::uint32_t const id = ++pd_id;
      Octets const out = request(id, key, op);
      if (send(pd_fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        return false;
      }
      if (!op.two_way) {
        continue;
      }
      Octets const expected = reply(id, op);
      Octets got(expected.size());
      std::size_t have = 0;
      while (have < got.size()) {
        ssize_t const n = recv(pd_fd, got.data() + have, got.size() - have, 0);
        if (n <= 0) {
          return false;
        }
        have += static_cast<std::size_t>(n);
      }
      if (got != expected) {
        return false;
      }
    }
    return true;
  }

private:
  int pd_fd;
  std::uint32_t pd_id = 0;
};

int requests_per_round() {
  return static_cast<int>(round_of_calls.size());
}

int replies_per_round() {
  int replies = 0;
  for (Operation const& op : round_of_calls) {
    replies += op.two_way ? 1 : 0;
  }
  return replies;
}

class IiopServerSteadyState : public ::testing::Test {
protected:
  void SetUp() override {
    if (CDR::host_byte_order != 1) {
      GTEST_SKIP() << "the expected replies are little-endian octets";
    }
    dir = ior.start("/tmp/vantrel-iiopserversteady-XXXXXX", "iiop");
    ASSERT_FALSE(dir.empty());
    IIOP_Transport::testing::set_receive_timeout_ms(5000);
    for (auto node = _Vantrel_Transport_Info::instance_list().head(); node; node = node->next) {
      if (node->info->tag() == IIOP_Transport::Info::key_tag()) {
        node->info->server();
      }
    }
    server = IIOP_Transport::Info::the_server();
    ASSERT_NE(server, nullptr);
    server->add_name(_Vantrel_String("here:0", -1, Vantrel::copy));
    ASSERT_NE(server->port(), 0);
    servant._register_impl();
    loop = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    if (loop.joinable()) {
      server->shutdown();
      loop.join();
      servant._unregister_impl();
    }
    for (std::atomic<int>& fd : watched) {
      fd = -1;
    }
    if (!dir.empty()) {
      std::system(("rm -rf " + dir).c_str());
    }
  }

  // The servant's key as this transport writes it: the key tag, the endpoint id and the object
  // id in a little-endian encapsulation.
  Octets key() {
    std::string const endpoint = SOA::endpoint_id().c_str();
    std::string const object = servant._object_key().c_str();
    Octets k = {1, 'I', 'I', 'O', 'P', '1', '.', '0'};
    put_u32(k, static_cast<std::uint32_t>(endpoint.size()));
    k.insert(k.end(), endpoint.begin(), endpoint.end());
    pad4(k);
    put_u32(k, static_cast<std::uint32_t>(object.size()));
    k.insert(k.end(), object.begin(), object.end());
    return k;
  }

  // Watches the server's ends of the connections accepted so far; how many there are.
  std::size_t watch_server_ends() {
    MSD_Lock lock(IIOP_Transport::Info::list_mutex());
    MS_Seq<IIOP_Transport::ListeningPoint*>* list = IIOP_Transport::Info::listening_points();
    std::size_t n = 0;
    for (Vantrel::ULong i = 0; i < list->length() && n < watch_slots; ++i) {
      if ((*list)[i]->socket() != nullptr) {
        watched[n++] = (*list)[i]->socket()->socket;
      }
    }
    return n;
  }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
  IIOP_Transport::Server* server = nullptr;
  vantrel_test::HeldScan2Device servant;
  std::thread loop;
};

TEST_F(IiopServerSteadyState, ServedCallsAllocateNothingAndTakeOneReceiveAndOneSendEach) {
  PlainClient client(server->host().c_str(), server->port());
  ASSERT_TRUE(client.connected());
  Octets const k = key();
  // The first rounds make the connection and what lasts with it.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.round(k)) << "round " << i;
  }
  ASSERT_EQ(watch_server_ends(), 1u);
  int const rounds = 100;
  std::int64_t const allocations = settled_allocation_count();
  int const received = receives.load();
  int const sent = sends.load();
  int const polled = watched_polls.load();
  for (int i = 0; i < rounds; ++i) {
    ASSERT_TRUE(client.round(k)) << "round " << i;
  }
  EXPECT_EQ(vantrel_test::allocation_count() - allocations, 0);
  // A request that arrived whole is read by the receive that waited for it, with no poll before
  // it; a oneway and the request after it may come in one receive.
  EXPECT_LE(receives.load() - received, rounds * requests_per_round());
  EXPECT_GE(receives.load() - received, rounds * replies_per_round());
  EXPECT_EQ(watched_polls.load() - polled, 0);
  EXPECT_EQ(sends.load() - sent, rounds * replies_per_round());
}

TEST_F(IiopServerSteadyState, ConnectionsServedAtOnceAllocateNothing) {
  constexpr int connections = 4;
  constexpr int rounds = 50;
  Octets const k = key();
  std::vector<std::unique_ptr<PlainClient>> clients;
  for (int i = 0; i < connections; ++i) {
    clients.push_back(std::make_unique<PlainClient>(server->host().c_str(), server->port()));
    ASSERT_TRUE(clients.back()->connected());
  }
  // Each connection warms up on its own thread, then all wait for the count to be taken and run
  // their rounds at once.
  std::atomic<int> warmed{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < 3; ++r) {
        failures += clients[i]->round(k) ? 0 : 1;
      }
      ++warmed;
      auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!go.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      for (int r = 0; r < rounds; ++r) {
        failures += clients[i]->round(k) ? 0 : 1;
      }
    });
  }
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (warmed.load() < connections && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(watch_server_ends(), static_cast<std::size_t>(connections));
  std::int64_t const allocations = settled_allocation_count();
  int const polled = watched_polls.load();
  go = true;
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(vantrel_test::allocation_count() - allocations, 0);
  EXPECT_EQ(watched_polls.load() - polled, 0);
  EXPECT_EQ(servant.calls.load(), connections * (rounds + 3) * 2); // GetStatus, TMA orientation
}

} // namespace

namespace {

// Sets its outputs only on its first call of each operation, so that a later reply shows what a
// served call's arguments start from.
class SetsOnce : public vantrel_test::HeldScan2Device {
public:
  Vantrel::ULong GetStatus(ScanStatus& status, _ZEL_Environment& env) override {
    if (pd_status_calls++ == 0) {
      return HeldScan2Device::GetStatus(status, env);
    }
    return 0;
  }
  Vantrel::ULong QueryTMAOrientation(Vantrel::ULong reservation, Vantrel::Long& orientation,
                                     _ZEL_Environment& env) override {
    if (pd_tma_calls++ == 0) {
      return HeldScan2Device::QueryTMAOrientation(reservation, orientation, env);
    }
    return 0;
  }

private:
  int pd_status_calls = 0;
  int pd_tma_calls = 0;
};

TEST_F(IiopServerSteadyState, EachServedCallsArgumentsStartFresh) {
  // The fixture's servant stays registered; this one has a key of its own.
  SetsOnce once;
  once._register_impl();
  std::string const endpoint = SOA::endpoint_id().c_str();
  std::string const object = once._object_key().c_str();
  Octets k = {1, 'I', 'I', 'O', 'P', '1', '.', '0'};
  put_u32(k, static_cast<std::uint32_t>(endpoint.size()));
  k.insert(k.end(), endpoint.begin(), endpoint.end());
  pad4(k);
  put_u32(k, static_cast<std::uint32_t>(object.size()));
  k.insert(k.end(), object.begin(), object.end());

  int fd = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(fd, 0);
  // The first calls set {2, 7} and -0x105; the later ones leave their outputs as they find them,
  // which must be as a new call's are: zero.
  Operation const status = round_of_calls[0];
  Operation const tma = round_of_calls[1];
  Operation status_untouched = status;
  status_untouched.outputs = {0, 0, 0};
  Operation tma_untouched = tma;
  tma_untouched.outputs = {0, 0};
  struct Step {
    Operation const& op;
    Operation const& expected;
  };
  Step const steps[] = {{status, status},
                        {tma, tma},
                        {status, status_untouched},
                        {tma, tma_untouched},
                        {status, status_untouched}};
  std::uint32_t id = 0x40;
  for (Step const& step : steps) {
    ASSERT_TRUE(iiop_test::send_octets(fd, request(++id, k, step.op)));
    Octets const expected = reply(id, step.expected);
    EXPECT_EQ(iiop_test::receive_octets(fd, expected.size()), expected) << step.op.name;
  }
  close(fd);
  once._unregister_impl();
}

} // namespace
