#pragma once

// The plug-in bundle of this build, loaded by the host harness and driven service by service as
// the host framework drives it, against the simulated scanner running as a child process on a
// loopback address of the test's own (port 9500, as the plug-in's bootstrap expects).
// The includer defines VANTREL_PROJECT_ROOT and VANTREL_SCAN_PLUGIN_PATH.

#include "host/plugin_host.h"
#include "plugin/host_blocks.h"
#include "plugin/plugin_entry.h"
#include "tests/support/devsim_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace session_test {

// The ramp the simulated scanner serves outside its default scenario: octet `offset` of page
// `page` (0 first), lines of `bpl` octets.
inline uint8_t ramp_octet(unsigned page, uint64_t offset, uint64_t bpl) {
  return static_cast<uint8_t>((31 * page + 7 * (offset / bpl) + offset % bpl) % 256);
}

struct Read {
  kKvXError code;
  std::vector<uint8_t> bytes;
};

class Harness {
public:
  Harness() {
    char pattern[] = "/tmp/vantrel-session-home-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      m_home = pattern;
      // No log file under this home: the plug-in writes no log.
      setenv("HOME", m_home.c_str(), 1);
    }
    if (!m_host.Load(VANTREL_SCAN_PLUGIN_PATH)) {
      ADD_FAILURE() << m_host.Error();
      return;
    }
    m_instance = m_host.CreateScanInstance();
    void* itf = nullptr;
    if (m_instance == nullptr ||
        PluginHost::QueryInterface(m_instance, kKvXScanInterfaceBytes, &itf) != 0) {
      ADD_FAILURE() << "no scanner interface";
      m_instance = nullptr;
    }
  }
  ~Harness() {
    if (m_instance != nullptr) {
      PluginHost::Table(m_instance)->Release(m_instance);
      PluginHost::Table(m_instance)->Release(m_instance);
    }
    if (!m_home.empty()) {
      std::system(("rm -rf " + m_home).c_str());
    }
  }
  Harness(Harness const&) = delete;
  Harness& operator=(Harness const&) = delete;

  bool loaded() const { return m_instance != nullptr; }

  // The answer; its dictionary is the caller's (+1) or null.
  PluginHost::ServiceAnswer Send(kKvXService service, CFDictionaryRef in) {
    return PluginHost::Execute(m_instance, service, in);
  }
  kKvXError SendOnly(kKvXService service, CFDictionaryRef in = nullptr) {
    PluginHost::ServiceAnswer a = Send(service, in);
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    return a.code;
  }

  static CFStringRef Key(char const* key) {
    return CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  }
  // A dictionary of one entry (+1); the value is released.
  static CFDictionaryRef Dictionary(char const* key, CFTypeRef value) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef k = Key(key);
    CFDictionarySetValue(d, k, value);
    CFRelease(k);
    CFRelease(value);
    return d;
  }
  static CFDictionaryRef Number(char const* key, int32_t value) {
    return Dictionary(key, CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
  }
  static CFDictionaryRef Text(char const* key, char const* value) {
    return Dictionary(key, CFStringCreateWithCString(nullptr, value, kCFStringEncodingUTF8));
  }
  static CFDictionaryRef Data(char const* key, void const* bytes, size_t length) {
    return Dictionary(
        key, CFDataCreate(nullptr, static_cast<UInt8 const*>(bytes), static_cast<CFIndex>(length)));
  }
  // The value under `key`, or null (not retained).
  static CFTypeRef Value(CFDictionaryRef d, char const* key) {
    if (d == nullptr) {
      return nullptr;
    }
    CFStringRef k = Key(key);
    CFTypeRef v = CFDictionaryGetValue(d, k);
    CFRelease(k);
    return v;
  }
  static std::vector<uint8_t> Bytes(CFDictionaryRef d, char const* key) {
    CFTypeRef v = Value(d, key);
    if (v == nullptr || CFGetTypeID(v) != CFDataGetTypeID()) {
      return {};
    }
    CFDataRef data = static_cast<CFDataRef>(v);
    UInt8 const* p = CFDataGetBytePtr(data);
    return std::vector<uint8_t>(p, p + CFDataGetLength(data));
  }
  static bool Int(CFDictionaryRef d, char const* key, int32_t& out) {
    CFTypeRef v = Value(d, key);
    return v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &out);
  }

  kKvXError Open(std::string const& uri) {
    return SendOnly(kKvXServiceOpenScanSession, Text("Device URI", uri.c_str()));
  }
  kKvXError Close() { return SendOnly(kKvXServiceCloseScan); }
  kKvXError Capabilities(KvScanDeviceCapabilities& caps) {
    PluginHost::ServiceAnswer a = Send(kKvXServiceGetDeviceCapabilities, nullptr);
    std::vector<uint8_t> const b = Bytes(a.dictionary, "ScanDeviceCapabilities");
    std::memset(&caps, 0, sizeof caps);
    if (b.size() == sizeof caps) {
      std::memcpy(&caps, b.data(), sizeof caps);
    }
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    return a.code == 0 && b.size() != sizeof caps ? -1 : a.code;
  }
  kKvXError Submit(KvScanSettings const& s) {
    return SendOnly(kKvXServiceSubmitJob, Data("ScanSettings", &s, sizeof s));
  }
  // Parameter type 3: {width, height, bytes per line}.
  kKvXError BufferInfo(KvScanBufferInfo& info) {
    PluginHost::ServiceAnswer a = Send(kKvXServiceGetScanParameter, Number("ScanParameterType", 3));
    std::vector<uint8_t> const b = Bytes(a.dictionary, "ScanBufferInfo");
    std::memset(&info, 0, sizeof info);
    if (b.size() == sizeof info) {
      std::memcpy(&info, b.data(), sizeof info);
    }
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    return a.code;
  }
  // The number under `key` of the answer to parameter query `type`.
  kKvXError Parameter(int32_t type, char const* key, int32_t& value) {
    PluginHost::ServiceAnswer a =
        Send(kKvXServiceGetScanParameter, Number("ScanParameterType", type));
    value = -1000;
    if (a.code == 0 && !Int(a.dictionary, key, value)) {
      ADD_FAILURE() << "no number under " << key;
    }
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    return a.code;
  }
  kKvXError Start() { return SendOnly(kKvXServiceStartScan); }
  kKvXError Stop() { return SendOnly(kKvXServiceStopScan); }
  Read ReadBuffer(int32_t size) {
    PluginHost::ServiceAnswer a = Send(kKvXServiceReadBuffer, Number("ScanByteSize", size));
    Read r{a.code, Bytes(a.dictionary, "ScanScanBuffer")};
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    return r;
  }

  // Reads one page in requests of `size` octets, appended to `page`, until an answer other
  // than success (at most 10000 reads); that answer.
  kKvXError ReadPage(std::vector<uint8_t>& page, int32_t size) {
    kKvXError code = 0;
    for (int reads = 0; code == 0 && reads < 10000; ++reads) {
      Read r = ReadBuffer(size);
      code = r.code;
      page.insert(page.end(), r.bytes.begin(), r.bytes.end());
    }
    return code;
  }

  // A read whose data the caller keeps: retained into `data` (null when the answer has none),
  // released by the caller.
  kKvXError ReadData(int32_t size, CFDataRef& data) {
    PluginHost::ServiceAnswer a = Send(kKvXServiceReadBuffer, Number("ScanByteSize", size));
    CFTypeRef v = Value(a.dictionary, "ScanScanBuffer");
    data = v != nullptr ? static_cast<CFDataRef>(CFRetain(v)) : nullptr;
    if (a.dictionary != nullptr) {
      CFRelease(a.dictionary);
    }
    return a.code;
  }

private:
  PluginHost m_host;
  void* m_instance = nullptr;
  std::string m_home;
};

// 24-bit colour from the platen, 300 dpi, one inch wide and a third high: 300 x 100 pixels,
// 900 octets a line, in the simulated scanner's units of 1/1200 inch.
inline KvScanSettings colour_job() {
  KvScanSettings s;
  std::memset(&s, 0, sizeof s);
  s.m_xResolution = 300;
  s.m_yResolution = 300;
  s.m_xExtent = 1200;
  s.m_yExtent = 400;
  s.m_compression = 1;
  s.m_colorMode = 1;
  s.m_inputSource = 3;
  s.m_bitDepth = 24;
  return s;
}

inline std::string uri_of(std::string const& host) {
  return "socket://" + host;
}

} // namespace session_test
