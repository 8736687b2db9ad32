/*
 * Reads a property list describing one device model and answers questions about it through
 * accessors that return Core Foundation values. The list comes from a dictionary, a URL, a device
 * URI or a model name; the last two first become a file URL through Paths. The root dictionary is
 * the one object owned here, while the section pointers borrow from it and are reset with it.
 * Loading sets the root first, then resolves sections, and each accessor looks up one key in one
 * section or in the root, falling back to a fixed default.
 */
#include "plugin/device_detail_xml_parser.h"

#include "plugin/paths.h"

#include <cstring>

// Keys whose values are dictionaries. WindowBounds and ScanResolution sit inside ScanDetails, the
// others directly under the root. Some texts contain a blank, as in "Services Supported", and a
// lookup finds nothing unless the text matches the list exactly.
CFStringRef const DeviceDetailXMLParser::kScanDetails = CFSTR("ScanDetails");
CFStringRef const DeviceDetailXMLParser::kWindowBounds = CFSTR("WindowBounds");
CFStringRef const DeviceDetailXMLParser::kScanResolution = CFSTR("ScanResolution");
CFStringRef const DeviceDetailXMLParser::kCopyDetails = CFSTR("CopyDetails");
CFStringRef const DeviceDetailXMLParser::kDeviceCounterDetails = CFSTR("DeviceCounterDetails");
CFStringRef const DeviceDetailXMLParser::kFaxDetails = CFSTR("FaxDetails");
CFStringRef const DeviceDetailXMLParser::kFrontPanelDetails = CFSTR("FrontPanelDetails");
CFStringRef const DeviceDetailXMLParser::kScanDestinationDetails = CFSTR("ScanDestinationDetails");
CFStringRef const DeviceDetailXMLParser::kServicesSupported = CFSTR("Services Supported");
CFStringRef const DeviceDetailXMLParser::kUnloadOptions = CFSTR("Unload Options");
CFStringRef const DeviceDetailXMLParser::kPrintDetails = CFSTR("PrintDetails");

// Keys inside the "Services Supported" section, chosen by GetRequiredInterfaceForGivenService
// rather than by an accessor of their own.
CFStringRef const DeviceDetailXMLParser::kCopyService = CFSTR("Copy Service");
CFStringRef const DeviceDetailXMLParser::kScanForFaxService = CFSTR("ScanForFax Service");
CFStringRef const DeviceDetailXMLParser::kScanService = CFSTR("Scan Service");
CFStringRef const DeviceDetailXMLParser::kFaxService = CFSTR("Fax Service");
CFStringRef const DeviceDetailXMLParser::kDiscoveryService = CFSTR("Discovery Service");
CFStringRef const DeviceDetailXMLParser::kFirmwareCounters = CFSTR("Firmware Counters");
CFStringRef const DeviceDetailXMLParser::kModelName = CFSTR("Model Name");
CFStringRef const DeviceDetailXMLParser::kSpeedDialService = CFSTR("SpeedDial Service");
CFStringRef const DeviceDetailXMLParser::kWifiService = CFSTR("Wifi Service");

// Keys for single values from here on. The text alone doesn't say where a key lives; the section
// is fixed where the accessor is defined further down.
CFStringRef const DeviceDetailXMLParser::kHas48bitScan = CFSTR("Has48bitScan");
CFStringRef const DeviceDetailXMLParser::kHasADF = CFSTR("HasADF");
CFStringRef const DeviceDetailXMLParser::kHasADFDuplex = CFSTR("HasADFDuplex");
CFStringRef const DeviceDetailXMLParser::kHasFlatbed = CFSTR("HasFlatbed");
CFStringRef const DeviceDetailXMLParser::kHasScanComponent = CFSTR("HasScanComponent");
CFStringRef const DeviceDetailXMLParser::kSupportsTMAScan = CFSTR("SupportsTMAScan");
CFStringRef const DeviceDetailXMLParser::kUsesWCL = CFSTR("UsesWCL");
CFStringRef const DeviceDetailXMLParser::kUsesDolvaneForScan = CFSTR("UsesDolvaneForScan");
CFStringRef const DeviceDetailXMLParser::kMaxExtentX = CFSTR("MaxExtentX");
CFStringRef const DeviceDetailXMLParser::kMaxExtentY = CFSTR("MaxExtentY");
CFStringRef const DeviceDetailXMLParser::kMaxExtentY_ADF = CFSTR("MaxExtentY_ADF");
CFStringRef const DeviceDetailXMLParser::kMinExtentX = CFSTR("MinExtentX");
CFStringRef const DeviceDetailXMLParser::kMinExtentY = CFSTR("MinExtentY");
CFStringRef const DeviceDetailXMLParser::kMaxDpiAdfX = CFSTR("MaxDpiAdfX");
CFStringRef const DeviceDetailXMLParser::kMaxDpiAdfY = CFSTR("MaxDpiAdfY");
CFStringRef const DeviceDetailXMLParser::kMaxDpiX = CFSTR("MaxDpiX");
CFStringRef const DeviceDetailXMLParser::kMaxDpiY = CFSTR("MaxDpiY");
CFStringRef const DeviceDetailXMLParser::kMinDpiX = CFSTR("MinDpiX");
CFStringRef const DeviceDetailXMLParser::kMinDpiY = CFSTR("MinDpiY");
CFStringRef const DeviceDetailXMLParser::kNativeDPI = CFSTR("NativeDPI");
CFStringRef const DeviceDetailXMLParser::kSimplifiedCopyUI = CFSTR("SimplifiedCopyUI");
CFStringRef const DeviceDetailXMLParser::kClient = CFSTR("Client");
CFStringRef const DeviceDetailXMLParser::kDataDictVer = CFSTR("DataDictVer");
CFStringRef const DeviceDetailXMLParser::kProductFamily = CFSTR("ProductFamily");
// Same text as kProductID below, but looked up in DeviceCounterDetails, whereas kProductID is
// looked up in the root. Swapping the two constants would change nothing; swapping the sections
// would return a different entry.
CFStringRef const DeviceDetailXMLParser::kDCProductID = CFSTR("ProductID");
CFStringRef const DeviceDetailXMLParser::kProductType = CFSTR("ProductType");
// The key text is shorter than the constant's name, so searching a list for the constant's name
// finds nothing.
CFStringRef const DeviceDetailXMLParser::kSupportedTrackedSets = CFSTR("TrackedSets");
CFStringRef const DeviceDetailXMLParser::kNeedsToDoFlightRecording =
    CFSTR("NeedsToDoFlightRecording");
CFStringRef const DeviceDetailXMLParser::kCanBlockFaxes = CFSTR("CanBlockFaxes");
CFStringRef const DeviceDetailXMLParser::kDoesNotHaveFaxForward = CFSTR("DoesNotHaveFaxForward");
CFStringRef const DeviceDetailXMLParser::kHasColorFaxSupport = CFSTR("HasColorFaxSupport");
CFStringRef const DeviceDetailXMLParser::kHasDualSidedFax = CFSTR("HasDualSidedFax");
CFStringRef const DeviceDetailXMLParser::kHasFaxComponent = CFSTR("HasFaxComponent");
CFStringRef const DeviceDetailXMLParser::kSupportsExtraAnsweringMode =
    CFSTR("SupportsExtraAnsweringMode");
CFStringRef const DeviceDetailXMLParser::kSupportsFaxTelMode = CFSTR("SupportsFaxTelMode");
CFStringRef const DeviceDetailXMLParser::kSupportsGroupSpeedDials =
    CFSTR("SupportsGroupSpeedDials");
CFStringRef const DeviceDetailXMLParser::kSupportsSoftwareFax = CFSTR("SupportsSoftwareFax");
CFStringRef const DeviceDetailXMLParser::kHasCallerID = CFSTR("HasCallerID");
CFStringRef const DeviceDetailXMLParser::kSupportsPrintAndForward =
    CFSTR("SupportsPrintAndForward");
CFStringRef const DeviceDetailXMLParser::kSupportsColorSelectionFromFrontPanel =
    CFSTR("SupportsColorSelectionFromFrontPanel");
CFStringRef const DeviceDetailXMLParser::kSupportsHelpButton = CFSTR("SupportsHelpButton");
CFStringRef const DeviceDetailXMLParser::kCanStoreScanToLinks = CFSTR("CanStoreScanToLinks");
CFStringRef const DeviceDetailXMLParser::kShouldClearSendToTrap = CFSTR("ShouldClearSendToTrap");
CFStringRef const DeviceDetailXMLParser::kUsesUTF8Encoding = CFSTR("UsesUTF8Encoding");
CFStringRef const DeviceDetailXMLParser::kAutoSuppressUnloadAnimation =
    CFSTR("AutoSuppressUnloadAnimation");
CFStringRef const DeviceDetailXMLParser::kDoSilentUnload = CFSTR("DoSilentUnload");
CFStringRef const DeviceDetailXMLParser::kUnloadAppInfo = CFSTR("Unload App Info");
CFStringRef const DeviceDetailXMLParser::kICADeviceName = CFSTR("ICA Device Name");
CFStringRef const DeviceDetailXMLParser::kHasPhotoComponent = CFSTR("HasPhotoComponent");
CFStringRef const DeviceDetailXMLParser::kIsAllInOneDevice = CFSTR("IsAllInOneDevice");
CFStringRef const DeviceDetailXMLParser::kIsVondleDevice = CFSTR("IsVondleDevice");
CFStringRef const DeviceDetailXMLParser::kSupportHDT = CFSTR("SupportHDT");
CFStringRef const DeviceDetailXMLParser::kUsesKTLToGetFileName = CFSTR("UsesKTLToGetFileName");
CFStringRef const DeviceDetailXMLParser::kCanStorePhotoLink = CFSTR("CanStorePhotoLink");
CFStringRef const DeviceDetailXMLParser::kSupportsPTPUnload = CFSTR("SupportsPTPUnload");
CFStringRef const DeviceDetailXMLParser::kUsesDeviceManagerWhenADFLoaded =
    CFSTR("UsesDeviceManagerWhenADFLoaded");
CFStringRef const DeviceDetailXMLParser::kSupportsWiFiConfigOverUSB =
    CFSTR("SupportsWiFiConfigOverUSB");
CFStringRef const DeviceDetailXMLParser::kSupportsTrevasync = CFSTR("SupportsTrevasync");
CFStringRef const DeviceDetailXMLParser::kSupportsPrint = CFSTR("SupportsPrint");
CFStringRef const DeviceDetailXMLParser::kVendorID = CFSTR("VendorID");
CFStringRef const DeviceDetailXMLParser::kProductID = CFSTR("ProductID");
CFStringRef const DeviceDetailXMLParser::kHelpPath = CFSTR("Help Path");
CFStringRef const DeviceDetailXMLParser::kTourURLPath = CFSTR("TourURLPath");
CFStringRef const DeviceDetailXMLParser::kPrintAlignType = CFSTR("AlignType");
// The text is matched letter for letter, so its spelling has to stay the same as in the lists that
// carry it.
CFStringRef const DeviceDetailXMLParser::kPrintAlignRequired =
    CFSTR("RequiresAlignOnInstallationOfNewCatridge");

namespace {

// Room for 255 characters and the terminating NUL. The URI buffer, the name buffer and the limit
// in CopyModelName share this size, so they have to change together.
std::size_t const kModelNameSize = 256;

// The value under the key, or the default when the section or the key is missing.
CFTypeRef Lookup(CFDictionaryRef section, CFStringRef key, CFTypeRef missing) {
  // A section that was absent or never resolved is null here, which is how accessors keep working
  // on an empty parser.
  if (section == nullptr) {
    return missing;
  }
  CFTypeRef const value = CFDictionaryGetValue(section, key);
  // The value is borrowed, not retained, and its type is not checked: a list may hold a string
  // where a boolean is expected, so callers need to test the type before casting.
  return value != nullptr ? value : missing;
}

// A section of the list: the dictionary under the key, null when the key is missing or holds
// something else.
CFDictionaryRef Section(CFDictionaryRef parent, CFStringRef key) {
  // Lets nested lookups chain: when ScanDetails is missing, its own sub-sections come out null
  // too.
  if (parent == nullptr) {
    return nullptr;
  }
  CFTypeRef const value = CFDictionaryGetValue(parent, key);
  // The type test keeps a string or number stored under a section key from reaching
  // CFDictionaryGetValue later as if it were a dictionary.
  if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
    return nullptr;
  }
  return static_cast<CFDictionaryRef>(value);
}

// Case matters. A text shorter than the prefix is no match, because strncmp stops at the text's
// NUL.
bool StartsWith(char const* text, char const* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Appends the model name's characters from `from` on: `skip` is dropped, `end` (when not NUL)
// ends the name, and a '%' with the (at most two) characters after it becomes one blank.
void CopyModelName(char const* from, char skip, char end, char* modelName) {
  // Counts the characters written, not those read; the two drift apart when characters are dropped
  // or an escape shrinks to a blank.
  std::size_t length = 0;
  // With `end` as NUL the second test is off and the copy runs to the end of the text.
  for (char const* p = from; *p != '\0' && (end == '\0' || *p != end); ++p) {
    char c = *p;
    if (c == skip) {
      continue;
    }
    if (c == '%') {
      c = ' ';
      // The hex digits are skipped, not decoded, so "%20" and "%2F" both give a blank. For "A%20B"
      // p stops on the '0' and the outer loop moves on to 'B'. Looking at p[1] first keeps a
      // cut-off escape such as "A%2" from stepping past the terminator.
      for (int i = 0; i < 2 && p[1] != '\0'; ++i) {
        ++p;
      }
    }
    // Characters beyond the limit are dropped while the scan goes on. The last one stored goes to
    // index 254, which leaves index 255 for the NUL.
    if (length + 1 < kModelNameSize) {
      modelName[length++] = c;
    }
  }
  modelName[length] = '\0';
}

// The text after the n-th occurrence of the character, or null when there are fewer.
char const* After(char const* text, char c, int n) {
  // n counts down only on a match, so it has to start at 1 or more; starting at 0 it would never
  // hit zero and the result would be null. When the n-th match is the last character, the result
  // is an empty string, not null.
  for (char const* p = text; *p != '\0'; ++p) {
    if (*p == c && --n == 0) {
      return p + 1;
    }
  }
  return nullptr;
}

} // namespace

// The caller owns the returned list and must release it. The result may be any property list type,
// so the caller also has to check that it is a dictionary. Null covers a null URL, a failed read
// and data that does not parse; fileRead, which may be null, tells the last case from the others.
CFPropertyListRef CreatePropertyListFromResource(CFURLRef url, bool* fileRead) {
  if (fileRead != nullptr) {
    *fileRead = false;
  }
  if (url == nullptr) {
    return nullptr;
  }
  CFDataRef data = nullptr;
  SInt32 errorCode = 0;
  if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url, &data, nullptr, nullptr,
                                                &errorCode) ||
      data == nullptr) {
    return nullptr;
  }
  // Set before parsing, so it stays true even when the content turns out not to be a property
  // list.
  if (fileRead != nullptr) {
    *fileRead = true;
  }
  CFStringRef error = nullptr;
  // The list is created immutable, so the section pointers taken from it later can't be
  // invalidated by edits to it.
  CFPropertyListRef const list =
      CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, &error);
  // The parser hands over an error string that the caller owns; it is dropped here, and the
  // failure shows only as a null list.
  if (error != nullptr) {
    CFRelease(error);
  }
  CFRelease(data);
  return list;
}

// modelName must have room for kModelNameSize bytes, since only a pointer is passed and
// CopyModelName relies on that size. It is always terminated, and is left empty for a null URI or
// an unrecognised prefix.
void DeviceDetailXMLParser::GetModelNameFromDeviceURI(char const* deviceURI, char* modelName) {
  modelName[0] = '\0';
  if (deviceURI == nullptr) {
    return;
  }
  if (StartsWith(deviceURI, "socket://")) {
    char const* const from = After(deviceURI, '=', 2);
    if (from != nullptr) {
      CopyModelName(from, '=', '\0', modelName);
    }
  } else if (StartsWith(deviceURI, "usb://QK/") || StartsWith(deviceURI, "usb://qk/") ||
             StartsWith(deviceURI, "usb://Brantor-Quill/")) {
    CopyModelName(After(deviceURI, '/', 3), '/', '?', modelName);
  }
}

// The other constructors delegate to this one, so the root is null before they load anything.
// AdoptRoot depends on that.
DeviceDetailXMLParser::DeviceDetailXMLParser()
    : m_root(nullptr), m_scanDetails(nullptr), m_windowBounds(nullptr), m_scanResolution(nullptr),
      m_copyDetails(nullptr), m_deviceCounterDetails(nullptr), m_faxDetails(nullptr),
      m_frontPanelDetails(nullptr), m_scanDestinationDetails(nullptr), m_servicesSupported(nullptr),
      m_unloadOptions(nullptr) {}

DeviceDetailXMLParser::DeviceDetailXMLParser(CFDictionaryRef dictionary) : DeviceDetailXMLParser() {
  if (dictionary != nullptr && CFGetTypeID(dictionary) == CFDictionaryGetTypeID()) {
    // The copy is shallow: keys later added to or removed from the caller's dictionary don't show
    // here, but the nested sections are the same objects, retained by the copy.
    m_root = CFDictionaryCreateCopy(kCFAllocatorDefault, dictionary);
  }
  LookUpSectionsIfScanDetails();
}

// A null URL, an unreadable file or a root that is not a dictionary leaves an empty parser whose
// accessors return their defaults.
DeviceDetailXMLParser::DeviceDetailXMLParser(CFURLRef url) : DeviceDetailXMLParser() {
  AdoptRoot(CreatePropertyListFromResource(url));
  LookUpSectionsIfScanDetails();
}

DeviceDetailXMLParser::DeviceDetailXMLParser(CFStringRef deviceURI) : DeviceDetailXMLParser() {
  if (deviceURI == nullptr || CFGetTypeID(deviceURI) != CFStringGetTypeID()) {
    return;
  }
  // At most the first 255 characters, all of them ASCII; anything else names no model.
  char uri[kModelNameSize];
  // Longer URIs are cut, not refused: a length of 300 gives wanted = 255, which fills the buffer
  // except for the NUL.
  CFIndex const length = CFStringGetLength(deviceURI);
  CFIndex const wanted =
      length < CFIndex(kModelNameSize - 1) ? length : CFIndex(kModelNameSize - 1);
  CFIndex used = 0;
  // A loss byte of 0 makes the conversion stop at the first character that is not ASCII, so
  // converted then falls short of wanted and the parser stays empty.
  CFIndex const converted =
      CFStringGetBytes(deviceURI, CFRangeMake(0, wanted), kCFStringEncodingASCII, 0, false,
                       reinterpret_cast<UInt8*>(uri), CFIndex(sizeof uri - 1), &used);
  if (converted != wanted) {
    return;
  }
  uri[used] = '\0';
  char modelName[kModelNameSize];
  GetModelNameFromDeviceURI(uri, modelName);
  // An unrecognised URI arrives here with an empty name rather than being turned away earlier.
  CFURLRef const url = Paths::CreateDeviceDetailListURL(modelName);
  if (url == nullptr) {
    return;
  }
  AdoptRoot(CreatePropertyListFromResource(url));
  CFRelease(url);
  LookUpSectionsIfScanDetails();
}

DeviceDetailXMLParser::~DeviceDetailXMLParser() {
  Clear();
}

// Reloads an existing parser. The old list is released before the argument is checked, so a failed
// call leaves the parser empty, and values borrowed from the old list must not be used afterwards.
int DeviceDetailXMLParser::InitParserWithDeviceModelName(CFStringRef modelName) {
  Clear();
  if (modelName == nullptr || CFGetTypeID(modelName) != CFStringGetTypeID()) {
    return 0;
  }
  char const* const name = CFStringGetCStringPtr(modelName, kCFStringEncodingUTF8);
  CFURLRef const url = Paths::CreateDeviceDetailListURL(name);
  if (url == nullptr) {
    return 0;
  }
  bool fileRead = false;
  AdoptRoot(CreatePropertyListFromResource(url, &fileRead));
  CFRelease(url);
  // Sections are resolved here whether or not the list has ScanDetails, unlike in the
  // constructors.
  LookUpAllSections();
  // 1 means the file was read, not that it held a usable dictionary; a file that does not parse
  // still gives 1 with an empty parser.
  return fileRead ? 1 : 0;
}

// Takes over the caller's reference: a dictionary is kept until Clear, and anything else is
// released at once. The previous root is overwritten without a release, so m_root must be null on
// entry.
void DeviceDetailXMLParser::AdoptRoot(CFPropertyListRef list) {
  if (list != nullptr && CFGetTypeID(list) != CFDictionaryGetTypeID()) {
    CFRelease(list);
    list = nullptr;
  }
  m_root = static_cast<CFDictionaryRef>(list);
}

// Without a ScanDetails dictionary no section is resolved at all: a list holding only FaxDetails
// then reports the default for each fax accessor. Accessors that read the root, and those for
// PrintDetails, still see its values.
void DeviceDetailXMLParser::LookUpSectionsIfScanDetails() {
  if (Section(m_root, kScanDetails) != nullptr) {
    LookUpAllSections();
  }
}

void DeviceDetailXMLParser::LookUpAllSections() {
  // Must come before the next two lines, which look inside m_scanDetails.
  m_scanDetails = Section(m_root, kScanDetails);
  m_windowBounds = Section(m_scanDetails, kWindowBounds);
  m_scanResolution = Section(m_scanDetails, kScanResolution);
  m_copyDetails = Section(m_root, kCopyDetails);
  m_deviceCounterDetails = Section(m_root, kDeviceCounterDetails);
  m_faxDetails = Section(m_root, kFaxDetails);
  m_frontPanelDetails = Section(m_root, kFrontPanelDetails);
  m_scanDestinationDetails = Section(m_root, kScanDestinationDetails);
  m_servicesSupported = Section(m_root, kServicesSupported);
  m_unloadOptions = Section(m_root, kUnloadOptions);
}

// The sections point into the root and hold no reference of their own, so they are nulled along
// with it. Since m_root is nulled too, calling this twice, or on an empty parser, does no harm.
void DeviceDetailXMLParser::Clear() {
  if (m_root != nullptr) {
    CFRelease(m_root);
  }
  m_root = nullptr;
  m_scanDetails = nullptr;
  m_windowBounds = nullptr;
  m_scanResolution = nullptr;
  m_copyDetails = nullptr;
  m_deviceCounterDetails = nullptr;
  m_faxDetails = nullptr;
  m_frontPanelDetails = nullptr;
  m_scanDestinationDetails = nullptr;
  m_servicesSupported = nullptr;
  m_unloadOptions = nullptr;
}

// Picks the "Services Supported" entry for a category and, in categories 2 and 5, for the service
// as well. The result is borrowed. Null can mean an unknown category, a missing entry or a missing
// section, and the caller can't tell which.
CFTypeRef DeviceDetailXMLParser::GetRequiredInterfaceForGivenService(kKvXServiceCategory category,
                                                                     kKvXService service) const {
  switch (category) {
  case 1:
    return Lookup(m_servicesSupported, kCopyService, nullptr);
  case 2:
    // Any service value from the first bound to the last, both included, counts as scanning within
    // category 2. The dedicated entry wins, and the plain scan entry serves lists that lack it.
    if (service >= kKvXServiceOpenScanSession && service <= kKvXServiceCloseScan) {
      CFTypeRef const forFax = Lookup(m_servicesSupported, kScanForFaxService, nullptr);
      return forFax != nullptr ? forFax : Lookup(m_servicesSupported, kScanService, nullptr);
    }
    return Lookup(m_servicesSupported, kFaxService, nullptr);
  case 3:
    return Lookup(m_servicesSupported, kScanService, nullptr);
  case 4:
    return Lookup(m_servicesSupported, kDiscoveryService, nullptr);
  case 5:
    // The listed codes need the firmware counters entry; any other code in this category falls to
    // the model name entry. So 5008 gives "Firmware Counters" and 5006 gives "Model Name".
    switch (static_cast<int32_t>(service)) {
    case 5004:
    case 5005:
    case 5008:
    case 5012:
    case 5017:
    case 5018:
    case 5019:
      return Lookup(m_servicesSupported, kFirmwareCounters, nullptr);
    default:
      return Lookup(m_servicesSupported, kModelName, nullptr);
    }
  case 6:
    return Lookup(m_servicesSupported, kSpeedDialService, nullptr);
  case 7:
    return Lookup(m_servicesSupported, kWifiService, nullptr);
  default:
    return nullptr;
  }
}

// Defines one accessor per use. The section expression is evaluated on each call, so accessors
// follow a reload. Results are borrowed: a value found in the list lasts only as long as the root,
// so a caller that keeps it has to retain it.
#define VANTREL_DEVICE_DETAIL(accessor, section, key, missing)                                     \
  CFTypeRef DeviceDetailXMLParser::accessor() const {                                              \
    return Lookup(section, key, missing);                                                          \
  }

// Missing yes/no entries mostly read as false, but SupportsTrevasync and SupportsPrint default to
// true, so a list has to switch those off explicitly. Entries that carry data default to null,
// except TourURLPath, which gives the text "No Tour" and so can't be taken for a path unchecked.
// The PrintDetails section has no member of its own and is looked up from the root on each call.
VANTREL_DEVICE_DETAIL(Has48bitScan, m_scanDetails, kHas48bitScan, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(HasADF, m_scanDetails, kHasADF, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(HasADFDuplex, m_scanDetails, kHasADFDuplex, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(HasFlatbed, m_scanDetails, kHasFlatbed, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(HasScanComponent, m_scanDetails, kHasScanComponent, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsTMAScan, m_scanDetails, kSupportsTMAScan, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(UsesWCL, m_scanDetails, kUsesWCL, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(UsesDolvaneForScan, m_scanDetails, kUsesDolvaneForScan, kCFBooleanFalse)

VANTREL_DEVICE_DETAIL(MaxExtentX, m_windowBounds, kMaxExtentX, nullptr)
VANTREL_DEVICE_DETAIL(MaxExtentY, m_windowBounds, kMaxExtentY, nullptr)
VANTREL_DEVICE_DETAIL(MaxExtentY_ADF, m_windowBounds, kMaxExtentY_ADF, nullptr)
VANTREL_DEVICE_DETAIL(MinExtentX, m_windowBounds, kMinExtentX, nullptr)
VANTREL_DEVICE_DETAIL(MinExtentY, m_windowBounds, kMinExtentY, nullptr)

VANTREL_DEVICE_DETAIL(MaxDpiAdfX, m_scanResolution, kMaxDpiAdfX, nullptr)
VANTREL_DEVICE_DETAIL(MaxDpiAdfY, m_scanResolution, kMaxDpiAdfY, nullptr)
VANTREL_DEVICE_DETAIL(MaxDpiX, m_scanResolution, kMaxDpiX, nullptr)
VANTREL_DEVICE_DETAIL(MaxDpiY, m_scanResolution, kMaxDpiY, nullptr)
VANTREL_DEVICE_DETAIL(MinDpiX, m_scanResolution, kMinDpiX, nullptr)
VANTREL_DEVICE_DETAIL(MinDpiY, m_scanResolution, kMinDpiY, nullptr)
VANTREL_DEVICE_DETAIL(NativeDPI, m_scanResolution, kNativeDPI, nullptr)

VANTREL_DEVICE_DETAIL(SimplifiedCopyUI, m_copyDetails, kSimplifiedCopyUI, kCFBooleanFalse)

VANTREL_DEVICE_DETAIL(Client, m_deviceCounterDetails, kClient, nullptr)
VANTREL_DEVICE_DETAIL(DataDictVer, m_deviceCounterDetails, kDataDictVer, nullptr)
VANTREL_DEVICE_DETAIL(ProductFamily, m_deviceCounterDetails, kProductFamily, nullptr)
VANTREL_DEVICE_DETAIL(ProductID, m_deviceCounterDetails, kDCProductID, nullptr)
VANTREL_DEVICE_DETAIL(ProductType, m_deviceCounterDetails, kProductType, nullptr)
VANTREL_DEVICE_DETAIL(SupportedTrackedSets, m_deviceCounterDetails, kSupportedTrackedSets, nullptr)
VANTREL_DEVICE_DETAIL(NeedsToDoFlightRecording, m_deviceCounterDetails, kNeedsToDoFlightRecording,
                      kCFBooleanFalse)

VANTREL_DEVICE_DETAIL(CanBlockFaxes, m_faxDetails, kCanBlockFaxes, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(DoesNotHaveFaxForward, m_faxDetails, kDoesNotHaveFaxForward, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(HasColorFaxSupport, m_faxDetails, kHasColorFaxSupport, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(HasDualSidedFax, m_faxDetails, kHasDualSidedFax, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(HasFaxComponent, m_faxDetails, kHasFaxComponent, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsExtraAnsweringMode, m_faxDetails, kSupportsExtraAnsweringMode,
                      kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsFaxTelMode, m_faxDetails, kSupportsFaxTelMode, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsGroupSpeedDials, m_faxDetails, kSupportsGroupSpeedDials,
                      kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsSoftwareFax, m_faxDetails, kSupportsSoftwareFax, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(HasCallerID, m_faxDetails, kHasCallerID, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsPrintAndForward, m_faxDetails, kSupportsPrintAndForward,
                      kCFBooleanFalse)

VANTREL_DEVICE_DETAIL(SupportsColorSelectionFromFrontPanel, m_frontPanelDetails,
                      kSupportsColorSelectionFromFrontPanel, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsHelpButton, m_frontPanelDetails, kSupportsHelpButton, kCFBooleanFalse)

VANTREL_DEVICE_DETAIL(CanStoreScanToLinks, m_scanDestinationDetails, kCanStoreScanToLinks,
                      kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(ShouldClearSendToTrap, m_scanDestinationDetails, kShouldClearSendToTrap,
                      kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(UsesUTF8Encoding, m_scanDestinationDetails, kUsesUTF8Encoding,
                      kCFBooleanFalse)

VANTREL_DEVICE_DETAIL(SupportsAutoSuppressUnloadAnimation, m_unloadOptions,
                      kAutoSuppressUnloadAnimation, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(DoSilentUnload, m_unloadOptions, kDoSilentUnload, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(UnloadApplicationInfo, m_unloadOptions, kUnloadAppInfo, nullptr)
VANTREL_DEVICE_DETAIL(GetDeviceICAName, m_unloadOptions, kICADeviceName, nullptr)

VANTREL_DEVICE_DETAIL(HasPhotoComponent, m_root, kHasPhotoComponent, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(IsAllInOneDevice, m_root, kIsAllInOneDevice, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(IsVondleDevice, m_root, kIsVondleDevice, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportHDT, m_root, kSupportHDT, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(UsesKTLToGetFileName, m_root, kUsesKTLToGetFileName, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(CanStorePhotoLink, m_root, kCanStorePhotoLink, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsPTPUnload, m_root, kSupportsPTPUnload, kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(UsesDeviceManagerWhenADFLoaded, m_root, kUsesDeviceManagerWhenADFLoaded,
                      kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsWiFiConfigOverUSB, m_root, kSupportsWiFiConfigOverUSB,
                      kCFBooleanFalse)
VANTREL_DEVICE_DETAIL(SupportsTrevasync, m_root, kSupportsTrevasync, kCFBooleanTrue)
VANTREL_DEVICE_DETAIL(SupportsPrint, m_root, kSupportsPrint, kCFBooleanTrue)
VANTREL_DEVICE_DETAIL(GetVendorID, m_root, kVendorID, nullptr)
VANTREL_DEVICE_DETAIL(GetProductID, m_root, kProductID, nullptr)
VANTREL_DEVICE_DETAIL(HelpPath, m_root, kHelpPath, nullptr)
VANTREL_DEVICE_DETAIL(TourURLPath, m_root, kTourURLPath, CFSTR("No Tour"))

VANTREL_DEVICE_DETAIL(GetPrintAlignType, Section(m_root, kPrintDetails), kPrintAlignType, nullptr)
VANTREL_DEVICE_DETAIL(RequiresAlignOnInstallationOfNewCatridge, Section(m_root, kPrintDetails),
                      kPrintAlignRequired, kCFBooleanFalse)

#undef VANTREL_DEVICE_DETAIL
