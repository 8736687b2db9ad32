/*
 * Checks the MSD socket wrappers against the real system: lookup and printing of IPv4 addresses,
 * then send, receive, close, ioctl and select over a connected AF_UNIX stream pair. The SocketPair
 * fixture opens both ends before a test and afterwards closes the entries that are not negative,
 * so a test that closes an end itself has to leave -1 in its place. Tests that look at errno clear
 * it first, so the value they see comes from the call under test.
 */
#include "oslayer/msd_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(MsdGetAddr, ResolvesDottedTextAndNamesToHostOrder) {
  struct Case {
    char const* host;
    std::uint32_t address;
  };
  Case const cases[] = {
      {"10.1.2.3", 0x0A010203u},        {"127.0.0.1", 0x7F000001u},  {"", 0},
      {"255.255.255.255", 0xFFFFFFFFu}, {"no-such-host.invalid", 0}, {"localhost", 0x7F000001u},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(MSD_GetAddr(c.host), c.address) << c.host;
  }
  EXPECT_EQ(MSD_GetAddr(nullptr), 0u);
}

TEST(MsdInetNtoa, PrintsANetworkOrderAddress) {
  EXPECT_STREQ(MSD_inet_ntoa(htonl(0x0A010203u)), "10.1.2.3");
  // MSD_GetAddr yields host order and MSD_inet_ntoa wants network order, hence the htonl between
  // them.
  EXPECT_STREQ(MSD_inet_ntoa(htonl(MSD_GetAddr("192.168.7.254"))), "192.168.7.254");
}

class SocketPair : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  int fds[2] = {-1, -1};
};

TEST_F(SocketPair, SendAndReceive) {
  EXPECT_EQ(MSD_send(fds[0], "hello", 5, 0), 5);
  // Zero-filled and longer than the message, so the five received bytes are followed by a
  // terminator for the string comparison.
  char buffer[8] = {};
  EXPECT_EQ(MSD_recv(fds[1], buffer, sizeof buffer, 0), 5);
  EXPECT_STREQ(buffer, "hello");
}

TEST_F(SocketPair, NegativeLengthsAreRefused) {
  char buffer[4];
  errno = 0;
  EXPECT_EQ(MSD_send(fds[0], "x", -1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(MSD_recv(fds[1], buffer, -1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(SocketPair, SendToAClosedPeerFailsWithoutSignal) {
  // SIGPIPE keeps its default action here: a raised signal would end the test process.
  ASSERT_EQ(MSD_closesocket(fds[1]), 0);
  fds[1] = -1;
  errno = 0;
  EXPECT_EQ(MSD_send(fds[0], "lost", 4, 0), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST_F(SocketPair, CloseTwiceReportsTheBadDescriptor) {
  int const fd = fds[0];
  fds[0] = -1;
  EXPECT_EQ(MSD_closesocket(fd), 0);
  errno = 0;
  EXPECT_EQ(MSD_closesocket(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(SocketPair, IoctlReadsPendingCountAndSetsNonBlocking) {
  ASSERT_EQ(MSD_send(fds[0], "12345", 5, 0), 5);
  // Starts with every bit set, so a call that wrote only part of the word would not leave 5.
  std::uint32_t pending = 0xFFFFFFFFu;
  EXPECT_EQ(MSD_ioctlsocket(fds[1], FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 5u);

  std::uint32_t on = 1;
  EXPECT_EQ(MSD_ioctlsocket(fds[0], FIONBIO, &on), 0);
  char buffer[4];
  errno = 0;
  // The five bytes went to the other end, so nothing is queued here. A socket still in blocking
  // mode would hang; EAGAIN shows that FIONBIO took effect.
  EXPECT_EQ(MSD_recv(fds[0], buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(SocketPair, SelectSeesReadableAndLeavesTheTimeOutAlone) {
  // Linux select writes the time left into its argument. The wrapper must keep that from the
  // caller, and this one object serves all three waits.
  timeval const timeout = {0, 50000};
  fd_set read;
  FD_ZERO(&read);
  FD_SET(fds[1], &read);
  EXPECT_EQ(MSD_select(static_cast<std::uint32_t>(fds[1] + 1), &read, nullptr, nullptr, &timeout),
            0);
  EXPECT_EQ(timeout.tv_sec, 0);
  EXPECT_EQ(timeout.tv_usec, 50000);

  ASSERT_EQ(MSD_send(fds[0], "x", 1, 0), 1);
  // The wait that timed out emptied the set, so the descriptor has to be added again.
  FD_ZERO(&read);
  FD_SET(fds[1], &read);
  EXPECT_EQ(MSD_select(static_cast<std::uint32_t>(fds[1] + 1), &read, nullptr, nullptr, &timeout),
            1);
  EXPECT_TRUE(FD_ISSET(fds[1], &read));

  // The same over a bit array of the caller's own.
  int bits[FD_SETSIZE / (8 * sizeof(int))] = {};
  // Descriptor 37, for example, is bit 5 of word 1. The byte sent above is still unread, so the
  // socket is ready again.
  bits[fds[1] / 32] |= 1 << (fds[1] % 32);
  EXPECT_EQ(MSD_select(static_cast<std::uint32_t>(fds[1] + 1), bits, nullptr, nullptr, &timeout),
            1);
  EXPECT_NE(bits[fds[1] / 32] & (1 << (fds[1] % 32)), 0);
}

TEST(MsdSelect, RefusesMoreDescriptorsThanTheSetsHold) {
  fd_set read;
  FD_ZERO(&read);
  timeval const timeout = {0, 0};
  errno = 0;
  EXPECT_EQ(MSD_select(FD_SETSIZE + 1, &read, nullptr, nullptr, &timeout), -1);
  EXPECT_EQ(errno, EINVAL);
}

} // namespace
