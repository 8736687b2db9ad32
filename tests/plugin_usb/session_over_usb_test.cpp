// The scan session over USB: the plug-in bundle and the scan command against the simulated
// scanner on a bus folder of the test's own, named by a usb:// URI whose model list gives the
// device's vendor and product ids.

#include "tests/plugin_session/session_harness.h"
#include "tests/support/png_file.h"
#include "tests/support/scan_command_process.h"
#include "tests/support/threads_and_waits.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace session_test;

namespace {

using vantrel_test::count_of;
using vantrel_test::read_file;
using vantrel_test::thread_count;
using vantrel_test::within;

// "Sim Scanner.plist" of devsim/models holds the simulated device's ids, 1234 and 5678.
char const kUri[] = "usb://QK/Sim%20Scanner?serial=ABC123";

// The simulated scanner on a bus folder of its own, which the layer finds through the
// environment of this process (the bundle's copy of the layer has no other setting).
class UsbDevice : public vantrel_test::DevsimUsbProcess {
public:
  explicit UsbDevice(char const* scenario, int lifetime_s = 60)
      : DevsimUsbProcess("/tmp/vantrel-usb-session-XXXXXX", scenario, lifetime_s) {
    if (!folder().empty()) {
      setenv("VANTREL_USB_BUS", folder().c_str(), 1);
    }
  }
};

// The named semaphores this process has open, seen as their mappings.
size_t mapped_semaphores() {
  return count_of(read_file("/proc/self/maps"), "/dev/shm/sem.");
}

size_t entries_of(char const* folder) {
  size_t n = 0;
  DIR* d = opendir(folder);
  if (d == nullptr) {
    return 0;
  }
  for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    n += e->d_name[0] != '.' ? 1 : 0;
  }
  closedir(d);
  return n;
}

size_t open_descriptors() {
  return entries_of("/proc/self/fd");
}

// One page in requests of 4096 octets; the device on the interface the session announced.
void scan_the_served_page(char const* scenario) {
  UsbDevice d(scenario);
  ASSERT_TRUE(d.ready());
  Harness h;
  ASSERT_EQ(h.Open(kUri), 0) << d.log();
  KvScanDeviceCapabilities caps;
  ASSERT_EQ(h.Capabilities(caps), 0);
  EXPECT_STREQ(caps.modelId, "vrtm4100");
  ASSERT_EQ(h.Submit(colour_job()), 0) << d.log();
  // The interface the requests travel on, the first of the device, is the one announced.
  EXPECT_NE(d.log().find("SubmitJob announces ('usb', (255, 1, 1)): "), std::string::npos)
      << d.log();
  EXPECT_EQ(d.log().find("no such connection"), std::string::npos) << d.log();
  KvScanBufferInfo info;
  ASSERT_EQ(h.BufferInfo(info), 0);
  ASSERT_EQ(h.Start(), 0);
  std::vector<uint8_t> page;
  EXPECT_EQ(h.ReadPage(page, 4096), -4989);
  ASSERT_EQ(page.size(), 90000u);
  for (size_t i = 0; i < page.size(); ++i) {
    ASSERT_EQ(page[i], ramp_octet(0, i, 900)) << "offset " << i;
  }
  // The connection is clean after the page: the next call's reply is read as such.
  EXPECT_EQ(h.Stop(), 0);
  EXPECT_EQ(h.Submit(colour_job()), 0);
  EXPECT_NE(d.log().find("job 2:"), std::string::npos) << d.log();
  EXPECT_EQ(h.Close(), 0);
}

// Frames of 0, 5, 10000, 70000, 1 and 7 octets: transfers longer than a read, a message over
// 64 KiB in several transfers, empty packets.
TEST(SessionOverUsb, ThePageIsTheServedOneInFramesOfEverySize) {
  scan_the_served_page("frames-odd");
}

// A host that hands each read's data to another thread, which checks and releases it while the
// next frames are read: the buffers the data give back come home from that thread.
TEST(SessionOverUsb, DataReleasedOnAnotherThreadWhileReadingGoOn) {
  UsbDevice d("frames-mixed");
  ASSERT_TRUE(d.ready());
  Harness h;
  ASSERT_EQ(h.Open(kUri), 0) << d.log();
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<CFDataRef> handed;
  bool done = false;
  std::vector<uint8_t> page;
  std::thread checker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return done || !handed.empty(); });
      if (handed.empty()) {
        return;
      }
      CFDataRef data = handed.front();
      handed.pop_front();
      lock.unlock();
      UInt8 const* bytes = CFDataGetBytePtr(data);
      page.insert(page.end(), bytes, bytes + CFDataGetLength(data));
      CFRelease(data);
      lock.lock();
    }
  });
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(h.Submit(colour_job()), 0) << d.log();
    ASSERT_EQ(h.Start(), 0);
    kKvXError code = 0;
    for (int reads = 0; code == 0 && reads < 10000; ++reads) {
      CFDataRef data = nullptr;
      code = h.ReadData(65536, data);
      if (data != nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        handed.push_back(data);
        changed.notify_one();
      }
    }
    EXPECT_EQ(code, -4989);
    EXPECT_EQ(h.Stop(), 0);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_one();
  }
  checker.join();
  EXPECT_EQ(h.Close(), 0);
  ASSERT_EQ(page.size(), 180000u);
  for (size_t i = 0; i < page.size(); ++i) {
    // Each job is a first page.
    ASSERT_EQ(page[i], ramp_octet(0, i % 90000, 900)) << "offset " << i;
  }
  EXPECT_EQ(QKCFLiveObjectCount(CFAllocatorGetTypeID()), 0);
}

TEST(SessionOverUsb, ThePageIsTheServedOneInBigEndianFrames) {
  scan_the_served_page("frames-be");
}

TEST(SessionOverUsb, ThePageIsTheServedOneInLittleEndianFrames) {
  scan_the_served_page("frames-le");
}

TEST(SessionOverUsb, ADeviceRemovedMidPageEndsTheReadsAndLeavesNothingBehind) {
  // A thread started and ended first: a sanitizer's own helper thread, started with the first
  // thread, is then in the count before as after.
  std::thread([] {}).join();
  int const threads_before = thread_count();
  ASSERT_EQ(mapped_semaphores(), 0u);
  {
    UsbDevice d("page-cut");
    ASSERT_TRUE(d.ready());
    Harness h;
    ASSERT_EQ(h.Open(kUri), 0) << d.log();
    EXPECT_GT(mapped_semaphores(), 0u);
    ASSERT_EQ(h.Submit(colour_job()), 0);
    ASSERT_EQ(h.Start(), 0);
    auto const began = std::chrono::steady_clock::now();
    std::vector<uint8_t> page;
    EXPECT_EQ(h.ReadPage(page, 4096), -4992);
    // A removed device is a closed connection: noticed at once, far inside the read deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_LT(page.size(), 90000u);
    for (size_t i = 0; i < page.size(); ++i) {
      ASSERT_EQ(page[i], ramp_octet(0, i, 900)) << "offset " << i;
    }
    EXPECT_NE(d.log().find("usb: device removed"), std::string::npos) << d.log();
    Read again = h.ReadBuffer(4096);
    EXPECT_EQ(again.code, -4992);
    EXPECT_TRUE(again.bytes.empty());
    h.Stop();
    EXPECT_EQ(h.Close(), 0);
  }
  // The broker is shut down with the last session: no semaphore, no thread of its own remains.
  EXPECT_EQ(mapped_semaphores(), 0u);
  within(10000, [&] { return thread_count() <= threads_before; });
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(SessionOverUsb, OpenCloseOpenBootstrapsAgain) {
  UsbDevice d("default");
  ASSERT_TRUE(d.ready());
  Harness h;
  ASSERT_EQ(h.Open(kUri), 0) << d.log();
  KvScanDeviceCapabilities caps;
  ASSERT_EQ(h.Capabilities(caps), 0);
  EXPECT_EQ(h.Close(), 0);
  EXPECT_EQ(mapped_semaphores(), 0u);
  ASSERT_EQ(h.Open(kUri), 0) << d.log();
  ASSERT_EQ(h.Capabilities(caps), 0);
  EXPECT_STREQ(caps.modelId, "vrtm4100");
  EXPECT_EQ(count_of(d.log(), ": bootstrap ("), 2u) << d.log();
  EXPECT_EQ(h.Close(), 0);
}

// One session against a device of its own, scanning one page.
void scan_a_page_and_close(Harness& h) {
  UsbDevice d("frames-le");
  ASSERT_TRUE(d.ready());
  ASSERT_EQ(h.Open(kUri), 0) << d.log();
  ASSERT_EQ(h.Submit(colour_job()), 0) << d.log();
  ASSERT_EQ(h.Start(), 0);
  std::vector<uint8_t> page;
  EXPECT_EQ(h.ReadPage(page, 4096), -4989);
  ASSERT_EQ(page.size(), 90000u);
  for (size_t i = 0; i < page.size(); ++i) {
    ASSERT_EQ(page[i], ramp_octet(0, i, 900)) << "offset " << i;
  }
  EXPECT_EQ(h.Stop(), 0);
  EXPECT_EQ(h.Close(), 0);
}

// A host that scans, closes and scans again in one process, against a device replaced before
// every session: each close stops the broker whole, so the next session's start finds the
// device that is there now. One pair of registration lines and one binding-table teardown per
// session; after each close no semaphore, descriptor or thread more than before the first.
TEST(SessionOverUsb, ThreeSessionsInOneProcessEachScanAPage) {
  // A sanitizer's helper thread, started with the first thread, is then in every count.
  std::thread([] {}).join();
  Harness h;
  ASSERT_TRUE(h.loaded());
  size_t const descriptors_before = open_descriptors();
  int const threads_before = thread_count();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testing::internal::CaptureStdout();
    scan_a_page_and_close(h);
    // The broker's lines, and what the test reported while they were being captured.
    std::string const out = testing::internal::GetCapturedStdout();
    std::fputs(out.c_str(), stderr);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count_of(out, "Registering transport IIOP1.0 Info \n"), 1u);
    EXPECT_EQ(count_of(out, "Registering transport USBIOP1.0 Info \n"), 1u);
    EXPECT_EQ(count_of(out, "table = 0\n"), 1u);
    EXPECT_EQ(mapped_semaphores(), 0u);
    EXPECT_EQ(open_descriptors(), descriptors_before);
    within(10000, [&] { return thread_count() <= threads_before; });
    EXPECT_EQ(thread_count(), threads_before);
  }
}

// The device holds no job after a refused submission: the stop drains nothing and returns far
// inside the drain's two-minute deadline, and the next call's reply is read as such.
TEST(SessionOverUsb, AStopAfterARefusedSubmissionReturnsAtOnce) {
  UsbDevice d("submit-refused");
  ASSERT_TRUE(d.ready());
  Harness h;
  ASSERT_EQ(h.Open(kUri), 0) << d.log();
  EXPECT_EQ(h.Submit(colour_job()), -4997);
  auto const began = std::chrono::steady_clock::now();
  EXPECT_EQ(h.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_EQ(h.Submit(colour_job()), -4997);
  EXPECT_EQ(d.count("SubmitJob announces"), 2u) << d.log();
  EXPECT_EQ(h.Close(), 0);
}

TEST(SessionOverUsb, NoDeviceOrNoListFailsTheOpening) {
  // A device of other ids than the list's: nothing on the bus matches.
  UsbDevice d("default");
  ASSERT_TRUE(d.ready());
  Harness h;
  EXPECT_EQ(h.Open("usb://QK/No%20Such%20Model?serial=ABC123"), -4999);
  EXPECT_EQ(h.Open("usb://QK/Sim%20Scanner?serial=XYZ999"), -4999);
  EXPECT_EQ(count_of(d.log(), ": bootstrap ("), 0u) << d.log();
  EXPECT_EQ(h.Open(kUri), 0) << d.log();
  EXPECT_EQ(h.Close(), 0);
}

// ---- the scan command

using vantrel_test::Png;
using vantrel_test::read_png;

// The command with the bus of `device` and the sanitizers' settings of the test in its
// environment; its exit status, -1 for none in time.
int run_command(vantrel_test::ScanCommandProcess& command, UsbDevice const& device,
                std::vector<std::string> args) {
  std::vector<std::string> env = {"VANTREL_USB_BUS=" + device.folder()};
  for (char const* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (char const* v = std::getenv(name)) {
      env.push_back(std::string(name) + "=" + v);
    }
  }
  return command.run(std::move(args), std::move(env), 90);
}

TEST(ScanCommandOverUsb, ThePngHoldsTheServedPage) {
  UsbDevice d("frames-le");
  ASSERT_TRUE(d.ready());
  vantrel_test::ScanCommandProcess c("/tmp/vantrel-usb-command-XXXXXX");
  ASSERT_FALSE(c.dir.empty());
  std::string const file = c.dir + "/page.png";
  // One inch by a third at 300 dpi: 300 x 100 pixels of the ramp.
  int const status = run_command(c, d,
                                 {"-d", kUri, "--resolution", "300", "-l", "0", "-t", "0", "-x",
                                  "1200", "-y", "400", "-p", "-o", file});
  std::string const err = c.err();
  EXPECT_EQ(status, 0) << err << d.log();
  EXPECT_NE(err.find("Progress: 100%"), std::string::npos) << err;
  Png png;
  EXPECT_TRUE(read_png(file, png)) << err;
  ASSERT_EQ(png.width, 300u);
  ASSERT_EQ(png.height, 100u);
  ASSERT_EQ(png.channels, 3);
  for (size_t i = 0; i < png.pixels.size(); ++i) {
    ASSERT_EQ(png.pixels[i], ramp_octet(0, i, 900)) << "octet " << i;
  }
}

} // namespace
