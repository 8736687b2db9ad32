/*
 * Checks the folders that Paths reports, its fixed file names, and how a model name becomes the
 * path of its list. The folder overrides outlast a single call, so each test that sets one passes
 * null at its end to bring the build setting back for later tests.
 */
#include "plugin/paths.h"

#include "tests/plugin/model_lists.h"

#include <string>

namespace {

using model_lists::Text;

// Gives the list's path as text, or "<no URL>" if the name is refused. Both CF objects are
// released here, which the live count in the last test relies on.
std::string ListPath(char const* model) {
  CFURLRef const url = Paths::CreateDeviceDetailListURL(model);
  if (url == nullptr) {
    return "<no URL>";
  }
  CFStringRef const path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
  CFRelease(url);
  // Text returns its own std::string, so the result outlives the release of path.
  std::string const text = Text(path);
  if (path != nullptr) {
    CFRelease(path);
  }
  return text;
}

TEST(Paths, FoldersAreTheBuildSettingsUnlessATestReplacesThem) {
  EXPECT_STREQ(Paths::DeviceDetailFolder(), VANTREL_EXPECTED_DEVICE_DETAIL_FOLDER);
  EXPECT_STREQ(Paths::TemporaryFolder(), VANTREL_EXPECTED_TEMPORARY_FOLDER);
  Paths::SetDeviceDetailFolderForTesting("/srv/lists");
  Paths::SetTemporaryFolderForTesting("/srv/tmp");
  EXPECT_STREQ(Paths::DeviceDetailFolder(), "/srv/lists");
  EXPECT_STREQ(Paths::TemporaryFolder(), "/srv/tmp");
  Paths::SetDeviceDetailFolderForTesting(nullptr);
  Paths::SetTemporaryFolderForTesting(nullptr);
  EXPECT_STREQ(Paths::DeviceDetailFolder(), VANTREL_EXPECTED_DEVICE_DETAIL_FOLDER);
  EXPECT_STREQ(Paths::TemporaryFolder(), VANTREL_EXPECTED_TEMPORARY_FOLDER);
}

TEST(Paths, FixedNames) {
  EXPECT_STREQ(Paths::kLogFile, "~/Library/Logs/qk/QKKavrixScan.log");
  EXPECT_STREQ(Paths::kSpoolSourceFile, "Source.raw");
  EXPECT_STREQ(Paths::kSpoolDestFile, "Dest.raw");
}

TEST(Paths, ListOfAModelIsItsNameWithPlistInTheFolder) {
  CFIndex const live = QKCFLiveObjectCount(0);
  Paths::SetDeviceDetailFolderForTesting("/srv/lists");
  // A slash anywhere, or a name that is empty, "." or "..", is refused. Dots within a longer name
  // are allowed: "..." gives "....plist".
  struct Case {
    char const* model;
    char const* path;
  } const cases[] = {
      {"Model X", "/srv/lists/Model X.plist"},
      {"..evil", "/srv/lists/..evil.plist"},
      {"a.b", "/srv/lists/a.b.plist"},
      {"...", "/srv/lists/....plist"},
      {"", "<no URL>"},
      {".", "<no URL>"},
      {"..", "<no URL>"},
      {"../evil", "<no URL>"},
      {"a/b", "<no URL>"},
      {"/", "<no URL>"},
      {nullptr, "<no URL>"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(ListPath(c.model), c.path) << (c.model != nullptr ? c.model : "(null)");
    // IsPlainModelName has to agree with the URL function on every name, null included.
    EXPECT_EQ(Paths::IsPlainModelName(c.model), std::string(c.path) != "<no URL>");
  }
  Paths::SetDeviceDetailFolderForTesting(nullptr);
  EXPECT_EQ(QKCFLiveObjectCount(0), live);
}

} // namespace
