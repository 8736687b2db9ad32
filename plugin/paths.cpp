#include "plugin/paths.h"

#include "oslayer/vantrel_assert.h"

#include <cstring>

#if !defined(VANTREL_DEVICE_DETAIL_FOLDER) || !defined(VANTREL_TEMPORARY_FOLDER)
#error "the build passes VANTREL_DEVICE_DETAIL_FOLDER and VANTREL_TEMPORARY_FOLDER"
#endif

namespace Paths {

char const* const kLogFile = "~/Library/Logs/qk/QKKavrixScan.log";
char const* const kSpoolSourceFile = "Source.raw";
char const* const kSpoolDestFile = "Dest.raw";

namespace {

// A folder replaced by a test; empty means the build setting.
struct FolderOverride {
  char text[4096];
};
FolderOverride g_deviceDetailFolder;
FolderOverride g_temporaryFolder;

void SetOverride(FolderOverride& slot, char const* folder) {
  if (folder == nullptr) {
    slot.text[0] = '\0';
    return;
  }
  std::size_t const length = std::strlen(folder);
  VANTREL_ASSERT(length < sizeof slot.text);
  std::memcpy(slot.text, folder, length + 1);
}

} // namespace

char const* DeviceDetailFolder() {
  return g_deviceDetailFolder.text[0] != '\0' ? g_deviceDetailFolder.text
                                              : VANTREL_DEVICE_DETAIL_FOLDER;
}

char const* TemporaryFolder() {
  return g_temporaryFolder.text[0] != '\0' ? g_temporaryFolder.text : VANTREL_TEMPORARY_FOLDER;
}

bool IsPlainModelName(char const* modelName) {
  if (modelName == nullptr || modelName[0] == '\0') {
    return false;
  }
  if (std::strchr(modelName, '/') != nullptr) {
    return false;
  }
  return std::strcmp(modelName, ".") != 0 && std::strcmp(modelName, "..") != 0;
}

CFURLRef CreateDeviceDetailListURL(char const* modelName) {
  if (!IsPlainModelName(modelName)) {
    return nullptr;
  }
  CFStringRef const path = CFStringCreateWithFormat(
      kCFAllocatorDefault, nullptr, CFSTR("%s/%s.plist"), DeviceDetailFolder(), modelName);
  if (path == nullptr) {
    return nullptr;
  }
  CFURLRef const url =
      CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, false);
  CFRelease(path);
  return url;
}

void SetDeviceDetailFolderForTesting(char const* folder) {
  SetOverride(g_deviceDetailFolder, folder);
}

void SetTemporaryFolderForTesting(char const* folder) {
  SetOverride(g_temporaryFolder, folder);
}

} // namespace Paths
