// Arbitrary bytes as a model's device-detail list: written to the model's file, loaded the ways
// the plug-in loads lists, and every answer looked at. Nothing may crash, leak or hand back a
// value that is no live object.

#include "fuzz/model_list_folder.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/device_detail_xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Accessor = CFTypeRef (DeviceDetailXMLParser::*)() const;

// Pointers to members of one signature let a single loop call them all. A lookup that takes
// arguments cannot stand here, which is why GetRequiredInterfaceForGivenService has loops of its
// own below. An accessor missing from this table is not exercised by this target.
Accessor const kAccessors[] = {
    &DeviceDetailXMLParser::Has48bitScan,
    &DeviceDetailXMLParser::HasADF,
    &DeviceDetailXMLParser::HasADFDuplex,
    &DeviceDetailXMLParser::HasFlatbed,
    &DeviceDetailXMLParser::HasScanComponent,
    &DeviceDetailXMLParser::SupportsTMAScan,
    &DeviceDetailXMLParser::UsesWCL,
    &DeviceDetailXMLParser::UsesDolvaneForScan,
    &DeviceDetailXMLParser::MaxExtentX,
    &DeviceDetailXMLParser::MaxExtentY,
    &DeviceDetailXMLParser::MaxExtentY_ADF,
    &DeviceDetailXMLParser::MinExtentX,
    &DeviceDetailXMLParser::MinExtentY,
    &DeviceDetailXMLParser::MaxDpiAdfX,
    &DeviceDetailXMLParser::MaxDpiAdfY,
    &DeviceDetailXMLParser::MaxDpiX,
    &DeviceDetailXMLParser::MaxDpiY,
    &DeviceDetailXMLParser::MinDpiX,
    &DeviceDetailXMLParser::MinDpiY,
    &DeviceDetailXMLParser::NativeDPI,
    &DeviceDetailXMLParser::SimplifiedCopyUI,
    &DeviceDetailXMLParser::Client,
    &DeviceDetailXMLParser::DataDictVer,
    &DeviceDetailXMLParser::ProductFamily,
    &DeviceDetailXMLParser::ProductID,
    &DeviceDetailXMLParser::ProductType,
    &DeviceDetailXMLParser::SupportedTrackedSets,
    &DeviceDetailXMLParser::NeedsToDoFlightRecording,
    &DeviceDetailXMLParser::CanBlockFaxes,
    &DeviceDetailXMLParser::DoesNotHaveFaxForward,
    &DeviceDetailXMLParser::HasColorFaxSupport,
    &DeviceDetailXMLParser::HasDualSidedFax,
    &DeviceDetailXMLParser::HasFaxComponent,
    &DeviceDetailXMLParser::SupportsExtraAnsweringMode,
    &DeviceDetailXMLParser::SupportsFaxTelMode,
    &DeviceDetailXMLParser::SupportsGroupSpeedDials,
    &DeviceDetailXMLParser::SupportsSoftwareFax,
    &DeviceDetailXMLParser::HasCallerID,
    &DeviceDetailXMLParser::SupportsPrintAndForward,
    &DeviceDetailXMLParser::SupportsColorSelectionFromFrontPanel,
    &DeviceDetailXMLParser::SupportsHelpButton,
    &DeviceDetailXMLParser::CanStoreScanToLinks,
    &DeviceDetailXMLParser::ShouldClearSendToTrap,
    &DeviceDetailXMLParser::UsesUTF8Encoding,
    &DeviceDetailXMLParser::SupportsAutoSuppressUnloadAnimation,
    &DeviceDetailXMLParser::DoSilentUnload,
    &DeviceDetailXMLParser::UnloadApplicationInfo,
    &DeviceDetailXMLParser::GetDeviceICAName,
    &DeviceDetailXMLParser::HasPhotoComponent,
    &DeviceDetailXMLParser::IsAllInOneDevice,
    &DeviceDetailXMLParser::IsVondleDevice,
    &DeviceDetailXMLParser::SupportHDT,
    &DeviceDetailXMLParser::UsesKTLToGetFileName,
    &DeviceDetailXMLParser::CanStorePhotoLink,
    &DeviceDetailXMLParser::SupportsPTPUnload,
    &DeviceDetailXMLParser::UsesDeviceManagerWhenADFLoaded,
    &DeviceDetailXMLParser::SupportsWiFiConfigOverUSB,
    &DeviceDetailXMLParser::SupportsTrevasync,
    &DeviceDetailXMLParser::SupportsPrint,
    &DeviceDetailXMLParser::GetVendorID,
    &DeviceDetailXMLParser::GetProductID,
    &DeviceDetailXMLParser::HelpPath,
    &DeviceDetailXMLParser::TourURLPath,
    &DeviceDetailXMLParser::GetPrintAlignType,
    &DeviceDetailXMLParser::RequiresAlignOnInstallationOfNewCatridge,
};

// Each number is tried with each category from 0 to 8, so one parser answers 9 * 8 = 72 such
// lookups, whether or not its list names the pair.
int32_t const kServices[] = {0, 3000, 3003, 3008, 4000, 5004, 5006, 5019};

// Every answer must be a live object (or null); its type id is asked to show it.
void LookAtEverything(DeviceDetailXMLParser const& parser) {
  for (Accessor accessor : kAccessors) {
    // The answer is treated as borrowed and not released. An accessor that handed out a reference
    // of its own would therefore raise the live count compared at the end of the run.
    CFTypeRef const value = (parser.*accessor)();
    if (value != nullptr) {
      (void)CFGetTypeID(value);
    }
  }
  for (kKvXServiceCategory category = 0; category <= 8; ++category) {
    for (int32_t service : kServices) {
      CFTypeRef const value =
          parser.GetRequiredInterfaceForGivenService(category, static_cast<kKvXService>(service));
      if (value != nullptr) {
        (void)CFGetTypeID(value);
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  // This must come before the parsers are built, since the first two find the list through the
  // lists folder. The folder is made on the first call only, but the file is truncated and
  // rewritten for each input, so no octets of an earlier, longer input remain.
  fuzz_support::write_model_list(
      fuzz_support::model_list_folder("/tmp/device-detail-fuzz-XXXXXX", "Fuzz Model.plist"), data,
      size);

  // The baseline for the leak check. The parsers live in the inner block so that their destructors
  // have run before the count is taken again.
  CFIndex const live = QKCFLiveObjectCount(0);
  {
    DeviceDetailXMLParser byName;
    // The answer must be 1 however malformed the octets are: it tells that the file was read, not
    // that it held a usable list.
    if (byName.InitParserWithDeviceModelName(CFSTR("Fuzz Model")) != 1) {
      __builtin_trap(); // the file is there: it was read
    }
    LookAtEverything(byName);
    // With "%20" read as a blank and the query left out, this names the same "Fuzz Model.plist",
    // so the same octets are reached through the URI.
    DeviceDetailXMLParser const byURI(CFSTR("usb://QK/Fuzz%20Model?serial=1"));
    LookAtEverything(byURI);
    // The dictionary constructor over what the reader made of the bytes.
    CFDataRef const bytes = CFDataCreate(kCFAllocatorDefault, data, static_cast<CFIndex>(size));
    CFPropertyListRef const list = CFPropertyListCreateFromXMLData(
        kCFAllocatorDefault, bytes, kCFPropertyListImmutable, nullptr);
    CFRelease(bytes);
    // The cast changes only the static type. The list may be null, or have an array or a string at
    // its root, and the constructor has to cope with those too.
    DeviceDetailXMLParser const byDictionary(static_cast<CFDictionaryRef>(list));
    // The reference is given up before the parser is questioned, so the answers below depend on
    // what the parser itself kept alive.
    if (list != nullptr) {
      CFRelease(list);
    }
    LookAtEverything(byDictionary);
  }
  // Testing for inequality catches both directions: a higher count is a leak, a lower one a
  // release too many.
  if (QKCFLiveObjectCount(0) != live) {
    __builtin_trap(); // something was left behind
  }
  return 0;
}
