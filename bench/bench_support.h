// What the ratio benchmarks share: their own flag "--min-ratio=R" (the run exits 1 below R) taken
// out before the library sees the rest, and a reporter that keeps each benchmark's rate.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vantrel_bench {

struct RatioArgs {
  double min_ratio = 0;
  std::vector<char*> args;
  int count = 0;
};

inline RatioArgs take_min_ratio(int argc, char** argv) {
  RatioArgs parsed;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--min-ratio=", 12) == 0) {
      parsed.min_ratio = std::atof(argv[i] + 12);
    } else {
      parsed.args.push_back(argv[i]);
    }
  }
  parsed.count = static_cast<int>(parsed.args.size());
  return parsed;
}

// Prints as the console does, in plain text so that the closing line stands alone, and keeps
// each benchmark's rate in octets per second.
class RateReporter : public benchmark::ConsoleReporter {
public:
  RateReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (Run const& run : runs) {
      auto const rate = run.counters.find("bytes_per_second");
      if (run.error_occurred) {
        failed = true;
      } else if (rate != run.counters.end()) {
        rates[run.benchmark_name()] = rate->second.value;
      }
    }
  }
  std::map<std::string, double> rates;
  bool failed = false;
};

// Runs the benchmarks of the command line and prints "<label>: A MB/s <a_text>, B MB/s <b_text>,
// ratio R" from the rates of benchmarks a and b; answers 1 when either was not measured or R is
// below --min-ratio.
inline int run_and_compare(int argc, char** argv, char const* label, char const* a,
                           char const* a_text, char const* b, char const* b_text) {
  RatioArgs parsed = take_min_ratio(argc, argv);
  benchmark::Initialize(&parsed.count, parsed.args.data());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double const rate_a = reporter.rates[a] / 1e6;
  double const rate_b = reporter.rates[b] / 1e6;
  if (reporter.failed || rate_a <= 0 || rate_b <= 0) {
    std::printf("%s: not measured\n", label);
    return 1;
  }
  double const r = rate_a / rate_b;
  std::printf("%s: %.0f MB/s %s, %.0f MB/s %s, ratio %.2f\n", label, rate_a, a_text, rate_b, b_text,
              r);
  return r < parsed.min_ratio ? 1 : 0;
}

} // namespace vantrel_bench
