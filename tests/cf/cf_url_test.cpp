// File URLs: paths in and out, and reading files into data without ever blocking.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Works on real files in a fresh temporary directory per test, turning paths into file URLs and
// back and loading file contents as CFData. The url() helper builds each URL from a path and hands
// ownership to the test. TearDown deletes the directory and then expects no live objects, so tests
// must release their URLs, strings and data before they end.
class CFURLTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters with the name it picked, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/cf_url_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
    EXPECT_EQ(0, QKCFLiveObjectCount(0));
  }
  // Returns null when the path is refused, as with an empty one. The path string is released here,
  // so the URL must not rely on the caller to keep it.
  CFURLRef url(const std::string& path, bool isDirectory = false) {
    CFStringRef s = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
    CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, isDirectory);
    CFRelease(s);
    return u;
  }
  std::string dir_;
};

TEST_F(CFURLTest, PathComesBackAndFitsOrNot) {
  CFURLRef u = url(dir_ + "/Model Name.plist");
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(CFURLGetTypeID(), CFGetTypeID(u));
  CFStringRef path = CFURLCopyFileSystemPath(u, kCFURLPOSIXPathStyle);
  EXPECT_EQ(dir_ + "/Model Name.plist", CFStringGetCStringPtr(path, kCFStringEncodingUTF8));
  CFRelease(path);
  std::string expected = dir_ + "/Model Name.plist";
  UInt8 buffer[256];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(u, true, buffer, sizeof buffer));
  EXPECT_EQ(expected, reinterpret_cast<char*>(buffer));
  // The size equals the path length and leaves no byte for the NUL, so the call must fail rather
  // than truncate.
  EXPECT_FALSE(
      CFURLGetFileSystemRepresentation(u, true, buffer, static_cast<CFIndex>(expected.size())));
  CFURLRef same = url(expected);
  EXPECT_TRUE(CFEqual(u, same));
  CFRelease(same);
  CFRelease(u);
  EXPECT_EQ(nullptr, url(""));
}

TEST_F(CFURLTest, ReadsAFileIntoData) {
  std::string path = dir_ + "/list.plist";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::string content(100000, 'q');
  content[0] = '\0'; // binary content keeps its length
  std::fwrite(content.data(), 1, content.size(), f);
  // Closing flushes the buffered bytes to disk, so it has to happen before the URL is read.
  std::fclose(f);
  CFURLRef u = url(path);
  CFDataRef data = nullptr;
  // Starts at an unlikely value so that reading 0 later proves the call reported success itself.
  SInt32 error = 99;
  ASSERT_TRUE(
      CFURLCreateDataAndPropertiesFromResource(nullptr, u, &data, nullptr, nullptr, &error));
  EXPECT_EQ(0, error);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(static_cast<CFIndex>(content.size()), CFDataGetLength(data));
  // Builds the string with an explicit length, because the first byte is NUL and a C-string
  // conversion would stop at once.
  EXPECT_EQ(content, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                 static_cast<size_t>(CFDataGetLength(data))));
  CFRelease(data);
  CFRelease(u);
}

TEST_F(CFURLTest, WhatIsNoReadableFileGivesFalse) {
  std::string fifo = dir_ + "/fifo";
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
  // the reader must avoid that wait.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // Sparse: larger than the limit without taking the space.
  std::string big = dir_ + "/big.plist";
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // One byte past the limit, so the row tests the boundary itself.
  ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(kQKCFURLMaxResourceSize) + 1));
  close(fd);
  struct Case {
    const char* what;
    std::string path;
    SInt32 code;
  } cases[] = {
      {"missing file", dir_ + "/missing.plist", kCFURLResourceNotFoundError},
      {"missing folder", dir_ + "/none/x.plist", kCFURLResourceNotFoundError},
      {"a folder", dir_, kCFURLUnknownError},
      {"a FIFO with no writer (must not block)", fifo, kCFURLUnknownError},
      {"a file larger than the limit", big, kCFURLUnknownError},
  };
  for (const Case& c : cases) {
    CFURLRef u = url(c.path);
    // A made-up non-null pointer, so that finding null afterwards proves the failed call cleared
    // it. It must never be released or read.
    CFDataRef data = reinterpret_cast<CFDataRef>(1);
    SInt32 error = 0;
    EXPECT_FALSE(
        CFURLCreateDataAndPropertiesFromResource(nullptr, u, &data, nullptr, nullptr, &error))
        << c.what;
    EXPECT_EQ(nullptr, data) << c.what;
    EXPECT_EQ(c.code, error) << c.what;
    CFRelease(u);
  }
}

} // namespace
