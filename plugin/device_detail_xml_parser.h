// The device-detail property list of one scanner model: USB ids, the interface of each service,
// scanner window and resolution limits and the model's features. Every accessor returns a value
// borrowed from the list (a CFBoolean, CFNumber, CFString or other property-list value), or its
// default when the section or the key is missing.
#pragma once

#include "oslayer/msd_alloc.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/kavrix_types.h"

// Reads the file at the URL and parses it as an immutable property list (+1); null when the file
// cannot be read or is no property list. *fileRead, when given, tells whether the file was read.
CFPropertyListRef CreatePropertyListFromResource(CFURLRef url, bool* fileRead = nullptr);

class DeviceDetailXMLParser {
public:
  MSD_ALLOCATION_OPERATORS

  DeviceDetailXMLParser();
  // The root becomes an owned copy of the dictionary.
  explicit DeviceDetailXMLParser(CFDictionaryRef dictionary);
  // The list in the file at the URL.
  explicit DeviceDetailXMLParser(CFURLRef url);
  // The list of the model that a device URI names.
  explicit DeviceDetailXMLParser(CFStringRef deviceURI);
  ~DeviceDetailXMLParser();

  DeviceDetailXMLParser(DeviceDetailXMLParser const&) = delete;
  DeviceDetailXMLParser& operator=(DeviceDetailXMLParser const&) = delete;

  // Loads the list of the named model in place of the current one: 1 when the file could be
  // read (even if it holds no property list), 0 otherwise or for a null name.
  int InitParserWithDeviceModelName(CFStringRef modelName);

  // The model name a device URI names, into a buffer of at least 256 bytes (at most 255
  // characters); empty for a URI of no known form.
  static void GetModelNameFromDeviceURI(char const* deviceURI, char* modelName);

  // The value "Services Supported" holds for the service, or null.
  CFTypeRef GetRequiredInterfaceForGivenService(kKvXServiceCategory category,
                                                kKvXService service) const;

  // "ScanDetails": kCFBooleanFalse when missing.
  CFTypeRef Has48bitScan() const;
  CFTypeRef HasADF() const;
  CFTypeRef HasADFDuplex() const;
  CFTypeRef HasFlatbed() const;
  CFTypeRef HasScanComponent() const;
  CFTypeRef SupportsTMAScan() const;
  CFTypeRef UsesWCL() const;
  CFTypeRef UsesDolvaneForScan() const;

  // "WindowBounds" in "ScanDetails": null when missing.
  CFTypeRef MaxExtentX() const;
  CFTypeRef MaxExtentY() const;
  CFTypeRef MaxExtentY_ADF() const;
  CFTypeRef MinExtentX() const;
  CFTypeRef MinExtentY() const;

  // "ScanResolution" in "ScanDetails": null when missing.
  CFTypeRef MaxDpiAdfX() const;
  CFTypeRef MaxDpiAdfY() const;
  CFTypeRef MaxDpiX() const;
  CFTypeRef MaxDpiY() const;
  CFTypeRef MinDpiX() const;
  CFTypeRef MinDpiY() const;
  CFTypeRef NativeDPI() const;

  // "CopyDetails": kCFBooleanFalse when missing.
  CFTypeRef SimplifiedCopyUI() const;

  // "DeviceCounterDetails": null when missing, except NeedsToDoFlightRecording (false).
  CFTypeRef Client() const;
  CFTypeRef DataDictVer() const;
  CFTypeRef ProductFamily() const;
  CFTypeRef ProductID() const;
  CFTypeRef ProductType() const;
  CFTypeRef SupportedTrackedSets() const;
  CFTypeRef NeedsToDoFlightRecording() const;

  // "FaxDetails": kCFBooleanFalse when missing.
  CFTypeRef CanBlockFaxes() const;
  CFTypeRef DoesNotHaveFaxForward() const;
  CFTypeRef HasColorFaxSupport() const;
  CFTypeRef HasDualSidedFax() const;
  CFTypeRef HasFaxComponent() const;
  CFTypeRef SupportsExtraAnsweringMode() const;
  CFTypeRef SupportsFaxTelMode() const;
  CFTypeRef SupportsGroupSpeedDials() const;
  CFTypeRef SupportsSoftwareFax() const;
  CFTypeRef HasCallerID() const;
  CFTypeRef SupportsPrintAndForward() const;

  // "FrontPanelDetails": kCFBooleanFalse when missing.
  CFTypeRef SupportsColorSelectionFromFrontPanel() const;
  CFTypeRef SupportsHelpButton() const;

  // "ScanDestinationDetails": kCFBooleanFalse when missing.
  CFTypeRef CanStoreScanToLinks() const;
  CFTypeRef ShouldClearSendToTrap() const;
  CFTypeRef UsesUTF8Encoding() const;

  // "Unload Options": false, or null for the two texts, when missing.
  CFTypeRef SupportsAutoSuppressUnloadAnimation() const;
  CFTypeRef DoSilentUnload() const;
  CFTypeRef UnloadApplicationInfo() const;
  CFTypeRef GetDeviceICAName() const;

  // The root.
  CFTypeRef HasPhotoComponent() const;
  CFTypeRef IsAllInOneDevice() const;
  CFTypeRef IsVondleDevice() const;
  CFTypeRef SupportHDT() const;
  CFTypeRef UsesKTLToGetFileName() const;
  CFTypeRef CanStorePhotoLink() const;
  CFTypeRef SupportsPTPUnload() const;
  CFTypeRef UsesDeviceManagerWhenADFLoaded() const;
  CFTypeRef SupportsWiFiConfigOverUSB() const;
  CFTypeRef SupportsTrevasync() const;
  CFTypeRef SupportsPrint() const;
  CFTypeRef GetVendorID() const;
  CFTypeRef GetProductID() const;
  CFTypeRef HelpPath() const;
  CFTypeRef TourURLPath() const;

  // "PrintDetails" in the root, looked up at each call.
  CFTypeRef GetPrintAlignType() const;
  CFTypeRef RequiresAlignOnInstallationOfNewCatridge() const;

  // Section keys.
  static CFStringRef const kScanDetails;
  static CFStringRef const kWindowBounds;
  static CFStringRef const kScanResolution;
  static CFStringRef const kCopyDetails;
  static CFStringRef const kDeviceCounterDetails;
  static CFStringRef const kFaxDetails;
  static CFStringRef const kFrontPanelDetails;
  static CFStringRef const kScanDestinationDetails;
  static CFStringRef const kServicesSupported;
  static CFStringRef const kUnloadOptions;
  static CFStringRef const kPrintDetails;

  // Keys of "Services Supported".
  static CFStringRef const kCopyService;
  static CFStringRef const kScanForFaxService;
  static CFStringRef const kScanService;
  static CFStringRef const kFaxService;
  static CFStringRef const kDiscoveryService;
  static CFStringRef const kFirmwareCounters;
  static CFStringRef const kModelName;
  static CFStringRef const kSpeedDialService;
  static CFStringRef const kWifiService;

  // Keys of the accessors.
  static CFStringRef const kHas48bitScan;
  static CFStringRef const kHasADF;
  static CFStringRef const kHasADFDuplex;
  static CFStringRef const kHasFlatbed;
  static CFStringRef const kHasScanComponent;
  static CFStringRef const kSupportsTMAScan;
  static CFStringRef const kUsesWCL;
  static CFStringRef const kUsesDolvaneForScan;
  static CFStringRef const kMaxExtentX;
  static CFStringRef const kMaxExtentY;
  static CFStringRef const kMaxExtentY_ADF;
  static CFStringRef const kMinExtentX;
  static CFStringRef const kMinExtentY;
  static CFStringRef const kMaxDpiAdfX;
  static CFStringRef const kMaxDpiAdfY;
  static CFStringRef const kMaxDpiX;
  static CFStringRef const kMaxDpiY;
  static CFStringRef const kMinDpiX;
  static CFStringRef const kMinDpiY;
  static CFStringRef const kNativeDPI;
  static CFStringRef const kSimplifiedCopyUI;
  static CFStringRef const kClient;
  static CFStringRef const kDataDictVer;
  static CFStringRef const kProductFamily;
  static CFStringRef const kDCProductID;
  static CFStringRef const kProductType;
  static CFStringRef const kSupportedTrackedSets;
  static CFStringRef const kNeedsToDoFlightRecording;
  static CFStringRef const kCanBlockFaxes;
  static CFStringRef const kDoesNotHaveFaxForward;
  static CFStringRef const kHasColorFaxSupport;
  static CFStringRef const kHasDualSidedFax;
  static CFStringRef const kHasFaxComponent;
  static CFStringRef const kSupportsExtraAnsweringMode;
  static CFStringRef const kSupportsFaxTelMode;
  static CFStringRef const kSupportsGroupSpeedDials;
  static CFStringRef const kSupportsSoftwareFax;
  static CFStringRef const kHasCallerID;
  static CFStringRef const kSupportsPrintAndForward;
  static CFStringRef const kSupportsColorSelectionFromFrontPanel;
  static CFStringRef const kSupportsHelpButton;
  static CFStringRef const kCanStoreScanToLinks;
  static CFStringRef const kShouldClearSendToTrap;
  static CFStringRef const kUsesUTF8Encoding;
  static CFStringRef const kAutoSuppressUnloadAnimation;
  static CFStringRef const kDoSilentUnload;
  static CFStringRef const kUnloadAppInfo;
  static CFStringRef const kICADeviceName;
  static CFStringRef const kHasPhotoComponent;
  static CFStringRef const kIsAllInOneDevice;
  static CFStringRef const kIsVondleDevice;
  static CFStringRef const kSupportHDT;
  static CFStringRef const kUsesKTLToGetFileName;
  static CFStringRef const kCanStorePhotoLink;
  static CFStringRef const kSupportsPTPUnload;
  static CFStringRef const kUsesDeviceManagerWhenADFLoaded;
  static CFStringRef const kSupportsWiFiConfigOverUSB;
  static CFStringRef const kSupportsTrevasync;
  static CFStringRef const kSupportsPrint;
  static CFStringRef const kVendorID;
  static CFStringRef const kProductID;
  static CFStringRef const kHelpPath;
  static CFStringRef const kTourURLPath;
  static CFStringRef const kPrintAlignType;
  static CFStringRef const kPrintAlignRequired;

private:
  // Takes over a parsed list (+1) as the root; anything but a dictionary counts as no list.
  void AdoptRoot(CFPropertyListRef list);
  // Section lookup of the constructors: nothing unless the root holds "ScanDetails".
  void LookUpSectionsIfScanDetails();
  // Section lookup of InitParserWithDeviceModelName: every section on its own.
  void LookUpAllSections();
  void Clear();

  CFDictionaryRef m_root;
  CFDictionaryRef m_scanDetails;
  CFDictionaryRef m_windowBounds;
  CFDictionaryRef m_scanResolution;
  CFDictionaryRef m_copyDetails;
  CFDictionaryRef m_deviceCounterDetails;
  CFDictionaryRef m_faxDetails;
  CFDictionaryRef m_frontPanelDetails;
  CFDictionaryRef m_scanDestinationDetails;
  CFDictionaryRef m_servicesSupported;
  CFDictionaryRef m_unloadOptions;
};
