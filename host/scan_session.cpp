/*
 * Drives the plug-in's scanner interface through PluginHost: requests go out as CoreFoundation
 * dictionaries, and answers are copied into plain structs or numbers. Load must succeed first,
 * because each service is sent to the instance it creates. Every call passes through Send, whose
 * answer carries a result code and perhaps a dictionary that the receiver releases. Open and Close
 * keep m_open in step, and the destructor uses it to end a session that is still open before it
 * gives up the instance.
 */
#include "host/scan_session.h"

#include "plugin/scan_api.h"

#include <cstring>

// The session is closed while the instance still exists, and the counts are released before the
// member m_host is destroyed, which happens only after this body. Without a successful Load,
// m_counts is 0 and nothing is released.
ScanSession::~ScanSession() {
  if (m_open) {
    Close();
  }
  for (; m_counts > 0; --m_counts) {
    PluginHost::Table(m_instance)->Release(m_instance);
  }
}

bool ScanSession::Load(char const* bundle, std::string& error) {
  if (!m_host.Load(bundle)) {
    error = std::string("cannot load the plug-in ") + bundle + ": " + m_host.Error();
    return false;
  }
  m_instance = m_host.CreateScanInstance();
  void* itf = nullptr;
  if (m_instance == nullptr ||
      PluginHost::QueryInterface(m_instance, kKvXScanInterfaceBytes, &itf) != 0) {
    error = "the plug-in offers no scanner interface";
    return false;
  }
  // The instance is counted once more by the query; both counts go at the end.
  m_counts = 2;
  return true;
}

PluginHost::ServiceAnswer ScanSession::Send(kKvXService service, CFDictionaryRef in) {
  return PluginHost::Execute(m_instance, service, in);
}

// For services whose answer matters only by its code. The null test is needed because CFRelease
// must not be given null.
kKvXError ScanSession::SendOnly(kKvXService service, CFDictionaryRef in) {
  PluginHost::ServiceAnswer a = Send(service, in);
  if (a.dictionary != nullptr) {
    CFRelease(a.dictionary);
  }
  return a.code;
}

kKvXError ScanSession::Open(std::string const& uri) {
  CFStringRef text = CFStringCreateWithCString(nullptr, uri.c_str(), kCFStringEncodingUTF8);
  // CoreFoundation returns null when the URI is not valid UTF-8; nothing is sent then.
  if (text == nullptr) {
    return kKvXErrorSessionNotOpened;
  }
  kKvXError const code = SendOnly(kKvXServiceOpenScanSession, Dictionary("Device URI", text));
  CFRelease(text);
  // A refused open leaves m_open false, so the destructor sends no close for it.
  m_open = code == 0;
  return code;
}

// The result is ignored: the session counts as closed even when the plug-in reports an error.
void ScanSession::Close() {
  SendOnly(kKvXServiceCloseScan, nullptr);
  m_open = false;
}

kKvXError ScanSession::Capabilities(KvScanDeviceCapabilities& caps) {
  // Zeroed first, so that after a short or missing answer the rest of the struct holds zeros
  // instead of stale values.
  std::memset(&caps, 0, sizeof caps);
  PluginHost::ServiceAnswer a = Send(kKvXServiceGetDeviceCapabilities, nullptr);
  size_t const got = Bytes(a.dictionary, "ScanDeviceCapabilities", &caps, sizeof caps);
  if (a.dictionary != nullptr) {
    CFRelease(a.dictionary);
  }
  // The plug-in's own error takes precedence. A result of 0 with a missing or short blob becomes
  // kKvXErrorGeneral, so 0 means the whole struct was filled.
  return a.code != 0 ? a.code : got != sizeof caps ? kKvXErrorGeneral : 0;
}

kKvXError ScanSession::Submit(KvScanSettings const& settings) {
  // The struct travels as its raw octets, so both sides must agree on its layout. CFDataCreate
  // copies them, and `settings` need not outlive the call.
  CFDataRef blob =
      CFDataCreate(nullptr, reinterpret_cast<UInt8 const*>(&settings), sizeof settings);
  if (blob == nullptr) {
    return kKvXErrorGeneral;
  }
  kKvXError const code = SendOnly(kKvXServiceSubmitJob, Dictionary("ScanSettings", blob));
  CFRelease(blob);
  return code;
}

kKvXError ScanSession::BufferInfo(KvScanBufferInfo& info) {
  info = KvScanBufferInfo{};
  // Same scheme as Capabilities, but the service is a general one and the request names the
  // parameter wanted.
  PluginHost::ServiceAnswer a =
      Send(kKvXServiceGetScanParameter,
           NumberDictionary("ScanParameterType", eKvScanParameterBufferInfo));
  size_t const got = Bytes(a.dictionary, "ScanBufferInfo", &info, sizeof info);
  if (a.dictionary != nullptr) {
    CFRelease(a.dictionary);
  }
  return a.code != 0 ? a.code : got != sizeof info ? kKvXErrorGeneral : 0;
}

uint32_t ScanSession::AdfState() {
  PluginHost::ServiceAnswer a = Send(
      kKvXServiceGetScanParameter, NumberDictionary("ScanParameterType", eKvScanParameterADFState));
  SInt32 state = 0;
  if (a.code == 0 && a.dictionary != nullptr) {
    CFStringRef k = CFStringCreateWithCString(nullptr, "ScanADFState", kCFStringEncodingUTF8);
    // The value is borrowed from the dictionary, so it is read before the dictionary is released.
    // Its type is checked before the cast.
    CFTypeRef v = CFDictionaryGetValue(a.dictionary, k);
    CFRelease(k);
    if (v == nullptr || CFGetTypeID(v) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &state)) {
      // CFNumberGetValue can store an approximate value and still return false, so the state is
      // put back to 0.
      state = 0;
    }
  }
  if (a.dictionary != nullptr) {
    CFRelease(a.dictionary);
  }
  return static_cast<uint32_t>(state);
}

// The type callbacks make the dictionary retain its key and value. The key can therefore be
// released here, and a caller keeps, and must release, its own reference to `value`.
CFDictionaryRef ScanSession::Dictionary(char const* key, CFTypeRef value) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFDictionarySetValue(d, k, value);
  CFRelease(k);
  return d;
}

CFDictionaryRef ScanSession::NumberDictionary(char const* key, int32_t value) {
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  CFDictionaryRef d = Dictionary(key, n);
  CFRelease(n);
  return d;
}

// The pointer returned leads into the dictionary's own data and is valid only as long as that
// lives. A missing entry and one of another type both give null and length 0.
uint8_t const* ScanSession::Data(CFDictionaryRef d, char const* key, size_t& length) {
  length = 0;
  if (d == nullptr) {
    return nullptr;
  }
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef v = CFDictionaryGetValue(d, k);
  CFRelease(k);
  if (v == nullptr || CFGetTypeID(v) != CFDataGetTypeID()) {
    return nullptr;
  }
  CFDataRef data = static_cast<CFDataRef>(v);
  length = static_cast<size_t>(CFDataGetLength(data));
  return CFDataGetBytePtr(data);
}

// Copies the smaller of the two sizes: an entry of 10 octets with a `size` of 16 copies 10 and
// returns 10, which callers compare with the size they need. A null dictionary gives 0.
size_t ScanSession::Bytes(CFDictionaryRef d, char const* key, void* out, size_t size) {
  size_t n = 0;
  uint8_t const* bytes = Data(d, key, n);
  n = n < size ? n : size;
  if (n > 0) {
    std::memcpy(out, bytes, n);
  }
  return n;
}

// Returns string literals, so the caller has nothing to free.
char const* ResultMeaning(kKvXError code) {
  switch (code) {
  case kKvXErrorSessionNotOpened:
    return "the scan session could not be opened (no scanner answers at that address)";
  case kKvXErrorInvalidState:
    return "the scanner refused the job: it is busy with another (invalid state)";
  case kKvXErrorNotSupported:
    return "the scanner refused the job: not supported";
  case kKvXErrorGeneral:
    return "the scanner or its connection failed";
  case kKvXErrorInsufficientResources:
    return "the scanner refused the job: insufficient resources";
  case kKvXErrorEndOfPage:
    return "end of page";
  case kKvXErrorJobCancelled:
    return "the job was cancelled";
  case kKvXErrorNoSession:
    return "no scan session is open";
  case kKvXErrorParameter:
    return "a setting is missing or invalid, or the scanner refused the job's settings";
  default:
    return "unknown result";
  }
}
