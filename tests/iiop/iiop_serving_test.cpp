// A Scan2 servant of this process served over TCP to a client that speaks GIOP octets written
// by hand, and the CloseConnection every connection gets when the server stops.

#include "tests/iiop/iiop_test_util.h"
#include "tests/support/held_scan2_device.h"
#include "tests/support/iiop_listen_address.h"
#include "tests/support/ior_directory_init.h"
#include "tests/support/threads_and_waits.h"
#include "vantrel_core/interfaces/scan2_skel.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/giop/giop_object_key.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_server.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using iiop_test::Octets;
typedef Vantrel::ULong UL;

namespace {

// The transport's connections, counted under the list's lock: the server appends to it.
Vantrel::ULong connection_count() {
  MSD_Lock lock(IIOP_Transport::Info::list_mutex());
  return IIOP_Transport::Info::listening_points()->length();
}

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

Octets operator+(Octets a, Octets const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Octets u32(std::uint32_t v, bool little) {
  Octets b(4);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<std::uint8_t>(v >> (little ? 8 * i : 8 * (3 - i)));
  }
  return b;
}

// A CDR octet sequence (count, octets) starting 4-aligned.
Octets octet_seq(std::string const& s, bool little) {
  return u32(static_cast<std::uint32_t>(s.size()), little) + Octets(s.begin(), s.end());
}

Octets pad_to(Octets a, std::size_t alignment, std::size_t from = 0) {
  while ((a.size() - from) % alignment != 0) {
    a.push_back(0);
  }
  return a;
}

using vantrel_test::settled_thread_count;
using vantrel_test::thread_count;
using vantrel_test::within;

// A connection begun without waiting; -1 when it is not made within `ms`, as when the server's
// backlog is full and the system drops the peer's opening.
int connect_within(char const* host, std::uint16_t port, int ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, host, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (poll(&p, 1, ms) <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
      error != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  return fd;
}

typedef vantrel_test::HeldScan2Device Scan2Device;

class IiopServing : public ::testing::Test {
protected:
  void SetUp() override {
    dir = ior.start("/tmp/vantrel-iiopserve-XXXXXX", "iiop");
    ASSERT_FALSE(dir.empty());
    for (auto node = _Vantrel_Transport_Info::instance_list().head(); node; node = node->next) {
      if (node->info->tag() == IIOP_Transport::Info::key_tag()) {
        node->info->server();
      }
    }
    server = IIOP_Transport::Info::the_server();
    ASSERT_NE(server, nullptr);
    server->add_name(_Vantrel_String("here:0", -1, Vantrel::copy));
    ASSERT_NE(server->port(), 0);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  // The object key of the servant as this transport writes it: an encapsulation of the key tag,
  // the endpoint id and the object id.
  Octets key_of(_BOA_Scan2& servant) {
    std::string const endpoint = SOA::endpoint_id().c_str();
    std::string const object = servant._object_key().c_str();
    Octets key = Octets{1, 'I', 'I', 'O', 'P', '1', '.', '0'} + octet_seq(endpoint, true);
    return pad_to(key, 4) + octet_seq(object, true);
  }

  // A GIOP 1.0 Request of unknown size, in the byte order given.
  static Octets request(bool little, std::uint32_t id, Octets const& key, std::string const& op,
                        Octets const& body) {
    Octets m = {'G', 'I', 'O', 'P', 1, 0, static_cast<std::uint8_t>(little ? 1 : 0), 0};
    m = m + Octets{0xFF, 0xFF, 0xFF, 0xFF};
    m = m + u32(0, little) + u32(id, little) + Octets{1};
    m = pad_to(m, 4) + u32(static_cast<std::uint32_t>(key.size()), little) + key;
    m = pad_to(m, 4) + u32(static_cast<std::uint32_t>(op.size() + 1), little) +
        Octets(op.begin(), op.end()) + Octets{0};
    m = pad_to(m, 4) + u32(0, little); // no principal
    return m + body;
  }

  // A GIOP 1.0 LocateRequest with its true size, in the byte order given.
  static Octets locate_request(bool little, std::uint32_t id, Octets const& key) {
    Octets body = u32(id, little) + u32(static_cast<std::uint32_t>(key.size()), little) + key;
    return Octets{'G', 'I', 'O', 'P', 1, 0, static_cast<std::uint8_t>(little ? 1 : 0), 3} +
           u32(static_cast<std::uint32_t>(body.size()), little) + body;
  }

  // The whole normal reply to GetStatus with the given id, little-endian: ScanStatus {2, 7}.
  static Octets get_status_reply(std::uint32_t id) {
    return Octets{'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF} + u32(0, true) +
           u32(id, true) + u32(0, true) + u32(0, true) + u32(2, true) + u32(7, true);
  }

  // A well-formed client's GetStatus on a new connection: whether its reply came within `ms`.
  bool answered_within(Octets const& key, int ms) {
    int fd = iiop_test::connect_to(server->host().c_str(), server->port());
    if (fd < 0) {
      return false;
    }
    bool const answered = iiop_test::send_octets(fd, request(true, 0x77, key, "GetStatus", {})) &&
                          iiop_test::receive_octets(fd, 36, ms) == get_status_reply(0x77);
    close(fd);
    return answered;
  }

  // Stops the loop and checks that nothing of the server is left running or held.
  void stop(std::thread& loop, int threads_before) {
    server->shutdown();
    loop.join();
    EXPECT_EQ(server->served_connections(), 0u);
    EXPECT_EQ(connection_count(), 0u);
    // A thread joined a moment ago may still be listed until the system has reaped it.
    EXPECT_TRUE(within(5000, [&] { return thread_count() == threads_before; }));
  }

  // A reference to the servant through this server over TCP: its key is opaque to the caller,
  // so that the call goes out on a connection instead of being made in the process.
  Scan2 over_tcp(_BOA_Scan2& servant) {
    _IOP_OctetSeq const key = GIOP::compose_object_key(IIOP_Transport::Info::key_tag(),
                                                       SOA::endpoint_id(), servant._object_key());
    _IOP_ProfileList profiles;
    profiles.append(_IOP_Profile(new _IIOP_Profile(server->host(), server->port(), key)));
    _IOP_IOR* ior = _IOP_IOR::generate(Scan2::_repository_id(), profiles);
    if (ior == nullptr) {
      return Scan2();
    }
    _Vantrel_Object object(ior);
    ior->unreference();
    return Scan2(object, Vantrel::Explicit{});
  }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
  IIOP_Transport::Server* server = nullptr;
};

TEST_F(IiopServing, AScan2ServantAnswersARawClientInEitherByteOrder) {
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  // The reference the servant publishes carries that key, this server's host and port.
  Scan2 self = servant._self();
  _IOP_Profile profile;
  ASSERT_TRUE(self._ior()->profiles(IOP::TAG_INTERNET_IIOP).current(profile));
  _IIOP_Profile* iiop = _IIOP_Profile::narrow(profile);
  ASSERT_NE(iiop, nullptr);
  EXPECT_EQ(iiop->port(), server->port());
  _IOP_OctetSeq const published = iiop->object_key();
  EXPECT_EQ(Octets(published.as_octets(), published.as_octets() + published.length()), key);

  std::thread loop([this] { server->run(); });
  int fd = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(fd, 0);

  // GetStatus, little-endian: result 0, then ScanStatus {2, 7}.
  ASSERT_TRUE(iiop_test::send_octets(fd, request(true, 0x31, key, "GetStatus", {})));
  Octets reply = iiop_test::receive_octets(fd, 12 + 12 + 12);
  EXPECT_EQ(reply,
            (Octets{'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x31, 0,
                    0,   0,   0,   0,   0, 0, 0, 0, 0,    0,    2,    0,    0, 0, 7, 0, 0,    0}));

  // QueryTMAOrientation, big-endian, on the same connection: the argument is read swapped.
  ASSERT_TRUE(iiop_test::send_octets(
      fd, request(false, 0x32, key, "QueryTMAOrientation", u32(0x00000105, false))));
  reply = iiop_test::receive_octets(fd, 12 + 12 + 8);
  ASSERT_EQ(reply.size(), 32u);
  bool const little = reply[6] == 1;
  EXPECT_EQ(Octets(reply.begin(), reply.begin() + 8),
            (Octets{'G', 'I', 'O', 'P', 1, 0, reply[6], 1}));
  EXPECT_EQ(Octets(reply.begin() + 12, reply.end()),
            u32(0, little) + u32(0x32, little) + u32(0, little) + u32(3, little) +
                u32(static_cast<std::uint32_t>(-0x105), little));
  EXPECT_EQ(servant.calls.load(), 2);

  // An operation Scan2 does not have: an exception reply, and the connection is closed after
  // it since nothing tells where that body would end.
  ASSERT_TRUE(iiop_test::send_octets(fd, request(true, 0x33, key, "Unheard", {})));
  reply = iiop_test::receive_octets(fd, 12 + 12);
  ASSERT_EQ(reply.size(), 24u);
  EXPECT_EQ(Octets(reply.begin() + 12, reply.end()), u32(0, true) + u32(0x33, true) + u32(2, true));
  server->shutdown();
  loop.join();
  close(fd);
  servant._unregister_impl();
}

TEST_F(IiopServing, StoppingSendsCloseConnectionToEveryConnection) {
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  std::thread loop([this] { server->run(); });
  int served = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(served, 0);
  ASSERT_TRUE(iiop_test::send_octets(served, request(true, 1, key, "GetStatus", {})));
  ASSERT_EQ(iiop_test::receive_octets(served, 36).size(), 36u);
  int idle[3];
  for (int& fd : idle) {
    fd = iiop_test::connect_to(server->host().c_str(), server->port());
    ASSERT_GE(fd, 0);
  }
  // The server has taken every connection in.
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (connection_count() < 4 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(connection_count(), 4u);

  auto const start = std::chrono::steady_clock::now();
  server->shutdown();
  Octets const close_message = {'G', 'I', 'O', 'P', 1, 0, 1, 5, 0, 0, 0, 0};
  for (int fd : {served, idle[0], idle[1], idle[2]}) {
    // The message, then the end of the connection.
    EXPECT_EQ(iiop_test::receive_octets(fd, 13, 3000), close_message);
    close(fd);
  }
  loop.join();
  // The loop looks at its flag after each wait of one second; room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000));
  EXPECT_EQ(connection_count(), 0u);
  EXPECT_EQ(servant.calls.load(), 1);
  servant._unregister_impl();
}

// A standard client asks where an object lives before its first call: a LocateReply of its
// true size answers, OBJECT_HERE for a servant's key and UNKNOWN_OBJECT for any other, and the
// call that follows on the connection is served.
TEST_F(IiopServing, ALocateRequestGetsALocateReply) {
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  Octets unknown = key;
  unknown.back() ^= 0x01; // another object id at this endpoint
  std::thread loop([this] { server->run(); });
  int fd = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(fd, 0);
  struct Case {
    bool little;
    std::uint32_t id;
    Octets key;
    std::uint32_t status;
  } const cases[] = {
      {true, 0x41, key, 1},                // OBJECT_HERE
      {false, 0x42, key, 1},               // asked big-endian
      {true, 0x43, unknown, 0},            // UNKNOWN_OBJECT
      {true, 0x44, Octets{1, 2, 3, 4}, 0}, // not a key of this transport
  };
  for (Case const& c : cases) {
    ASSERT_TRUE(iiop_test::send_octets(fd, locate_request(c.little, c.id, c.key)));
    Octets const reply = iiop_test::receive_octets(fd, 20);
    ASSERT_EQ(reply.size(), 20u);
    bool const little = reply[6] == 1;
    EXPECT_EQ(Octets(reply.begin(), reply.begin() + 8),
              (Octets{'G', 'I', 'O', 'P', 1, 0, reply[6], 4})); // LocateReply
    EXPECT_EQ(Octets(reply.begin() + 8, reply.end()),
              u32(8, little) + u32(c.id, little) + u32(c.status, little)); // size, id, status
  }
  ASSERT_TRUE(iiop_test::send_octets(fd, request(true, 0x45, key, "GetStatus", {})));
  EXPECT_EQ(iiop_test::receive_octets(fd, 36).size(), 36u);
  EXPECT_EQ(servant.calls.load(), 1);
  server->shutdown();
  loop.join();
  close(fd);
  servant._unregister_impl();
}

// Requests on one connection are served one after another, each reply whole and in order, also
// when they come back to back in one send; several connections are served side by side.
TEST_F(IiopServing, ManyRequestsInARowOnOneConnectionAndOnSeveral) {
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  int const threads_before = settled_thread_count();
  std::thread loop([this] { server->run(); });
  int const connections = 4;
  int const per_connection = 150;
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&, c] {
      int fd = iiop_test::connect_to(server->host().c_str(), server->port());
      if (fd < 0) {
        return;
      }
      Octets all;
      Octets expected;
      for (int i = 0; i < per_connection; ++i) {
        std::uint32_t const id = static_cast<std::uint32_t>(c * 1000 + i);
        all = all + request(true, id, key, "GetStatus", {});
        expected = expected + get_status_reply(id);
      }
      // All of them in one send, then one at a time, each waiting for its reply.
      if (iiop_test::send_octets(fd, all) &&
          iiop_test::receive_octets(fd, expected.size(), 20000) == expected) {
        ++good;
      }
      for (int i = 0; i < 20; ++i) {
        std::uint32_t const id = static_cast<std::uint32_t>(c * 1000 + 500 + i);
        if (!iiop_test::send_octets(fd, request(true, id, key, "GetStatus", {})) ||
            iiop_test::receive_octets(fd, 36, 5000) != get_status_reply(id)) {
          --good;
          break;
        }
      }
      close(fd);
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(good.load(), connections);
  EXPECT_EQ(servant.calls.load(), connections * (per_connection + 20));
  // Each connection the peer closed has ended with its thread.
  EXPECT_TRUE(within(5000, [this] { return server->served_connections() == 0; }));
  stop(loop, threads_before);
  servant._unregister_impl();
}

// A servant still running when its peer has gone: another client's request is read meanwhile on
// its own connection and served beside it; the held call's reply goes nowhere and its connection
// ends with its thread.
TEST_F(IiopServing, AServantThatBlocksPastItsPeersDisconnect) {
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  int const threads_before = settled_thread_count();
  std::thread loop([this] { server->run(); });
  int fd = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(fd, 0);
  servant.hold();
  ASSERT_TRUE(iiop_test::send_octets(fd, request(true, 5, key, "GetStatus", {})));
  ASSERT_TRUE(within(5000, [&] { return servant.held.load() == 1; }));
  close(fd);
  int second = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(second, 0);
  ASSERT_TRUE(iiop_test::send_octets(second, request(true, 9, key, "GetStatus", {})));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  servant.let_go();
  EXPECT_EQ(iiop_test::receive_octets(second, 36, 5000), get_status_reply(9));
  EXPECT_TRUE(within(5000, [this] { return server->served_connections() == 1; }));
  EXPECT_TRUE(within(5000, [this] { return connection_count() == 1; }));
  close(second);
  EXPECT_TRUE(within(5000, [this] { return server->served_connections() == 0; }));
  stop(loop, threads_before);
  EXPECT_EQ(servant.calls.load(), 2);
  servant._unregister_impl();
}

// Shutting down while a call runs: the loop waits for the call, whose reply is written whole, and
// then the connection gets its CloseConnection.
TEST_F(IiopServing, AShutdownWhileACallRunsEndsAfterTheCallAndItsReply) {
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  int const threads_before = settled_thread_count();
  std::atomic<bool> ended{false};
  std::thread loop([this, &ended] {
    server->run();
    ended = true;
  });
  int fd = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(fd, 0);
  servant.hold();
  ASSERT_TRUE(iiop_test::send_octets(fd, request(true, 6, key, "GetStatus", {})));
  ASSERT_TRUE(within(5000, [&] { return servant.held.load() == 1; }));
  server->shutdown();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(ended.load()); // the call is still running
  servant.let_go();
  Octets const close_message = {'G', 'I', 'O', 'P', 1, 0, 1, 5, 0, 0, 0, 0};
  EXPECT_EQ(iiop_test::receive_octets(fd, 36 + 13, 5000), get_status_reply(6) + close_message);
  loop.join();
  EXPECT_EQ(server->served_connections(), 0u);
  EXPECT_EQ(connection_count(), 0u);
  EXPECT_EQ(thread_count(), threads_before);
  close(fd);
  servant._unregister_impl();
}

// Peers that stall mid-message hold only their own connections: a well-formed client beside them
// is answered long before the receive time-out that would otherwise have held it.
TEST_F(IiopServing, StalledPeersNeverHoldUpAWellFormedClient) {
  IIOP_Transport::testing::set_receive_timeout_ms(30000);
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  Octets const whole = request(true, 3, key, "GetStatus", {});
  Octets const half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  int const threads_before = settled_thread_count();
  std::thread loop([this] { server->run(); });

  // A silent half message.
  int silent = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(iiop_test::send_octets(silent, half));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(answered_within(key, 5000));

  // One octet at a time, every 300 ms, while the client calls.
  int drip = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(drip, 0);
  std::atomic<bool> dripping{true};
  std::thread dripper([&] {
    for (std::size_t i = 0; dripping && i < whole.size(); ++i) {
      iiop_test::send_octets(drip, Octets{whole[i]});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(answered_within(key, 5000));

  // 200 half-sent connections.
  std::vector<int> halves;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_within(server->host().c_str(), server->port(), 5000);
    if (fd < 0) {
      break;
    }
    halves.push_back(fd);
    iiop_test::send_octets(fd, half);
  }
  EXPECT_EQ(halves.size(), 200u);
  EXPECT_TRUE(answered_within(key, 5000));
  EXPECT_TRUE(within(10000, [this] { return server->served_connections() == 202; }));

  dripping = false;
  dripper.join();
  stop(loop, threads_before);
  for (int fd : halves) {
    close(fd);
  }
  close(silent);
  close(drip);
  EXPECT_EQ(servant.calls.load(), 3);
  servant._unregister_impl();
}

// Two connections that fail at the same moment, one with octets that are no GIOP message and one
// gone mid-message, are both closed and forgotten; the server goes on serving.
TEST_F(IiopServing, TwoConnectionsFailingAtOnceAreBothClosed) {
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  Octets const whole = request(true, 5, key, "GetStatus", {});
  int const threads_before = settled_thread_count();
  std::thread loop([this] { server->run(); });
  int garbage = iiop_test::connect_to(server->host().c_str(), server->port());
  int cut = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(garbage, 0);
  ASSERT_GE(cut, 0);
  ASSERT_TRUE(within(5000, [this] { return server->served_connections() == 2; }));
  ASSERT_TRUE(iiop_test::send_octets(garbage, Octets{'X', 'I', 'O', 'P', 1, 0, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(iiop_test::send_octets(cut, Octets(whole.begin(), whole.begin() + 20)));
  close(cut);
  char octet = 0;
  timeval bound{6, 0};
  setsockopt(garbage, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  EXPECT_LE(recv(garbage, &octet, 1, 0), 0); // closed by the server, not answered
  close(garbage);
  EXPECT_TRUE(within(5000, [this] { return server->served_connections() == 0; }));
  EXPECT_TRUE(answered_within(key, 5000));
  stop(loop, threads_before);
  EXPECT_EQ(servant.calls.load(), 1);
  servant._unregister_impl();
}

// A message that stalls is closed when its own deadline passes, also while octets keep coming.
TEST_F(IiopServing, AStalledMessageIsClosedAtItsOwnDeadline) {
  IIOP_Transport::testing::set_receive_timeout_ms(600);
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  Octets const whole = request(true, 4, key, "GetStatus", {});
  int const threads_before = settled_thread_count();
  std::thread loop([this] { server->run(); });
  struct Case {
    char const* name;
    int drip_ms; // 0: half the message, then silence
  } const cases[] = {{"silent half", 0}, {"one octet every 100 ms", 100}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = iiop_test::connect_to(server->host().c_str(), server->port());
    ASSERT_GE(fd, 0);
    std::atomic<bool> closed{false};
    std::thread peer([&] {
      if (c.drip_ms == 0) {
        iiop_test::send_octets(fd, Octets(whole.begin(), whole.begin() + 20));
        return;
      }
      for (std::size_t i = 0; !closed && i < whole.size(); ++i) {
        if (!iiop_test::send_octets(fd, Octets{whole[i]})) {
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.drip_ms));
      }
    });
    // The whole message would take 7 s to drip; the server ends the connection after about its
    // deadline of 600 ms, without a reply.
    timeval bound{6, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    auto const start = std::chrono::steady_clock::now();
    char octet = 0;
    EXPECT_EQ(recv(fd, &octet, 1, 0), 0); // the end of the connection, not a time-out
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    closed = true;
    peer.join();
    close(fd);
  }
  EXPECT_TRUE(within(5000, [this] { return server->served_connections() == 0; }));
  EXPECT_TRUE(answered_within(key, 5000));
  stop(loop, threads_before);
  EXPECT_EQ(servant.calls.load(), 1);
  servant._unregister_impl();
}

// Threads of this process call its own servant through one reference over TCP, while a peer's
// call is held in the same servant: the calls of the other connection run meanwhile, and the
// threads share their connection, each call answered with its own reply.
TEST_F(IiopServing, ThreadsCallThisProcessesServantWhileAPeersCallIsHeld) {
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  int const threads_before = settled_thread_count();
  std::thread loop([this] { server->run(); });
  int peer = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(peer, 0);
  servant.hold();
  ASSERT_TRUE(iiop_test::send_octets(peer, request(true, 0x41, key, "GetStatus", {})));
  ASSERT_TRUE(within(5000, [&] { return servant.held.load() == 1; }));
  {
    Scan2 remote = over_tcp(servant);
    ASSERT_FALSE(remote._is_nil());
    {
      // Bound once here, so that the threads share one connection.
      _ZEL_Environment env;
      Vantrel::Long orientation = 0;
      ASSERT_EQ(remote.QueryTMAOrientation(1, orientation, env), 3u);
    }
    constexpr int threads = 8;
    constexpr int each = 25;
    EXPECT_EQ(vantrel_test::calls_answered_right(
                  remote, threads, each, 3,
                  [](UL reservation) { return -static_cast<Vantrel::Long>(reservation); }),
              threads * each);
    // The peer's connection and the one the threads share, accepted here.
    EXPECT_EQ(server->served_connections(), 2u);
    // The peer's call was held all along.
    EXPECT_EQ(servant.held.load(), 1);
    EXPECT_EQ(servant.calls.load(), threads * each + 1);
  }
  servant.let_go();
  EXPECT_EQ(iiop_test::receive_octets(peer, 36, 5000), get_status_reply(0x41));
  close(peer);
  stop(loop, threads_before);
  servant._unregister_impl();
}

// A peer that sends a request's header and withholds its arguments, and one that never reads its
// replies, each hold only their own connection: a third client is answered meanwhile, long
// before the receive time-out that holds the other two.
TEST_F(IiopServing, PeersThatWithholdArgumentsOrRepliesHoldOnlyTheirOwnConnection) {
  IIOP_Transport::testing::set_receive_timeout_ms(60000);
  Scan2Device servant;
  servant._register_impl();
  Octets const key = key_of(servant);
  int const threads_before = settled_thread_count();
  std::thread loop([this] { server->run(); });

  // Reserve takes two unsigned longs; none of them comes.
  int withholding = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(withholding, 0);
  ASSERT_TRUE(iiop_test::send_octets(withholding, request(true, 0x51, key, "Reserve", {})));
  EXPECT_TRUE(answered_within(key, 5000));

  // Requests back to back, none of whose replies is ever read: the server's thread for that
  // connection ends up waiting for room to write.
  int deaf = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(deaf, 0);
  timeval bound{3, 0};
  setsockopt(deaf, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  Octets batch;
  for (int i = 0; i < 256; ++i) {
    batch = batch + request(true, static_cast<std::uint32_t>(i), key, "GetStatus", {});
  }
  std::thread sender([&] {
    while (send(deaf, batch.data(), batch.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  sender.join(); // the server no longer takes them in: it waits to write its replies
  int const served_before = servant.calls.load();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(answered_within(key, 5000));
  }
  EXPECT_EQ(servant.calls.load(), served_before + 5);
  close(withholding);
  close(deaf);
  stop(loop, threads_before);
  servant._unregister_impl();
}

// A servant whose call raises a system exception ran once: the reply is the call's outcome,
// and the caller's default environment, which rebinds after a lost connection, sends nothing
// again.
TEST_F(IiopServing, ACallAnsweredWithASystemExceptionIsNotSentAgain) {
  class Refusing : public Scan2Device {
  public:
    std::atomic<int> reserves{0};
    Vantrel::ULong Reserve(Vantrel::ULong&, Vantrel::ULong, _ZEL_Environment& env) override {
      ++reserves;
      env.set_exception(_Vantrel_SystemException(_Vantrel_SystemException::NoResponse),
                        Vantrel::copy);
      return 0;
    }
  } servant;
  servant._register_impl();
  int const threads_before = settled_thread_count();
  std::thread loop([this] { server->run(); });
  {
    Scan2 remote = over_tcp(servant);
    ASSERT_FALSE(remote._is_nil());
    _ZEL_Environment env;
    UL id = 0;
    remote.Reserve(id, 5, env);
    auto const* raised = _Vantrel_SystemException::_cast(env.exception_value());
    ASSERT_NE(raised, nullptr);
    EXPECT_EQ(raised->exception_kind(), _Vantrel_SystemException::NoResponse);
    EXPECT_EQ(servant.reserves.load(), 1);
    EXPECT_EQ(server->served_connections(), 1u); // the call went out over TCP
  }
  stop(loop, threads_before);
  servant._unregister_impl();
}

} // namespace
