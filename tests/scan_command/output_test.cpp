// Where the scan command puts its images: every page of a feeder job, each into a file of its
// own; a device or a FIFO written in place; a link's target; and a place that cannot be written.

#include "tests/scan_command/command_fixture.h"
#include "tests/support/png_file.h"
#include "tests/support/realign_page.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace command_test;

// Test cases of this file take addresses 127.80.x.y to 127.89.x.y.
std::string address(unsigned index) {
  return vantrel_test::process_loopback(80 + index);
}

std::vector<std::string> const small_page = {"--resolution", "75", "-x", "1200", "-y", "1200"};

// The octets a binary PNM of the ramp's page `index` holds: 75 x 75 colour pixels.
std::string ramp_pnm(unsigned index) {
  std::string file = "P6\n75 75\n255\n";
  for (unsigned k = 0; k < 75 * 225; ++k) {
    file += static_cast<char>((31 * index + 7 * (k / 225) + k % 225) % 256);
  }
  return file;
}

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> const& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Every page of a feeder job, plain or realigned, paced page by page or pushed in one burst.
TEST(ScanCommandOutput, ABatchWritesEveryPageOfTheJob) {
  struct Case {
    char const* scenario;
    bool realigned;
  } const cases[] = {
      {"feeder-3-pages", false},
      {"feeder-3-pages-burst", false},
      {"realign-feeder-3-pages", true},
      {"realign-feeder-3-pages-burst", true},
  };
  std::vector<uint16_t> const table = realign_page::device_table();
  unsigned n = 0;
  for (Case const& k : cases) {
    SCOPED_TRACE(k.scenario);
    std::string const host = address(n++);
    DevsimProcess sim(host, k.scenario);
    ASSERT_TRUE(sim.ready());
    Command c;
    ASSERT_EQ(c.run({"-d", "socket://" + host, "--source", "ADF_Simplex", "--resolution", "300",
                     "-x", "1200", "-y", "400", "--batch=" + c.dir + "/sheet-%d-%%.pnm"}),
              0)
        << c.err() << sim.log();
    for (unsigned page = 1; page <= 3; ++page) {
      std::string const name = c.dir + "/sheet-" + std::to_string(page) + "-%.pnm";
      std::vector<uint8_t> const served = realign_page::served_page(
          300, 100, 3, k.realigned ? table : std::vector<uint16_t>(), page - 1);
      std::vector<uint8_t> const want =
          k.realigned ? realign_page::closed_form(served, 300, 100, 3, table) : served;
      std::string const header = "P6\n300 100\n255\n";
      EXPECT_TRUE(vantrel_test::read_file(name) == header + std::string(want.begin(), want.end()))
          << name;
      EXPECT_NE(c.err().find("300 x 100 pixels written to " + name), std::string::npos) << c.err();
    }
    EXPECT_EQ(files_in(c.dir).size(), 3u);
    EXPECT_EQ(sim.log().find("cancelled"), std::string::npos) << sim.log();
  }
}

// The default pattern, in the folder the command runs in, as PNG with --format png.
TEST(ScanCommandOutput, ABatchOfTheDefaultPattern) {
  std::string const host = address(5);
  DevsimProcess sim(host, "feeder-3-pages");
  ASSERT_TRUE(sim.ready());
  Command p;
  ASSERT_EQ(chdir(p.dir.c_str()), 0);
  ASSERT_EQ(p.run(with({"-d", "socket://" + host, "--batch", "--format", "png"}, small_page)), 0)
      << p.err();
  vantrel_test::Png png;
  for (char const* name : {"out1.png", "out2.png", "out3.png"}) {
    EXPECT_TRUE(vantrel_test::read_png(p.dir + "/" + name, png)) << name;
    EXPECT_EQ(png.height, 75u);
  }
  EXPECT_EQ(files_in(p.dir).size(), 3u);
}

TEST(ScanCommandOutput, AFullDeviceIsAFailure) {
  std::string const host = address(6);
  DevsimProcess sim(host);
  ASSERT_TRUE(sim.ready());
  for (char const* format : {"png", "pnm"}) {
    SCOPED_TRACE(format);
    Command c;
    EXPECT_EQ(
        c.run(with({"-d", "socket://" + host, "--format", format, "-o", "/dev/full"}, small_page)),
        1)
        << c.err();
    EXPECT_NE(c.err().find("cannot write the image to /dev/full"), std::string::npos) << c.err();
    EXPECT_EQ(c.err().find("written to"), std::string::npos) << c.err();
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A FIFO stays a FIFO and its reader gets the image; a link stays a link and its target gets it.
TEST(ScanCommandOutput, AFifoAndALinkTakeTheImageInPlace) {
  std::string const host = address(7);
  DevsimProcess sim(host, "frames-le");
  ASSERT_TRUE(sim.ready());
  Command c;
  std::string const fifo = c.dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    int const fd = open(fifo.c_str(), O_RDONLY);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) {
      close(fd);
    }
  });
  int const status = c.run(with({"-d", "socket://" + host, "-o", fifo}, small_page));
  reader.join();
  EXPECT_EQ(status, 0) << c.err();
  EXPECT_TRUE(received == ramp_pnm(0)) << received.size() << " octets";
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  std::string const target = c.dir + "/target.pnm", link = c.dir + "/link.pnm";
  ASSERT_EQ(symlink("target.pnm", link.c_str()), 0);
  for (int run = 0; run < 2; ++run) { // the target missing, then there
    Command l;
    EXPECT_EQ(l.run(with({"-d", "socket://" + host, "-o", link}, small_page)), 0) << l.err();
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(vantrel_test::read_file(target) == ramp_pnm(0));
  }
  std::vector<std::string> names = files_in(c.dir);
  EXPECT_EQ(names.size(), 3u); // fifo, link.pnm, target.pnm: no temporary file left
}

} // namespace
