// Realigned jobs through the loaded bundle against the simulated scanner: the offset table
// paged from the device, the job spooled in a private folder, realigned and served.

#include "tests/plugin_session/session_harness.h"
#include "tests/support/realign_page.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace session_test;

namespace {

using vantrel_test::count_of;

// Test cases of this file take addresses 127.240.x.y to 127.254.x.y.
std::string address(unsigned index) {
  return vantrel_test::process_loopback(240 + index);
}

// The spool folders of this process in the temporary folder of the build.
std::vector<std::string> spool_folders() {
  std::vector<std::string> found;
  std::string const prefix = "vantrel-spool-" + std::to_string(getpid()) + "-";
  DIR* d = opendir(VANTREL_TEMPORARY_FOLDER);
  if (d == nullptr) {
    return found;
  }
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) {
      found.push_back(std::string(VANTREL_TEMPORARY_FOLDER) + "/" + e->d_name);
    }
  }
  closedir(d);
  return found;
}

unsigned mode_of(std::string const& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

struct Job {
  kKvXError code = 0;
  std::vector<uint8_t> page;
  std::vector<size_t> sizes;
};

// Reads the page in requests of `size` octets until an answer other than success.
Job read_page(Harness& h, int32_t size) {
  Job job;
  while (job.code == 0 && job.sizes.size() < 1000) {
    Read r = h.ReadBuffer(size);
    job.code = r.code;
    job.sizes.push_back(r.bytes.size());
    job.page.insert(job.page.end(), r.bytes.begin(), r.bytes.end());
  }
  return job;
}

constexpr size_t kWidth = 300, kHeight = 100, kPixel = 3;

// The realigned page of the colour job for the table the plug-in should have kept.
std::vector<uint8_t> expected_page(std::vector<uint16_t> const& plugin_table) {
  return realign_page::closed_form(
      realign_page::served_page(kWidth, kHeight, kPixel, realign_page::device_table()), kWidth,
      kHeight, kPixel, plugin_table);
}

TEST(RealignedJob, TheTableIsPagedAndThePageComesOutRealigned) {
  std::string const host = address(0);
  vantrel_test::DevsimProcess sim(host, "realign");
  ASSERT_TRUE(sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(host)), 0);
  for (unsigned job = 1; job <= 2; ++job) {
    SCOPED_TRACE(job);
    ASSERT_EQ(h.Submit(colour_job()), 0);
    // The job is spooled in a private folder of its own.
    std::vector<std::string> const folders = spool_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(mode_of(folders[0]), 0700u);
    EXPECT_EQ(mode_of(folders[0] + "/Source.raw"), 0600u);
    ASSERT_EQ(h.Start(), 0);
    Job const j = read_page(h, 4096);
    EXPECT_EQ(j.code, -4989);
    ASSERT_EQ(j.page.size(), kWidth * kPixel * kHeight);
    EXPECT_TRUE(j.page == expected_page(realign_page::device_table()));
    // 90000 octets: 21 reads of 4096, then 3984 with the end.
    EXPECT_EQ(j.sizes.size(), 22u);
    EXPECT_EQ(j.sizes.back(), 3984u);
    EXPECT_TRUE(spool_folders().empty());
  }
  std::string const log = sim.log();
  // Three pages for each job, asked from where the table stood.
  EXPECT_EQ(count_of(log, "GetRealignmentData offset_read=0 "), 2u);
  EXPECT_EQ(count_of(log, "GetRealignmentData offset_read=100 "), 2u);
  EXPECT_EQ(count_of(log, "GetRealignmentData offset_read=200 "), 2u);
  EXPECT_EQ(count_of(log, "GetRealignmentData offset_read="), 6u);
  EXPECT_EQ(log.find("previous page not carried back"), std::string::npos);
  EXPECT_EQ(h.Close(), 0);
}

// A feeder job keeps one spool folder from its submission to the end of its last page; each
// page is spooled afresh in it and leaves no file of its own behind.
TEST(RealignedJob, AFeederJobSpoolsEachPageInTheJobsFolder) {
  std::string const host = address(8);
  vantrel_test::DevsimProcess sim(host, "realign-adf");
  ASSERT_TRUE(sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  std::vector<std::string> const folders = spool_folders();
  ASSERT_EQ(folders.size(), 1u);
  for (unsigned p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(h.Start(), 0);
    EXPECT_EQ(mode_of(folders[0] + "/Source.raw"), 0600u);
    Job const j = read_page(h, 65536);
    EXPECT_EQ(j.code, -4989);
    EXPECT_EQ(j.page.size(), kWidth * kPixel * kHeight);
    if (p < 2) {
      EXPECT_EQ(spool_folders(), folders);
      EXPECT_EQ(mode_of(folders[0] + "/Source.raw"), 0u);
      EXPECT_EQ(mode_of(folders[0] + "/Dest.raw"), 0u);
    }
  }
  EXPECT_TRUE(spool_folders().empty());
  EXPECT_EQ(h.Close(), 0);
}

TEST(RealignedJob, PagingEndsOnAnEmptyPageAnExceptionOrAFullTable) {
  struct Case {
    char const* scenario;
    char const* request;         // what the device logs for each GetRealignmentData
    size_t requests;             // how many it sees
    std::vector<uint16_t> table; // what the plug-in keeps
  };
  std::vector<uint16_t> const none(realign_page::kColumns, 0);
  Case const cases[] = {
      {"realign-empty", "GetRealignmentData offset_read=", 1, none},
      // A reply with a system exception is the call's outcome: the call is not sent again.
      {"realign-exception", "fault exception in the reply to", 1, none},
      // Pages of 150 entries: the second brings 150 where 100 remain; nothing past the table
      // is stored.
      {"realign-overrun", "GetRealignmentData offset_read=", 2, realign_page::device_table()},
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
    Job const j = read_page(h, 65536);
    EXPECT_EQ(j.code, -4989);
    std::string const log = sim.log();
    EXPECT_EQ(count_of(log, c.request), c.requests);
    EXPECT_EQ(log.find("offset_read=200 "), std::string::npos);
    // Entries the device never sent are 0.
    EXPECT_TRUE(j.page == expected_page(c.table));
    EXPECT_TRUE(spool_folders().empty());
    EXPECT_EQ(h.Close(), 0);
  }
}

// Depths the transform refuses: below 8 bits, and 16 bits. The job takes the plain path and
// delivers the page as the device serves it, whole.
TEST(RealignedJob, AJobOfADepthTheTransformRefusesTakesThePlainPath) {
  struct Case {
    int32_t depth;
    size_t bpl;
  } const cases[] = {
      // 300 pixels of a bit: 38 octets a line, the ramp as the device serves it.
      {1, 38},
      // 300 pixels of two octets: the device's columns still shifted, as it serves them.
      {16, 600},
  };
  unsigned n = 5;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.depth);
    std::string const host = address(n++);
    vantrel_test::DevsimProcess sim(host, "realign");
    ASSERT_TRUE(sim.ready());
    Harness h;
    ASSERT_EQ(h.Open(uri_of(host)), 0);
    KvScanSettings s = colour_job();
    s.m_bitDepth = c.depth;
    ASSERT_EQ(h.Submit(s), 0);
    EXPECT_TRUE(spool_folders().empty());
    ASSERT_EQ(h.Start(), 0);
    Job const j = read_page(h, 4096);
    EXPECT_EQ(j.code, -4989);
    ASSERT_EQ(j.page.size(), c.bpl * kHeight);
    if (c.depth == 16) {
      EXPECT_TRUE(j.page ==
                  realign_page::served_page(kWidth, kHeight, 2, realign_page::device_table()));
    } else {
      for (size_t i = 0; i < j.page.size(); ++i) {
        ASSERT_EQ(j.page[i], ramp_octet(0, i, c.bpl)) << i;
      }
    }
    EXPECT_EQ(h.Close(), 0);
  }
}

TEST(RealignedJob, ACancelledJobLeavesNoSpool) {
  std::string const host = address(7);
  vantrel_test::DevsimProcess sim(host, "realign");
  ASSERT_TRUE(sim.ready());
  Harness h;
  ASSERT_EQ(h.Open(uri_of(host)), 0);
  ASSERT_EQ(h.Submit(colour_job()), 0);
  EXPECT_EQ(spool_folders().size(), 1u);
  EXPECT_EQ(h.Stop(), 0);
  EXPECT_TRUE(spool_folders().empty());
  // The next job reaches the device and comes out realigned.
  ASSERT_EQ(h.Submit(colour_job()), 0);
  EXPECT_NE(sim.log().find("job 2:"), std::string::npos);
  ASSERT_EQ(h.Start(), 0);
  Job const j = read_page(h, 100000);
  EXPECT_EQ(j.code, -4989);
  EXPECT_TRUE(j.page == expected_page(realign_page::device_table()));
  // A session closed mid-job takes its spool with it.
  ASSERT_EQ(h.Submit(colour_job()), 0);
  EXPECT_EQ(spool_folders().size(), 1u);
  EXPECT_EQ(h.Close(), 0);
  EXPECT_TRUE(spool_folders().empty());
}

} // namespace
