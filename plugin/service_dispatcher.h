// The keys of the service dictionaries. The dispatcher uses these and no literal keys.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

class Kavrix_ScanParameter {
public:
  static const CFStringRef kKv_ScanDeviceURI;             // in, CFString (open session)
  static const CFStringRef kKv_ScanByteSize;              // in, CFNumber SInt32 (read buffer)
  static const CFStringRef kKv_ScanScanBuffer;            // out, CFData (read buffer)
  static const CFStringRef kKv_ScanSettings;              // in, CFData KvScanSettings (submit)
  static const CFStringRef kKv_ScanDeviceCapabilities;    // out, CFData KvScanDeviceCapabilities
  static const CFStringRef kKv_ScanParameterType;         // in, CFNumber SInt32 (get, set)
  static const CFStringRef kKv_ScanADFState;              // out, CFNumber SInt32
  static const CFStringRef kKv_ScanBufferInfo;            // out, CFData KvScanBufferInfo
  static const CFStringRef kKv_ScanXPAState;              // out, CFNumber SInt8
  static const CFStringRef kKv_ScanSpfDataDataEncryption; // out, CFNumber SInt32
  static const CFStringRef kKv_ScanSpfData;               // out, CFData
  static const CFStringRef kKv_ScanLampStatus;            // defined, never used
  static const CFStringRef kKv_ScanDuplexMode;            // defined, never used
};
