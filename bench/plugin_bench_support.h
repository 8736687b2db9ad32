// What the benchmarks that drive the loaded plug-in share: a one-key dictionary for a service and
// a service whose answer only its code matters.
#pragma once

#include "host/plugin_host.h"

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

} // namespace vantrel_bench
