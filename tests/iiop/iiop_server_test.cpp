#include "vantrel_core/transports/iiop/iiop_server.h"

#include "tests/iiop/iiop_test_util.h"
#include "tests/support/iiop_listen_address.h"
#include "tests/support/ior_directory_init.h"
#include "vantrel_core/plax/iop/cdr_stream.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using iiop_test::Octets;

namespace {

// The transport's connections, counted under the list's lock: the server appends to it.
Vantrel::ULong connection_count() {
  MSD_Lock lock(IIOP_Transport::Info::list_mutex());
  return IIOP_Transport::Info::listening_points()->length();
}

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

class IiopServer : public ::testing::Test {
protected:
  void SetUp() override {
    if (CDR::host_byte_order != 1) {
      GTEST_SKIP() << "octets written by a little-endian host";
    }
    dir = ior.start("/tmp/vantrel-iiops-XXXXXX", "iiop");
    ASSERT_FALSE(dir.empty());
    server = IIOP_Transport::Info::the_server();
    if (server == nullptr) {
      // Made on first demand by the description.
      for (auto node = _Vantrel_Transport_Info::instance_list().head(); node; node = node->next) {
        if (node->info->tag() == IIOP_Transport::Info::key_tag()) {
          node->info->server();
        }
      }
      server = IIOP_Transport::Info::the_server();
    }
    ASSERT_NE(server, nullptr);
    server->add_name(_Vantrel_String("here:0", -1, Vantrel::copy));
    ASSERT_NE(server->port(), 0);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  // A Request for an object nobody serves, with a composite key of this transport.
  Octets request_for_nobody(std::uint32_t id) {
    _IOP_EncapsOutStream key(64);
    key.marshal_string("IIOP1.0", 7);
    _IOP_OctetSeq(_Vantrel_String("endpoint", -1, Vantrel::copy)).marshal(key);
    _IOP_OctetSeq(_Vantrel_String("nobody", -1, Vantrel::copy)).marshal(key);
    _IOP_OctetSeq const key_octets = key.octet_sequence<_IOP_OctetSeq>();
    _IOP_SequenceOutStream out(128);
    IIOP::ServiceContextList none;
    IIOP::MessageHeader(1, IIOP::Request).marshal(out);
    out.marshal(IIOP::size_not_given);
    IIOP::RequestHeader(none, id, 1, key_octets, _Vantrel_String("ping", -1, Vantrel::copy),
                        _IOP_OctetSeq())
        .marshal(out);
    _IOP_OctetSeq const all = out.octet_sequence<_IOP_OctetSeq>();
    return Octets(all.as_octets(), all.as_octets() + all.length());
  }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
  IIOP_Transport::Server* server = nullptr;
};

TEST_F(IiopServer, ServesARawClientAndClosesEveryConnectionWhenItStops) {
  EXPECT_EQ(server->state(), 2);
  std::thread loop([this] { server->run(); });
  int fd = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(iiop_test::send_octets(fd, request_for_nobody(0x21)));
  std::string const id = "IDL:CORBA/InvalidObjRef:1.0";
  // Header, size, empty contexts, id, status, the repository id with its NUL, minor, completion.
  std::size_t const body = 4 + 4 + 4 + 4 + id.size() + 1 + 4 + 4;
  Octets reply = iiop_test::receive_octets(fd, 12 + body);
  ASSERT_EQ(reply.size(), 12 + body);
  EXPECT_EQ(Octets(reply.begin(), reply.begin() + 8),
            (Octets{0x47, 0x49, 0x4F, 0x50, 0x01, 0x00, 0x01, 0x01}));
  EXPECT_EQ(reply[8], body); // the true size of an exception reply
  EXPECT_EQ(Octets(reply.begin() + 12, reply.begin() + 24),
            (Octets{0, 0, 0, 0, 0x21, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(std::string(reply.begin() + 28, reply.begin() + 28 + id.size()), id);
  EXPECT_EQ(Octets(reply.end() - 8, reply.end()), (Octets{0, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(server->state(), 0);
  // No servant read the body of that unsized request, so nothing tells where the next message
  // would start: the server closes the connection after its reply.
  EXPECT_TRUE(iiop_test::receive_octets(fd, 1, 3000).empty());

  int second = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(second, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto const start = std::chrono::steady_clock::now();
  server->shutdown();
  Octets const close_message = {0x47, 0x49, 0x4F, 0x50, 0x01, 0x00, 0x01, 0x05, 0, 0, 0, 0};
  EXPECT_EQ(iiop_test::receive_octets(second, 13, 3000), close_message);
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(server->state(), 2);
  EXPECT_EQ(connection_count(), 0u);
  close(fd);
  close(second);
}

// The adapter starts run() on a thread of its own and may stop its services before that thread
// got going.
TEST_F(IiopServer, AShutdownBeforeTheLoopStartsEndsTheLoopAsItStarts) {
  auto ends_within = [this](std::chrono::milliseconds limit) {
    std::atomic<bool> done{false};
    std::thread loop([&] {
      server->run();
      done = true;
    });
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool const ended = done;
    while (!done) {
      server->shutdown(); // the loop must not outlive the test
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loop.join();
    return ended;
  };
  server->shutdown();
  EXPECT_TRUE(ends_within(std::chrono::milliseconds(5000)));
  EXPECT_EQ(server->state(), 2);

  // The request was used up: the next loop serves until it is shut down.
  std::thread stopper([this] {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server->state() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server->shutdown();
  });
  auto const start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ends_within(std::chrono::milliseconds(10000)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  stopper.join();
}

TEST_F(IiopServer, PublishesAnAddressOfThisHostAndClosesOnUnknownTypes) {
  // The published host accepts connections on the published port.
  int fd = iiop_test::connect_to(server->host().c_str(), server->port());
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    close(fd);
  }
  std::thread loop([this] { server->run(); });
  int peer = iiop_test::connect_to(server->host().c_str(), server->port());
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(iiop_test::send_octets(peer, {'G', 'I', 'O', 'P', 1, 0, 1, 8, 0, 0, 0, 0}));
  // Type 8: the server closes the connection without a word.
  EXPECT_TRUE(iiop_test::receive_octets(peer, 1, 3000).empty());
  server->shutdown();
  loop.join();
  close(peer);
}

} // namespace
