// The log as the loaded bundle writes it: nothing without the file; with it, the header of every
// factory call and the service trail.
#include "tests/plugin/plugin_fixture.h"

namespace {

using PluginLogTest = PluginTest;

std::string const kRule(63, '=');

// The search resumes one character after each hit, so overlapping matches count too: "==" is found
// twice in "===". The pieces counted in this file end in a newline or are whole banners, so each
// occurrence in the log counts once.
size_t Count(std::string const& text, std::string const& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(PluginLogTest, WithoutTheFileNothingIsWritten) {
  void* instance = Instance();
  ASSERT_NE(instance, nullptr);
  // A known service and an unknown number both run here, because either path could write to the
  // log.
  Service(kKvXServiceOpenScanSession, Dict({{"Device URI", String("usb://dev")}}));
  Service(static_cast<kKvXService>(2999), nullptr);
  // HOME stays as empty as it was made.
  EXPECT_TRUE(std::filesystem::is_empty(home_));
}

TEST_F(PluginLogTest, EveryFactoryCallWritesAHeader) {
  EnableLog();
  void* first = host_.CreateScanInstance();
  ASSERT_NE(first, nullptr);
  std::string log = LogText();
  // 63 '=', the ctime text with its newline ("Wed Jun 30 21:49:08 1993"), 63 '='.
  ASSERT_GE(log.size(), 64u + 25u + 64u) << log;
  // The header is checked by fixed offsets: the first rule and its newline fill 0 to 63, the time
  // 64 to 88, the second rule 89 to 152.
  EXPECT_EQ(log.substr(0, 64), kRule + "\n");
  std::string when = log.substr(64, 25);
  EXPECT_EQ(when.back(), '\n') << when;
  // In the ctime layout the spaces stand at 3, 7, 10 and 19 and the colons at 13 and 16, whatever
  // the date.
  for (size_t at : {3, 7, 10, 19}) {
    EXPECT_EQ(when[at], ' ') << when;
  }
  EXPECT_EQ(when[13], ':') << when;
  EXPECT_EQ(when[16], ':') << when;
  EXPECT_EQ(log.substr(89, 64), kRule + "\n");
  EXPECT_NE(
      log.find("in.............................................. DeviceDetailFactoryFunction"),
      std::string::npos);
  EXPECT_NE(log.find("Plugin ::   = [185E2044-E947-11D9-8FFD-000393B9517A]"), std::string::npos)
      << log;

  // A wrong type is refused, but the log is initialised again all the same.
  EXPECT_EQ(host_.CreateInstance(nullptr), nullptr);
  log = LogText();
  // Two factory calls with two rules each make 4, so the second header was added to the file and
  // did not overwrite the first.
  EXPECT_EQ(Count(log, kRule + "\n"), 4u);
  EXPECT_EQ(PluginHost::Table(first)->Release(first), 0u);
}

TEST_F(PluginLogTest, EachServiceLeavesItsTrail) {
  EnableLog();
  Instance();
  Service(static_cast<kKvXService>(3009), Dict({{"ScanByteSize", Int32(4)}}));
  Service(kKvXServiceReadBuffer, nullptr);
  std::string log = LogText();
  std::string const started = "\n\n **************************************** QroScan Service "
                              "Started ****************************************\n";
  std::string const ended = "\n\n **************************************** QroScan Service End "
                            "****************************************\n";
  // Each search starts at the previous hit, so the pieces must appear in this order and not merely
  // somewhere in the log.
  size_t at = log.find(started + "InDictionary\n");
  ASSERT_NE(at, std::string::npos) << log;
  size_t invalid = log.find("\n----Invalid Service----\n", at);
  ASSERT_NE(invalid, std::string::npos);
  size_t out = log.find("outDictionary\n", invalid);
  ASSERT_NE(out, std::string::npos);
  size_t code = log.find("the_kKvXError = 0\n" + ended, out);
  EXPECT_NE(code, std::string::npos);

  // No session was opened, so the missing session is reported (-4982) although the dictionary is
  // null as well. The whole piece is matched in one string, so nothing may be logged between these
  // lines.
  size_t read = log.find("kKvXServiceReadBuffer\nthe_VantrelScan is NULL \noutDictionary\n"
                         "the_kKvXError = -4982\n",
                         code);
  EXPECT_NE(read, std::string::npos) << log;
  EXPECT_EQ(Count(log, started), 2u);
  EXPECT_EQ(Count(log, ended), 2u);
}

} // namespace
