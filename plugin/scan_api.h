// The scan API: the exported C functions behind the services. The first argument is the session
// handle, the VantrelScan of the process passed as void*.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/host_blocks.h"
#include "plugin/plugin_entry.h"

// The parameter types of the get and set services.
enum KvScanParametertype : int32_t {
  eKvScanParameterADFState = 1,
  eKvScanParameterNone = 2, // answered with success and no value
  eKvScanParameterBufferInfo = 3,
  eKvScanParameterSetOnly4 = 4,
  eKvScanParameterSetOnly5 = 5,
  eKvScanParameterXPAState = 6,
  eKvScanParameterSpfData = 7,
  eKvScanParameterSetOnly8 = 8,
};

// The stored-scan-file answer of eKvScanParameterSpfData. The data word holds a pointer, so it is
// pointer-sized; the bytes stay the session's.
struct KvScanSpfRecord {
  uint32_t m_encrypted; // first byte: 0 not encrypted, 1 encrypted
  uint32_t m_length;
  char const* m_data;
};
static_assert(offsetof(KvScanSpfRecord, m_length) == 4, "stored-scan-file record layout");
static_assert(offsetof(KvScanSpfRecord, m_data) == 8, "stored-scan-file record layout");

extern "C" {
KV_EXPORT kKvXError KvScanStart(void* session);
KV_EXPORT kKvXError KvScanStop(void* session);
KV_EXPORT kKvXError KvScanGetDeviceCapabilities(void* session,
                                                KvScanDeviceCapabilities* capabilities);
KV_EXPORT kKvXError KvScanSubmitJob(void* session, KvScanSettings* settings);
// Reads at most size bytes into *buffer; *length receives the number delivered.
KV_EXPORT kKvXError KvScanReadBuffer(void* session, char** buffer, int32_t size, int32_t* length);
KV_EXPORT kKvXError KvScanGetParameter(void* session, KvScanParametertype type, void* value);
// Accepts every call and has no effect.
KV_EXPORT kKvXError KvScanSetParameter(void* session, KvScanParametertype type, void* value);
}

// KvScanReadBuffer without a buffer of the caller's: *bytes points at the *length bytes
// delivered where the session holds them, valid until its next read. When the session serves the
// job from elsewhere nothing is read and *inPlace is false: KvScanReadBuffer then.
kKvXError KvScanReadBufferInPlace(void* session, int32_t size, char const** bytes, int32_t* length,
                                  bool* inPlace);
// The bytes KvScanReadBufferInPlace just delivered, as a data that holds the session's buffer
// itself, when they were a whole frame: the session reads its next frame into another buffer,
// and the data gives the buffer back when it goes. Null otherwise: the caller copies them.
CFDataRef KvScanLendFrame(void* session, char const* bytes, int32_t length);
