// The socket table and the bootstrap over USB: a silent device ends the bootstrap within its one
// deadline and leaves no semaphore behind, and sessions of the broker one after another keep
// neither table entries nor their buffers.

#include "tests/support/alloc_counter.h"
#include "tests/support/test_arg.h"
#include "tests/usb/fake_usb_device.h"
#include "tests/usb/usb_test_util.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

// The semaphore files of this process's names in /dev/shm.
int semaphore_files() {
  std::string const tail = "-" + std::to_string(getpid());
  int count = 0;
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* entry = readdir(dir)) {
      std::string const name = entry->d_name;
      count += name.rfind("sem.VANTRel", 0) == 0 && name.size() > tail.size() &&
                       name.compare(name.size() - tail.size(), tail.size(), tail) == 0
                   ? 1
                   : 0;
    }
    closedir(dir);
  }
  return count;
}

// Resident pages of this process, in KiB.
long resident_kib() {
  long size = 0;
  long resident = 0;
  FILE* in = std::fopen("/proc/self/statm", "r");
  if (in != nullptr) {
    if (std::fscanf(in, "%ld %ld", &size, &resident) != 2) {
      resident = 0;
    }
    std::fclose(in);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A device that answers nothing, or only the length and part of its text: the bootstrap ends at
// its one deadline for the whole exchange, though every read on its own could wait the full
// read time-out and the pause between attempts is a whole second; and what it created for the
// opening is gone.
TEST(UsbBootstrap, ASilentDeviceEndsTheBootstrapAtItsDeadline) {
  struct Case {
    char const* name;
    std::string answer;
  } const cases[] = {
      {"silent", ""},
      // L = 100, big-endian, then 10 of its 100 characters.
      {"answer cut short", std::string("\0\0\0\x64", 4) + "IOR:010203"},
  };
  usb_test::FakeUsbDevice device;
  ASSERT_TRUE(device.ready());
  QKIOKitSetPipeReadTimeoutMs(120000);
  usb_io_testing::set_retry_pause_ms(1000);
  usb_wrapper_testing::set_bootstrap_timeout_ms(500);
  for (Case const& c : cases) {
    std::thread device_side([&] {
      int const fd = device.accept_opening();
      if (fd >= 0 && !c.answer.empty()) {
        usb_test::FakeUsbDevice::send_transfer(fd, 2, c.answer);
      }
    });
    unsigned char answer[4096];
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(MSD_usb_get_ior("USB://1234/5678/ABC123", answer, sizeof answer), 0) << c.name;
    auto const took = std::chrono::steady_clock::now() - start;
    device_side.join();
    EXPECT_GE(took, std::chrono::milliseconds(450)) << c.name;
    EXPECT_LT(took, std::chrono::milliseconds(500 + 900)) << c.name;
    EXPECT_EQ(semaphore_files(), 0) << c.name;
  }
}

class UsbSessions : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ready());
    char pattern[] = "/tmp/vantrel-usb-sessions-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    define = "-DIOR_DIRECTORY=" + dir;
    QKIOKitSetPipeReadTimeoutMs(3000);
    UsbIOP_Transport::testing::set_reply_timeout_ms(4000);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  // The broker started, the device's reference fetched and called once (which binds it and
  // writes through its socket), and the broker stopped.
  bool session() {
    std::string program = "usbsessions";
    std::vector<char*> argv = {&program[0], &define[0], nullptr};
    int argc = 2;
    ::testing::internal::CaptureStdout();
    SOA::init(argc, argv.data());
    bool answered = false;
    {
      _Vantrel_Object object;
      _ZEL_Environment env;
      _UsbIOP_Transport::GetObjectReference(str("USB://1234/5678/ABC123"), object, env);
      if (!object._is_nil()) {
        vantrel_test::TestArgList<1> args(Vantrel::core_mapping(), Vantrel::Explicit{});
        _Vantrel_String repository_id = str("IDL:Device:1.0");
        _Vantrel_Boolean answer = 0;
        args.arg(0).set(_Vantrel_AnyRef(static_cast<_Vantrel_TxType&>(repository_id)),
                        _Vantrel_Arg::IN, "repository_id");
        args.result_arg().set(_Vantrel_AnyRef(answer), _Vantrel_Arg::OUT);
        _Vantrel_CallInfo info;
        answered = _Vantrel_Request(object, str("_is_a"), args, info).invoke() && answer == 1;
      }
    }
    SOA::shutdown();
    ::testing::internal::GetCapturedStdout();
    return answered;
  }

  usb_test::UsbSim sim;
  std::string dir;
  std::string define;
};

// Each session's socket entry and its 64 KiB output buffer go with the session: the table is
// empty between sessions, and neither the broker's blocks nor the resident memory grow over 200
// sessions.
TEST_F(UsbSessions, TwoHundredSessionsKeepMemoryFlat) {
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(session()) << sim.log();
  }
  std::int64_t const blocks = vantrel_test::live_blocks();
  long const resident = resident_kib();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(session()) << "session " << i << "\n" << sim.log();
    ASSERT_EQ(MSD_usb_socket_count(), 0u) << "session " << i;
  }
  // A leaked entry costs a block for its buffer and more for its strings; a few blocks of
  // margin are left for what the broker caches.
  EXPECT_LE(vantrel_test::live_blocks() - blocks, 20);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // 200 leaked buffers of 64 KiB would be 12.5 MiB; 4 MiB is a generous margin for the heap. (A
  // sanitizer keeps freed memory resident for a while, so there only the blocks are counted.)
  EXPECT_LT(resident_kib() - resident, 4096);
#else
  (void)resident;
#endif
}

} // namespace
