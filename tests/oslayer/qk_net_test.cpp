#include "oslayer/qk_net.h"

#include "oslayer/qk_status.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t kLoopbackHostOrder = 0x7F000001u; // 127.0.0.1

// Stores both values unconverted, so the caller picks the byte order that the call under test
// expects.
sockaddr_in address(std::uint32_t word, std::uint16_t port_network_order) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = port_network_order;
  a.sin_addr.s_addr = word;
  return a;
}

// A listener on 127.0.0.1 at a port of the system's choosing.
class QkNetLoopback : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(qkNetSocket(&listener_, AF_INET, SOCK_STREAM, 0), QK_STATUS_SUCCESS);
    ASSERT_EQ(listener_->state, 1u);
    // Bind takes the word as it stands, so the caller gives network order.
    sockaddr_in any_port = address(htonl(kLoopbackHostOrder), 0);
    ASSERT_EQ(qkNetBind(listener_, &any_port, sizeof any_port), QK_STATUS_SUCCESS);
    ASSERT_EQ(qkNetListen(listener_, 5), QK_STATUS_SUCCESS);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(qkNetGetSockName(listener_, &bound, &len), QK_STATUS_SUCCESS);
    EXPECT_EQ(bound.sin_family, AF_INET);
    EXPECT_STREQ(qkInet_ntoa(bound.sin_addr.s_addr), "127.0.0.1");
    port_ = bound.sin_port;
    // Port 0 in the bind asked the system to choose, so a 0 here would mean that no port was
    // assigned.
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    for (win32_resource_t** rec : {&listener_, &client_, &server_}) {
      // Tests may close records themselves, which leaves null here, and SetUp may have stopped
      // before making them.
      if (*rec != nullptr) {
        qkNetClose(rec);
      }
    }
  }

  // Connect takes the word in host order, as the transport hands it over.
  void connect_pair() {
    ASSERT_EQ(qkNetSocket(&client_, AF_INET, SOCK_STREAM, 0), QK_STATUS_SUCCESS);
    sockaddr_in target = address(kLoopbackHostOrder, port_);
    // The system completes the connection from the listener's backlog, so connect can return
    // before accept is called and one thread is enough.
    ASSERT_EQ(qkNetConnect(client_, &target, sizeof target), QK_STATUS_SUCCESS);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(qkNetAccept(listener_, &server_, &peer, &len), QK_STATUS_SUCCESS);
    ASSERT_NE(server_, nullptr);
    EXPECT_STREQ(qkInet_ntoa(peer.sin_addr.s_addr), "127.0.0.1");
  }

  win32_resource_t* listener_ = nullptr;
  win32_resource_t* client_ = nullptr;
  win32_resource_t* server_ = nullptr;
  std::uint16_t port_ = 0;
};

TEST_F(QkNetLoopback, ConnectConvertsTheHostOrderWordAndDataFlows) {
  connect_pair();

  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ASSERT_EQ(qkNetGetPeerName(server_, &peer, &len), QK_STATUS_SUCCESS);
  EXPECT_STREQ(qkInet_ntoa(peer.sin_addr.s_addr), "127.0.0.1");
  sockaddr_in client_side{};
  len = sizeof client_side;
  ASSERT_EQ(qkNetGetSockName(client_, &client_side, &len), QK_STATUS_SUCCESS);
  // The port the server sees as its peer must be the client's own local port, which shows that
  // both records belong to one connection.
  EXPECT_EQ(client_side.sin_port, peer.sin_port);

  const char message[] = "GIOP";
  EXPECT_EQ(qkNetSend(client_, message, 4, 0), 4);
  char received[8] = {};
  EXPECT_EQ(qkNetRecv(server_, received, sizeof received, 0), 4);
  // Only four bytes were sent, without the terminator, so the comparison states the length.
  EXPECT_EQ(std::string(received, 4), "GIOP");

  // The peer closing reads as a count of 0, not as a failure.
  ASSERT_EQ(qkNetClose(&client_), QK_STATUS_SUCCESS);
  EXPECT_EQ(client_, nullptr);
  EXPECT_EQ(qkNetRecv(server_, received, sizeof received, 0), 0);
}

TEST_F(QkNetLoopback, BindKeepsTheWordUnchanged) {
  // 0x7F000001 as it stands is 1.0.0.127 in network order, not an address of this host.
  win32_resource_t* rec = nullptr;
  ASSERT_EQ(qkNetSocket(&rec, AF_INET, SOCK_STREAM, 0), QK_STATUS_SUCCESS);
  sockaddr_in wrong_order = address(kLoopbackHostOrder, 0);
  EXPECT_EQ(qkNetBind(rec, &wrong_order, sizeof wrong_order), QK_STATUS_RESOURCE_FAILURE);
  EXPECT_EQ(qkNetClose(&rec), QK_STATUS_SUCCESS);
}

TEST_F(QkNetLoopback, ConnectWithoutListenerFails) {
  // With the listener gone nothing accepts on the port, but port_ still holds its number for the
  // attempt.
  ASSERT_EQ(qkNetClose(&listener_), QK_STATUS_SUCCESS);
  ASSERT_EQ(qkNetSocket(&client_, AF_INET, SOCK_STREAM, 0), QK_STATUS_SUCCESS);
  sockaddr_in target = address(kLoopbackHostOrder, port_);
  EXPECT_EQ(qkNetConnect(client_, &target, sizeof target), QK_STATUS_RESOURCE_FAILURE);
}

TEST(QkNet, SendToAClosedPeerFailsWithoutSignal) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_EQ(close(fds[1]), 0);
  win32_resource_t rec{};
  rec.socket = fds[0];
  // Without MSG_NOSIGNAL this would raise SIGPIPE and end the process.
  std::int32_t sent = qkNetSend(&rec, "x", 1, 0);
  // A failure comes back as the status word in a signed integer. The word is negative there, so a
  // caller can tell it from a byte count by its sign.
  EXPECT_EQ(sent, static_cast<std::int32_t>(QK_STATUS_RESOURCE_FAILURE));
  EXPECT_LT(sent, 0);
  close(fds[0]);
}

TEST(QkNet, FailedCallsReportTheirCodes) {
  win32_resource_t unconnected{};
  // A TCP socket that was never connected has no peer and nothing to receive from, so both calls
  // below fail at once instead of blocking.
  unconnected.socket = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(unconnected.socket, 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  char buffer[4];
  EXPECT_EQ(qkNetGetPeerName(&unconnected, &a, &len), QK_STATUS_FAILURE);
  EXPECT_EQ(qkNetRecv(&unconnected, buffer, sizeof buffer, 0),
            static_cast<std::int32_t>(QK_STATUS_IO_FAILURE));
  // Starts out non-null, so the null checked after the failed accept must have been written by the
  // call.
  win32_resource_t* accepted = &unconnected;
  win32_resource_t not_a_listener{};
  // Datagram sockets support neither accept nor listen, so both calls are refused by the system.
  not_a_listener.socket = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(not_a_listener.socket, 0);
  EXPECT_EQ(qkNetAccept(&not_a_listener, &accepted, &a, &len), QK_STATUS_RESOURCE_FAILURE);
  EXPECT_EQ(accepted, nullptr);
  EXPECT_EQ(qkNetListen(&not_a_listener, 5), QK_STATUS_RESOURCE_FAILURE);
  close(not_a_listener.socket);
  // No descriptor has been opened since the close, so the number is still unused and the lookup
  // must fail. The code differs from the one qkNetGetPeerName gave above.
  EXPECT_EQ(qkNetGetSockName(&not_a_listener, &a, &len), QK_STATUS_IO_FAILURE);
  close(unconnected.socket);

  win32_resource_t* rec = &unconnected;
  // No address family has the number -1. The call replaces the pointer with null; the record it
  // pointed to is on the stack and is not the call's to free.
  EXPECT_EQ(qkNetSocket(&rec, -1, SOCK_STREAM, 0), QK_STATUS_RESOURCE_FAILURE);
  EXPECT_EQ(rec, nullptr);
}

TEST(QkNet, CloseOfAClosedDescriptorStillFreesTheRecord) {
  win32_resource_t* rec = nullptr;
  ASSERT_EQ(qkNetSocket(&rec, AF_INET, SOCK_STREAM, 0), QK_STATUS_SUCCESS);
  // Closes the descriptor behind the record's back, so that the close inside qkNetClose fails.
  ASSERT_EQ(close(rec->socket), 0);
  EXPECT_EQ(qkNetClose(&rec), QK_STATUS_IO_FAILURE);
  EXPECT_EQ(rec, nullptr);
  // The pointer was nulled despite the failure, so a second close finds no record and cannot free
  // it twice.
  EXPECT_EQ(qkNetClose(&rec), QK_STATUS_NO_SOCKET);
}

} // namespace
