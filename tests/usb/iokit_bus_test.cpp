// The simulated bus of the IOKit-like layer against a device played by the test: transfers keep
// their boundaries and reach the pipe they were sent on, and closing an interface ends the reads
// and waits in progress on other threads, at the bus and through the USB device access.

#include "platform/IOKit/IOKit.h"
#include "tests/usb/fake_usb_device.h"
#include "vantrel_core/transports/usbiop/mac/usb_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using usb_test::FakeUsbDevice;

class IOKitBus : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(device.ready());
    QKIOKitTest::Reset();
    // Only a close, a transfer or a removal ends a wait in these tests.
    QKIOKitSetPipeReadTimeoutMs(60000);
    context = UDICreateContext(1234, 5678, usb_test::fake_serial(), 0xFFFF, 0xFFFF, 0xFFFF);
    ASSERT_NE(context, nullptr);
    pipes = context->interface;
    ASSERT_EQ(pipes->USBInterfaceOpen(), kIOReturnSuccess);
    fd = device.accept_opening();
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (context != nullptr) {
      UDIReleaseContext(&context);
    }
  }

  // One pipe read of up to `size` octets: its status and octets.
  std::pair<IOReturn, std::string> read(UInt8 pipe, UInt32 size) {
    std::string octets(size, '\0');
    UInt32 got = size;
    IOReturn const status = pipes->ReadPipe(pipe, &octets[0], &got);
    octets.resize(got);
    return {status, octets};
  }

  FakeUsbDevice device;
  UDIContext* context = nullptr;
  IOUSBInterfaceInterface* pipes = nullptr;
  int fd = -1;
};

// Pipe 2 is the bulk IN pipe, pipe 1 the interrupt IN pipe. A transfer longer than a read is
// taken in parts, a zero-length transfer reads as 0 octets, a failed transfer fails one read,
// and what comes for another pipe or as a control answer waits there, in order.
TEST_F(IOKitBus, TransfersKeepTheirBoundariesAndReachTheirOwnPipe) {
  std::string const forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, 2, forty));
  ASSERT_TRUE(FakeUsbDevice::send_frame(fd, 7, 0, 0, "ctl"));
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, 1, "int-1"));
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, 2, ""));
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, 1, "int-2"));
  ASSERT_TRUE(FakeUsbDevice::send_frame(fd, 3, 2, static_cast<UInt32>(kIOUSBPipeStalled), ""));
  ASSERT_TRUE(FakeUsbDevice::send_transfer(fd, 2, "tail"));

  struct Step {
    UInt8 pipe;
    UInt32 size;
    IOReturn status;
    std::string octets;
  } const steps[] = {
      {2, 12, kIOReturnSuccess, forty.substr(0, 12)},
      {2, 100, kIOReturnSuccess, forty.substr(12)},
      {2, 100, kIOReturnSuccess, ""},
      {2, 100, kIOUSBPipeStalled, ""},
      {2, 3, kIOReturnSuccess, "tai"},
      {1, 100, kIOReturnSuccess, "int-1"},
      {1, 100, kIOReturnSuccess, "int-2"},
      {2, 100, kIOReturnSuccess, "l"},
  };
  for (Step const& step : steps) {
    std::pair<IOReturn, std::string> const got = read(step.pipe, step.size);
    EXPECT_EQ(got.first, step.status) << step.octets;
    EXPECT_EQ(got.second, step.octets);
  }
  // The control answer that came among the transfers answers the next request.
  char answer[8] = {};
  IOUSBDevRequest request{0xC0, 1, 0, 0, sizeof answer, answer, 0};
  EXPECT_EQ(pipes->ControlRequest(0, &request), kIOReturnSuccess);
  EXPECT_EQ(request.wLenDone, 3u);
  EXPECT_EQ(std::string(answer, 3), "ctl");
}

// The octets of a stream of transfers reach the same reads whatever pieces the device sends them
// in: a header split across two receives, a header that comes with the payload before it, a
// zero-length transfer right behind a payload, a payload longer than what a receive takes
// behind the octets asked for.
TEST_F(IOKitBus, TransfersKeepTheirBoundariesWhateverPiecesTheyArriveIn) {
  std::string long_payload(3000, '\0');
  for (std::size_t i = 0; i < long_payload.size(); ++i) {
    long_payload[i] = static_cast<char>(i * 7 + 1);
  }
  auto frame = [](UInt8 pipe, std::string const& octets) {
    // Op 3 (an IN transfer), the pipe, 2 unused octets, status 0, then the length.
    std::string header = {3, static_cast<char>(pipe), 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      header += static_cast<char>(octets.size() >> (8 * i));
    }
    return header + octets;
  };
  std::string const stream =
      frame(2, long_payload) + frame(2, "") + frame(1, "int") + frame(2, "tail") + frame(2, "");
  std::size_t const first_end = 12 + long_payload.size();
  struct Case {
    char const* name;
    std::vector<std::size_t> cuts;
  } const cases[] = {
      {"whole", {}},
      {"first header split", {5}},
      {"payload split", {12 + 100, 12 + 2500}},
      {"zero-length header split behind the payload", {first_end + 4}},
      {"payload then the zero-length transfer alone", {first_end, first_end + 12}},
      {"every header split", {3, first_end + 1, first_end + 18, first_end + 33, first_end + 48}},
  };
  for (Case const& c : cases) {
    std::thread sender([&] {
      std::size_t from = 0;
      std::vector<std::size_t> ends = c.cuts;
      ends.push_back(stream.size());
      for (std::size_t end : ends) {
        EXPECT_EQ(send(fd, stream.data() + from, end - from, MSG_NOSIGNAL),
                  static_cast<ssize_t>(end - from));
        from = end;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    struct Step {
      UInt8 pipe;
      UInt32 size;
      std::string octets;
    } const steps[] = {
        {2, 1000, long_payload.substr(0, 1000)},
        {2, 4096, long_payload.substr(1000)},
        {2, 4096, ""},
        {2, 4096, "tail"},
        {2, 4096, ""},
        {1, 4096, "int"},
    };
    for (Step const& step : steps) {
      std::pair<IOReturn, std::string> const got = read(step.pipe, step.size);
      EXPECT_EQ(got.first, kIOReturnSuccess) << c.name;
      EXPECT_EQ(got.second, step.octets) << c.name;
    }
    sender.join();
  }
}

// A read waiting on the socket, a read of another pipe and a control request waiting behind it,
// all on threads of their own: the close ends each with kIOReturnAborted, long before the pipe
// time-out, and the interface reads as closed afterwards.
TEST_F(IOKitBus, CloseEndsEveryReadAndWaitInProgress) {
  std::atomic<IOReturn> bulk{kIOReturnSuccess};
  std::atomic<IOReturn> interrupt{kIOReturnSuccess};
  std::atomic<IOReturn> control{kIOReturnSuccess};
  auto const start = std::chrono::steady_clock::now();
  std::thread bulk_reader([&] { bulk = read(2, 512).first; });
  std::thread interrupt_reader([&] { interrupt = read(1, 8).first; });
  std::thread control_waiter([&] {
    char answer[4];
    IOUSBDevRequest request{0xC0, 1, 0, 0, sizeof answer, answer, 0};
    control = pipes->ControlRequest(0, &request);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pipes->USBInterfaceClose(), kIOReturnSuccess);
  bulk_reader.join();
  interrupt_reader.join();
  control_waiter.join();
  EXPECT_EQ(bulk.load(), kIOReturnAborted);
  EXPECT_EQ(interrupt.load(), kIOReturnAborted);
  EXPECT_EQ(control.load(), kIOReturnAborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(read(2, 16).first, kIOReturnNotOpen);
  // The device saw the interface go.
  FakeUsbDevice::drain(fd, 2000);
  char octet = 0;
  EXPECT_EQ(recv(fd, &octet, 1, MSG_DONTWAIT), 0);
}

// The same through the USB device access: a read in progress ends with an error when the last
// open is closed, and when the context is released; the release frees the context only after
// the reader has left it.
TEST_F(IOKitBus, ClosingOrReleasingTheContextEndsAReadInProgress) {
  ASSERT_EQ(pipes->USBInterfaceClose(), kIOReturnSuccess);
  for (bool release : {false, true}) {
    ASSERT_EQ(UDIOpen(context), kIOReturnSuccess);
    std::atomic<IOReturn> status{kIOReturnSuccess};
    std::atomic<bool> done{false};
    std::thread reader([&] {
      char buffer[12];
      UInt32 size = sizeof buffer;
      status = UDIRead(context, buffer, &size);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    if (release) {
      UDIReleaseContext(&context);
      EXPECT_EQ(context, nullptr);
      // The reader had ended before the context went.
      EXPECT_TRUE(done.load());
    } else {
      EXPECT_EQ(UDIClose(context), kIOReturnSuccess);
    }
    reader.join();
    EXPECT_NE(status.load(), kIOReturnSuccess) << (release ? "release" : "close");
  }
}

} // namespace
