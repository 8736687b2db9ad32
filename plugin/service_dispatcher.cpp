/*
 * Carries out one host service per call, taking its input from a CFDictionary and putting any
 * answer into a new dictionary behind the same reference. KvXJustExecuteIt picks the handler by
 * service code; every handler but the opening one looks up the existing session and works through
 * the KvScan functions or the session's own count. Opening has to come first, since it creates the
 * session and takes the reference that closing gives back. The host's dictionary is replaced only
 * once the answer's values exist, so a handler that stops early on an error leaves the host its
 * own dictionary and reference.
 */
#include "plugin/service_dispatcher.h"

#include <cstring>

#include "oslayer/msd_alloc.h"
#include "plugin/common_utils.h"
#include "plugin/plugin_entry.h"
#include "plugin/scan_api.h"
#include "plugin/vantrel_scan.h"

const CFStringRef Kavrix_ScanParameter::kKv_ScanDeviceURI = CFSTR("Device URI");
const CFStringRef Kavrix_ScanParameter::kKv_ScanByteSize = CFSTR("ScanByteSize");
const CFStringRef Kavrix_ScanParameter::kKv_ScanScanBuffer = CFSTR("ScanScanBuffer");
const CFStringRef Kavrix_ScanParameter::kKv_ScanSettings = CFSTR("ScanSettings");
const CFStringRef Kavrix_ScanParameter::kKv_ScanDeviceCapabilities =
    CFSTR("ScanDeviceCapabilities");
const CFStringRef Kavrix_ScanParameter::kKv_ScanParameterType = CFSTR("ScanParameterType");
const CFStringRef Kavrix_ScanParameter::kKv_ScanADFState = CFSTR("ScanADFState");
const CFStringRef Kavrix_ScanParameter::kKv_ScanBufferInfo = CFSTR("ScanBufferInfo");
const CFStringRef Kavrix_ScanParameter::kKv_ScanXPAState = CFSTR("ScanXPAState");
const CFStringRef Kavrix_ScanParameter::kKv_ScanSpfDataDataEncryption =
    CFSTR("ScanSpfDataDataEncryption");
const CFStringRef Kavrix_ScanParameter::kKv_ScanSpfData = CFSTR("ScanSpfData");
const CFStringRef Kavrix_ScanParameter::kKv_ScanLampStatus = CFSTR("ScanLampStatus");
const CFStringRef Kavrix_ScanParameter::kKv_ScanDuplexMode = CFSTR("ScanDuplexMode");

namespace {

using Keys = Kavrix_ScanParameter;

// The value under key when the dictionary holds one of the given CF type; a value of any other
// type counts as missing, and so does everything in a reference that is no dictionary.
const void* typed_value(CFDictionaryRef dictionary, CFStringRef key, CFTypeID type) {
  // The reference itself is checked first, because CFDictionaryGetValue must be given a
  // dictionary.
  if (dictionary == nullptr || CFGetTypeID(dictionary) != CFDictionaryGetTypeID()) {
    return nullptr;
  }
  // The dictionary keeps ownership of the value: callers must not release it, and may use it only
  // while the dictionary lives.
  const void* value = CFDictionaryGetValue(dictionary, key);
  if (value == nullptr || CFGetTypeID(value) != type) {
    return nullptr;
  }
  return value;
}

// A 32-bit signed number under key. False when it is missing, of another type, or does not fit.
bool get_int32(CFDictionaryRef dictionary, CFStringRef key, int32_t& out) {
  CFNumberRef number = static_cast<CFNumberRef>(typed_value(dictionary, key, CFNumberGetTypeID()));
  SInt32 value = 0;
  // CFNumberGetValue also answers false when the conversion loses something: 4294967296 and 1.5
  // are refused, while 512 stored as a 64-bit number is accepted. On false, out keeps its old
  // value.
  if (number == nullptr || !CFNumberGetValue(number, kCFNumberSInt32Type, &value)) {
    return false;
  }
  out = value;
  return true;
}

VantrelScan* open_session() {
  // A null URI makes this a pure lookup: it returns the session that exists, or null, and creates
  // nothing. It takes no reference either.
  return VantrelScan::GetVantrelScanInstance(nullptr);
}

kKvXError no_session() {
  CommonUtils::WriteLog("the_VantrelScan is NULL \n");
  return kKvXErrorNoSession;
}

CFMutableDictionaryRef new_working_dictionary() {
  // The CF type callbacks make the dictionary retain what is stored in it. put depends on this
  // when it releases its own reference straight after storing.
  return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

// Stores value (released here) under key in working; false when the value could not be made.
bool put(CFMutableDictionaryRef working, CFStringRef key, CFTypeRef value) {
  if (value == nullptr) {
    return false;
  }
  CFDictionarySetValue(working, key, value);
  CFRelease(value);
  return true;
}

bool put_number(CFMutableDictionaryRef working, CFStringRef key, CFNumberType type,
                const void* value) {
  return put(working, key, CFNumberCreate(kCFAllocatorDefault, type, value));
}

bool put_data(CFMutableDictionaryRef working, CFStringRef key, const void* bytes, size_t length) {
  // CFDataCreate copies the bytes, so callers may pass a local structure or memory that the
  // session owns.
  return put(working, key,
             CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(bytes),
                          static_cast<CFIndex>(length)));
}

// The host's dictionary (its +1 reference) is released and replaced by an immutable copy of
// working, which is released.
void hand_back(CFDictionaryRef& dictionary, CFMutableDictionaryRef working) {
  if (dictionary != nullptr) {
    CFRelease(dictionary);
  }
  // The copy retains the values instead of duplicating them, so they survive the release of
  // working.
  dictionary = CFDictionaryCreateCopy(kCFAllocatorDefault, working);
  CFRelease(working);
}

kKvXError open_scan_session(CFDictionaryRef dictionary) {
  CommonUtils::WriteLog("kKvXServiceOpenScanSession\n");
  CFStringRef uri = static_cast<CFStringRef>(
      typed_value(dictionary, Keys::kKv_ScanDeviceURI, CFStringGetTypeID()));
  // A missing or mistyped URI counts as success, yet no session is created and no reference is
  // taken.
  if (uri == nullptr) {
    return kKvXSuccess;
  }
  // A URI that does not convert, or does not fit with its NUL, opens nothing.
  char buffer[256] = {};
  VantrelScan* scan = nullptr;
  // The limit is 255 bytes of UTF-8, not 255 characters: 200 characters of two bytes each need 400
  // bytes and are refused.
  if (CFStringGetCString(uri, buffer, sizeof buffer, kCFStringEncodingUTF8)) {
    scan = VantrelScan::GetVantrelScanInstance(buffer);
  }
  if (scan == nullptr) {
    CommonUtils::WriteLog("the_VantrelScan is NULL \n");
    return kKvXErrorSessionNotOpened;
  }
  // Each successful open with a URI adds one reference, also when it found a session already
  // there. After two opens the first close leaves the session running and the second ends it.
  scan->Retain();
  return kKvXSuccess;
}

kKvXError start_scan() {
  CommonUtils::WriteLog("kKvXServiceStartScan\n");
  VantrelScan* scan = open_session();
  if (scan == nullptr) {
    return kKvXErrorNoSession;
  }
  return KvScanStart(scan);
}

kKvXError stop_scan() {
  CommonUtils::WriteLog("kKvXServiceStopScan\n");
  VantrelScan* scan = open_session();
  if (scan == nullptr) {
    return no_session();
  }
  // The host is told the job stopped, whatever the cancel answered.
  KvScanStop(scan);
  return kKvXSuccess;
}

// The host's dictionary (its +1 reference) is released and replaced by an immutable dictionary
// holding only the page's bytes (data, released here); false when it could not be made.
bool hand_back_bytes(CFDictionaryRef& dictionary, CFDataRef data) {
  if (data == nullptr) {
    return false;
  }
  void const* key = Keys::kKv_ScanScanBuffer;
  void const* value = data;
  // CFDictionaryCreate takes arrays of keys and values; with a single entry, the addresses of the
  // two variables serve as arrays of one.
  CFDictionaryRef answer =
      CFDictionaryCreate(kCFAllocatorDefault, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  // On success the answer has retained data and becomes its owner; on failure this release frees
  // it. Either way the caller has nothing left to release.
  CFRelease(data);
  if (answer == nullptr) {
    return false;
  }
  // The old dictionary goes only after the new one exists, so a failed creation leaves the host's
  // reference valid.
  if (dictionary != nullptr) {
    CFRelease(dictionary);
  }
  dictionary = answer;
  return true;
}

kKvXError read_buffer(CFDictionaryRef& dictionary) {
  CommonUtils::WriteLog("kKvXServiceReadBuffer\n");
  VantrelScan* scan = open_session();
  if (scan == nullptr) {
    return no_session();
  }
  int32_t size = 0;
  // A negative size must stop here, since the casts to unsigned types further down would turn it
  // into a huge one. Zero is let through.
  if (!get_int32(dictionary, Keys::kKv_ScanByteSize, size) || size < 0) {
    return kKvXErrorParameter;
  }
  // A frame's bytes reach the host in the buffer the session read them into, or copied from it
  // into the host's data; only a job that the session serves from elsewhere needs a buffer of
  // the host's size in between.
  char const* bytes = nullptr;
  int32_t length = 0;
  bool inPlace = true;
  kKvXError result = KvScanReadBufferInPlace(scan, size, &bytes, &length, &inPlace);
  char* buffer = nullptr;
  // The session declined without reading anything, so this second read gets the same bytes the
  // first one would have delivered.
  if (!inPlace) {
    buffer = static_cast<char*>(MSD_array_new(static_cast<size_t>(size)));
    if (buffer == nullptr) {
      return kKvXErrorGeneral;
    }
    result = KvScanReadBuffer(scan, &buffer, size, &length);
    bytes = buffer;
  }
  // The end of a page can carry data, so it is answered like a success but keeps its code. If
  // 65536 bytes are asked for and the page's last 1000 are delivered, the host gets 1000 bytes
  // together with end of page. After any other code the host's dictionary stays as it was.
  if (result == kKvXSuccess || result == kKvXErrorEndOfPage) {
    // Lending saves copying a whole frame. Where it is refused, as for a length of 0, the copy
    // below takes its place. Bytes in the local buffer are not offered, because that buffer is
    // freed before this function returns.
    CFDataRef data = inPlace ? KvScanLendFrame(scan, bytes, length) : nullptr;
    if (data == nullptr) {
      data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<UInt8 const*>(bytes),
                          static_cast<CFIndex>(length));
    }
    // hand_back_bytes consumes data on both outcomes, so there is no release here.
    if (!hand_back_bytes(dictionary, data)) {
      result = kKvXErrorGeneral;
    }
  }
  // Freed only now, because bytes points into this buffer until CFDataCreate has made its copy.
  MSD_array_delete(buffer);
  return result;
}

kKvXError submit_job(CFDictionaryRef dictionary) {
  CommonUtils::WriteLog("kKvXServiceSubmitJob\n");
  VantrelScan* scan = open_session();
  if (scan == nullptr) {
    return no_session();
  }
  CFDataRef blob =
      static_cast<CFDataRef>(typed_value(dictionary, Keys::kKv_ScanSettings, CFDataGetTypeID()));
  if (blob == nullptr) {
    return kKvXErrorParameter;
  }
  // Fields the host does not send read as zero; bytes past the block are not looked at.
  KvScanSettings settings;
  std::memset(&settings, 0, sizeof settings);
  CFIndex length = CFDataGetLength(blob);
  // The comparison is made in the signed CFIndex before the cast. If the structure were 400 bytes
  // long, a block of 100 would fill the first 100 and leave 300 at zero, and a block of 500 would
  // be cut to 400.
  size_t copied = length < static_cast<CFIndex>(sizeof settings) ? static_cast<size_t>(length)
                                                                 : sizeof settings;
  if (copied > 0) {
    std::memcpy(&settings, CFDataGetBytePtr(blob), copied);
  }
  return KvScanSubmitJob(scan, &settings);
}

kKvXError get_device_capabilities(CFDictionaryRef& dictionary) {
  CommonUtils::WriteLog("kKvXServiceGetDeviceCapabilities\n");
  VantrelScan* scan = open_session();
  if (scan == nullptr) {
    return no_session();
  }
  KvScanDeviceCapabilities capabilities;
  // The session writes only the entries the device has. Clearing the block first makes the unused
  // ones reach the host as zero instead of as leftover stack contents.
  std::memset(&capabilities, 0, sizeof capabilities);
  kKvXError result = KvScanGetDeviceCapabilities(scan, &capabilities);
  if (result != kKvXSuccess) {
    return result;
  }
  CFMutableDictionaryRef working = new_working_dictionary();
  if (working == nullptr) {
    return kKvXErrorGeneral;
  }
  // The structure travels as raw bytes, so its size and field order are part of the agreement with
  // the host.
  if (!put_data(working, Keys::kKv_ScanDeviceCapabilities, &capabilities, sizeof capabilities)) {
    CFRelease(working);
    return kKvXErrorGeneral;
  }
  hand_back(dictionary, working);
  return kKvXSuccess;
}

kKvXError get_scan_parameter(CFDictionaryRef& dictionary) {
  CommonUtils::WriteLog("kKvXServiceGetScanParameter\n");
  VantrelScan* scan = open_session();
  if (scan == nullptr) {
    return no_session();
  }
  int32_t type = 0;
  if (!get_int32(dictionary, Keys::kKv_ScanParameterType, type)) {
    return kKvXErrorParameter;
  }
  CommonUtils::WriteLog("theParameterType = %d\n", type);

  // The cases that query the session meet in one ending after the switch. Each leaves there its
  // code in result, its dictionary in working, and in stored whether every value went in.
  CFMutableDictionaryRef working = nullptr;
  bool stored = false;
  kKvXError result = kKvXSuccess;
  switch (type) {
  case eKvScanParameterNone:
    // Returns directly, because the shared ending would take the null working for a failure. The
    // host keeps its own dictionary.
    return kKvXSuccess;
  case eKvScanParameterADFState: {
    uint8_t state = 1;
    result = KvScanGetParameter(scan, eKvScanParameterADFState, &state);
    // The dictionary is made only after a successful query, so an error has nothing to clean up.
    if (result == kKvXSuccess && (working = new_working_dictionary()) != nullptr) {
      SInt32 value = state;
      stored = put_number(working, Keys::kKv_ScanADFState, kCFNumberSInt32Type, &value);
    }
    break;
  }
  case eKvScanParameterBufferInfo: {
    KvScanBufferInfo info;
    // Cleared because the fields are logged below even when the query fails.
    std::memset(&info, 0, sizeof info);
    result = KvScanGetParameter(scan, eKvScanParameterBufferInfo, &info);
    CommonUtils::WriteLog("theKvScanBufferInfo.m_pixelWidth = %d\n",
                          static_cast<int>(info.m_pixelWidth));
    CommonUtils::WriteLog("theKvScanBufferInfo.m_pixelHeight = %d\n",
                          static_cast<int>(info.m_pixelHeight));
    CommonUtils::WriteLog("theKvScanBufferInfo.m_bytesPerLine = %d\n",
                          static_cast<int>(info.m_bytesPerLine));
    if (result == kKvXSuccess && (working = new_working_dictionary()) != nullptr) {
      stored = put_data(working, Keys::kKv_ScanBufferInfo, &info, sizeof info);
    }
    break;
  }
  case eKvScanParameterXPAState: {
    CommonUtils::WriteLog("----******** eKvScanParameterXPAState **********-------- \n");
    uint8_t state = 0;
    result = KvScanGetParameter(scan, eKvScanParameterXPAState, &state);
    if (result == kKvXSuccess && (working = new_working_dictionary()) != nullptr) {
      // The byte becomes a signed 8-bit number, so a state above 127 would read back as negative:
      // 255 as -1.
      SInt8 value = static_cast<SInt8>(state);
      stored = put_number(working, Keys::kKv_ScanXPAState, kCFNumberSInt8Type, &value);
    }
    break;
  }
  case eKvScanParameterSpfData: {
    KvScanSpfRecord record;
    // The clearing is needed for a right answer: KvScanGetParameter sets only the first byte of
    // m_encrypted, and the whole word is read below.
    std::memset(&record, 0, sizeof record);
    result = KvScanGetParameter(scan, eKvScanParameterSpfData, &record);
    if (result == kKvXSuccess && (working = new_working_dictionary()) != nullptr) {
      SInt32 encrypted = static_cast<SInt32>(record.m_encrypted);
      // Without data the length is forced to 0, so that nothing is read through the null pointer
      // and the host gets an empty data.
      size_t length = record.m_data != nullptr ? record.m_length : 0;
      // Both values must go in. If the second fails, the half-filled dictionary is released in the
      // shared ending and never reaches the host.
      stored = put_number(working, Keys::kKv_ScanSpfDataDataEncryption, kCFNumberSInt32Type,
                          &encrypted) &&
               put_data(working, Keys::kKv_ScanSpfData, record.m_data, length);
    }
    break;
  }
  default:
    // 0, 4, 5, anything above 7 and every negative type.
    return kKvXErrorParameter;
  }
  // Nothing leaks here, since working is still null whenever the query failed.
  if (result != kKvXSuccess) {
    return result;
  }
  if (working == nullptr || !stored) {
    if (working != nullptr) {
      CFRelease(working);
    }
    return kKvXErrorGeneral;
  }
  hand_back(dictionary, working);
  return kKvXSuccess;
}

kKvXError set_scan_parameter(CFDictionaryRef dictionary) {
  CommonUtils::WriteLog("kKvXServiceSetScanParameter\n");
  VantrelScan* scan = open_session();
  if (scan == nullptr) {
    return no_session();
  }
  int32_t type = 0;
  if (!get_int32(dictionary, Keys::kKv_ScanParameterType, type)) {
    return kKvXErrorParameter;
  }
  // Types 4, 5 and 8 are passed on with a null value. Every other number, known or not, is
  // answered with success and no call.
  switch (type) {
  case eKvScanParameterSetOnly4:
  case eKvScanParameterSetOnly5:
  case eKvScanParameterSetOnly8:
    return KvScanSetParameter(scan, static_cast<KvScanParametertype>(type), nullptr);
  default:
    return kKvXSuccess;
  }
}

kKvXError close_scan() {
  CommonUtils::WriteLog("kKvXServiceCloseScan\n");
  VantrelScan* scan = open_session();
  // Closing with no session open also succeeds. The last Release destroys the session, so scan
  // must not be used after it.
  if (scan != nullptr) {
    scan->Release();
  }
  return kKvXSuccess;
}

} // namespace

// The dictionary comes by reference because a handler may release it and put another in its place.
// Afterwards the caller must use and release the one it finds there, not a pointer it saved before
// the call.
kKvXError KvXJustExecuteIt(kKvXService service, KvXHostCallback, CFDictionaryRef& dictionary) {
  CommonUtils::WriteLog("\n\n **************************************** QroScan Service Started "
                        "****************************************\n");
  CommonUtils::WriteLog("InDictionary\n");
  if (dictionary != nullptr) {
    CommonUtils::WriteCFLog(dictionary);
  }

  kKvXError result = kKvXSuccess;
  switch (service) {
  case kKvXServiceOpenScanSession:
    result = open_scan_session(dictionary);
    break;
  case kKvXServiceStartScan:
    result = start_scan();
    break;
  case kKvXServiceStopScan:
    result = stop_scan();
    break;
  case kKvXServiceReadBuffer:
    result = read_buffer(dictionary);
    break;
  case kKvXServiceSubmitJob:
    result = submit_job(dictionary);
    break;
  case kKvXServiceGetDeviceCapabilities:
    result = get_device_capabilities(dictionary);
    break;
  case kKvXServiceGetScanParameter:
    result = get_scan_parameter(dictionary);
    break;
  case kKvXServiceSetScanParameter:
    result = set_scan_parameter(dictionary);
    break;
  case kKvXServiceCloseScan:
    result = close_scan();
    break;
  default:
    // The result is still success here, so an unknown service is logged but not reported as an
    // error.
    CommonUtils::WriteLog("\n----Invalid Service----\n");
    break;
  }

  CommonUtils::WriteLog("outDictionary\n");
  if (dictionary != nullptr) {
    CommonUtils::WriteCFLog(dictionary);
  }
  CommonUtils::WriteLog("the_kKvXError = %d\n", result);
  CommonUtils::WriteLog("\n\n **************************************** QroScan Service End "
                        "****************************************\n");
  return result;
}
