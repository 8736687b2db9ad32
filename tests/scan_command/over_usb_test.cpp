// The scan command over USB, where the case is about the transport or the session: signals,
// with the plug-in blocked in a pipe read, and a batch of a realigned feeder job. The command is
// the one of the bundle whose model lists hold the simulated device (VANTREL_SCAN_COMMAND_PATH
// here), against the simulated scanner on a bus folder of the case's own.

#include "tests/scan_command/signal_cases.h"
#include "tests/support/realign_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace signal_cases;

char const kUri[] = "usb://QK/Sim%20Scanner?serial=ABC123";

// The bus of `device` and the sanitizers' settings of the test.
std::vector<std::string> environment_of(vantrel_test::DevsimUsbProcess const& device) {
  std::vector<std::string> env = {"VANTREL_USB_BUS=" + device.folder()};
  for (char const* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (char const* v = std::getenv(name)) {
      env.push_back(std::string(name) + "=" + v);
    }
  }
  return env;
}

class ScanCommandSignalOverUsb : public testing::TestWithParam<Case> {};

TEST_P(ScanCommandSignalOverUsb, EndsTheScanCleanly) {
  Case const k = GetParam();
  vantrel_test::DevsimUsbProcess device("/tmp/vantrel-usb-signal-XXXXXX", scenario_of(k.moment));
  ASSERT_TRUE(device.ready());
  Command c("/tmp/vantrel-usb-signal-command-XXXXXX");
  std::vector<std::string> args = {"-d", kUri, "-o", c.dir + "/page.png"};
  args.insert(args.end(), page_args.begin(), page_args.end());
  c.start(args, environment_of(device));
  interrupt_and_check(c, device, k, sign_of(k.moment));
}

INSTANTIATE_TEST_SUITE_P(Usb, ScanCommandSignalOverUsb,
                         testing::Values(Case{SIGTERM, Moment::opening},
                                         Case{SIGINT, Moment::mid_page},
                                         Case{SIGHUP, Moment::stalled_page}),
                         case_name);

TEST(ScanCommandBatchOverUsb, ARealignedFeederJobComesOutPageByPage) {
  vantrel_test::DevsimUsbProcess device("/tmp/vantrel-usb-batch-XXXXXX", "realign-feeder-3-pages");
  ASSERT_TRUE(device.ready());
  Command c("/tmp/vantrel-usb-batch-command-XXXXXX");
  ASSERT_EQ(c.run({"-d", kUri, "--source", "ADF_Simplex", "--resolution", "300", "-x", "1200", "-y",
                   "400", "--batch=" + c.dir + "/p%d.pnm"},
                  environment_of(device), 90),
            0)
      << c.err() << device.log();
  std::vector<uint16_t> const table = realign_page::device_table();
  for (unsigned page = 1; page <= 3; ++page) {
    std::vector<uint8_t> const want = realign_page::closed_form(
        realign_page::served_page(300, 100, 3, table, page - 1), 300, 100, 3, table);
    EXPECT_TRUE(vantrel_test::read_file(c.dir + "/p" + std::to_string(page) + ".pnm") ==
                "P6\n300 100\n255\n" + std::string(want.begin(), want.end()))
        << "page " << page;
  }
  EXPECT_EQ(files_in(c.dir).size(), 3u);
}

} // namespace
