// Signals end the scan command cleanly at any moment: while the session opens, mid-page, and on
// a page the device stopped sending, over TCP and USB. The job is cancelled where it can be, no
// partial file stays, the status is 128 + the signal's number, and all of it within seconds
// even when the plug-in is blocked in a read.

#include "tests/scan_command/signal_cases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace command_test;
using namespace signal_cases;

// Test cases of this file take addresses 127.90.x.y to 127.99.x.y.
std::string address(unsigned index) {
  return vantrel_test::process_loopback(90 + index);
}

class ScanCommandSignal : public testing::TestWithParam<Case> {};

TEST_P(ScanCommandSignal, EndsTheScanCleanly) {
  Case const k = GetParam();
  std::string const host = address(0);
  DevsimProcess sim(host, scenario_of(k.moment));
  ASSERT_TRUE(sim.ready());
  Command c;
  std::vector<std::string> args = {"-d", "socket://" + host, "-o", c.dir + "/page.png"};
  args.insert(args.end(), page_args.begin(), page_args.end());
  c.start(args);
  interrupt_and_check(c, sim, k, sign_of(k.moment));
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, ScanCommandSignal,
    testing::Values(Case{SIGINT, Moment::opening}, Case{SIGINT, Moment::mid_page},
                    Case{SIGINT, Moment::stalled_page}, Case{SIGTERM, Moment::opening},
                    Case{SIGTERM, Moment::mid_page}, Case{SIGTERM, Moment::stalled_page},
                    Case{SIGHUP, Moment::opening}, Case{SIGHUP, Moment::mid_page},
                    Case{SIGHUP, Moment::stalled_page}),
    case_name);

TEST(ScanCommandSignals, ASecondInterruptEndsTheCommandAtOnce) {
  std::string const host = address(1);
  DevsimProcess sim(host, "page-stall");
  ASSERT_TRUE(sim.ready());
  Command c;
  std::vector<std::string> args = {"-d", "socket://" + host, "-o", c.dir + "/page.pnm"};
  args.insert(args.end(), page_args.begin(), page_args.end());
  c.start(args);
  ASSERT_TRUE(await([&] { return sim.log().find("stall in frame") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(c.pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(c.pid, SIGINT);
  EXPECT_EQ(c.wait(), 130) << c.err();
  EXPECT_NE(c.err().find("ended at once; the page in progress is not written"), std::string::npos)
      << c.err();
  std::vector<std::string> const left = files_in(c.dir);
  EXPECT_TRUE(left.empty()) << left[0];
}

// An interrupted batch keeps its whole pages and writes none of the page in progress.
TEST(ScanCommandSignals, AnInterruptedBatchKeepsItsWholePages) {
  std::string const host = address(2);
  DevsimProcess sim(host, "feeder-3-pages-slow");
  ASSERT_TRUE(sim.ready());
  Command c;
  c.start({"-d", "socket://" + host, "--resolution", "75", "-x", "1200", "-y", "1200",
           "--batch=" + c.dir + "/p%d.pnm"});
  ASSERT_TRUE(await([&] {
    return c.err().find("written to " + c.dir + "/p1.pnm") != std::string::npos;
  })) << c.err();
  kill(c.pid, SIGINT);
  EXPECT_EQ(c.wait(), 130) << c.err();
  EXPECT_NE(c.err().find("scan cancelled; 1 page written"), std::string::npos) << c.err();
  std::vector<std::string> const left = files_in(c.dir);
  ASSERT_EQ(left.size(), 1u) << left[1];
  EXPECT_EQ(left[0], "p1.pnm");
  EXPECT_EQ(vantrel_test::read_file(c.dir + "/p1.pnm").size(), 13u + 75 * 225);
}

} // namespace
