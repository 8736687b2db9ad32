// Signals end the scan command cleanly over USB, where the plug-in blocks in a pipe read: the
// command of the bundle whose model lists hold the simulated device (VANTREL_SCAN_COMMAND_PATH
// here), against the simulated scanner on a bus folder of the case's own.

#include "tests/scan_command/signal_cases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace signal_cases;

class ScanCommandSignalOverUsb : public testing::TestWithParam<Case> {};

TEST_P(ScanCommandSignalOverUsb, EndsTheScanCleanly) {
  Case const k = GetParam();
  vantrel_test::DevsimUsbProcess device("/tmp/vantrel-usb-signal-XXXXXX", scenario_of(k.moment));
  ASSERT_TRUE(device.ready());
  Command c("/tmp/vantrel-usb-signal-command-XXXXXX");
  std::vector<std::string> args = {"-d", "usb://QK/Sim%20Scanner?serial=ABC123", "-o",
                                   c.dir + "/page.png"};
  args.insert(args.end(), page_args.begin(), page_args.end());
  std::vector<std::string> env = {"VANTREL_USB_BUS=" + device.folder()};
  for (char const* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (char const* v = std::getenv(name)) {
      env.push_back(std::string(name) + "=" + v);
    }
  }
  c.start(args, env);
  interrupt_and_check(c, device, k, sign_of(k.moment));
}

INSTANTIATE_TEST_SUITE_P(Usb, ScanCommandSignalOverUsb,
                         testing::Values(Case{SIGTERM, Moment::opening},
                                         Case{SIGINT, Moment::mid_page},
                                         Case{SIGHUP, Moment::stalled_page}),
                         case_name);

} // namespace
