// The scan session through the loaded bundle, service by service, against the simulated scanner.

#include <unistd.h>

#include "tests/plugin_session/session_harness.h"
#include "tests/support/threads_and_waits.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace session_test;

namespace {

using vantrel_test::count_of;
using vantrel_test::thread_count;
using vantrel_test::within;

// Test cases of this file take addresses 127.180.x.y to 127.219.x.y.
std::string address(unsigned index) {
  return vantrel_test::process_loopback(180 + index);
}

struct Device {
  explicit Device(unsigned index, char const* scenario = "default")
      : host(address(index)), sim(host, scenario) {}
  std::string host;
  vantrel_test::DevsimProcess sim;
};

// The entries of a folder of /proc/self, such as the descriptors of this process.
size_t entries_of(char const* folder, char const* link_prefix = nullptr) {
  size_t n = 0;
  DIR* d = opendir(folder);
  if (d == nullptr) {
    return 0;
  }
  for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    if (e->d_name[0] == '.') {
      continue;
    }
    if (link_prefix != nullptr) {
      char target[256] = {};
      std::string const path = std::string(folder) + "/" + e->d_name;
      if (readlink(path.c_str(), target, sizeof target - 1) <= 0 ||
          std::strncmp(target, link_prefix, std::strlen(link_prefix)) != 0) {
        continue;
      }
    }
    ++n;
  }
  closedir(d);
  return n;
}

// One session against the device at `host`, scanning one page.
void scan_a_page_and_close(Harness& h, std::string const& host) {
  ASSERT_EQ(h.Open(uri_of(host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  ASSERT_EQ(h.Start(), 0);
  std::vector<uint8_t> page;
  kKvXError code = 0;
  for (int reads = 0; code == 0 && reads < 1000; ++reads) {
    Read r = h.ReadBuffer(4096);
    code = r.code;
    page.insert(page.end(), r.bytes.begin(), r.bytes.end());
  }
  EXPECT_EQ(code, -4989);
  ASSERT_EQ(page.size(), 90000u);
  for (size_t i = 0; i < page.size(); ++i) {
    ASSERT_EQ(page[i], ramp_octet(0, i, 900)) << "offset " << i;
  }
  EXPECT_EQ(h.Stop(), 0);
  EXPECT_EQ(h.Close(), 0);
}

// A host that scans, closes and scans again in one process: every session starts the broker
// anew and its close stops it whole, so each session reaches its device and nothing of an
// earlier one stays behind: one pair of registration lines and one binding-table teardown per
// session, no socket or thread more after each close than before the first.
TEST(SessionOverTcp, ThreeSessionsInOneProcessEachScanAPage) {
  // A sanitizer's helper thread, started with the first thread, is then in every count.
  std::thread([] {}).join();
  Harness h;
  ASSERT_TRUE(h.loaded());
  size_t const sockets_before = entries_of("/proc/self/fd", "socket:");
  int const threads_before = thread_count();
  for (unsigned round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A device of its own each time, as when the scanner was replaced between sessions.
    Device d(52 + round, "frames-le");
    ASSERT_TRUE(d.sim.ready());
    testing::internal::CaptureStdout();
    scan_a_page_and_close(h, d.host);
    // The broker's lines, and what the test reported while they were being captured.
    std::string const out = testing::internal::GetCapturedStdout();
    std::fputs(out.c_str(), stderr);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(count_of(out, "Registering transport IIOP1.0 Info \n"), 1u);
    EXPECT_EQ(count_of(out, "Registering transport USBIOP1.0 Info \n"), 1u);
    EXPECT_EQ(count_of(out, "table = 0\n"), 1u);
    EXPECT_EQ(entries_of("/proc/self/fd", "socket:"), sockets_before);
    within(10000, [&] { return thread_count() <= threads_before; });
    EXPECT_EQ(thread_count(), threads_before);
  }
}

// Each open is followed by a close, so the broker is started and stopped again and again.
TEST(SessionOverTcp, OpenWithWhatTheDeviceOffers) {
  struct Case {
    char const* scenario;
    kKvXError open;
  } const cases[] = {
      {"scan2-only", 0},
      {"no-scan2ex", 0},
      {"no-mfgscan", 0},
      {"default", 0},
      {"no-scan2", -4999},
      {"is-a-false", -4999},
      {"bootstrap-close", -4999},
      {"bootstrap-empty", -4999},
      {"exception-internal@GetCapabilities", -4999},
  };
  Harness h;
  ASSERT_TRUE(h.loaded());
  unsigned n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scenario);
    Device d(n++, c.scenario);
    ASSERT_TRUE(d.sim.ready());
    EXPECT_EQ(h.Open(uri_of(d.host)), c.open);
    KvScanDeviceCapabilities caps;
    if (c.open == 0) {
      EXPECT_EQ(h.Capabilities(caps), 0);
      EXPECT_STREQ(caps.modelId, "vrtm4100");
      EXPECT_EQ(h.Close(), 0);
    }
    // Closed, or never opened: no session.
    EXPECT_EQ(h.Capabilities(caps), -4982);
  }
  // Nothing listens there, and a URI of no known form names no address.
  EXPECT_EQ(h.Open(uri_of(address(30))), -4999);
  EXPECT_EQ(h.Open("http://" + address(30)), -4999);
  EXPECT_EQ(h.Submit(colour_job()), -4982);
}

TEST(SessionOverTcp, OpenTwiceCloseTwice) {
  Device d(10);
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  // An open session is shared whatever the URI says.
  EXPECT_EQ(h.Open("socket://unused"), 0);
  EXPECT_EQ(h.Close(), 0);
  KvScanBufferInfo info;
  EXPECT_EQ(h.BufferInfo(info), 0);
  EXPECT_EQ(h.Close(), 0);
  EXPECT_EQ(h.BufferInfo(info), -4982);
  // A new session after the last close, on a broker started again.
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  KvScanDeviceCapabilities caps;
  EXPECT_EQ(h.Capabilities(caps), 0);
  EXPECT_EQ(h.Close(), 0);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The simulated scanner's default capabilities as the host block carries them, field by field.
TEST(SessionOverTcp, CapabilitiesByteForByte) {
  std::vector<uint8_t> want(4000, 0);
  std::memcpy(want.data(), "vrtm4100", 8); // 0: model id, NUL-terminated
  for (unsigned i = 0; i < 2; ++i) {
    size_t const s = 256 + 932 * i;              // input-source record i
    put32(want, s + 0, 0 + 1);                   // xStart plus 1
    put32(want, s + 4, 10200);                   // xExtent
    put32(want, s + 8, 0 + 1);                   // yStart plus 1
    put32(want, s + 12, i == 0 ? 14040 : 16800); // yExtent
    want[s + 16] = i == 0 ? 1 : 0;               // online (the ADF is empty)
    put32(want, s + 20, i == 0 ? 3 : 1);         // inputSourceType: Platen, ADF_Simplex
    for (unsigned j = 0; j < 2; ++j) {
      size_t const m = s + 24 + 80 * j;   // colour-mode record j
      put32(want, m + 0, j == 0 ? 1 : 6); // colorModeType: ColorSRGB, GreyScale
      want[m + 4] = 1;                    // previewSupported
      want[m + 5] = j == 0 ? 1 : 0;       // rgbPixelOrder
      put32(want, m + 8, 75);             // minimumXResolution
      put32(want, m + 12, 1200);          // maximumXResolution
      put32(want, m + 16, 75);            // minimumYResolution
      put32(want, m + 20, 1200);          // maximumYResolution
      put32(want, m + 24, 1);             // minCompressionQFactor
      put32(want, m + 28, 100);           // maxCompressionQFactor
      put32(want, m + 32, 1);             // compressionTypes[0]: None
      put32(want, m + 36, 2);             // compressionTypes[1]: JPEG
      if (j == 1) {
        put32(want, m + 44, 1); // greyChannels[0]: Red
        put32(want, m + 48, 3); // greyChannels[1]: Green
        put32(want, m + 52, 2); // greyChannels[2]: Blue
        put32(want, m + 56, 5); // greyChannels[3]: rgbNTSC
      }
      want[m + 64] = 0;                     // bwDither
      put32(want, m + 68, j == 0 ? 24 : 8); // bitDepth
      put32(want, m + 72, 2);               // number of compression types
      put32(want, m + 76, j == 0 ? 0 : 4);  // number of grey channels
    }
    want[s + 904] = 0;              // adfReverseOrder
    want[s + 905] = i == 0 ? 0 : 1; // detectEndOfPage
    want[s + 906] = 0;              // scrollFed
    if (i == 1) {
      put32(want, s + 908, 1); // duplex orientation 0: Normal
      put32(want, s + 912, 2); // duplex orientation 1: Rot180
    }
    put32(want, s + 924, i == 0 ? 0 : 2); // number of duplex orientations
    put32(want, s + 928, 2);              // number of colour modes
  }
  put32(want, 3984, 1);  // coordinates
  put32(want, 3988, 10); // maxFrontPanelEntries
  put32(want, 3992, 1);  // scanVendor
  put32(want, 3996, 2);  // number of input sources

  Device d(11);
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  PluginHost::ServiceAnswer a = h.Send(kKvXServiceGetDeviceCapabilities, nullptr);
  EXPECT_EQ(a.code, 0);
  std::vector<uint8_t> const got = Harness::Bytes(a.dictionary, "ScanDeviceCapabilities");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "offset " << i;
  }
  CFRelease(a.dictionary);
  h.Close();
}

// The resolutions sent, read back as the page geometry the device computes from them: the window
// is one inch square, so the pixel width and height are the resolutions themselves.
TEST(SessionOverTcp, ResolutionRule) {
  struct Case {
    char const* scenario;
    int32_t x, y, sent_x, sent_y;
  } const cases[] = {
      {"model-5230", 2401, 3599, 2400, 2400},
      {"model-5230", 3600, 4799, 4800, 4800},
      {"model-5230", 7199, 6000, 4800, 6000},
      {"model-5230", 7200, 7201, 7200, 9600},
      {"model-5230", 2400, 9600, 2400, 9600},
      {"model-5230", 2400, 9599, 2400, 9600},
      {"default", 2400, 1201, 1200, 1200},
      {"default", 75, 1200, 75, 1200},
      {"default", 0, 300, 0, 300},
  };
  Harness h;
  unsigned n = 12;
  char const* open_scenario = nullptr;
  Device* device = nullptr;
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + std::to_string(c.x) + " " + std::to_string(c.y));
    if (open_scenario == nullptr || std::strcmp(open_scenario, c.scenario) != 0) {
      if (device != nullptr) {
        h.Close();
        delete device;
      }
      device = new Device(n++, c.scenario);
      ASSERT_TRUE(device->sim.ready());
      ASSERT_EQ(h.Open(uri_of(device->host)), 0);
      open_scenario = c.scenario;
    }
    KvScanSettings s = colour_job();
    s.m_bitDepth = 1;
    s.m_xExtent = 1200;
    s.m_yExtent = 1200;
    s.m_xResolution = c.x;
    s.m_yResolution = c.y;
    // The first submission starts a job; while it is active the later ones only change the
    // settings the geometry is asked for.
    EXPECT_EQ(h.Submit(s), 0);
    KvScanBufferInfo info;
    ASSERT_EQ(h.BufferInfo(info), 0);
    EXPECT_EQ(info.m_pixelWidth, static_cast<uint32_t>(c.sent_x));
    EXPECT_EQ(info.m_pixelHeight, static_cast<uint32_t>(c.sent_y));
  }
  h.Close();
  delete device;
}

// The job reaches the device with this connection announced; refused and failed submissions
// report their code and leave the next one free to reach the device.
TEST(SessionOverTcp, Submissions) {
  struct Case {
    char const* scenario;
    kKvXError code;
    size_t requests; // SubmitJob requests the device sees for the two submissions
  } const cases[] = {
      // The first job is active: the second submission sends nothing.
      {"default", 0, 1},
      {"listening-point-unchecked", 0, 1},
      {"submit-refused", -4997, 2},
      {"results-busy", -4990, 2},
      // A reply with an exception is the call's outcome: the device ran the submission, and
      // nothing is sent again.
      {"exception-badparameter@SubmitJob", -4992, 2},
  };
  Harness h;
  unsigned n = 22;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scenario);
    Device d(n++, c.scenario);
    ASSERT_TRUE(d.sim.ready());
    ASSERT_EQ(h.Open(uri_of(d.host)), 0);
    EXPECT_EQ(h.Submit(colour_job()), c.code);
    EXPECT_EQ(h.Submit(colour_job()), c.code);
    std::string const log = d.sim.log();
    EXPECT_EQ(count_of(log, "SubmitJob announces ('ip'"), c.requests) << log;
    // The connection announced is one the device has.
    EXPECT_EQ(count_of(log, "no such connection"), 0u) << log;
    if (c.code == 0) {
      EXPECT_NE(log.find("frames to link"), std::string::npos) << log;
    }
    h.Close();
  }
}

TEST(SessionOverTcp, ParametersBeforeAndDuringAJob) {
  Device d(28);
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  int32_t value = 0;
  EXPECT_EQ(h.Parameter(1, "ScanADFState", value), 0);
  EXPECT_EQ(value, 1); // the device's: empty
  EXPECT_EQ(h.Parameter(6, "ScanXPAState", value), 0);
  EXPECT_EQ(value, 1); // the device's: film holder
  PluginHost::ServiceAnswer a =
      h.Send(kKvXServiceGetScanParameter, Harness::Number("ScanParameterType", 7));
  EXPECT_EQ(a.code, 0);
  ASSERT_TRUE(Harness::Int(a.dictionary, "ScanSpfDataDataEncryption", value));
  EXPECT_EQ(value, 0); // not encrypted
  std::vector<uint8_t> const spf = Harness::Bytes(a.dictionary, "ScanSpfData");
  EXPECT_EQ(std::string(spf.begin(), spf.end()), "SPF 1.0\nscan.resolution=300\n");
  CFRelease(a.dictionary);

  size_t const queries = count_of(d.sim.log(), "QueryTMAOrientation");
  KvScanSettings s = colour_job();
  s.m_inputSource = 5; // TMA_Slide
  ASSERT_EQ(h.Submit(s), 0);
  KvScanBufferInfo info;
  EXPECT_EQ(h.BufferInfo(info), 0);
  EXPECT_EQ(info.m_pixelWidth, 300u);
  EXPECT_EQ(info.m_pixelHeight, 100u);
  EXPECT_EQ(info.m_bytesPerLine, 900u);
  // During the job the session answers itself: loaded, and the slide holder.
  EXPECT_EQ(h.Parameter(1, "ScanADFState", value), 0);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(h.Parameter(6, "ScanXPAState", value), 0);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(count_of(d.sim.log(), "QueryTMAOrientation"), queries);
  h.Close();
}

// A geometry the device answers with an exception is a failure, never a page of 0 x 0 pixels.
TEST(SessionOverTcp, BufferInfoThatFailsAtTheDeviceIsAFailure) {
  Device d(39, "exception-unknown@GetBufferInfo");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  KvScanBufferInfo info;
  EXPECT_EQ(h.BufferInfo(info), -4992);
  EXPECT_EQ(count_of(d.sim.log(), "fault exception in the reply to"), 1u);
  h.Close();
}

TEST(SessionOverTcp, NegativeOrientationAndEncryptedSpf) {
  {
    Device d(29, "tma-unplugged");
    ASSERT_TRUE(d.sim.ready());
    Harness h;
    ASSERT_EQ(h.Open(uri_of(d.host)), 0);
    int32_t value = 0;
    EXPECT_EQ(h.Parameter(6, "ScanXPAState", value), 0);
    EXPECT_EQ(value, -3);
    h.Close();
  }
  Device d(30, "spf-encrypted");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  PluginHost::ServiceAnswer a =
      h.Send(kKvXServiceGetScanParameter, Harness::Number("ScanParameterType", 7));
  EXPECT_EQ(a.code, 0);
  int32_t value = 0;
  ASSERT_TRUE(Harness::Int(a.dictionary, "ScanSpfDataDataEncryption", value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(Harness::Bytes(a.dictionary, "ScanSpfData").empty());
  CFRelease(a.dictionary);
  h.Close();
}

// Reads in 4096-octet requests: what each read delivers, and the page as a whole, in the
// device's byte order.
TEST(SessionOverTcp, PageInBothByteOrders) {
  struct Case {
    char const* scenario;
    std::vector<size_t> first_reads; // octets of the first reads
  } const cases[] = {
      // Frames of 0, 5, 10000, 70000, 1, 7 octets: a packet larger than the request comes in
      // pieces, and only its last piece ends it.
      {"frames-odd", {0, 5, 4096, 4096, 1808, 4096}},
      {"frames-be", {4096, 4096, 4096}},
      {"frames-mixed", {1, 5, 7, 4096, 1, 5}},
  };
  unsigned n = 31;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scenario);
    Device d(n++, c.scenario);
    ASSERT_TRUE(d.sim.ready());
    Harness h;
    ASSERT_EQ(h.Open(uri_of(d.host)), 0);
    ASSERT_EQ(h.Submit(colour_job()), 0);
    ASSERT_EQ(h.Start(), 0);
    std::vector<uint8_t> page;
    std::vector<size_t> sizes;
    kKvXError code = 0;
    while (code == 0) {
      Read r = h.ReadBuffer(4096);
      code = r.code;
      sizes.push_back(r.bytes.size());
      page.insert(page.end(), r.bytes.begin(), r.bytes.end());
      ASSERT_LT(sizes.size(), 1000u);
    }
    EXPECT_EQ(code, -4989);
    ASSERT_EQ(page.size(), 90000u);
    for (size_t i = 0; i < page.size(); ++i) {
      ASSERT_EQ(page[i], ramp_octet(0, i, 900)) << "offset " << i;
    }
    ASSERT_GE(sizes.size(), c.first_reads.size());
    EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + c.first_reads.size()),
              c.first_reads);
    // The end of the page was the end of the job: the device is asked again, and a new job
    // reaches it.
    int32_t adf = 0;
    EXPECT_EQ(h.Parameter(1, "ScanADFState", adf), 0);
    EXPECT_EQ(adf, 1);
    EXPECT_EQ(h.Stop(), 0);
    EXPECT_EQ(h.Submit(colour_job()), 0);
    EXPECT_NE(d.sim.log().find("job 2:"), std::string::npos);
    h.Close();
  }
}

TEST(SessionOverTcp, AReadOfNothingLeavesThePacketWhole) {
  Device d(34, "frames-le");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  ASSERT_EQ(h.Start(), 0);
  Read r = h.ReadBuffer(0);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.bytes.empty());
  r = h.ReadBuffer(10000);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.bytes.size(), 4096u);
  for (size_t i = 0; i < r.bytes.size(); ++i) {
    ASSERT_EQ(r.bytes[i], ramp_octet(0, i, 900)) << i;
  }
  h.Close();
}

// A host may keep the data of every read. Frames the session handed over in their own buffers
// keep their octets while later frames are read, and after the session is closed; nothing of
// them is left once the host releases them. Odd frame sizes mix whole frames with a frame of
// 70000 octets taken in two reads.
TEST(SessionOverTcp, DataTheHostKeepsStayWholePastTheSession) {
  Device d(56, "frames-odd");
  ASSERT_TRUE(d.sim.ready());
  CFIndex const data_before = QKCFLiveObjectCount(CFDataGetTypeID());
  {
    Harness h;
    ASSERT_EQ(h.Open(uri_of(d.host)), 0);
    ASSERT_EQ(h.Submit(colour_job()), 0);
    ASSERT_EQ(h.Start(), 0);
    std::vector<CFDataRef> kept;
    kKvXError code = 0;
    for (int reads = 0; code == 0 && reads < 1000; ++reads) {
      CFDataRef data = nullptr;
      code = h.ReadData(65536, data);
      if (data != nullptr) {
        kept.push_back(data);
      }
    }
    EXPECT_EQ(code, -4989);
    EXPECT_EQ(h.Stop(), 0);
    EXPECT_EQ(h.Close(), 0);
    std::vector<uint8_t> page;
    for (CFDataRef data : kept) {
      page.insert(page.end(), CFDataGetBytePtr(data),
                  CFDataGetBytePtr(data) + CFDataGetLength(data));
      CFRelease(data);
    }
    ASSERT_EQ(page.size(), 90000u);
    for (size_t i = 0; i < page.size(); ++i) {
      ASSERT_EQ(page[i], ramp_octet(0, i, 900)) << "offset " << i;
    }
  }
  EXPECT_EQ(QKCFLiveObjectCount(CFDataGetTypeID()), data_before);
  EXPECT_EQ(QKCFLiveObjectCount(CFAllocatorGetTypeID()), 0);
}

TEST(SessionOverTcp, AnEmptyPageEndsAtOnce) {
  Device d(35, "empty-page");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  ASSERT_EQ(h.Start(), 0);
  Read r = h.ReadBuffer(4096);
  EXPECT_EQ(r.code, -4989);
  EXPECT_TRUE(r.bytes.empty());
  h.Close();
}

TEST(SessionOverTcp, CancelEndsTheJob) {
  Device d(36, "frames-slow");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  ASSERT_EQ(h.Start(), 0);
  EXPECT_EQ(h.ReadBuffer(4096).code, 0);
  EXPECT_EQ(h.Stop(), 0);
  Read r = h.ReadBuffer(4096);
  EXPECT_EQ(r.code, -4988);
  EXPECT_TRUE(r.bytes.empty());
  // A second stop sends nothing.
  EXPECT_EQ(h.Stop(), 0);
  // The job is over: the next one reaches the device.
  EXPECT_EQ(h.Submit(colour_job()), 0);
  std::string const log = d.sim.log();
  EXPECT_EQ(count_of(log, "devsim: job 1 cancelled"), 1u) << log;
  EXPECT_NE(log.find("job 2:"), std::string::npos) << log;
  h.Close();
}

// A job cancelled before its first page still makes the device say so on the connection; the
// next call's reply comes after that frame.
TEST(SessionOverTcp, CancelBeforeThePageLeavesTheConnectionClean) {
  Device d(50, "frames-le");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  EXPECT_EQ(h.Stop(), 0);
  EXPECT_EQ(h.Submit(colour_job()), 0);
  ASSERT_EQ(h.Start(), 0);
  EXPECT_EQ(h.ReadBuffer(4096).code, 0);
  std::string const log = d.sim.log();
  EXPECT_EQ(count_of(log, "devsim: job 1 cancelled"), 1u) << log;
  EXPECT_NE(log.find("job 2:"), std::string::npos) << log;
  h.Close();
}

// A stop after the device has pushed the whole job, which it then does not cancel: the rest of
// the page is read off the connection and nothing more is waited for.
TEST(SessionOverTcp, StopAfterTheWholeJobWasPushedWaitsForNothingMore) {
  Device d(51, "frames-le");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  ASSERT_EQ(h.Start(), 0);
  EXPECT_EQ(h.ReadBuffer(4096).code, 0);
  for (int i = 0; i < 400 && d.sim.log().find("end of job") == std::string::npos; ++i) {
    usleep(25000);
  }
  ASSERT_NE(d.sim.log().find("end of job"), std::string::npos) << d.sim.log();
  EXPECT_EQ(h.Stop(), 0);
  EXPECT_EQ(h.Submit(colour_job()), 0);
  EXPECT_NE(d.sim.log().find("job 2:"), std::string::npos) << d.sim.log();
  h.Close();
}

TEST(SessionOverTcp, AConnectionClosedMidPageStaysFailed) {
  Device d(37, "page-cut");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  ASSERT_EQ(h.Start(), 0);
  size_t received = 0;
  Read r{0, {}};
  for (int i = 0; i < 100 && r.code == 0; ++i) {
    r = h.ReadBuffer(4096);
    received += r.bytes.size();
  }
  EXPECT_EQ(r.code, -4992);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_LT(received, 90000u);
  r = h.ReadBuffer(4096);
  EXPECT_EQ(r.code, -4992);
  EXPECT_TRUE(r.bytes.empty());
  h.Close();
}

// What the host can get wrong does no harm: codes, no crash, the session still usable.
TEST(SessionOverTcp, BadInputsAreHarmless) {
  Device d(38, "frames-le");
  ASSERT_TRUE(d.sim.ready());
  Harness h;
  EXPECT_EQ(h.Open(std::string(300, 'x')), -4999);
  EXPECT_EQ(h.SendOnly(kKvXServiceOpenScanSession, Harness::Number("Device URI", 7)), 0);
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  EXPECT_EQ(h.SendOnly(kKvXServiceReadBuffer, Harness::Number("ScanByteSize", -1)), -4981);
  EXPECT_EQ(h.SendOnly(kKvXServiceReadBuffer, Harness::Text("ScanByteSize", "4096")), -4981);
  EXPECT_EQ(h.SendOnly(kKvXServiceSubmitJob, Harness::Text("ScanSettings", "x")), -4981);
  EXPECT_EQ(h.SendOnly(kKvXServiceGetScanParameter, Harness::Number("ScanParameterType", 99)),
            -4981);
  // A read before any page has no stream to read: a failure, not a hang.
  EXPECT_EQ(h.ReadBuffer(4096).code, -4992);
  h.Close();
  // A new session starts clean.
  ASSERT_EQ(h.Open(uri_of(d.host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  ASSERT_EQ(h.Start(), 0);
  EXPECT_EQ(h.ReadBuffer(4096).bytes.size(), 4096u);
  h.Close();
}

} // namespace
