// The host framework's service vocabulary: the category a service belongs to and the service
// codes that the host sends to the plug-in.
#pragma once

#include <cstdint>

// The host's grouping of services, 1 to 7; a device-detail list names the interface of each
// (DeviceDetailXMLParser::GetRequiredInterfaceForGivenService). 3 is scanning.
typedef int32_t kKvXServiceCategory;

// Service codes. The host also uses codes outside this list (other categories); any 32-bit value
// may be carried.
enum kKvXService : int32_t {
  kKvXServiceOpenScanSession = 3000,
  kKvXServiceStartScan = 3001,
  kKvXServiceStopScan = 3002,
  kKvXServiceReadBuffer = 3003,
  kKvXServiceSubmitJob = 3004,
  kKvXServiceGetDeviceCapabilities = 3005,
  kKvXServiceGetScanParameter = 3006,
  kKvXServiceSetScanParameter = 3007,
  kKvXServiceCloseScan = 3008,
};
