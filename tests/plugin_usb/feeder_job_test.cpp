// Feeder jobs of three pages through the loaded bundle, over TCP and over USB, plain and
// realigned, against a device that waits for a StartPage before each page and against one that
// pushes the whole job after the first: every page comes out whole and is that page, the job ends
// with its last page, and the next job reaches the device and delivers its own page.

#include "tests/plugin_session/session_harness.h"
#include "tests/support/realign_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace session_test;

namespace {

using vantrel_test::count_of;

char const kUsbUri[] = "usb://QK/Sim%20Scanner?serial=ABC123";

constexpr size_t kWidth = 300, kHeight = 100, kPixel = 3, kPages = 3;

// The page `page` (0 first) as the plug-in must deliver it.
std::vector<uint8_t> expected_page(bool realigned, unsigned page) {
  std::vector<uint8_t> served =
      realign_page::served_page(kWidth, kHeight, kPixel, realign_page::device_table(), page);
  if (!realigned) {
    // Without realignment the device serves the plain ramp.
    for (size_t i = 0; i < served.size(); ++i) {
      served[i] = ramp_octet(page, i, kWidth * kPixel);
    }
    return served;
  }
  return realign_page::closed_form(served, kWidth, kHeight, kPixel, realign_page::device_table());
}

// The simulated scanner over TCP or on a USB bus of its own, and the URI that reaches it.
class Scanner {
public:
  Scanner(bool usb, std::string const& scenario) {
    if (usb) {
      pd_usb.reset(new vantrel_test::DevsimUsbProcess("/tmp/vantrel-feeder-XXXXXX", scenario));
      if (!pd_usb->folder().empty()) {
        setenv("VANTREL_USB_BUS", pd_usb->folder().c_str(), 1);
      }
      pd_uri = kUsbUri;
    } else {
      std::string const host = vantrel_test::process_loopback(170);
      pd_tcp.reset(new vantrel_test::DevsimProcess(host, scenario));
      pd_uri = uri_of(host);
    }
  }
  bool ready() const { return pd_usb ? pd_usb->ready() : pd_tcp->ready(); }
  std::string log() const { return pd_usb ? pd_usb->log() : pd_tcp->log(); }
  std::string const& uri() const { return pd_uri; }

private:
  std::unique_ptr<vantrel_test::DevsimUsbProcess> pd_usb;
  std::unique_ptr<vantrel_test::DevsimProcess> pd_tcp;
  std::string pd_uri;
};

struct Case {
  char const* name;
  bool usb;
  bool realigned;
  char const* scenario;
};

class FeederJob : public ::testing::TestWithParam<Case> {};

TEST_P(FeederJob, EveryPageComesOutWholeAndTheNextJobIsItsOwn) {
  Case const c = GetParam();
  Scanner d(c.usb, c.scenario);
  ASSERT_TRUE(d.ready());
  Harness h;
  ASSERT_EQ(h.Open(d.uri()), 0) << d.log();
  ASSERT_EQ(h.Submit(colour_job()), 0) << d.log();
  for (unsigned p = 0; p < kPages; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(h.Start(), 0);
    std::vector<uint8_t> page;
    // Requests that cut across the frames and the rows.
    EXPECT_EQ(h.ReadPage(page, 7000), -4989) << d.log();
    ASSERT_EQ(page.size(), kWidth * kPixel * kHeight) << d.log();
    ASSERT_TRUE(page == expected_page(c.realigned, p));
  }
  // The last page ended the job: a stop cancels nothing, and the next job reaches the device.
  EXPECT_EQ(h.Stop(), 0);
  EXPECT_EQ(count_of(d.log(), " cancelled"), 0u) << d.log();
  ASSERT_EQ(h.Submit(colour_job()), 0);
  EXPECT_NE(d.log().find("job 2:"), std::string::npos) << d.log();
  ASSERT_EQ(h.Start(), 0);
  std::vector<uint8_t> page;
  EXPECT_EQ(h.ReadPage(page, 65536), -4989) << d.log();
  EXPECT_TRUE(page == expected_page(c.realigned, 0));
  EXPECT_EQ(h.Close(), 0);
}

Case const kCases[] = {
    {"TcpPlainPaced", false, false, "adf-loaded"},
    {"TcpPlainBurst", false, false, "adf-burst"},
    {"TcpRealignedPaced", false, true, "realign-adf"},
    {"TcpRealignedBurst", false, true, "realign-adf-burst"},
    {"UsbPlainPaced", true, false, "adf-loaded"},
    {"UsbPlainBurst", true, false, "adf-burst"},
    {"UsbRealignedPaced", true, true, "realign-adf"},
    {"UsbRealignedBurst", true, true, "realign-adf-burst"},
};

INSTANTIATE_TEST_SUITE_P(Pacings, FeederJob, ::testing::ValuesIn(kCases),
                         [](::testing::TestParamInfo<Case> const& info) {
                           return std::string(info.param.name);
                         });

} // namespace
