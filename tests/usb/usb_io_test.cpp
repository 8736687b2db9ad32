/*
 * Checks the device path splitter and the life of a UDIContext: create, open, read and write,
 * close, release. One fixture runs against a simulated scanner, with failures armed in QKIOKitTest
 * before the call that should meet them; the other plays the device itself, so that it can stay
 * silent or stop in mid-transfer. The recorder in QKIOKitTest lists the pipe and interface calls
 * made underneath, which lets the tests check read-ahead, retries and open counting and not just
 * results. UDIRead takes the wanted size through a pointer and returns the delivered count in it,
 * so a test sets the size again before another read.
 */
#include "vantrel_core/transports/usbiop/mac/usb_io.h"

#include "tests/usb/fake_usb_device.h"
#include "tests/usb/usb_test_util.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The three pieces are compared only when `ok` is true; for a refused path they are placeholders.
struct PathCase {
  char const* path;
  bool ok;
  char const* vendor;
  char const* product;
  char const* serial;
};

TEST(UsbDevicePath, SplitsSchemeVendorProductSerial) {
  // 70 digits do not fit the 64-octet vendor buffer below, so this path has to be refused. The
  // string is a named local because the table keeps only its c_str() pointer.
  std::string const long_piece(70, '1');
  std::string const too_long = "USB://" + long_piece + "/5678/X";
  PathCase const cases[] = {
      {"USB://1234/5678/ABC123", true, "1234", "5678", "ABC123"},
      {"USB:////1234//5678/ABC", true, "1234", "5678", "ABC"},
      {"USB://1234/5678", false, "", "", ""},
      {too_long.c_str(), false, "", "", ""},
      {nullptr, false, "", "", ""},
  };
  for (PathCase const& c : cases) {
    unsigned char vendor[64] = {};
    unsigned char product[64] = {};
    char serial[256] = {};
    EXPECT_EQ(GetVenderIDPIDFromDevicePath(c.path, vendor, product, serial), c.ok)
        << (c.path ? c.path : "null");
    if (c.ok) {
      EXPECT_STREQ(reinterpret_cast<char*>(vendor), c.vendor);
      EXPECT_STREQ(reinterpret_cast<char*>(product), c.product);
      EXPECT_STREQ(serial, c.serial);
    }
  }
}

class UsbIo : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so no test starts without its
  // device. The pause between read attempts is cut to 20 ms to keep the retry tests short.
  void SetUp() override {
    ASSERT_TRUE(sim.ready());
    usb_io_testing::set_retry_pause_ms(20);
    QKIOKitTest::Reset();
  }
  // The names of the recorded calls in the order they were made, copied so that they can be
  // compared as one list.
  std::vector<std::string> recorded() {
    int n = 0;
    QKIOKitTest::Call const* calls = QKIOKitTest::Calls(&n);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      names.push_back(calls[i].name);
    }
    return names;
  }
  // A member, so each test gets a simulator of its own and one that stops it leaves the next test
  // unaffected.
  usb_test::UsbSim sim;
};

TEST_F(UsbIo, CreationFailuresPrintTheirLineAndGiveNull) {
  struct Case {
    int step;
    char const* message;
  } const cases[] = {
      {QKIOKitTest::kMasterPort, "Coule not create a mach port"},
      {QKIOKitTest::kMatchingDictionary, "Could not create a matching dictionary"},
      {QKIOKitTest::kMatchingServices, "Could not get matching service"},
      {QKIOKitTest::kPlugIn, "Could not get the plugin interface"},
      {QKIOKitTest::kQueryInterface, "Could not get the device interface"},
      {QKIOKitTest::kInterfaceIterator, "Couldn't create a interface iterator"},
  };
  for (Case const& c : cases) {
    // The failure has to be spent by the one creation that follows: the creations after the loop
    // expect errors from other steps, and a failure still armed would hide them.
    QKIOKitTest::FailStep(static_cast<QKIOKitTest::Step>(c.step));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(UDICreateContext(1234, 5678, usb_test::serial(), 0xFFFF, 0xFFFF, 0xFFFF), nullptr);
    std::string const err = ::testing::internal::GetCapturedStderr();
    // A search and not a comparison, because the text after "in file = " depends on where the
    // error was raised.
    EXPECT_NE(err.find(std::string("VANTRel usbio error: ") + c.message + " in file = "),
              std::string::npos)
        << err;
  }
  // A serial number that matches no device, one with octets outside ASCII, and an interface value
  // of 7 where the other calls pass 0xFFFF. The three share one capture, so only the presence of
  // each message is checked, not which call printed it.
  unsigned char other[] = "NOSUCH";
  unsigned char wide[] = "\xC3\xA9";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(UDICreateContext(1234, 5678, other, 0xFFFF, 0xFFFF, 0xFFFF), nullptr);
  EXPECT_EQ(UDICreateContext(1234, 5678, wide, 0xFFFF, 0xFFFF, 0xFFFF), nullptr);
  EXPECT_EQ(UDICreateContext(1234, 5678, usb_test::serial(), 7, 0xFFFF, 0xFFFF), nullptr);
  std::string const err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not get the plugin interface"), std::string::npos);
  EXPECT_NE(err.find("Could not create CFString"), std::string::npos);
  EXPECT_NE(err.find("Could not find the interface"), std::string::npos);
}

TEST_F(UsbIo, OpensTheFirstBulkPipesAndCountsOpens) {
  UDIContext* context = UDICreateContext(1234, 5678, usb_test::serial(), 0xFFFF, 0xFFFF, 0xFFFF);
  ASSERT_NE(context, nullptr);
  // The context holds semaphores of its own; their names are gone already, so that none is
  // left behind however the process ends.
  for (char const* name : {UDIOpenSemName(), UDIReadSemName(), UDIWriteSemName()}) {
    // Cleared first so that ENOENT can only come from this sem_open, which has no O_CREAT and
    // therefore finds only a name that already exists.
    errno = 0;
    EXPECT_EQ(sem_open(name, 0), SEM_FAILED) << name;
    EXPECT_EQ(errno, ENOENT) << name;
  }
  UInt32 size = 4;
  char buffer[16];
  // Before any open, reads and writes fail and the read sets the size to 0. The extra close
  // succeeds without being counted: two opens later the count is 2, not 1.
  EXPECT_EQ(UDIWrite(context, buffer, &size), kIOReturnError);
  EXPECT_EQ(UDIRead(context, buffer, &size), kIOReturnError);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(UDIClose(context), kIOReturnSuccess);
  // Recording starts here, so the list checked below covers just the two opens and two closes.
  // Only the first open and the last close reach the interface.
  QKIOKitTest::Record(true);
  ASSERT_EQ(UDIOpen(context), kIOReturnSuccess);
  ASSERT_EQ(UDIOpen(context), kIOReturnSuccess);
  // An interrupt endpoint comes first: the bulk pipes are 2 (in) and 3 (out).
  EXPECT_EQ(context->inPipe, 2);
  EXPECT_EQ(context->outPipe, 3);
  EXPECT_EQ(context->openCount, 2);
  EXPECT_EQ(UDIClose(context), kIOReturnSuccess);
  EXPECT_EQ(UDIClose(context), kIOReturnSuccess);
  EXPECT_EQ(context->openCount, 0);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"USBInterfaceOpen", "USBInterfaceClose"}));
  // Copied before the release so that the same name can be looked up after it.
  std::string const read_name = UDIReadSemName();
  EXPECT_EQ(UDIReleaseContext(&context), 0);
  EXPECT_EQ(context, nullptr);
  errno = 0;
  EXPECT_EQ(sem_open(read_name.c_str(), 0), SEM_FAILED);
  EXPECT_EQ(errno, ENOENT);
}

// The bootstrap request makes the device send one transfer: 4 length octets and the text.
TEST_F(UsbIo, ReadsThroughTheReadAheadAndAsksForWholeTransfers) {
  UDIContext* context = UDICreateContext(1234, 5678, usb_test::serial(), 0xFFFF, 0xFFFF, 0xFFFF);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(UDIOpen(context), kIOReturnSuccess);
  QKIOKitTest::Record(true);
  unsigned char request[12] = {'G', 'I', 'O', 'P', 1, 0, 1, 7, 0, 0, 0, 0};
  UInt32 size = sizeof request;
  ASSERT_EQ(UDIWrite(context, request, &size), kIOReturnSuccess);
  unsigned char length[4];
  size = 4;
  ASSERT_EQ(UDIRead(context, length, &size), kIOReturnSuccess);
  ASSERT_EQ(size, 4u);
  // The length comes most significant octet first. The bounds matter below: under 1000, the text
  // and its 4 length octets fit one read of 1024; over 40, octets are still ahead after "IOR:" is
  // taken.
  UInt32 const text =
      (UInt32(length[0]) << 24) | (UInt32(length[1]) << 16) | (UInt32(length[2]) << 8) | length[3];
  ASSERT_GT(text, 40u);
  ASSERT_LT(text, 1000u);
  char ior[8];
  size = 4;
  ASSERT_EQ(UDIRead(context, ior, &size), kIOReturnSuccess);
  EXPECT_EQ(std::string(ior, 4), "IOR:");
  int n = 0;
  QKIOKitTest::Call const* calls = QKIOKitTest::Calls(&n);
  // One write and one ReadPipe: the 4-octet length read fetched the whole transfer, and the read
  // of "IOR:" was served from what was left without touching the pipe.
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(calls[1].name, "ReadPipe");
  EXPECT_EQ(calls[1].asked, 1024u);
  EXPECT_EQ(calls[1].got, text + 4);
  // A large read: what is still ahead comes first, then the pipe is read straight into the
  // caller's buffer for the rest of what it wants (at most 16384), and nothing beyond is
  // delivered. The zero-length transfer ends the read.
  std::vector<unsigned char> big(2000 + 16, 0xEE);
  size = 2000;
  ASSERT_EQ(UDIRead(context, big.data(), &size), kIOReturnSuccess);
  // With a text of 300 octets, 296 are still ahead; the pipe is asked for 2000 - 296 = 1704, gives
  // 0, and the read delivers 296.
  EXPECT_EQ(size, text - 4);
  EXPECT_EQ(big[2000], 0xEE);
  calls = QKIOKitTest::Calls(&n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(calls[2].asked, 2000u - (text - 4));
  EXPECT_EQ(calls[2].got, 0u);
  UDIReleaseContext(&context);
}

TEST_F(UsbIo, RecoverableFailuresClearThenResetThenGiveUp) {
  UDIContext* context = UDICreateContext(1234, 5678, usb_test::serial(), 0xFFFF, 0xFFFF, 0xFFFF);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(UDIOpen(context), kIOReturnSuccess);
  QKIOKitTest::Record(true);
  // Three failures use up the three attempts. The first is followed by a stall clear, the second
  // and third by a reset, and the last status goes to the caller.
  QKIOKitTest::FailReads(3, kIOUSBPipeStalled);
  char buffer[12];
  UInt32 size = sizeof buffer;
  EXPECT_EQ(UDIRead(context, buffer, &size), kIOUSBPipeStalled);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"ReadPipe", "ClearPipeStall", "ReadPipe",
                                                  "ResetPipe", "ReadPipe", "ResetPipe"}));
  // A hard failure ends the read at once.
  QKIOKitTest::Record(true);
  QKIOKitTest::FailReads(1, kIOReturnNotResponding);
  size = sizeof buffer;
  EXPECT_EQ(UDIRead(context, buffer, &size), kIOReturnNotResponding);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"ReadPipe"}));
  UDIReleaseContext(&context);
}

TEST_F(UsbIo, RemovedDeviceFailsReadsAndWritesAtOnce) {
  UDIContext* context = UDICreateContext(1234, 5678, usb_test::serial(), 0xFFFF, 0xFFFF, 0xFFFF);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(UDIOpen(context), kIOReturnSuccess);
  sim.stop();
  auto const start = std::chrono::steady_clock::now();
  char buffer[12];
  UInt32 size = sizeof buffer;
  EXPECT_EQ(UDIRead(context, buffer, &size), kIOReturnNoDevice);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  size = 4;
  EXPECT_NE(UDIWrite(context, buffer, &size), kIOReturnSuccess);
  UDIReleaseContext(&context);
}

// The clock for QKIOKitSetThreadReadDeadline, which takes a point in time and not a duration. 12 s
// and 345678901 ns give 12345.
std::uint64_t monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u +
         static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

// A device played by the test, opened through a context, with the pipe time-out and the pause
// between attempts at their full length: only the read's own deadline can end a wait early.
class UsbIoDeadline : public ::testing::Test {
protected:
  // The time-outs are set before the device is opened. The opening can be accepted afterwards on
  // this same thread because a connection to a listening local socket completes in its backlog.
  void SetUp() override {
    ASSERT_TRUE(device.ready());
    QKIOKitTest::Reset();
    QKIOKitSetPipeReadTimeoutMs(120000);
    usb_io_testing::set_retry_pause_ms(1000);
    context = UDICreateContext(1234, 5678, usb_test::fake_serial(), 0xFFFF, 0xFFFF, 0xFFFF);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(UDIOpen(context), kIOReturnSuccess);
    fd = device.accept_opening();
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    // The deadline and the read time-out live outside the fixture, so they are put back for
    // whatever test runs next on this thread.
    QKIOKitSetThreadReadDeadline(0);
    usb_io_testing::set_read_timeout_ms(120000);
    UDIReleaseContext(&context);
  }
  std::vector<std::string> recorded() {
    int n = 0;
    QKIOKitTest::Call const* calls = QKIOKitTest::Calls(&n);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      names.push_back(calls[i].name);
    }
    return names;
  }

  usb_test::FakeUsbDevice device;
  UDIContext* context = nullptr;
  int fd = -1;
};

// A device that never answers: the read gives up when its one deadline passes (its own read
// time-out, or the caller's sooner deadline), after the first attempt's stall clear, with no
// pause and no attempt after it.
TEST_F(UsbIoDeadline, ASilentDeviceEndsAReadAtItsDeadline) {
  // `callers_ms` is 0 when the caller sets no deadline. 20000 octets is above the 16384 asked of
  // the pipe at most, so the second case takes the large read's path.
  struct Case {
    char const* name;
    UInt32 read_timeout_ms;
    UInt32 callers_ms;
    UInt32 wanted;
  } const cases[] = {
      {"small read, read time-out", 400, 0, 12},
      {"large read, read time-out", 400, 0, 20000},
      {"small read, caller's deadline", 120000, 400, 12},
  };
  std::vector<char> buffer(20000);
  for (Case const& c : cases) {
    usb_io_testing::set_read_timeout_ms(c.read_timeout_ms);
    QKIOKitTest::Record(true);
    auto const start = std::chrono::steady_clock::now();
    // Worked out just before the read, since it is absolute; 0 means no deadline.
    QKIOKitSetThreadReadDeadline(c.callers_ms != 0 ? monotonic_ms() + c.callers_ms : 0);
    UInt32 size = c.wanted;
    IOReturn const status = UDIRead(context, buffer.data(), &size);
    auto const took = std::chrono::steady_clock::now() - start;
    QKIOKitSetThreadReadDeadline(0);
    EXPECT_EQ(status, kIOUSBTransactionTimeout) << c.name;
    EXPECT_EQ(size, 0u) << c.name;
    // The lower bound leaves 50 ms for rounding and timer slack. The upper one, 1300 ms, is below
    // the 400 ms deadline plus one 1000 ms pause, so a read that paused before giving up would
    // fail here.
    EXPECT_GE(took, std::chrono::milliseconds(350)) << c.name;
    EXPECT_LT(took, std::chrono::milliseconds(400 + 900)) << c.name;
    EXPECT_EQ(recorded(), (std::vector<std::string>{"ReadPipe", "ClearPipeStall"})) << c.name;
  }
}

// A device that stops half way through a transfer, as a page that stalls: the octets that came
// are delivered, and the next read ends at its deadline.
TEST_F(UsbIoDeadline, ATransferCutShortEndsTheNextReadAtItsDeadline) {
  usb_io_testing::set_read_timeout_ms(400);
  std::string frame(12, '\0');
  // An IN transfer on pipe 2, the bulk IN pipe, that announces 100 octets but carries 10: 12
  // header octets and 10 of payload make the 22 sent.
  frame[0] = 3;
  frame[1] = 2;
  frame[8] = 100;
  frame += "0123456789";
  ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), 22);
  std::vector<char> buffer(4096);
  UInt32 size = 4096;
  ASSERT_EQ(UDIRead(context, buffer.data(), &size), kIOReturnSuccess);
  EXPECT_EQ(std::string(buffer.data(), size), "0123456789");
  auto const start = std::chrono::steady_clock::now();
  // 90 octets of the announced transfer are still owed, so this read waits for them until its 400
  // ms run out.
  size = 4096;
  EXPECT_EQ(UDIRead(context, buffer.data(), &size), kIOUSBTransactionTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400 + 900));
}

} // namespace
