// Submissions and stops keep a job straight: every submission after a stop reaches the device,
// every stop before a job's end cancels it there, and the page a host reads after them is the
// new job's own, checked by its size and content.

#include "tests/plugin_session/session_harness.h"
#include "tests/support/realign_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace session_test;

namespace {

using vantrel_test::count_of;

// Test cases of this file take addresses 127.160.x.y to 127.169.x.y.
std::string address(unsigned index) {
  return vantrel_test::process_loopback(160 + index);
}

// The colour job at 600 dpi: 600 x 200 pixels, 1800 octets a line.
KvScanSettings job_at_600() {
  KvScanSettings s = colour_job();
  s.m_xResolution = 600;
  s.m_yResolution = 600;
  return s;
}

// The first page of a job at 600 dpi as the plug-in must deliver it, realigned or not.
std::vector<uint8_t> first_page_at_600(bool realigned) {
  size_t const width = 600, height = 200, pixel = 3;
  std::vector<uint8_t> page(width * pixel * height);
  if (!realigned) {
    for (size_t i = 0; i < page.size(); ++i) {
      page[i] = ramp_octet(0, i, width * pixel);
    }
    return page;
  }
  std::vector<uint16_t> const table = realign_page::device_table();
  return realign_page::closed_form(realign_page::served_page(width, height, pixel, table), width,
                                   height, pixel, table);
}

// Submits the job at 600 dpi and checks that it reached the device as job `id` and that its
// first page is its own: the buffer info and the page are those of 600 dpi.
void next_job_is_its_own(Harness& h, vantrel_test::DevsimProcess& sim, unsigned id,
                         bool realigned) {
  ASSERT_EQ(h.Submit(job_at_600()), 0);
  std::string const log = sim.log();
  ASSERT_NE(log.find("job " + std::to_string(id) + ": 600 x 200 pixels"), std::string::npos) << log;
  KvScanBufferInfo info;
  ASSERT_EQ(h.BufferInfo(info), 0);
  EXPECT_EQ(info.m_pixelWidth, 600u);
  EXPECT_EQ(info.m_pixelHeight, 200u);
  ASSERT_EQ(h.Start(), 0);
  std::vector<uint8_t> page;
  EXPECT_EQ(h.ReadPage(page, 65536), -4989) << sim.log();
  ASSERT_EQ(page.size(), 600u * 3 * 200);
  EXPECT_TRUE(page == first_page_at_600(realigned));
}

TEST(JobState, SubmitStopSubmitStopSubmitReachesTheDeviceEachTime) {
  std::string const host = address(0);
  vantrel_test::DevsimProcess sim(host, "frames-le");
  ASSERT_TRUE(sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  EXPECT_EQ(h.Stop(), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  EXPECT_EQ(h.Stop(), 0);
  next_job_is_its_own(h, sim, 3, false);
  std::string const log = sim.log();
  EXPECT_EQ(count_of(log, "SubmitJob announces"), 3u) << log;
  EXPECT_EQ(count_of(log, "devsim: job 1 cancelled"), 1u) << log;
  EXPECT_EQ(count_of(log, "devsim: job 2 cancelled"), 1u) << log;
  EXPECT_EQ(h.Close(), 0);
}

// A stop at the end of the first of three pages, by device pacing and path: the job is
// cancelled at the device (or, pushed whole already, read to its end), and the next job's page
// is its own.
TEST(JobState, AStopAfterPageOneOfThreeEndsTheJob) {
  struct Case {
    char const* scenario;
    bool realigned;
  } const cases[] = {
      {"adf-loaded", false},
      {"adf-burst", false},
      {"realign-adf", true},
      {"realign-adf-burst", true},
  };
  unsigned n = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::string const host = address(n++);
    vantrel_test::DevsimProcess sim(host, c.scenario);
    ASSERT_TRUE(sim.ready());
    Harness h;
    ASSERT_EQ(h.Open(uri_of(host)), 0);
    ASSERT_EQ(h.Submit(colour_job()), 0);
    ASSERT_EQ(h.Start(), 0);
    std::vector<uint8_t> page;
    ASSERT_EQ(h.ReadPage(page, 4096), -4989);
    ASSERT_EQ(page.size(), 90000u);
    EXPECT_EQ(h.Stop(), 0);
    next_job_is_its_own(h, sim, 2, c.realigned);
    EXPECT_EQ(h.Close(), 0);
  }
}

// After a refused or busy submission the device holds no job of this host: the stop returns
// within the one-second wait, with nothing to drain, and the session goes on.
TEST(JobState, AStopWithNoAcceptedJobReturnsAtOnce) {
  struct Case {
    char const* scenario;
    kKvXError code;
  } const cases[] = {
      {"submit-refused", -4997},
      {"results-busy", -4990},
  };
  unsigned n = 5;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::string const host = address(n++);
    vantrel_test::DevsimProcess sim(host, c.scenario);
    ASSERT_TRUE(sim.ready());
    Harness h;
    ASSERT_EQ(h.Open(uri_of(host)), 0);
    EXPECT_EQ(h.Submit(colour_job()), c.code);
    auto const began = std::chrono::steady_clock::now();
    EXPECT_EQ(h.Stop(), 0);
    // The drain's deadline is two minutes; the wait a second.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    // The connection holds nothing that stands before the next reply.
    EXPECT_EQ(h.Submit(colour_job()), c.code);
    EXPECT_EQ(count_of(sim.log(), "SubmitJob announces"), 2u) << sim.log();
    EXPECT_EQ(h.Close(), 0);
  }
}

} // namespace
