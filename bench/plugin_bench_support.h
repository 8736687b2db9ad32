// What the benchmarks that drive the loaded plug-in share: a one-key dictionary for a service, a
// service whose answer only its code matters, the letter page they scan and the host's loop that
// reads it, and their command line.
#pragma once

#include "host/plugin_host.h"
#include "plugin/host_blocks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantrel_bench {

// A dictionary of one key that takes over `value`.
inline CFDictionaryRef dictionary(char const* key, CFTypeRef value) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFDictionarySetValue(d, k, value);
  CFRelease(k);
  CFRelease(value);
  return d;
}

// Sends the service and drops its answer's dictionary; the code.
inline kKvXError send_service(void* instance, kKvXService service, CFDictionaryRef in) {
  PluginHost::ServiceAnswer a = PluginHost::Execute(instance, service, in);
  if (a.dictionary != nullptr) {
    CFRelease(a.dictionary);
  }
  return a.code;
}

// The letter page: 2550 x 3300 pixels of 3 octets at 300 dpi, in the 1/1200 inch of the extents.
constexpr std::int32_t letter_width_units = 10200;
constexpr std::int32_t letter_height_units = 13200;
constexpr std::uint64_t letter_octets = 2550ull * 3300ull * 3ull;

inline double letter_mb_s(double seconds) {
  return seconds > 0 ? letter_octets / 1e6 / seconds : 0;
}

// Submits the letter page's colour job and starts its page; false when either fails.
inline bool start_letter_page(void* instance) {
  KvScanSettings s;
  std::memset(&s, 0, sizeof s);
  s.m_xResolution = s.m_yResolution = 300;
  s.m_xExtent = letter_width_units;
  s.m_yExtent = letter_height_units;
  s.m_compression = 1;
  s.m_colorMode = 1;
  s.m_inputSource = 3;
  s.m_bitDepth = 24;
  CFDataRef blob = CFDataCreate(nullptr, reinterpret_cast<UInt8 const*>(&s), sizeof s);
  return send_service(instance, kKvXServiceSubmitJob, dictionary("ScanSettings", blob)) == 0 &&
         send_service(instance, kKvXServiceStartScan, nullptr) == 0;
}

// The host's loop of service 3003 until it answers other than 0: the host keeps its request
// (`read`, a reference handed over for each call) and gives each read's data to `take`. The
// last code.
template <class Take> kKvXError read_page(void* instance, CFDictionaryRef read, Take take) {
  kKvXError code = 0;
  while (code == 0) {
    CFRetain(read);
    PluginHost::ServiceAnswer a = PluginHost::Execute(instance, kKvXServiceReadBuffer, read);
    code = a.code;
    if (a.dictionary != nullptr) {
      CFTypeRef v = CFDictionaryGetValue(a.dictionary, CFSTR("ScanScanBuffer"));
      if (v != nullptr) {
        take(static_cast<CFDataRef>(v));
      }
      CFRelease(a.dictionary);
    }
  }
  return code;
}

// Keeps the fastest page of a kind (the machine's other load only ever slows a page down);
// false for a page that did not come whole (seconds 0 or below).
inline bool keep_fastest(double& best, double seconds) {
  if (seconds > 0 && (best == 0 || seconds < best)) {
    best = seconds;
  }
  return seconds > 0;
}

// "--min-ratio=R" (the run exits 1 below R) and "--pages=N"; other arguments are left.
struct PageArgs {
  double min_ratio = 0;
  int pages = 0;
};

inline PageArgs page_args(int argc, char** argv, int pages) {
  PageArgs parsed;
  parsed.pages = pages;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--min-ratio=", 12) == 0) {
      parsed.min_ratio = std::atof(argv[i] + 12);
    } else if (std::strncmp(argv[i], "--pages=", 8) == 0) {
      parsed.pages = std::atoi(argv[i] + 8);
    }
  }
  return parsed;
}

} // namespace vantrel_bench
