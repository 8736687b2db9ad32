#pragma once

// The moments at which the signal tests end the scan command, and the check of how it ended.

#include "tests/scan_command/command_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace signal_cases {

using command_test::Command;
using command_test::files_in;

// The command cancels within its own bound of a few seconds; this leaves room for a busy
// machine and the sanitizers.
constexpr auto generous = std::chrono::seconds(30);

inline bool await(std::function<bool()> const& done, int seconds = 30) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

enum class Moment { opening, mid_page, stalled_page };

struct Case {
  int signal;
  Moment moment;
};

inline char const* scenario_of(Moment m) {
  return m == Moment::opening    ? "bootstrap-silent"
         : m == Moment::mid_page ? "frames-slow"
                                 : "page-stall";
}

// What the device logs once the command is at that moment.
inline char const* sign_of(Moment m) {
  return m == Moment::opening    ? "bootstrap (silent)"
         : m == Moment::mid_page ? "StartPage"
                                 : "stall in frame";
}

inline std::vector<std::string> const page_args = {"--resolution", "300", "-x", "1200",
                                                   "-y",           "400", "-p"};

// Signals `c` once the log shows `sign` (a little after, for a page: the command is then
// reading), and checks how it ended.
template <class Device>
inline void interrupt_and_check(Command& c, Device const& device, Case const& k,
                                std::string const& sign) {
  ASSERT_TRUE(await([&] { return device.log().find(sign) != std::string::npos; })) << device.log();
  if (k.moment == Moment::mid_page) {
    ASSERT_TRUE(await([&] { return c.err().find("Progress:   1%") != std::string::npos; }))
        << c.err();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto const sent = std::chrono::steady_clock::now();
  kill(c.pid, k.signal);
  EXPECT_EQ(c.wait(), 128 + k.signal) << c.err();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, generous);
  EXPECT_NE(c.err().find("scan cancelled; no image written"), std::string::npos) << c.err();
  std::vector<std::string> const left = files_in(c.dir);
  EXPECT_TRUE(left.empty()) << left[0];
  if (k.moment == Moment::mid_page) {
    // The plug-in was between reads: the cancel reached the device.
    EXPECT_TRUE(await([&] { return device.log().find("job 1 cancelled") != std::string::npos; }, 5))
        << device.log();
  }
}

inline std::string case_name(testing::TestParamInfo<Case> const& info) {
  char const* const signal = info.param.signal == SIGINT    ? "Int"
                             : info.param.signal == SIGTERM ? "Term"
                                                            : "Hup";
  char const* const moment = info.param.moment == Moment::opening    ? "Opening"
                             : info.param.moment == Moment::mid_page ? "MidPage"
                                                                     : "StalledPage";
  return std::string(signal) + "While" + moment;
}

} // namespace signal_cases
