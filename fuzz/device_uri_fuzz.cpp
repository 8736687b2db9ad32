// Arbitrary text as a device URI from the host. The parser must stay inside its fields, leave
// nothing behind, and copy out a terminated broker address of the length it reports.

#include "fuzz/model_list_folder.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/device_uri_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One list, so that URIs naming "Model X" reach the id and interface code.
char const kModelList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "<key>VendorID</key><string>1008</string>\n<key>ProductID</key><integer>4631</integer>\n"
    "<key>ScanDetails</key><dict/>\n"
    "<key>Services Supported</key><dict><key>Scan Service</key><string>USB</string></dict>\n"
    "</dict>\n</plist>\n";

void PrepareListsFolder() {
  static bool const prepared = [] {
    fuzz_support::write_model_list(
        fuzz_support::model_list_folder("/tmp/device-uri-fuzz-XXXXXX", "Model X.plist"), kModelList,
        sizeof kModelList - 1);
    return true;
  }();
  (void)prepared;
}

void CheckCopy(bool (Parser::*get)(char*) const, Parser const& parser) {
  char buffer[256];
  std::memset(buffer, 'Z', sizeof buffer);
  bool const copied = (parser.*get)(buffer);
  if (std::memchr(buffer, '\0', sizeof buffer) == nullptr || (!copied && buffer[0] != '\0')) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  PrepareListsFolder();
  // The host hands a C string: the bytes up to the first NUL, on the heap with nothing after.
  std::vector<char> uri(data, data + size);
  uri.push_back('\0');

  CFIndex const live = QKCFLiveObjectCount(0);
  {
    Parser const parser(uri.data());
    if (parser.IsUSBDevice() && parser.IsNetworkDevice()) {
      __builtin_trap();
    }
    if (parser.IsValidURI() != parser.IsSupported()) {
      __builtin_trap();
    }
    char buffer[256];
    std::memset(buffer, 'Z', sizeof buffer);
    int const length = parser.GetVANtrelDeviceURI(buffer);
    if (length < 0 || length > 255 || std::strlen(buffer) != static_cast<std::size_t>(length)) {
      __builtin_trap();
    }
    CheckCopy(&Parser::GetVendorID, parser);
    CheckCopy(&Parser::GetProductID, parser);
    CheckCopy(&Parser::GetPreferredInterface, parser);
    CheckCopy(&Parser::GetDeviceName, parser);
  }
  if (QKCFLiveObjectCount(0) != live) {
    __builtin_trap();
  }
  return 0;
}
