#pragma once

// The plug-in's scanner interface, loaded as the host framework loads it, and the services sent
// through it.

#include "host/plugin_host.h"
#include "plugin/host_blocks.h"
#include "plugin/plugin_entry.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ScanSession {
public:
  ScanSession() = default;
  ScanSession(ScanSession const&) = delete;
  ScanSession& operator=(ScanSession const&) = delete;
  ~ScanSession();

  // Loads the bundle and asks for the scanner interface; false with `error` set when it cannot.
  bool Load(char const* bundle, std::string& error);

  // The answer's dictionary is the caller's to release.
  PluginHost::ServiceAnswer Send(kKvXService service, CFDictionaryRef in);
  kKvXError SendOnly(kKvXService service, CFDictionaryRef in);

  kKvXError Open(std::string const& uri);
  void Close();
  bool IsOpen() const { return m_open; }

  kKvXError Capabilities(KvScanDeviceCapabilities& caps);
  kKvXError Submit(KvScanSettings const& settings);
  kKvXError BufferInfo(KvScanBufferInfo& info);
  // The feeder's state (2: loaded), or 0 when it cannot be read.
  uint32_t AdfState();
  kKvXError Start() { return SendOnly(kKvXServiceStartScan, nullptr); }
  void Stop() { SendOnly(kKvXServiceStopScan, nullptr); }

  // A new dictionary of one entry (+1).
  static CFDictionaryRef Dictionary(char const* key, CFTypeRef value);
  static CFDictionaryRef NumberDictionary(char const* key, int32_t value);
  // The data under `key` of a dictionary, or null; `length` receives its size.
  static uint8_t const* Data(CFDictionaryRef d, char const* key, size_t& length);
  // The data under `key` copied into `out` (at most `size` octets); the octets copied.
  static size_t Bytes(CFDictionaryRef d, char const* key, void* out, size_t size);

private:
  PluginHost m_host;
  void* m_instance = nullptr;
  int m_counts = 0;
  bool m_open = false;
};

// The meaning of a plug-in result, for messages.
char const* ResultMeaning(kKvXError code);
