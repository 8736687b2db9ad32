// The scan command against devices that do not send the page they were asked for: one that
// changes the job's settings, one whose frames run past the page, one that ends the page early.

#include "tests/scan_command/command_fixture.h"
#include "tests/support/png_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace command_test;

// Test cases of this file take addresses 127.60.x.y to 127.69.x.y.
std::string address(unsigned index) {
  return vantrel_test::process_loopback(60 + index);
}

// Asked: colour at 300 dpi, one inch by a third. The device answers with 600 dpi 8-bit grey and
// sends that page, which the image must hold, octet for octet.
TEST(ScanCommandDevice, AChangedJobIsWrittenInTheDevicesGeometry) {
  std::string const host = address(0);
  DevsimProcess sim(host, "settings-changed");
  ASSERT_TRUE(sim.ready());
  Command c;
  std::string const file = c.dir + "/page.png";
  ASSERT_EQ(c.run({"-d", "socket://" + host, "--resolution", "300", "-l", "0", "-t", "0", "-x",
                   "1200", "-y", "400", "-o", file}),
            0)
      << c.err();
  EXPECT_NE(c.err().find("the scanner changed the job: it sends 600 x 200 pixels of 8 bits, "
                         "where 300 x 100 of 24 bits were asked"),
            std::string::npos)
      << c.err();
  vantrel_test::Png png;
  ASSERT_TRUE(vantrel_test::read_png(file, png));
  ASSERT_EQ(png.width, 600u);
  ASSERT_EQ(png.height, 200u);
  ASSERT_EQ(png.channels, 1);
  for (size_t i = 0; i < png.pixels.size(); ++i) {
    size_t const line = i / 600, column = i % 600;
    ASSERT_EQ(png.pixels[i], static_cast<uint8_t>((7 * line + column) % 256)) << "octet " << i;
  }
}

// The device announces 75 x 75 pixels and sends 64 KiB frames of a page millions of lines long:
// the command stops at the announced size, cancels the job and writes nothing, in the memory of
// a small page.
TEST(ScanCommandDevice, FramesPastThePageCancelTheJobInBoundedMemory) {
  std::string const host = address(1);
  AskedPageDevsim sim(host, "page-endless");
  ASSERT_TRUE(sim.ready());
  Command c;
  std::string const file = c.dir + "/page.pnm";
  EXPECT_EQ(c.run({"-d", "socket://" + host, "--resolution", "75", "-x", "1200", "-y", "1200", "-o",
                   file}),
            1)
      << c.err();
  EXPECT_NE(c.err().find("the device sent more than the page's 75 lines of 225 octets; the job "
                         "is cancelled and no image written"),
            std::string::npos)
      << c.err();
  EXPECT_TRUE(files_in(c.dir).empty()) << files_in(c.dir)[0];
  // The command alone has been reaped: a 75 x 75 page, the plug-in and the broker (and the
  // sanitizers' shadow) fit well within this; the page the device pushes does not.
  EXPECT_LT(children_peak_kib(), 400 * 1024);
  EXPECT_NE(sim.log().find("job 1 cancelled"), std::string::npos) << sim.log();
}

TEST(ScanCommandDevice, APageThatEndsEarlyIsToldAndNotWritten) {
  std::string const host = address(2);
  DevsimProcess sim(host, "page-short");
  ASSERT_TRUE(sim.ready());
  for (char const* name : {"page.pnm", "page.png"}) {
    Command c;
    std::string const file = c.dir + "/" + name;
    EXPECT_EQ(c.run({"-d", "socket://" + host, "--resolution", "75", "-x", "1200", "-y", "1200",
                     "-o", file}),
              1)
        << c.err();
    EXPECT_NE(c.err().find("the device ended the page after 37 of 75 lines; no image written"),
              std::string::npos)
        << c.err();
    EXPECT_TRUE(files_in(c.dir).empty()) << files_in(c.dir)[0];
  }
}

} // namespace
