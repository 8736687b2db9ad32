/*
 * Keeps the one scanner session of the process: its creation from a device URI, its reference
 * count and its end, and the translation of the device's capabilities into the host's record.
 * Creation runs in a fixed order, each step using what the one before obtained: start the broker,
 * parse the URI, get the object reference, find the scan interfaces behind it, fetch the
 * capabilities. Remote calls report errors through the shared m_env, and a failed reference or
 * capability step discards the session. The translation later works from the stored capabilities.
 */
#include "plugin/vantrel_scan.h"

#include "oslayer/msd_condvar.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/common_utils.h"
#include "plugin/device_uri_parser.h"
#include "plugin/frame_lender.h"
#include "plugin/vantrel_scan_usb.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/listening_point.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/transports/iiop/iiop_bootstrap.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"

#include <algorithm>
#include <cstring>

VantrelScan* VantrelScan::s_VantrelScan = nullptr;

namespace {

// Variables and not constants, because the testing setters below change them. A change holds for
// the whole process; the initial drain limit is two minutes.
Vantrel::ULong cancel_drain_ms = 120000;
Vantrel::ULong cancel_wait_seconds = 1;

Vantrel::Octet flag(_Vantrel_Boolean value) {
  // Any nonzero value becomes exactly 1, so a boolean of 255 reaches the host's record as 1.
  return value != 0 ? 1 : 0;
}

} // namespace

Vantrel::ULong VantrelScan::cancel_drain_timeout_ms() {
  return cancel_drain_ms;
}

Vantrel::ULong VantrelScan::cancel_wait_s() {
  return cancel_wait_seconds;
}

void VantrelScan::testing::set_cancel_drain_timeout_ms(Vantrel::ULong ms) {
  cancel_drain_ms = ms;
}

void VantrelScan::testing::set_cancel_wait_s(Vantrel::ULong s) {
  cancel_wait_seconds = s;
}

// ---- life cycle

VantrelScan* VantrelScan::GetVantrelScanInstance(char* uri) {
  // An existing session wins over any URI: a different address is ignored until the present
  // session has ended.
  if (s_VantrelScan != nullptr) {
    return s_VantrelScan;
  }
  if (uri == nullptr) {
    return nullptr;
  }
  VantrelScan* scan = new VantrelScan(uri);
  if (scan == nullptr) {
    return nullptr;
  }
  // Published before the device is contacted, so the failure branch has to take it back.
  s_VantrelScan = scan;
  bool failed = scan->GetObjectReference() != 0;
  if (!failed) {
    // The result is not tested because this method answers 0 on every path.
    scan->GetScanObjectFromObjectReference();
    failed = scan->GetScanCapabilitiesFromScanObject() != 0;
  }
  if (failed) {
    // The broker stays started: its count is not undone.
    delete scan;
    s_VantrelScan = nullptr;
    return nullptr;
  }
  // The count is still 0 here. Whoever opens the session must call Retain, and a mere lookup must
  // not call Release.
  return scan;
}

VantrelScan::VantrelScan() {
  InitMembers();
  m_io_type = io_type_network;
}

VantrelScan::VantrelScan(char* uri) {
  int argc = 0;
  SOA::init(argc, nullptr);
  // Has to run before the parser writes the device path and before m_io_type is chosen, since it
  // resets both.
  InitMembers();
  Parser* parser = new Parser(uri);
  if (parser != nullptr) {
    parser->GetVANtrelDeviceURI(m_device_path);
    // Only a URI the parser took for a USB device goes over USB, whatever the address says.
    m_io_type = parser->IsUSBDevice() ? io_type_usb : io_type_network;
    delete parser;
  } else {
    m_io_type = io_type_network;
  }
  CommonUtils::WriteLog("......................m_device_path = [%s]\n", m_device_path);
  CommonUtils::WriteLog("......................m_io_type = [%d]\n", m_io_type);
}

void VantrelScan::InitMembers() {
  // Every raw pointer set here starts as null, so the destructor can run on a session whose set-up
  // stopped at any step.
  std::memset(m_device_path, 0, sizeof m_device_path);
  m_io_type = io_type_network;
  m_frameLender = nullptr;
  m_needsRealignment = false;
  m_realignedReady = false;
  m_sourceWriter = nullptr;
  m_sourceReader = nullptr;
  m_carryLength = 0;
  m_carryRows = nullptr;
  m_alignBuffer = nullptr;
  m_alignPrimed = false;
  m_lastReadLen = 0;
  m_firstRead = false;
  m_hasScan2Ex = false;
  m_destWriter = nullptr;
  m_destReader = nullptr;
  m_xform = nullptr;
  std::memset(&m_traits, 0, sizeof m_traits);
  m_spool = nullptr;
  m_alignRowsOut = 0;
  m_maxOffset = 0;
  m_columns = 0;
  m_spfEncryption = 0;
  m_usbListeningPoint = nullptr;
  m_iiopListeningPoint = nullptr;
  m_listeningPoint = nullptr;
  m_inStream = nullptr;
  m_inStreamOwner = nullptr;
  m_pageStream = nullptr;
  m_pageEndsJob = false;
  m_jobId = 0;
  m_endOfPage = 0;
  m_jobCancelled = 0;
  m_endOfJob = 0;
  m_jobActive = 0;
  m_remaining = 0;
  m_readResult = 1;
  m_refCount = 0;
}

VantrelScan::~VantrelScan() {
  CommonUtils::WriteLog("\n\n .***************.....VantrelScan   ********");
  // The stream goes back first, while the listening points are still held.
  ReturnInStream();
  if (m_usbListeningPoint != nullptr) {
    m_usbListeningPoint->_release();
    m_usbListeningPoint = nullptr;
  }
  HoldListeningPoint(nullptr);
  // The spool files and the table go with the session.
  ReleaseRealignment();
  // Freed only after ReleaseRealignment, because the realignment transform takes its table from
  // AlignTable. Setting it to null keeps the freed table from being reached through this name.
  MSD_array_delete(AlignTable);
  AlignTable = nullptr;
  // Data the host still holds keep their buffers; the lender goes with the last of them.
  if (m_frameLender != nullptr) {
    m_frameLender->Close();
    m_frameLender = nullptr;
  }
}

void VantrelScan::Retain() {
  ++m_refCount;
}

void VantrelScan::Release() {
  // After two opens the first Release leaves a count of 1 and returns; the second reaches 0 and
  // ends the session.
  if (--m_refCount > 0) {
    return;
  }
  // Cleared before the delete, so that a lookup cannot return a session being destroyed.
  if (s_VantrelScan == this) {
    s_VantrelScan = nullptr;
  }
  delete this;
  // The object is gone by now, so Shutdown must go on using no members. It comes last so that the
  // destructor gives back its listening points while the broker still runs.
  Shutdown();
}

void VantrelScan::Shutdown() {
  CFShow(CFSTR("...........Shutdown..........."));
  SOA::shutdown();
}

void VantrelScan::Initialize() {
  int argc = 0;
  SOA::init(argc, nullptr);
}

// ---- the device's references

int VantrelScan::GetObjectReference() {
  _Vantrel_String const address(m_device_path, -1, Vantrel::copy);
  if (m_io_type == io_type_usb) {
    VantrelScanUsb::GetObjectReference(address, m_object, m_env);
  } else {
    _IIOP_Transport::GetObjectReference(address, m_object, m_env);
  }
  // Neither transport's call returns a status that is used here; an exception left in m_env is the
  // only sign of failure.
  return m_env.check_exception() ? 1 : 0;
}

int VantrelScan::GetScanObjectFromObjectReference() {
  m_device = Device::_narrow(m_object, m_env);
  // A nil device, or a device without Scan2, ends the search early. The later references are then
  // not asked for and m_hasScan2Ex keeps its initial false.
  if (m_device._is_nil()) {
    return 0;
  }
  m_device.QueryInterface(Scan2::_repository_id(), m_scan2, m_env);
  if (m_scan2._is_nil()) {
    return 0;
  }
  // Scan2Ex is optional: without it only the flag stays false, and the search goes on to MfgScan.
  m_device.QueryInterface(Scan2Ex::_repository_id(), m_scan2Ex, m_env);
  m_hasScan2Ex = !m_scan2Ex._is_nil();
  m_device.QueryInterface(MfgScan::_repository_id(), m_mfgScan, m_env);
  // The listening point and the first-read mark are set up only for a device that offers MfgScan.
  if (!m_mfgScan._is_nil()) {
    GetListeningpoint();
    m_firstRead = true;
  }
  return 0;
}

int VantrelScan::GetScanCapabilitiesFromScanObject() {
  m_scan2.GetCapabilities(m_capabilities, m_env);
  return m_env.check_exception() ? 1 : 0;
}

int VantrelScan::GetScanStatusFromScanObject() {
  m_scan2.GetStatus(m_status, m_env);
  return m_env.check_exception() ? 1 : 0;
}

ScanStatus* VantrelScan::GetScanStatusObjectReferece() {
  // The outcome of the query is dropped and the pointer is never null. A caller that must know
  // whether the status is fresh has to call GetScanStatusFromScanObject itself. The structure
  // belongs to the session, and the next query writes to it again.
  GetScanStatusFromScanObject();
  return &m_status;
}

void VantrelScan::GetKavriScanCapabilities(KvScanDeviceCapabilities& caps) {
  _Vantrel_String const& model = m_capabilities.modelId();
  // A null or empty model id is copied as "": its text is a null pointer.
  if (model.c_str() != nullptr) {
    // One byte is kept for the NUL: if the field held 64 bytes, a model id of 70 would be cut to
    // 63.
    std::size_t const n = std::min<std::size_t>(model.length(), sizeof caps.modelId - 1);
    std::memcpy(caps.modelId, model.c_str(), n);
    caps.modelId[n] = '\0';
  } else {
    caps.modelId[0] = '\0';
  }
  _ZEL_Sequence<InputSource2> const& sources = m_capabilities.inputSources();
  Vantrel::ULong const source_count = sources.length();
  // The record has room for four sources. A device with six fills four entries while
  // inputSourceCount still says 6, so a reader must stop at the smaller number.
  for (Vantrel::ULong i = 0; i < std::min<Vantrel::ULong>(source_count, 4); ++i) {
    InputSource2 const source = sources[i];
    KvInputSourceRecord& out = caps.inputSources[i];
    // Start positions are moved up by one and extents are not: a start of 0 with an extent of 2550
    // is reported as 1 and 2550.
    out.xStart = source.xStart() + 1;
    out.xExtent = source.xExtent();
    out.yStart = source.yStart() + 1;
    out.yExtent = source.yExtent();
    out.online = flag(source.online());
    out.inputSourceType = source.inputSourceType();
    _ZEL_Sequence<ColorMode2> const& modes = source.colorModes();
    for (Vantrel::ULong j = 0; j < std::min<Vantrel::ULong>(modes.length(), 11); ++j) {
      ColorMode2 const& mode = modes[j];
      KvColorModeRecord& m = out.colorModes[j];
      m.colorModeType = mode.colorModeType();
      m.previewSupported = flag(mode.previewSupported());
      m.rgbPixelOrder = flag(mode.rgbPixelOrder());
      m.minimumXResolution = mode.minimumXResolution();
      m.maximumXResolution = mode.maximumXResolution();
      m.minimumYResolution = mode.minimumYResolution();
      m.maximumYResolution = mode.maximumYResolution();
      m.minCompressionQFactor = mode.minCompressionQFactor();
      m.maxCompressionQFactor = mode.maxCompressionQFactor();
      _ZEL_Sequence<Vantrel::ULong> const& compressions = mode.compressionTypes();
      // The smaller of list length and room bounds the loop. Two compression types fill entries 0
      // and 1 and leave the third untouched; five are cut to three. The grey channels below work
      // the same way with room for five.
      for (Vantrel::ULong k = 0; k < std::min<Vantrel::ULong>(compressions.length(), 3); ++k) {
        m.compressionTypes[k] = compressions[k];
      }
      _ZEL_Sequence<Vantrel::ULong> const& channels = mode.greyChannels();
      for (Vantrel::ULong k = 0; k < std::min<Vantrel::ULong>(channels.length(), 5); ++k) {
        m.greyChannels[k] = channels[k];
      }
      m.bwDither = flag(mode.bwDither());
      m.bitDepth = mode.bitDepth();
      // The counts are the device's own, also where the block holds fewer entries.
      m.compressionTypeCount = compressions.length();
      m.greyChannelCount = channels.length();
    }
    out.adfReverseOrder = flag(source.adfReverseOrder());
    out.detectEndOfPage = flag(source.detectEndOfPage());
    out.scrollFed = flag(source.scrollFed());
    _ZEL_Sequence<Vantrel::ULong> const& orientations = source.duplexOutputOrientations();
    for (Vantrel::ULong k = 0; k < std::min<Vantrel::ULong>(orientations.length(), 4); ++k) {
      out.duplexOutputOrientations[k] = orientations[k];
    }
    out.duplexOutputOrientationCount = orientations.length();
    // Not capped at the room either: for 14 modes this says 14 while only the first 11 records are
    // filled.
    out.colorModeCount = modes.length();
  }
  // These fields describe the device as a whole and are written even when it lists no input
  // source.
  caps.coordinates = m_capabilities.coordinates();
  caps.maxFrontPanelEntries = m_capabilities.maxFrontPanelEntries();
  caps.scanVendor = m_capabilities.scanVendor();
  caps.inputSourceCount = source_count;
}
