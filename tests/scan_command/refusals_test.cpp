// What the scan command refuses before it scans, each with a message of its own: settings
// outside what the scanner offers, a batch pattern that is no file name pattern, and device
// URIs that cannot reach a scanner, told apart.

#include "tests/scan_command/command_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace command_test;

// Test cases of this file take addresses 127.70.x.y to 127.79.x.y.
std::string address(unsigned index) {
  return vantrel_test::process_loopback(70 + index);
}

TEST(ScanCommandRefusals, SettingsOutsideTheScannersOffer) {
  std::string const host = address(0);
  DevsimProcess sim(host);
  ASSERT_TRUE(sim.ready());
  struct Case {
    std::vector<std::string> args;
    char const* message;
  } const cases[] = {
      {{"--resolution", "0"}, "resolution 0 is outside 75..1200 of this mode (see -A)"},
      {{"--resolution", "-300"}, "resolution -300 is outside 75..1200 of this mode (see -A)"},
      {{"--resolution", "99999"}, "resolution 99999 is outside 75..1200 of this mode (see -A)"},
      {{"-l", "99999", "-t", "0", "-x", "100", "-y", "100"},
       "the scan area -l 99999 -t 0 -x 100 -y 100 is outside the source's area -l 0 -t 0 -x 10200 "
       "-y 14040 (see -A)"},
      {{"-l", "10100", "-x", "101"},
       "the scan area -l 10100 -t 0 -x 101 -y 14040 is outside the source's area"},
      {{"-t", "14040"}, "the scan area -l 0 -t 14040 -x 10200 -y 0 is empty, or outside"},
      {{"--source", "ADF_Simplex", "-y", "16801"},
       "is outside the source's area -l 0 -t 0 -x 10200 -y 16800"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.message);
    Command c;
    std::vector<std::string> args = {"-d", "socket://" + host, "-o", c.dir + "/page.png"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    EXPECT_EQ(c.run(args), 2) << c.err();
    EXPECT_NE(c.err().find(k.message), std::string::npos) << c.err();
    EXPECT_TRUE(files_in(c.dir).empty());
  }
  // Nothing of it reached the device as a job.
  EXPECT_EQ(sim.log().find("SubmitJob"), std::string::npos) << sim.log();
}

TEST(ScanCommandRefusals, ABatchPatternHoldsOneNumberAndNoOtherConversion) {
  for (char const* pattern : {"page.pnm", "page%s.pnm", "page%d%d.pnm", "%n%d", "p%d%", "%x%d"}) {
    SCOPED_TRACE(pattern);
    Command c;
    EXPECT_EQ(c.run({"-d", "socket://" + address(1), std::string("--batch=") + pattern}), 2);
    EXPECT_NE(c.err().find("--batch takes a file name with one %d"), std::string::npos) << c.err();
  }
  Command c;
  EXPECT_EQ(c.run({"-d", "socket://" + address(1), "--batch", "-o", "x.pnm"}), 2);
  EXPECT_NE(c.err().find("--batch names its files itself"), std::string::npos) << c.err();
}

// Each kind of unreachable device has its own message; none of them is taken for another.
TEST(ScanCommandRefusals, OpenFailuresAreToldApart) {
  std::string const silent = address(2); // nothing listens there
  struct Case {
    std::string uri;
    int status;
    std::string message;
  } const cases[] = {
      {"printer://" + silent, 2, "is not a device URI"},
      {"socket://999.1.1.1", 2, "'999.1.1.1' in 'socket://999.1.1.1' is not a host name or IPv4"},
      {"socket://", 2, "'' in 'socket://' is not a host name or IPv4 address"},
      {"socket://127.0.0.1/2", 2, "'127.0.0.1/2' in 'socket://127.0.0.1/2' is not a host name"},
      {"socket://" + silent + "?x=1", 2, "is not a host name or IPv4 address"},
      {"socket://bad_name.example", 2, "is not a host name or IPv4 address"},
      {"socket://no-such-scanner.invalid", 1,
       "the host name 'no-such-scanner.invalid' does not resolve"},
      {"usb://QK/Nope?serial=1", 1, "no property list of the USB model 'Nope' in "},
      {"usb://QK/..?serial=1", 1, "no property list of the USB model '..' in "},
      {"socket://" + silent, 1,
       "cannot open socket://" + silent +
           ": the scan session could not be opened (no scanner answers at that address) (-4999)"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.uri);
    Command c;
    EXPECT_EQ(c.run({"-d", k.uri, "-o", c.dir + "/page.png"}), k.status) << c.err();
    EXPECT_NE(c.err().find(k.message), std::string::npos) << c.err();
    EXPECT_TRUE(c.out().empty()) << c.out();
    EXPECT_TRUE(files_in(c.dir).empty());
  }
}

} // namespace
