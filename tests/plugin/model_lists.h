// Shared pieces of the device-naming tests: the fixture lists of the tests' models, a scratch
// folder, and a check that every CoreFoundation object a case made is gone at its end.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace model_lists {

inline char const* ModelsFolder() {
  return VANTREL_TEST_MODELS_DIR;
}

// The text of a CF string, "<null>" for null and "<other>" for another type.
inline std::string Text(CFTypeRef value) {
  if (value == nullptr) {
    return "<null>";
  }
  if (CFGetTypeID(value) != CFStringGetTypeID()) {
    return "<other>";
  }
  char const* text = CFStringGetCStringPtr(static_cast<CFStringRef>(value), kCFStringEncodingUTF8);
  return text != nullptr ? text : "<unconvertible>";
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "naming-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(ScratchFolder const&) = delete;
  ScratchFolder& operator=(ScratchFolder const&) = delete;

  std::string const& path() const { return path_; }

  // Copies a fixture list of the models' folder to name (relative to this folder).
  void CopyModel(char const* model, std::string const& name) const {
    std::filesystem::path const to = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(std::filesystem::path(ModelsFolder()) /
                                   (std::string(model) + ".plist"),
                               to, std::filesystem::copy_options::overwrite_existing);
  }

private:
  std::string path_;
};

// Points the lists' folder at the fixtures and checks that no CF object outlives the case.
class NamingTest : public testing::Test {
protected:
  void SetUp() override {
    Paths::SetDeviceDetailFolderForTesting(ModelsFolder());
    live_at_start_ = QKCFLiveObjectCount(0);
  }
  void TearDown() override {
    EXPECT_EQ(QKCFLiveObjectCount(0), live_at_start_) << "CF objects left behind";
    Paths::SetDeviceDetailFolderForTesting(nullptr);
  }

private:
  CFIndex live_at_start_ = 0;
};

} // namespace model_lists
