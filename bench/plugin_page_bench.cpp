// A page through the plug-in: the host's loop of service 3003 with 64 KiB requests through the
// loaded bundle, reading a 2550 x 3300 x 3 page from the simulated scanner, which encodes each
// page before its StartPage and pushes it in large writes of 64 KiB frames. Beside it the same
// page, pushed the same way by the same device, read with plain recv into a buffer. Ends with
//   plug-in page: A MB/s through the plug-in, B MB/s raw, ratio R
//
//   plugin_page_bench [benchmark flags] [--min-ratio=R]   exits 1 when the ratio is below R

#include "host/plugin_host.h"
#include "plugin/host_blocks.h"
#include "plugin/plugin_entry.h"
#include "tests/support/devsim_process.h"
#include "vantrel_core/interfaces/device.h"
#include "vantrel_core/interfaces/scan2.h"
#include "vantrel_core/interfaces/scan2_settings.h"
#include "vantrel_core/interfaces/scan_common.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/iiop/iiop_bootstrap.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"

#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t request = 64 * 1024;
// 2550 x 3300 pixels of 3 octets: letter size at 300 dpi, in 1/1200 inch.
constexpr int32_t page_width_units = 10200;
constexpr int32_t page_height_units = 13200;
constexpr uint64_t page_octets = 2550ull * 3300 * 3;
constexpr uint64_t frame_octets = 65536;
// Each frame adds 28 octets to its image: 4 octets, the byte order, padding, the count, and the
// packet's members after the buffer.
constexpr uint64_t frame_overhead = 28;
constexpr uint64_t page_frames = (page_octets + frame_octets - 1) / frame_octets;
constexpr uint64_t stream_octets = page_octets + page_frames * frame_overhead;
// Longest wait for the next octets of a page read with plain recv: the benchmark fails rather
// than hangs.
constexpr int wait_ms = 10000;

// The fastest page of each side: the machine's other load only ever slows a page down.
struct Rate {
  double best_seconds = 0;
  void add(double seconds) {
    if (best_seconds == 0 || seconds < best_seconds) {
      best_seconds = seconds;
    }
  }
  double mb_s() const { return best_seconds > 0 ? page_octets / 1e6 / best_seconds : 0; }
};
Rate plugin_rate;
Rate raw_rate;

vantrel_test::DevsimProcess* device = nullptr;

CFDictionaryRef dictionary(char const* key, CFTypeRef value) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFDictionarySetValue(d, k, value);
  CFRelease(k);
  CFRelease(value);
  return d;
}

kKvXError send(void* instance, kKvXService service, CFDictionaryRef in) {
  PluginHost::ServiceAnswer a = PluginHost::Execute(instance, service, in);
  if (a.dictionary != nullptr) {
    CFRelease(a.dictionary);
  }
  return a.code;
}

void BM_PagePlugin(benchmark::State& state) {
  static PluginHost host;
  static void* instance = nullptr;
  if (instance == nullptr) {
    void* itf = nullptr;
    if (!host.Load(VANTREL_SCAN_PLUGIN_PATH) || (instance = host.CreateScanInstance()) == nullptr ||
        PluginHost::QueryInterface(instance, kKvXScanInterfaceBytes, &itf) != 0) {
      state.SkipWithError("no plug-in");
      return;
    }
    std::string const uri = "socket://" + device->host();
    CFStringRef text = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
    if (send(instance, kKvXServiceOpenScanSession, dictionary("Device URI", text)) != 0) {
      state.SkipWithError("no session");
      return;
    }
  }
  KvScanSettings s;
  std::memset(&s, 0, sizeof s);
  s.m_xResolution = s.m_yResolution = 300;
  s.m_xExtent = page_width_units;
  s.m_yExtent = page_height_units;
  s.m_compression = 1;
  s.m_colorMode = 1;
  s.m_inputSource = 3;
  s.m_bitDepth = 24;
  int32_t size = request;
  for (auto _ : state) {
    CFDataRef blob = CFDataCreate(nullptr, reinterpret_cast<UInt8 const*>(&s), sizeof s);
    if (send(instance, kKvXServiceSubmitJob, dictionary("ScanSettings", blob)) != 0 ||
        send(instance, kKvXServiceStartScan, nullptr) != 0) {
      state.SkipWithError("job not started");
      return;
    }
    uint64_t got = 0;
    auto const start = std::chrono::steady_clock::now();
    kKvXError code = 0;
    while (code == 0) {
      PluginHost::ServiceAnswer a = PluginHost::Execute(
          instance, kKvXServiceReadBuffer,
          dictionary("ScanByteSize", CFNumberCreate(nullptr, kCFNumberSInt32Type, &size)));
      code = a.code;
      if (a.dictionary != nullptr) {
        CFStringRef k = CFStringCreateWithCString(nullptr, "ScanScanBuffer", kCFStringEncodingUTF8);
        CFTypeRef v = CFDictionaryGetValue(a.dictionary, k);
        CFRelease(k);
        if (v != nullptr) {
          got += static_cast<uint64_t>(CFDataGetLength(static_cast<CFDataRef>(v)));
        }
        CFRelease(a.dictionary);
      }
    }
    double const seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != kKvXErrorEndOfPage || got != page_octets) {
      state.SkipWithError("page not read whole");
      return;
    }
    send(instance, kKvXServiceStopScan, nullptr);
    state.SetIterationTime(seconds);
    plugin_rate.add(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page_octets));
}

void BM_PageRaw(benchmark::State& state) {
  static bool started = false;
  static _Vantrel_Object root;
  static Device dev;
  static Scan2 scan2;
  static _ZEL_Environment env;
  if (!started) {
    started = true;
    char prog[] = "bench";
    char define[] = "-DIOR_DIRECTORY=/nonexistent";
    char* argv[] = {prog, define, nullptr};
    int argc = 2;
    SOA::init(argc, argv);
    _IIOP_Transport::GetObjectReference(_Vantrel_String(device->host().c_str()), root, env);
    dev = Device::_narrow(root, env);
    dev.QueryInterface(Scan2::_repository_id(), scan2, env);
    // The first call binds the reference to its connection.
    ScanStatus status;
    scan2.GetStatus(status, env);
  }
  IIOP_Transport::ListeningPoint* lp =
      static_cast<IIOP_Transport::ListeningPoint*>(scan2.bound_listen_point());
  if (env.check_exception() || lp == nullptr) {
    state.SkipWithError("no device");
    return;
  }
  ScanSettings2 s;
  s.xResolution(300);
  s.yResolution(300);
  s.xExtent(page_width_units);
  s.yExtent(page_height_units);
  s.colorMode(1);
  s.inputSource(3);
  s.bitDepth(24);
  s.compression(1);
  s.transportType(2);
  std::vector<char> buffer(request);
  for (auto _ : state) {
    s.hostName(lp->host());
    s.port(lp->port());
    Vantrel::ULong job = 0;
    if (scan2.SubmitJob(s, job, env) != 0 || env.check_exception()) {
      state.SkipWithError("job refused");
      return;
    }
    scan2.StartPage(job, env);
    int const fd = lp->socket()->socket;
    uint64_t got = 0;
    auto const start = std::chrono::steady_clock::now();
    while (got < stream_octets) {
      uint64_t const left = stream_octets - got;
      pollfd incoming{fd, POLLIN, 0};
      ssize_t const n =
          poll(&incoming, 1, wait_ms) == 1
              ? recv(fd, buffer.data(), left < buffer.size() ? left : buffer.size(), 0)
              : -1;
      if (n <= 0) {
        state.SkipWithError("connection ended");
        return;
      }
      got += static_cast<uint64_t>(n);
    }
    double const seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    raw_rate.add(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page_octets));
}

BENCHMARK(BM_PageRaw)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagePlugin)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  vantrel_bench::RatioArgs parsed = vantrel_bench::take_min_ratio(argc, argv);
  // No log file under this home.
  setenv("HOME", "/nonexistent", 1);
  vantrel_test::DevsimProcess sim(vantrel_test::process_loopback(240), "frames-large", 9500, 300);
  if (!sim.ready()) {
    std::fprintf(stderr, "plugin_page_bench: the simulated scanner did not start\n");
    return 2;
  }
  device = &sim;
  benchmark::Initialize(&parsed.count, parsed.args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (plugin_rate.mb_s() <= 0 || raw_rate.mb_s() <= 0) {
    std::printf("plug-in page: not measured\n");
    return 1;
  }
  double const ratio = plugin_rate.mb_s() / raw_rate.mb_s();
  std::printf("plug-in page: %.1f MB/s through the plug-in, %.1f MB/s raw, ratio %.2f\n",
              plugin_rate.mb_s(), raw_rate.mb_s(), ratio);
  return ratio < parsed.min_ratio ? 1 : 0;
}
