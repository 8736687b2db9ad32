// The log functions on their own (linked from the plug-in's code, not through the bundle).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/common_utils.h"

namespace {

// Gives each test a fresh folder of its own. SetUp only chooses the log's path and makes no file:
// the log writes to a file that already exists and does not create one, so a test that wants
// output calls Create() before InitLogging.
class CommonUtilsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char folder[] = "/tmp/vantrel_log_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    path_ = dir_ + "/plugin.log";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void Create() const { std::ofstream(path_).flush(); }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The text written after the header.
  std::string Body() const {
    // The header opens and closes with a line of 63 '='. Searching from position 1 passes over the
    // opening line, and 64 is the closing line with its newline. Only the first header is cut off;
    // without one the whole text comes back.
    std::string text = Text();
    size_t end = text.find(std::string(63, '=') + "\n", 1);
    return end == std::string::npos ? text : text.substr(end + 64);
  }
  std::string dir_;
  std::string path_;
};

// Counts the entries of /proc/self/fd. The figure includes ".", ".." and the descriptor opendir
// itself holds, so it is only good for comparing two calls.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d != nullptr && readdir(d) != nullptr) {
    ++n;
  }
  if (d != nullptr) {
    closedir(d);
  }
  return n;
}

TEST_F(CommonUtilsTest, WithoutTheFileEveryFunctionDoesNothingAndAnswersZero) {
  EXPECT_EQ(CommonUtils::InitLogging(path_.c_str()), 0);
  CFStringRef text = CFSTR("text");
  EXPECT_EQ(CommonUtils::WriteLog("x %d", 1), 0);
  EXPECT_EQ(CommonUtils::WriteCFStringLog(text), 0);
  EXPECT_EQ(CommonUtils::WriteCFLog(text), 0);
  EXPECT_EQ(CommonUtils::WriteCFLog(nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(CommonUtilsTest, APathWithoutTildeIsUsedAsItStands) {
  Create();
  CommonUtils::InitLogging(path_.c_str());
  CommonUtils::WriteLog("%s=%d, %@!\n", "n", -7, CFSTR("cf text"));
  EXPECT_EQ(Body(), "n=-7, cf text!\n");
}

TEST_F(CommonUtilsTest, TildeStandsForHomeAndWithoutHomeTheLogIsOff) {
  Create();
  setenv("HOME", dir_.c_str(), 1);
  CommonUtils::InitLogging("~/plugin.log");
  CommonUtils::WriteLog("one\n");
  unsetenv("HOME");
  // With HOME unset this call must also let go of the file opened above; if it kept it, "two"
  // would follow "one" in the body.
  CommonUtils::InitLogging("~/plugin.log");
  CommonUtils::WriteLog("two\n");
  EXPECT_EQ(Body(), "one\n");
}

TEST_F(CommonUtilsTest, ANameTooLongForTheLimitTurnsTheLogOff) {
  std::string deep = dir_ + "/" + std::string(200, 'd');
  std::filesystem::create_directories(deep);
  // dir_ has 23 characters, so deep has 23 + 1 + 200 = 224 and the file name gets 255 - 224 - 1 =
  // 30, for a path of exactly 255. One more character makes 256, the first length refused.
  std::string path = deep + "/" + std::string(255 - deep.size() - 1, 'f');
  ASSERT_EQ(path.size(), 255u);
  std::ofstream(path).flush();
  std::ofstream(path + "g").flush();
  CommonUtils::InitLogging(path.c_str());
  CommonUtils::WriteLog("fits\n");
  CommonUtils::InitLogging((path + "g").c_str());
  CommonUtils::WriteLog("too long\n");
  std::ifstream fits(path);
  std::stringstream text;
  text << fits.rdbuf();
  EXPECT_NE(text.str().find("fits\n"), std::string::npos);
  EXPECT_EQ(text.str().find("too long"), std::string::npos);
  // This file exists, so its size of 0 shows that the length of the name turned the log off,
  // before even a header was written.
  EXPECT_EQ(std::filesystem::file_size(path + "g"), 0u);
}

// A FIFO (with or without a writer), a device or a folder at the log path: the log is off, and
// nothing waits for a peer that may never come.
TEST_F(CommonUtilsTest, APathThatIsNoRegularFileTurnsTheLogOffWithoutWaiting) {
  std::string const fifo = dir_ + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string const folder = dir_ + "/folder.log";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string path;
    bool writer; // a writer holds the FIFO open
  } const cases[] = {{fifo, false}, {fifo, true}, {"/dev/null", false}, {folder, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.path + (c.writer ? " with a writer" : ""));
    int reader = -1, writer = -1;
    if (c.writer) {
      // The reader comes first: a non-blocking open for writing fails with ENXIO while nobody has
      // the FIFO open for reading.
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(writer, 0);
    }
    std::atomic<bool> returned{false};
    // Runs on a thread of its own, so an InitLogging that blocks shows up as a failed check after
    // 10 seconds and not as a hung test.
    std::thread init([&] {
      CommonUtils::InitLogging(c.path.c_str());
      returned = true;
    });
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(returned);
    if (!returned) {
      // A blocked opening of the FIFO ends once a writer comes.
      int const unblock = open(fifo.c_str(), O_WRONLY);
      close(unblock);
    }
    init.join();
    ASSERT_NE(g_pConfig, nullptr);
    EXPECT_EQ(g_pConfig->m_logFile, nullptr);
    EXPECT_EQ(CommonUtils::WriteLog("nothing\n"), 0);
    if (reader >= 0) {
      char octet;
      // On an empty FIFO with its writer still open, a non-blocking read gives -1. A 1 would mean
      // the log had written into it, and 0 that no writer was left, so the writer is closed only
      // afterwards.
      EXPECT_EQ(read(reader, &octet, 1), -1);
      close(reader);
    }
    if (writer >= 0) {
      close(writer);
    }
  }
}

TEST_F(CommonUtilsTest, ReinitialisingClosesThePreviousFile) {
  Create();
  CommonUtils::InitLogging(path_.c_str());
  int open = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    CommonUtils::InitLogging(path_.c_str());
  }
  EXPECT_EQ(OpenDescriptors(), open);
  // 21 headers of three lines each.
  std::string text = Text();
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(lines, 63u);
}

TEST_F(CommonUtilsTest, CFWritersTellNullAndSkipOtherTypes) {
  Create();
  CommonUtils::InitLogging(path_.c_str());
  CFStringRef accented =
      CFStringCreateWithCString(kCFAllocatorDefault, "caf\xc3\xa9", kCFStringEncodingUTF8);
  SInt32 seven = 7;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &seven);
  CommonUtils::WriteCFStringLog(nullptr);
  CommonUtils::WriteCFStringLog(accented);
  // The cast gets a number past the compiler; the writer has to check the type at run time, and
  // for a wrong type it leaves out even the newline.
  CommonUtils::WriteCFStringLog(reinterpret_cast<CFStringRef>(number));
  CommonUtils::WriteCFLog(nullptr);
  EXPECT_EQ(Body(), "{NULL}\ncaf\xc3\xa9\n{NULL}\n");
  EXPECT_EQ(CFGetRetainCount(accented), 1);
  CFRelease(accented);
  CFRelease(number);
}

TEST_F(CommonUtilsTest, ADictionaryIsDescribedOnSeveralLines) {
  Create();
  CommonUtils::InitLogging(path_.c_str());
  // Counted before the dictionary exists, so equality after its release shows that WriteCFLog left
  // no object of its own behind.
  CFIndex live = QKCFLiveObjectCount(0);
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(dict, CFSTR("first"), CFSTR("one"));
  CFDictionarySetValue(dict, CFSTR("second"), CFSTR("two"));
  CommonUtils::WriteCFLog(dict);
  CFRelease(dict);
  EXPECT_EQ(QKCFLiveObjectCount(0), live);
  std::string body = Body();
  EXPECT_GE(std::count(body.begin(), body.end(), '\n'), 2);
  EXPECT_NE(body.find("first"), std::string::npos);
  EXPECT_NE(body.find("two"), std::string::npos);
  EXPECT_EQ(body.back(), '\n');
}

} // namespace
