/*
 * Loads the plug-in bundle, makes instances through its factory and sends them services through
 * the function table their first word points to. Load must succeed before an instance can be made;
 * until then the lookups and the factory calls return null. Execute also watches how the plug-in
 * treats the dictionary reference it is handed, and reports that with the result.
 */
#include "host/plugin_host.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> g_unexpected_callbacks{0};

void host_callback(kKvXServiceCategory category, kKvXService service, CFDictionaryRef) {
  // Atomic, since the plug-in may call from a thread of its own.
  g_unexpected_callbacks.fetch_add(1);
  std::fprintf(stderr, "host harness: the plug-in called the host back (category %d, service %d)\n",
               static_cast<int>(category), static_cast<int>(service));
}

} // namespace

bool PluginHost::Load(char const* path) {
  m_error.clear();
  // RTLD_NOW makes a missing symbol fail here, with a message, and not later in the middle of a
  // service call.
  m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    char const* why = dlerror();
    m_error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  void* factory = dlsym(m_handle, "VANtrelScanFactoryFunction");
  if (factory == nullptr) {
    m_error = "the bundle has no VANtrelScanFactoryFunction";
    return false;
  }
  m_factory = reinterpret_cast<void* (*)(CFAllocatorRef, CFUUIDRef)>(factory);
  return true;
}

void* PluginHost::Symbol(char const* name) const {
  return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

void* PluginHost::CreateInstance(CFUUIDRef typeID) const {
  return m_factory != nullptr ? m_factory(kCFAllocatorDefault, typeID) : nullptr;
}

void* PluginHost::CreateScanInstance() const {
  CFUUIDBytes const& b = kKvXScanPluginTypeBytes;
  return CreateInstance(CFUUIDGetConstantUUIDWithBytes(
      kCFAllocatorDefault, b.byte0, b.byte1, b.byte2, b.byte3, b.byte4, b.byte5, b.byte6, b.byte7,
      b.byte8, b.byte9, b.byte10, b.byte11, b.byte12, b.byte13, b.byte14, b.byte15));
}

KavrixPluginInterface const* PluginHost::Table(void* instance) {
  return *static_cast<KavrixPluginInterface const* const*>(instance);
}

HRESULT PluginHost::QueryInterface(void* instance, CFUUIDBytes interfaceID, void** out) {
  return Table(instance)->QueryInterface(instance, interfaceID, out);
}

PluginHost::ServiceAnswer PluginHost::Execute(void* instance, kKvXService service,
                                              CFDictionaryRef dictionary) {
  // A reference of the harness's own keeps the original alive through the call, so that a
  // replacement can never reuse its address and the release of the host's reference shows.
  if (dictionary != nullptr) {
    CFRetain(dictionary);
  }
  CFDictionaryRef reference = dictionary;
  kKvXError code = Table(instance)->KvXJustExecuteIt(service, host_callback, reference);
  ServiceAnswer answer{code, reference, reference != dictionary, false};
  if (dictionary != nullptr) {
    // The test counts on the caller's reference having been the only one. The count is then 2
    // during the call; a plug-in that replaces the dictionary and releases the original leaves 1,
    // while one that forgets the release leaves 2.
    answer.releasedOriginal = answer.replaced && CFGetRetainCount(dictionary) == 1;
    CFRelease(dictionary);
  }
  return answer;
}

int PluginHost::UnexpectedCallbacks() {
  return g_unexpected_callbacks.load();
}

char const* PluginHost::ModelResourceFolder() {
  return VANTREL_HOST_MODEL_RESOURCES;
}
