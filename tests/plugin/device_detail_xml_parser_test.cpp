/*
 * Checks which property list a device-detail parser loads for a model and what its accessors
 * answer from it. LoadModel builds a parser in one of four ways, by model name, device URI, URL or
 * dictionary, and AccessorCases pairs accessors with the text they should find and the value they
 * fall back to. ExpectDefaults runs that table against a parser that holds no values. The
 * remaining tests follow the path from a URI to a model name to a list, the choice of an interface
 * for a service, reloading, and names that could lead outside the list folder.
 */
#include "plugin/device_detail_xml_parser.h"

#include "tests/plugin/model_lists.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using model_lists::NamingTest;
using model_lists::ScratchFolder;
using model_lists::Text;
using Accessor = CFTypeRef (DeviceDetailXMLParser::*)() const;

using DeviceDetailXMLParserTest = NamingTest;

CFStringRef MakeString(char const* text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

// Does not look whether the file is there, so a missing model can be tried too. The caller owns
// the URL and releases it.
CFURLRef MakeModelURL(char const* model) {
  std::string const path = std::string(model_lists::ModelsFolder()) + "/" + model + ".plist";
  CFStringRef const text = MakeString(path.c_str());
  CFURLRef const url =
      CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text, kCFURLPOSIXPathStyle, false);
  CFRelease(text);
  return url;
}

// The ways of loading a model's list.
enum class Load { kModelName, kDeviceURI, kURL, kDictionary };
// Indexed by the value of Load, so the order must match the enumerators.
char const* const kLoadNames[] = {"model name", "device URI", "URL", "dictionary"};

// Each case releases its CF arguments before returning, so the tests also show that the parser
// keeps hold of what it needs. The outcome of loading is not reported: a model that cannot be
// loaded still gives a parser, one that answers defaults.
std::unique_ptr<DeviceDetailXMLParser> LoadModel(Load how, char const* model) {
  switch (how) {
  case Load::kModelName: {
    auto parser = std::make_unique<DeviceDetailXMLParser>();
    CFStringRef const name = MakeString(model);
    parser->InitParserWithDeviceModelName(name);
    CFRelease(name);
    return parser;
  }
  case Load::kDeviceURI: {
    std::string uri = std::string("usb://QK/") + model + "?serial=1";
    // "Every Key" becomes "Every%20Key". The replacement holds no space, so searching from the
    // start again comes to an end.
    for (std::size_t at = uri.find(' '); at != std::string::npos; at = uri.find(' ')) {
      uri.replace(at, 1, "%20");
    }
    CFStringRef const text = MakeString(uri.c_str());
    auto parser = std::make_unique<DeviceDetailXMLParser>(text);
    CFRelease(text);
    return parser;
  }
  case Load::kURL: {
    CFURLRef const url = MakeModelURL(model);
    auto parser = std::make_unique<DeviceDetailXMLParser>(url);
    CFRelease(url);
    return parser;
  }
  case Load::kDictionary: {
    CFURLRef const url = MakeModelURL(model);
    CFPropertyListRef const list = CreatePropertyListFromResource(url);
    CFRelease(url);
    // An ASSERT cannot stand in a function that returns a value, so after a failure this goes on
    // with a null dictionary. The cast below takes the root for a dictionary without checking, so
    // this way of loading is only for models whose root is one.
    EXPECT_NE(list, nullptr) << model;
    auto parser = std::make_unique<DeviceDetailXMLParser>(static_cast<CFDictionaryRef>(list));
    if (list != nullptr) {
      CFRelease(list);
    }
    return parser;
  }
  }
  return nullptr;
}

// Every accessor, the text its key holds in "Every Key" ("<section>/<key>") and its default.
struct AccessorCase {
  char const* name;
  Accessor accessor;
  // "root" as the section means the top level of the list. The key may differ from the accessor's
  // name: SupportedTrackedSets reads TrackedSets.
  char const* everyKey;
  CFTypeRef missing;
};

// A new accessor needs a row here and an entry in the "Every Key" list whose text is its own path.
// Rows with f are yes-or-no features that count as absent when the key is missing;
// SupportsTrevasync and SupportsPrint count as present, and TourURLPath answers "No Tour". The key
// ProductID occurs both in DeviceCounterDetails and at the root, and only the full path tells the
// two accessors apart.
std::vector<AccessorCase> AccessorCases() {
  CFTypeRef const f = kCFBooleanFalse;
  CFTypeRef const t = kCFBooleanTrue;
  using P = DeviceDetailXMLParser;
  return {
      {"Has48bitScan", &P::Has48bitScan, "ScanDetails/Has48bitScan", f},
      {"HasADF", &P::HasADF, "ScanDetails/HasADF", f},
      {"HasADFDuplex", &P::HasADFDuplex, "ScanDetails/HasADFDuplex", f},
      {"HasFlatbed", &P::HasFlatbed, "ScanDetails/HasFlatbed", f},
      {"HasScanComponent", &P::HasScanComponent, "ScanDetails/HasScanComponent", f},
      {"SupportsTMAScan", &P::SupportsTMAScan, "ScanDetails/SupportsTMAScan", f},
      {"UsesWCL", &P::UsesWCL, "ScanDetails/UsesWCL", f},
      {"UsesDolvaneForScan", &P::UsesDolvaneForScan, "ScanDetails/UsesDolvaneForScan", f},
      {"MaxExtentX", &P::MaxExtentX, "WindowBounds/MaxExtentX", nullptr},
      {"MaxExtentY", &P::MaxExtentY, "WindowBounds/MaxExtentY", nullptr},
      {"MaxExtentY_ADF", &P::MaxExtentY_ADF, "WindowBounds/MaxExtentY_ADF", nullptr},
      {"MinExtentX", &P::MinExtentX, "WindowBounds/MinExtentX", nullptr},
      {"MinExtentY", &P::MinExtentY, "WindowBounds/MinExtentY", nullptr},
      {"MaxDpiAdfX", &P::MaxDpiAdfX, "ScanResolution/MaxDpiAdfX", nullptr},
      {"MaxDpiAdfY", &P::MaxDpiAdfY, "ScanResolution/MaxDpiAdfY", nullptr},
      {"MaxDpiX", &P::MaxDpiX, "ScanResolution/MaxDpiX", nullptr},
      {"MaxDpiY", &P::MaxDpiY, "ScanResolution/MaxDpiY", nullptr},
      {"MinDpiX", &P::MinDpiX, "ScanResolution/MinDpiX", nullptr},
      {"MinDpiY", &P::MinDpiY, "ScanResolution/MinDpiY", nullptr},
      {"NativeDPI", &P::NativeDPI, "ScanResolution/NativeDPI", nullptr},
      {"SimplifiedCopyUI", &P::SimplifiedCopyUI, "CopyDetails/SimplifiedCopyUI", f},
      {"Client", &P::Client, "DeviceCounterDetails/Client", nullptr},
      {"DataDictVer", &P::DataDictVer, "DeviceCounterDetails/DataDictVer", nullptr},
      {"ProductFamily", &P::ProductFamily, "DeviceCounterDetails/ProductFamily", nullptr},
      {"ProductID", &P::ProductID, "DeviceCounterDetails/ProductID", nullptr},
      {"ProductType", &P::ProductType, "DeviceCounterDetails/ProductType", nullptr},
      {"SupportedTrackedSets", &P::SupportedTrackedSets, "DeviceCounterDetails/TrackedSets",
       nullptr},
      {"NeedsToDoFlightRecording", &P::NeedsToDoFlightRecording,
       "DeviceCounterDetails/NeedsToDoFlightRecording", f},
      {"CanBlockFaxes", &P::CanBlockFaxes, "FaxDetails/CanBlockFaxes", f},
      {"DoesNotHaveFaxForward", &P::DoesNotHaveFaxForward, "FaxDetails/DoesNotHaveFaxForward", f},
      {"HasColorFaxSupport", &P::HasColorFaxSupport, "FaxDetails/HasColorFaxSupport", f},
      {"HasDualSidedFax", &P::HasDualSidedFax, "FaxDetails/HasDualSidedFax", f},
      {"HasFaxComponent", &P::HasFaxComponent, "FaxDetails/HasFaxComponent", f},
      {"SupportsExtraAnsweringMode", &P::SupportsExtraAnsweringMode,
       "FaxDetails/SupportsExtraAnsweringMode", f},
      {"SupportsFaxTelMode", &P::SupportsFaxTelMode, "FaxDetails/SupportsFaxTelMode", f},
      {"SupportsGroupSpeedDials", &P::SupportsGroupSpeedDials, "FaxDetails/SupportsGroupSpeedDials",
       f},
      {"SupportsSoftwareFax", &P::SupportsSoftwareFax, "FaxDetails/SupportsSoftwareFax", f},
      {"HasCallerID", &P::HasCallerID, "FaxDetails/HasCallerID", f},
      {"SupportsPrintAndForward", &P::SupportsPrintAndForward, "FaxDetails/SupportsPrintAndForward",
       f},
      {"SupportsColorSelectionFromFrontPanel", &P::SupportsColorSelectionFromFrontPanel,
       "FrontPanelDetails/SupportsColorSelectionFromFrontPanel", f},
      {"SupportsHelpButton", &P::SupportsHelpButton, "FrontPanelDetails/SupportsHelpButton", f},
      {"CanStoreScanToLinks", &P::CanStoreScanToLinks, "ScanDestinationDetails/CanStoreScanToLinks",
       f},
      {"ShouldClearSendToTrap", &P::ShouldClearSendToTrap,
       "ScanDestinationDetails/ShouldClearSendToTrap", f},
      {"UsesUTF8Encoding", &P::UsesUTF8Encoding, "ScanDestinationDetails/UsesUTF8Encoding", f},
      {"SupportsAutoSuppressUnloadAnimation", &P::SupportsAutoSuppressUnloadAnimation,
       "Unload Options/AutoSuppressUnloadAnimation", f},
      {"DoSilentUnload", &P::DoSilentUnload, "Unload Options/DoSilentUnload", f},
      {"UnloadApplicationInfo", &P::UnloadApplicationInfo, "Unload Options/Unload App Info",
       nullptr},
      {"GetDeviceICAName", &P::GetDeviceICAName, "Unload Options/ICA Device Name", nullptr},
      {"HasPhotoComponent", &P::HasPhotoComponent, "root/HasPhotoComponent", f},
      {"IsAllInOneDevice", &P::IsAllInOneDevice, "root/IsAllInOneDevice", f},
      {"IsVondleDevice", &P::IsVondleDevice, "root/IsVondleDevice", f},
      {"SupportHDT", &P::SupportHDT, "root/SupportHDT", f},
      {"UsesKTLToGetFileName", &P::UsesKTLToGetFileName, "root/UsesKTLToGetFileName", f},
      {"CanStorePhotoLink", &P::CanStorePhotoLink, "root/CanStorePhotoLink", f},
      {"SupportsPTPUnload", &P::SupportsPTPUnload, "root/SupportsPTPUnload", f},
      {"UsesDeviceManagerWhenADFLoaded", &P::UsesDeviceManagerWhenADFLoaded,
       "root/UsesDeviceManagerWhenADFLoaded", f},
      {"SupportsWiFiConfigOverUSB", &P::SupportsWiFiConfigOverUSB, "root/SupportsWiFiConfigOverUSB",
       f},
      {"SupportsTrevasync", &P::SupportsTrevasync, "root/SupportsTrevasync", t},
      {"SupportsPrint", &P::SupportsPrint, "root/SupportsPrint", t},
      {"GetVendorID", &P::GetVendorID, "root/VendorID", nullptr},
      {"GetProductID", &P::GetProductID, "root/ProductID", nullptr},
      {"HelpPath", &P::HelpPath, "root/Help Path", nullptr},
      {"TourURLPath", &P::TourURLPath, "root/TourURLPath", CFSTR("No Tour")},
      {"GetPrintAlignType", &P::GetPrintAlignType, "PrintDetails/AlignType", nullptr},
      {"RequiresAlignOnInstallationOfNewCatridge", &P::RequiresAlignOnInstallationOfNewCatridge,
       "PrintDetails/RequiresAlignOnInstallationOfNewCatridge", f},
  };
}

void ExpectDefaults(DeviceDetailXMLParser const& parser, std::string const& what) {
  for (AccessorCase const& c : AccessorCases()) {
    CFTypeRef const value = (parser.*c.accessor)();
    if (c.missing == nullptr) {
      EXPECT_EQ(value, nullptr) << what << ": " << c.name;
    } else {
      // The null check comes first because CFEqual must not be given null.
      EXPECT_TRUE(value != nullptr && CFEqual(value, c.missing)) << what << ": " << c.name;
    }
  }
  // Categories 1 to 7 are the ones that can lead to an interface; 0 and 8 lie just outside and
  // answer null even with a list.
  for (kKvXServiceCategory category = 0; category <= 8; ++category) {
    EXPECT_EQ(parser.GetRequiredInterfaceForGivenService(category, kKvXServiceReadBuffer), nullptr)
        << what << ": category " << category;
  }
}

TEST_F(DeviceDetailXMLParserTest, WithoutAListEveryAccessorAnswersItsDefault) {
  ExpectDefaults(DeviceDetailXMLParser(), "no list");
  // "Broken" and "Array Root" are files that can be read but yield no values; "Not There" is not
  // found. The dictionary way is left out, because LoadModel would cast whatever the root is to a
  // dictionary.
  for (char const* model : {"Broken", "Array Root", "Not There"}) {
    for (Load how : {Load::kModelName, Load::kDeviceURI, Load::kURL}) {
      ExpectDefaults(*LoadModel(how, model),
                     std::string(model) + " by " + kLoadNames[static_cast<int>(how)]);
    }
  }
  CFMutableDictionaryRef const empty = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  ExpectDefaults(DeviceDetailXMLParser(static_cast<CFDictionaryRef>(empty)), "empty dictionary");
  CFRelease(empty);
  // The cast chooses the constructor; a bare nullptr would fit all three overloads.
  ExpectDefaults(DeviceDetailXMLParser(static_cast<CFDictionaryRef>(nullptr)), "null dictionary");
  ExpectDefaults(DeviceDetailXMLParser(static_cast<CFURLRef>(nullptr)), "null URL");
  ExpectDefaults(DeviceDetailXMLParser(static_cast<CFStringRef>(nullptr)), "null URI");
}

TEST_F(DeviceDetailXMLParserTest, EveryAccessorReadsItsOwnKeyInItsOwnSection) {
  for (Load how : {Load::kModelName, Load::kDeviceURI, Load::kURL, Load::kDictionary}) {
    std::unique_ptr<DeviceDetailXMLParser> const parser = LoadModel(how, "Every Key");
    for (AccessorCase const& c : AccessorCases()) {
      // In the "Every Key" list each value is the path of its own key, so a wrong key or section
      // shows in the message at once. Since even the yes-or-no accessors return this text, it also
      // shows that they pass the stored value on without converting it.
      EXPECT_EQ(Text(((*parser).*c.accessor)()), c.everyKey)
          << c.name << " by " << kLoadNames[static_cast<int>(how)];
    }
  }
}

// The constructors and InitParserWithDeviceModelName differ here. When the list has no
// ScanDetails, the constructors still find values at the root but none in the other sections, so
// HasFaxComponent answers its default although the list says true.
TEST_F(DeviceDetailXMLParserTest, ConstructorsLookSectionsUpOnlyWithScanDetails) {
  for (Load how : {Load::kDeviceURI, Load::kURL, Load::kDictionary}) {
    std::unique_ptr<DeviceDetailXMLParser> const parser = LoadModel(how, "No Scan Details");
    char const* const by = kLoadNames[static_cast<int>(how)];
    EXPECT_EQ(Text(parser->GetVendorID()), "1008") << by;
    EXPECT_EQ(parser->HasFaxComponent(), kCFBooleanFalse) << by;
    EXPECT_EQ(parser->GetRequiredInterfaceForGivenService(3, kKvXServiceOpenScanSession), nullptr)
        << by;
  }
  // Loaded by name, the same list does give up its fax and service sections. Changing how a parser
  // is built can therefore change its answers.
  std::unique_ptr<DeviceDetailXMLParser> const byName =
      LoadModel(Load::kModelName, "No Scan Details");
  EXPECT_EQ(Text(byName->GetVendorID()), "1008");
  EXPECT_EQ(byName->HasFaxComponent(), kCFBooleanTrue);
  EXPECT_EQ(Text(byName->GetRequiredInterfaceForGivenService(3, kKvXServiceOpenScanSession)),
            "USB");
}

TEST_F(DeviceDetailXMLParserTest, SectionsThatAreNoDictionaryCountAsMissing) {
  for (Load how : {Load::kModelName, Load::kDeviceURI}) {
    std::unique_ptr<DeviceDetailXMLParser> const parser = LoadModel(how, "Odd Types");
    char const* const by = kLoadNames[static_cast<int>(how)];
    // ScanDetails is a proper dictionary here, so the URI constructor does go on to the other
    // sections. The defaults that follow come from the sections' types and not from the rule
    // tested above.
    EXPECT_EQ(parser->HasADF(), kCFBooleanTrue) << by;
    EXPECT_EQ(parser->MaxExtentX(), nullptr) << by;
    EXPECT_EQ(parser->MaxDpiX(), nullptr) << by;
    EXPECT_EQ(parser->HasFaxComponent(), kCFBooleanFalse) << by;
    EXPECT_EQ(parser->GetRequiredInterfaceForGivenService(3, kKvXServiceOpenScanSession), nullptr)
        << by;
    EXPECT_EQ(parser->GetPrintAlignType(), nullptr) << by;
    EXPECT_EQ(parser->RequiresAlignOnInstallationOfNewCatridge(), kCFBooleanFalse) << by;
    // The root's own values come back as they are, whatever their type.
    EXPECT_EQ(parser->GetVendorID(), kCFBooleanTrue) << by;
  }
}

// The category picks the entry, and in categories 2 and 5 the service number matters as well. In
// category 2, services 3000 to 3008 ask for the ScanForFax entry and, where the model has none,
// for the Scan entry: 3003 gives "ScanForFax Interface" on Model N and "USB" on Model X. 2999 and
// 3009 lie just outside and give the fax interface. In category 5, 5003 and 5006 give the
// model-name interface and the other numbers listed give the counter interface.
TEST_F(DeviceDetailXMLParserTest, InterfaceOfAServiceFollowsItsCategory) {
  struct Case {
    char const* model;
    kKvXServiceCategory category;
    int32_t service;
    char const* expected;
  } const cases[] = {
      {"Model X", 1, 3000, "Copy Interface"},
      // Scanning for fax: "ScanForFax Service" first, "Scan Service" in its place.
      {"Model X", 2, 3003, "USB"},
      {"Model N", 2, 3003, "ScanForFax Interface"},
      {"Model N", 2, 3000, "ScanForFax Interface"},
      {"Model N", 2, 3008, "ScanForFax Interface"},
      {"Model N", 2, 2999, "Fax Interface"},
      {"Model N", 2, 3009, "Fax Interface"},
      {"Model N", 2, 4000, "Fax Interface"},
      {"Model X", 2, 4000, "<null>"},
      {"Model X", 3, 0, "USB"},
      {"Model N", 3, 3000, "Network"},
      {"Model X", 4, 0, "Discovery Interface"},
      {"Model X", 5, 5006, "Model Name Interface"},
      {"Model X", 5, 5003, "Model Name Interface"},
      {"Model X", 5, 5004, "Counter Interface"},
      {"Model X", 5, 5005, "Counter Interface"},
      {"Model X", 5, 5008, "Counter Interface"},
      {"Model X", 5, 5012, "Counter Interface"},
      {"Model X", 5, 5017, "Counter Interface"},
      {"Model X", 5, 5018, "Counter Interface"},
      {"Model X", 5, 5019, "Counter Interface"},
      {"Model X", 6, 0, "SpeedDial Interface"},
      {"Model X", 7, 0, "Wifi Interface"},
      {"Model X", 0, 0, "<null>"},
      {"Model X", 8, 0, "<null>"},
      {"Model X", -1, 0, "<null>"},
      {"Model N", 1, 0, "<null>"},
  };
  for (Case const& c : cases) {
    std::unique_ptr<DeviceDetailXMLParser> const parser = LoadModel(Load::kModelName, c.model);
    EXPECT_EQ(Text(parser->GetRequiredInterfaceForGivenService(
                  c.category, static_cast<kKvXService>(c.service))),
              c.expected)
        << c.model << ", category " << c.category << ", service " << c.service;
  }
}

// For usb, the host must be QK, qk or Brantor-Quill here, and the scheme must be in lower case.
// The name ends at the '?' and loses its slashes, so Mo/del/ gives "Model". A '%' and the two
// characters after it become one space, whatever they are: A%2FB gives "A B", and in A%?B? the '%'
// swallows "?B" before the last '?' ends the name. For socket, the name is what follows the second
// '='; later '=' are dropped and slashes stay, so a=1&b=2=3 gives "23".
TEST_F(DeviceDetailXMLParserTest, ModelNameOfADeviceURI) {
  struct Case {
    char const* uri;
    char const* model;
  } const cases[] = {
      {"usb://QK/Model%20X?serial=ABC123", "Model X"},
      {"usb://qk/Model%20X?serial=ABC123", "Model X"},
      {"usb://Brantor-Quill/Model%20X?serial=1", "Model X"},
      {"usb://QK/Model%20X", "Model X"},
      {"usb://QK/Mo/del/?x=1", "Model"},
      {"usb://QK/A%2FB", "A B"},
      {"usb://QK/A%%%B", "A B"},
      {"usb://QK/A%?B?", "A "},
      {"usb://QK/", ""},
      {"usb://QK/..", ".."},
      {"usb://QK/../../etc/x", "....etcx"},
      {"socket://192.168.1.20?device=scanner&name=Office%20Unit", "Office Unit"},
      {"socket://10.0.0.5", ""},
      {"socket://10.0.0.5?device=scanner", ""},
      {"socket://h?a=1&b=2=3", "23"},
      {"socket://h?x=y&name=../../tmp/evil", "../../tmp/evil"},
      {"USB://QK/Model%20X?serial=1", ""},
      {"usb://Other/Model%20X?serial=1", ""},
      {"http://QK/Model", ""},
      {"", ""},
      // A '%' in the last two places takes what is left and stops at the end.
      {"usb://QK/Model%", "Model "},
      {"usb://QK/Model%2", "Model "},
      {"socket://h?a=b&name=X%", "X "},
      {"socket://h?a=b&name=X%2", "X "},
  };
  for (Case const& c : cases) {
    // An exact copy on the heap, so that reading past its end is caught.
    std::size_t const size = std::strlen(c.uri) + 1;
    std::unique_ptr<char[]> const uri(new char[size]);
    std::memcpy(uri.get(), c.uri, size);
    char model[256];
    // The 'Z's make a missing terminator visible. For a URI without a model they show that the
    // function writes an empty string and does not leave the buffer untouched.
    std::memset(model, 'Z', sizeof model);
    DeviceDetailXMLParser::GetModelNameFromDeviceURI(uri.get(), model);
    EXPECT_STREQ(model, c.model) << c.uri;
  }
}

TEST_F(DeviceDetailXMLParserTest, LongModelNameIsCutTo255Characters) {
  std::string const uri = "socket://h?a=b&name=" + std::string(400, 'M');
  // Exactly room for 255 characters and the terminator. The function is not told the size, so a
  // caller must provide 256.
  char model[256];
  DeviceDetailXMLParser::GetModelNameFromDeviceURI(uri.c_str(), model);
  EXPECT_EQ(std::string(model), std::string(255, 'M'));
}

// Goes the whole way from URI to model name to list to value; "1008" is the VendorID in the Model
// X list.
TEST_F(DeviceDetailXMLParserTest, DeviceURIConstructorFindsTheModelsList) {
  struct Case {
    char const* uri;
    char const* vendor;
  } const cases[] = {
      {"usb://QK/Model%20X?serial=ABC123", "1008"},
      {"usb://Brantor-Quill/Model%20X?serial=1", "1008"},
      {"socket://10.1.2.3?device=scanner&name=Model%20X", "1008"},
      {"usb://QK/Unknown?serial=1", "<null>"},
      {"usb://Other/Model%20X?serial=1", "<null>"},
      // Not ASCII: no model.
      {"usb://QK/Model%20X?serial=\xC3\x84", "<null>"},
  };
  for (Case const& c : cases) {
    CFStringRef const uri = MakeString(c.uri);
    // The bytes C3 84 are valid UTF-8, so the string itself is made; it is the constructor that
    // then finds no model.
    ASSERT_NE(uri, nullptr) << c.uri;
    DeviceDetailXMLParser const parser(uri);
    CFRelease(uri);
    EXPECT_EQ(Text(parser.GetVendorID()), c.vendor) << c.uri;
  }
  // Only the first 255 characters are looked at; the model is among them.
  std::string const longURI = "usb://QK/Model%20X?serial=" + std::string(400, '7');
  // The URI is 26 + 400 = 426 characters long, and the model name ends after 18, well inside the
  // part that is looked at.
  CFStringRef const uri = MakeString(longURI.c_str());
  DeviceDetailXMLParser const parser(uri);
  CFRelease(uri);
  EXPECT_EQ(Text(parser.GetVendorID()), "1008");
}

// A result of 1 says that the file was read, not that it holds a usable list: "Broken" and "Array
// Root" give 1 and yet no VendorID. In these cases only a file that is not found, or a null name,
// gives 0.
TEST_F(DeviceDetailXMLParserTest, InitReportsWhetherTheFileWasRead) {
  struct Case {
    char const* model;
    int result;
    char const* vendor;
  } const cases[] = {
      {"Model X", 1, "1008"},
      {"Broken", 1, "<null>"},
      {"Array Root", 1, "<null>"},
      {"Not There", 0, "<null>"},
  };
  for (Case const& c : cases) {
    DeviceDetailXMLParser parser;
    CFStringRef const name = MakeString(c.model);
    EXPECT_EQ(parser.InitParserWithDeviceModelName(name), c.result) << c.model;
    CFRelease(name);
    EXPECT_EQ(Text(parser.GetVendorID()), c.vendor) << c.model;
  }
  DeviceDetailXMLParser parser;
  EXPECT_EQ(parser.InitParserWithDeviceModelName(nullptr), 0);
}

TEST_F(DeviceDetailXMLParserTest, InitReplacesEverythingOfThePreviousList) {
  DeviceDetailXMLParser parser;
  CFStringRef const everyKey = MakeString("Every Key");
  ASSERT_EQ(parser.InitParserWithDeviceModelName(everyKey), 1);
  CFRelease(everyKey);
  ASSERT_EQ(Text(parser.DoSilentUnload()), "Unload Options/DoSilentUnload");

  CFStringRef const modelX = MakeString("Model X");
  ASSERT_EQ(parser.InitParserWithDeviceModelName(modelX), 1);
  EXPECT_EQ(Text(parser.GetProductID()), "4631");
  // Model X sets no such value, so the default shows that the section of the previous list is
  // gone. One kept from "Every Key" would still answer with its text.
  EXPECT_EQ(parser.DoSilentUnload(), kCFBooleanFalse);
  EXPECT_EQ(parser.UnloadApplicationInfo(), nullptr);

  // A failed load leaves no part of the earlier list behind.
  ASSERT_EQ(parser.InitParserWithDeviceModelName(nullptr), 0);
  ExpectDefaults(parser, "after a null model");
  // Loaded again so that the next failure, too, starts from a full parser.
  ASSERT_EQ(parser.InitParserWithDeviceModelName(modelX), 1);
  CFStringRef const missing = MakeString("Not There");
  ASSERT_EQ(parser.InitParserWithDeviceModelName(missing), 0);
  ExpectDefaults(parser, "after a missing model");
  CFRelease(missing);
  CFRelease(modelX);
}

TEST_F(DeviceDetailXMLParserTest, DictionaryConstructorKeepsACopyOfItsOwn) {
  CFMutableDictionaryRef const root = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef const first = MakeString("1008");
  CFDictionarySetValue(root, CFSTR("VendorID"), first);
  CFRelease(first);
  // The parser must copy the dictionary and not merely retain it: root stays the same mutable
  // object, so a retained one would show "2000" below. The copy also lets the caller release root
  // while the parser lives on.
  DeviceDetailXMLParser const parser(static_cast<CFDictionaryRef>(root));
  CFStringRef const second = MakeString("2000");
  CFDictionarySetValue(root, CFSTR("VendorID"), second);
  CFRelease(second);
  CFRelease(root);
  EXPECT_EQ(Text(parser.GetVendorID()), "1008");
}

TEST_F(DeviceDetailXMLParserTest, ModelNamesOtherThanOnePlainComponentFindNoList) {
  // lists/ is the resource folder; copies of a real list wait where a name could lead.
  ScratchFolder scratch;
  std::string const lists = scratch.path() + "/lists";
  // The file name is the model name plus .plist, so copies lie where bad names would lead:
  // "../evil" to evil.plist one level up, "." to ..plist, ".." to ...plist and the empty name to
  // .plist. For these, a failed load cannot come from a missing file.
  scratch.CopyModel("Model X", "evil.plist");
  scratch.CopyModel("Model X", "lists/sub/evil.plist");
  scratch.CopyModel("Model X", "lists/..plist");
  scratch.CopyModel("Model X", "lists/...plist");
  scratch.CopyModel("Model X", "lists/.plist");
  scratch.CopyModel("Model X", "lists/plain.plist");
  Paths::SetDeviceDetailFolderForTesting(lists.c_str());

  struct Case {
    char const* model;
    int result;
  } const cases[] = {
      {"plain", 1}, {"../evil", 0}, {"sub/evil", 0}, {".", 0}, {"..", 0}, {"", 0}, {"/evil", 0},
  };
  // "plain" is the control: it shows that the folder set above is in use, without which the zeros
  // would prove little.
  for (Case const& c : cases) {
    DeviceDetailXMLParser parser;
    CFStringRef const name = MakeString(c.model);
    EXPECT_EQ(parser.InitParserWithDeviceModelName(name), c.result) << c.model;
    CFRelease(name);
    EXPECT_EQ(Text(parser.GetVendorID()), c.result == 1 ? "1008" : "<null>") << c.model;
  }
  // Such names can also arrive through URIs. A socket URI keeps its slashes, so "../evil" reaches
  // the lookup whole; a usb URI drops them, so "./." ends up as ".." and an empty path as the
  // empty name.
  for (char const* uri :
       {"socket://h?x=y&name=../evil", "socket://h?x=y&name=sub/evil", "usb://QK/..?serial=1",
        "usb://QK/./.?serial=1", "usb://QK/.?serial=1", "usb://QK/?serial=1"}) {
    CFStringRef const text = MakeString(uri);
    DeviceDetailXMLParser const parser(text);
    CFRelease(text);
    EXPECT_EQ(parser.GetVendorID(), nullptr) << uri;
  }
}

} // namespace
