// The USB in-stream against a device played by the test: a long octet run received straight into
// its destination across transfers, a run cut short, and the buffer a connection keeps for its
// streams.

#include "tests/support/alloc_counter.h"
#include "tests/support/ior_directory_init.h"
#include "tests/usb/fake_usb_device.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"
#include "vantrel_core/transports/usbiop/usbiop_stream.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using usb_test::FakeUsbDevice;
using Vantrel::Octet;
using Vantrel::ULong;

namespace {

constexpr std::uint8_t in_pipe = 2;

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

std::string big_endian(std::uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) {
    b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (3 - i)));
  }
  return b;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  }
  return s;
}

class UsbStream : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(device.ready());
    ::testing::internal::CaptureStdout();
    dir = ior.start("/tmp/vantrel-usbstream-XXXXXX", "usbstream");
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(dir.empty());
    QKIOKitSetPipeReadTimeoutMs(3000);
    // The bootstrap puts the device's interface in the socket table.
    MS_Seq<UsbIOP::ListeningPoint> points;
    points.append(UsbIOP::ListeningPoint(255, 1, 1));
    _IOP_ProfileList profiles;
    profiles.append(_UsbIOP_Profile::create(str("obj"), str("ep"), str("1234"), str("5678"),
                                            str("ABC123"), points));
    _IOP_IOR* ior_made = _IOP_IOR::generate(str("IDL:Device:1.0"), profiles);
    ASSERT_NE(ior_made, nullptr);
    _Vantrel_String text;
    ASSERT_TRUE(_IOP_IOR::stringify(text, ior_made, _Vantrel_TypeRef()));
    ior_made->unreference();
    std::string const answer = text.c_str();
    std::thread device_side([&] {
      int const fd = device.accept_opening();
      if (fd >= 0) {
        FakeUsbDevice::send_transfer(fd, in_pipe,
                                     big_endian(static_cast<std::uint32_t>(answer.size())));
        FakeUsbDevice::send_transfer(fd, in_pipe, answer);
        FakeUsbDevice::send_transfer(fd, in_pipe, "");
      }
    });
    unsigned char got[4096];
    int const fetched = MSD_usb_get_ior("USB://1234/5678/ABC123", got, sizeof got);
    device_side.join();
    ASSERT_EQ(fetched, 1);
    // The connection of the interface, opened.
    lp = new UsbIOP_Transport::ListeningPoint(str(""), str(""), str(""),
                                              UsbIOP::ListeningPoint(255, 1, 1));
    lp->_add_ref();
    std::thread opening([&] { fd = device.accept_opening(); });
    lp->socket(MSD_usb_open(str("1234"), str("5678"), str("ABC123"), 255, 1, 1));
    opening.join();
    ASSERT_NE(lp->socket(), -1);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (lp != nullptr) {
      lp->_release();
    }
    std::system(("rm -rf " + dir).c_str());
  }

  UsbIOP_Transport::InStream* take() {
    return static_cast<UsbIOP_Transport::InStream*>(lp->instream());
  }

  FakeUsbDevice device;
  vantrel_test::IorDirectoryInit ior;
  std::string dir;
  UsbIOP_Transport::ListeningPoint* lp = nullptr;
  int fd = -1;
};

// Runs of several lengths spanning transfers of their own sizes arrive whole, nothing is written
// past them, and the next message on the pipe is still there for the next stream: no octet past
// a run left the pipe.
TEST_F(UsbStream, LongRunArrivesWholeAcrossTransfersAndLeavesTheNextMessage) {
  struct Case {
    char const* name;
    std::size_t run;
    std::vector<std::size_t> splits; // transfer sizes after the count's transfer; rest last
  } const cases[] = {
      {"one transfer", 5000, {}},
      {"many transfers", 100000, {30000, 1, 40000}},
      {"larger than a pipe read", 70000, {65536}},
      {"just long enough to go straight", 1024, {10}},
  };
  for (Case const& c : cases) {
    std::string const run = pattern(c.run);
    // The count and a few octets of the run in the first transfer, as a frame's header is.
    std::string const head = big_endian(static_cast<std::uint32_t>(c.run)) + run.substr(0, 6);
    ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, head)) << c.name;
    std::size_t at = 6;
    for (std::size_t split : c.splits) {
      ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, run.substr(at, split))) << c.name;
      at += split;
    }
    ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, run.substr(at))) << c.name;
    ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, "")) << c.name;
    ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, big_endian(0x4E455854u))) << c.name;
    ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, "")) << c.name;

    UsbIOP_Transport::InStream* in = take();
    ASSERT_NE(in, nullptr);
    ULong count = 0;
    ASSERT_TRUE(in->demarshal(count)) << c.name;
    ASSERT_EQ(count, c.run) << c.name;
    std::vector<Octet> into(c.run + 16, 0xEE);
    EXPECT_TRUE(in->demarshal_octets(into.data(), count)) << c.name;
    EXPECT_EQ(std::string(into.begin(), into.begin() + static_cast<long>(c.run)), run) << c.name;
    EXPECT_TRUE(std::all_of(into.begin() + static_cast<long>(c.run), into.end(), [](Octet o) {
      return o == 0xEE;
    })) << c.name;
    EXPECT_EQ(in->offset(), 4 + c.run) << c.name;
    lp->instream(in);

    UsbIOP_Transport::InStream* next = take();
    ASSERT_NE(next, nullptr);
    ULong mark = 0;
    EXPECT_TRUE(next->demarshal(mark)) << c.name;
    EXPECT_EQ(mark, 0x4E455854u) << c.name;
    lp->instream(next);
  }
}

// A run whose device goes away, or goes silent, part way fails, within the pipe's deadline, and
// leaves the destination untouched past what arrived.
TEST_F(UsbStream, RunCutShortFailsCleanly) {
  QKIOKitSetPipeReadTimeoutMs(200);
  usb_io_testing::set_read_timeout_ms(500);
  usb_io_testing::set_retry_pause_ms(50);
  std::string const run = pattern(40000);
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, big_endian(60000) + run));
  UsbIOP_Transport::InStream* in = take();
  ASSERT_NE(in, nullptr);
  ULong count = 0;
  ASSERT_TRUE(in->demarshal(count));
  ASSERT_EQ(count, 60000u);
  std::vector<Octet> into(count + 16, 0xEE);
  auto const begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(in->demarshal_octets(into.data(), count));
  auto const took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(std::string(into.begin(), into.begin() + 40000), run);
  EXPECT_TRUE(std::all_of(into.begin() + 40000, into.end(), [](Octet o) { return o == 0xEE; }));
  lp->instream(in);

  // Then the device is removed in the middle of the next run.
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, big_endian(60000) + run));
  in = take();
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(in->demarshal(count));
  std::thread removal([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shutdown(fd, SHUT_RDWR);
  });
  std::fill(into.begin(), into.end(), 0xEE);
  EXPECT_FALSE(in->demarshal_octets(into.data(), count));
  removal.join();
  EXPECT_TRUE(std::all_of(into.begin() + 40000, into.end(), [](Octet o) { return o == 0xEE; }));
  lp->instream(in);
}

// A run longer than what is left of a sized message fails before the pipe is read.
TEST_F(UsbStream, RunPastTheMessageEndFailsWithoutReading) {
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, big_endian(3000) + pattern(3000)));
  UsbIOP_Transport::InStream* in = take();
  ASSERT_NE(in, nullptr);
  in->max_length(2000);
  std::vector<Octet> into(3000, 0xEE);
  EXPECT_FALSE(in->demarshal_octets(into.data(), 3000));
  EXPECT_EQ(in->offset(), 0u);
  ULong count = 0;
  EXPECT_TRUE(in->demarshal(count));
  EXPECT_EQ(count, 3000u);
  lp->instream(in);
}

// The connection's streams one after another take no buffer of their own; a stream made while
// another holds the kept buffer takes one, and reads as well.
TEST_F(UsbStream, StreamsOfAConnectionShareOneKeptBuffer) {
  // The kept buffer is made by the first stream.
  lp->instream(take());
  {
    vantrel_test::ArrayBlockRecorder blocks;
    for (int i = 0; i < 3; ++i) {
      lp->instream(take());
    }
    EXPECT_EQ(std::count(blocks.sizes().begin(), blocks.sizes().end(),
                         std::size_t{UsbIOP_Transport::in_buffer_size}),
              0);
  }
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, in_pipe, big_endian(7) + big_endian(8)));
  UsbIOP_Transport::InStream* first = take();
  UsbIOP_Transport::InStream* second = nullptr;
  {
    vantrel_test::ArrayBlockRecorder blocks;
    second = take();
    EXPECT_EQ(std::count(blocks.sizes().begin(), blocks.sizes().end(),
                         std::size_t{UsbIOP_Transport::in_buffer_size}),
              1);
  }
  ULong a = 0;
  ULong b = 0;
  EXPECT_TRUE(first->demarshal(a));
  EXPECT_TRUE(second->demarshal(b));
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 8u);
  lp->instream(second);
  lp->instream(first);
}

} // namespace
