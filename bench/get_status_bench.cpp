// The road of one request: Scan2::GetStatus through the generated stub, the IIOP client and
// loopback TCP to the simulated scanner and back. Reports the median round trip.

#include "tests/support/devsim_process.h"
#include "vantrel_core/interfaces/device.h"
#include "vantrel_core/interfaces/scan2.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/transports/iiop/iiop_bootstrap.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets up the broker's reference folder, starts the simulated scanner, resolves a Scan2 reference
// from its host, then times GetStatus calls one by one. Each set-up step needs the one before it,
// so a failure marks the benchmark skipped and returns before the timing loop. The samples are
// kept in a vector, from which the median is taken once the loop ends.
void GetStatusRoundTrip(benchmark::State& state) {
  char pattern[] = "/tmp/vantrel-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no folder for the broker's references");
    return;
  }
  // mkdtemp has replaced the X's in place, so pattern now holds the real folder name, here and in
  // the removal at the end.
  std::string define = std::string("-DIOR_DIRECTORY=") + pattern;
  char prog[] = "bench";
  std::vector<char*> argv = {prog, &define[0], nullptr};
  int argc = 2;
  SOA::init(argc, argv.data());
  // Every wait of the benchmark ends: it fails rather than hangs.
  IIOP_Transport::testing::set_receive_timeout_ms(10000);
  IIOP_Transport::testing::set_bootstrap_timeout_ms(10000);

  std::string const host = vantrel_test::process_loopback(30);
  vantrel_test::DevsimProcess sim(host, "default", 9500, 300);
  if (!sim.ready()) {
    state.SkipWithError("the simulated scanner did not start");
    return;
  }
  _ZEL_Environment env;
  _Vantrel_Object root;
  _IIOP_Transport::GetObjectReference(_Vantrel_String(host.c_str(), -1, Vantrel::copy), root, env);
  Device device = Device::_narrow(root, env);
  Scan2 scan2;
  // After a failed narrow scan2 stays nil, so the one check below covers both steps.
  if (!env.check_exception() && !device._is_nil()) {
    device.QueryInterface(Scan2::_repository_id(), scan2, env);
  }
  if (env.check_exception() || scan2._is_nil()) {
    state.SkipWithError("no Scan2 from the device");
    return;
  }
  std::vector<double> micros;
  ScanStatus status;
  for (auto _ : state) {
    auto const start = std::chrono::steady_clock::now();
    Vantrel::ULong const result = scan2.GetStatus(status, env);
    auto const end = std::chrono::steady_clock::now();
    if (env.check_exception() || result != 0) {
      state.SkipWithError("GetStatus failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (!micros.empty()) {
    // Only the middle element needs its sorted place: with 2000 samples that is index 1000, the
    // upper of the two middle values.
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    double const median = micros[micros.size() / 2];
    state.counters["median_us"] = median;
    std::printf("GetStatus round trip: median %.1f us over %zu calls\n", median, micros.size());
  }
  std::system((std::string("rm -rf ") + pattern).c_str());
}
// Real time counts the waits on the socket and the scanner's process, which this thread's CPU time
// would miss.
BENCHMARK(GetStatusRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
