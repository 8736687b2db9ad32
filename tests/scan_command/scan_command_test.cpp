// The scan command against the simulated scanner: the image it writes, what it lists, how it
// ends when something fails, and an interrupted scan.

#include "tests/support/devsim_process.h"
#include "tests/support/png_file.h"
#include "tests/support/realign_page.h"
#include "tests/support/scan_command_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantrel_test::read_file;

// Test cases of this file take addresses 127.220.x.y to 127.239.x.y.
std::string address(unsigned index) {
  // The tests in this file run against their own indexes, so no two share a simulator's address.
  // An index must stay below 20, since 220 + 19 = 239 is the last of the range above.
  return vantrel_test::process_loopback(220 + index);
}

typedef vantrel_test::ScanCommandProcess Command;

using vantrel_test::Png;
using vantrel_test::read_png;

// The simulated scanner's test chart, pixel (x, y) of a page of w x h, as its README states it.
void chart_pixel(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t rgb[3]) {
  // From left to right the bars lose blue fastest, then red, then green; the table index is the
  // bar's number.
  static uint8_t const bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  if (8 * y < 3 * h) {
    // As x < w, the index stays below 8. With w = 637, bar 0 ends at x = 79 and x = 80 gives 640 /
    // 637 = 1.
    std::memcpy(rgb, bars[x * 8 / w], 3);
    return;
  }
  if (8 * y < 5 * h) {
    // The ramp reaches exactly 255 at x = w - 1, and a page one pixel wide would divide by zero
    // without the guard. For w = 637, x = 318 gives 127.
    rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
    return;
  }
  uint32_t const column = x * 3 / w;
  // The left third has vertical stripes one pixel wide, the middle third vertical stripes two
  // pixels wide, and the right third horizontal stripes one line high. A step lost or repeated in
  // either direction therefore shows up as a wrong pixel.
  bool const white = column == 0 ? x % 2 == 0 : column == 1 ? (x / 2) % 2 == 0 : y % 2 == 0;
  rgb[0] = rgb[1] = rgb[2] = white ? 255 : 0;
}

TEST(ScanCommand, ThePngHoldsTheServedPage) {
  std::string const host = address(0);
  vantrel_test::DevsimProcess sim(host, "frames-le");
  ASSERT_TRUE(sim.ready());
  Command c;
  std::string const file = c.dir + "/page.png";
  // One inch by a third at 300 dpi: 300 x 100 pixels of the ramp.
  ASSERT_EQ(c.run({"-d", "socket://" + host, "--resolution", "300", "-l", "0", "-t", "0", "-x",
                   "1200", "-y", "400", "-o", file}),
            0)
      << c.err();
  Png png;
  ASSERT_TRUE(read_png(file, png));
  ASSERT_EQ(png.width, 300u);
  ASSERT_EQ(png.height, 100u);
  ASSERT_EQ(png.channels, 3);
  for (size_t i = 0; i < png.pixels.size(); ++i) {
    size_t const line = i / 900, column = i % 900;
    ASSERT_EQ(png.pixels[i], static_cast<uint8_t>((7 * line + column) % 256)) << "octet " << i;
  }
}

// A device that scans its columns shifted by its own offset table: the PNG is the closed form
// of the realignment over the page it served, and equals the unshifted page wherever a column's
// offset is whole lines and the line it takes is inside the page.
TEST(ScanCommand, ARealigningDevicesPageComesOutStraight) {
  std::string const host = address(12);
  vantrel_test::DevsimProcess sim(host, "realign");
  ASSERT_TRUE(sim.ready());
  Command c;
  std::string const file = c.dir + "/page.png";
  ASSERT_EQ(c.run({"-d", "socket://" + host, "--resolution", "300", "-l", "0", "-t", "0", "-x",
                   "1200", "-y", "400", "-o", file}),
            0)
      << c.err();
  Png png;
  ASSERT_TRUE(read_png(file, png));
  ASSERT_EQ(png.width, 300u);
  ASSERT_EQ(png.height, 100u);
  ASSERT_EQ(png.channels, 3);
  std::vector<uint16_t> const table = realign_page::device_table();
  std::vector<uint8_t> const served = realign_page::served_page(300, 100, 3, table);
  EXPECT_TRUE(png.pixels == realign_page::closed_form(served, 300, 100, 3, table));
  // Counts the pixels compared below, so that the loop cannot pass by skipping all of them.
  size_t straight = 0;
  for (size_t k = 0; k < 100; ++k) {
    for (size_t i = 0; i < 300; ++i) {
      uint16_t const offset = realign_page::offset_of(table, i);
      if ((offset & 15) != 0 || k + (offset >> 4) >= 100) {
        continue;
      }
      for (size_t b = 0; b < 3; ++b) {
        // The expected value is the plain ramp at line k, without the table, so this holds the
        // result against the unshifted page independently of closed_form.
        ASSERT_EQ(png.pixels[k * 900 + i * 3 + b], realign_page::ramp(k, i * 3 + b))
            << "line " << k << " pixel " << i;
      }
      ++straight;
    }
  }
  // Columns of offsets 0, 16 and 32, and the 50 columns past the table.
  EXPECT_GT(straight, 50u * 100u);
}

TEST(ScanCommand, TheDefaultPageIsTheTestChart) {
  std::string const host = address(1);
  vantrel_test::DevsimProcess sim(host);
  ASSERT_TRUE(sim.ready());
  Command c;
  std::string const file = c.dir + "/chart.png";
  ASSERT_EQ(c.run({"-d", "socket://" + host, "--resolution", "75", "-p", "-o", file}), 0)
      << c.err();
  EXPECT_NE(c.err().find("Progress: 100%"), std::string::npos) << c.err();
  Png png;
  ASSERT_TRUE(read_png(file, png));
  // The whole platen, 10200 x 14040 in 1/1200 inch.
  ASSERT_EQ(png.width, 637u);
  // Both sides are rounded down: 10200 * 75 / 1200 = 637.5 gives 637, and 14040 * 75 / 1200 =
  // 877.5 gives 877.
  ASSERT_EQ(png.height, 877u);
  for (uint32_t y = 0; y < png.height; ++y) {
    for (uint32_t x = 0; x < png.width; ++x) {
      uint8_t want[3];
      chart_pixel(x, y, png.width, png.height, want);
      uint8_t const* got = &png.pixels[(static_cast<size_t>(y) * png.width + x) * 3];
      ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
          << "pixel " << x << ", " << y;
    }
  }
  // In grey the chart is one octet a pixel.
  Command g;
  std::string const grey = g.dir + "/grey.png";
  ASSERT_EQ(g.run({"-d", "socket://" + host, "--mode", "Gray", "--resolution", "75", "-o", grey}),
            0)
      << g.err();
  ASSERT_TRUE(read_png(grey, png));
  EXPECT_EQ(png.channels, 1);
  EXPECT_EQ(png.pixels[0], 255);                        // the white bar
  // Index 637 / 8 + 1 = 80 is the first pixel of the second bar on the first line. Its grey is
  // 225, as 255 * 886 / 1000 = 225.93 is cut, not rounded.
  EXPECT_EQ(png.pixels[637 / 8 + 1], 255 * 886 / 1000); // yellow: 299 R + 587 G
}

TEST(ScanCommand, AllOptionsListWhatTheScannerReports) {
  std::string const host = address(2);
  vantrel_test::DevsimProcess sim(host, "adf-loaded");
  ASSERT_TRUE(sim.ready());
  Command c;
  ASSERT_EQ(c.run({"-d", "socket://" + host, "-A"}), 0) << c.err();
  std::string const out = c.out();
  for (char const* line :
       {"Model: vrtm4100\n", "Sources: 2\n", "  --source Platen\n",
        "    area: -l 0 -t 0 -x 10200 -y 14040\n", "  --source ADF_Simplex\n",
        "    area: -l 0 -t 0 -x 10200 -y 16800\n",
        "    --mode ColorSRGB: 24 bits a pixel, --resolution 75..1200 (x), 75..1200 (y), preview\n",
        "    --mode GreyScale: 8 bits a pixel, --resolution 75..1200 (x), 75..1200 (y), "
        "preview\n"}) {
    // The newline at the end of each text pins the end of the line, so a longer number or an added
    // word after it does not match.
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
  }
  EXPECT_EQ(out.find("(offline)"), std::string::npos) << out;
  // The broker's start-up and shut-down lines go to standard error.
  EXPECT_EQ(out.find("Registering transport"), std::string::npos) << out;
  EXPECT_EQ(out.find("table = 0"), std::string::npos) << out;
  // Finding the line here shows that it was printed at all; its absence from standard output alone
  // would not prove that it was redirected.
  EXPECT_NE(c.err().find("Registering transport"), std::string::npos) << c.err();
}

TEST(ScanCommand, FailuresEndWithTheirMessage) {
  struct Case {
    char const* scenario; // null: no scanner
    std::string uri;
    // Status 2 goes with a URI or source that is refused, 1 with a session, job or page that
    // fails.
    int status;
    char const* message;
  } const cases[] = {
      {nullptr, "printer://" + address(3), 2, "is not a device URI"},
      {nullptr, "socket://" + address(4), 1, "cannot open socket://"},
      {"submit-refused", "socket://" + address(5), 1,
       "submitting the job failed: the scanner refused the job: it is busy with another (invalid "
       "state) (-4997)"},
      {"page-cut", "socket://" + address(6), 1, "reading the page failed"},
      {"default", "socket://" + address(7) + " --source TMA_Film", 2, "has no source TMA_Film"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.uri);
    std::string uri = k.uri;
    std::vector<std::string> extra;
    size_t const blank = uri.find(' ');
    if (blank != std::string::npos) {
      std::istringstream rest(uri.substr(blank + 1));
      for (std::string word; rest >> word;) {
        extra.push_back(word);
      }
      // The tail must be cut before the simulator starts, because its address is taken from what
      // is left of the URI.
      uri.resize(blank);
    }
    // Declared outside the if so that the simulator lives until the end of the round, while the
    // command runs against it.
    std::unique_ptr<vantrel_test::DevsimProcess> sim;
    if (k.scenario != nullptr) {
      sim.reset(new vantrel_test::DevsimProcess(uri.substr(9), k.scenario));
      ASSERT_TRUE(sim->ready());
    }
    Command c;
    std::string const file = c.dir + "/page.png";
    std::vector<std::string> args = {"-d", uri, "-o", file};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(c.run(args), k.status) << c.err();
    EXPECT_NE(c.err().find(k.message), std::string::npos) << c.err();
    struct stat st;
    EXPECT_NE(stat(file.c_str(), &st), 0) << "an image was written";
  }
}

TEST(ScanCommand, AnInterruptedScanCancelsAndLeavesNoFile) {
  std::string const host = address(8);
  vantrel_test::DevsimProcess sim(host, "frames-slow");
  ASSERT_TRUE(sim.ready());
  Command c;
  std::string const file = c.dir + "/page.png";
  // The command is started without waiting for it, so that the test can signal it in the middle of
  // the page.
  c.start({"-d", "socket://" + host, "--resolution", "300", "-x", "1200", "-y", "400", "-p", "-o",
           file});
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waiting for the first percent makes sure that page data is already flowing when the signal is
  // sent.
  while (c.err().find("Progress:   1%") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop also ends at its deadline, so this decides whether the scan got going; any percentage
  // will do.
  ASSERT_NE(c.err().find("Progress:"), std::string::npos) << c.err();
  kill(c.pid, SIGINT);
  // An interrupted command ends with 128 plus the signal's number: 128 + 2 = 130 for SIGINT.
  EXPECT_EQ(c.wait(), 130) << c.err();
  EXPECT_NE(c.err().find("scan cancelled; no image written"), std::string::npos) << c.err();
  // Neither the image nor a part of it.
  DIR* d = opendir(c.dir.c_str());
  ASSERT_NE(d, nullptr);
  for (dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    // Searching for the name inside each entry also catches a partial file whose name adds
    // something before or after page.png.
    EXPECT_EQ(std::string(e->d_name).find("page.png"), std::string::npos) << e->d_name;
  }
  closedir(d);
  // The device's own log shows that the cancel reached it, which the command's message and status
  // alone do not.
  EXPECT_NE(sim.log().find("devsim: job 1 cancelled"), std::string::npos) << sim.log();
}

} // namespace
