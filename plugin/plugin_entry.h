// What the host imaging framework sees of the plug-in: the identifiers it loads the bundle by,
// the plug-in instance with its interface table, the service and result codes, and the factory.
// The host side (the harness) includes this header for the layouts only; it links nothing of
// the plug-in and reaches it through the bundle's exported factory.
#pragma once

#include <cstdint>

#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/kavrix_types.h"

// Exported from the bundle; everything else in it stays hidden.
#define KV_EXPORT __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef uint32_t ULONG;

// "No such interface".
constexpr HRESULT kKvXNoInterface = static_cast<HRESULT>(0x80000004u);

// The plug-in type served by the factory, the factory id each instance is registered under, the
// scanner interface answered by QueryInterface, and IUnknown, which is answered too.
constexpr CFUUIDBytes kKvXScanPluginTypeBytes = {0x18, 0x5E, 0x20, 0x44, 0xE9, 0x47, 0x11, 0xD9,
                                                 0x8F, 0xFD, 0x00, 0x03, 0x93, 0xB9, 0x51, 0x7A};
constexpr CFUUIDBytes kKvXScanFactoryBytes = {0x25, 0x88, 0x50, 0x96, 0xE9, 0x47, 0x11, 0xD9,
                                              0x8F, 0xFD, 0x00, 0x03, 0x93, 0xB9, 0x51, 0x7A};
constexpr CFUUIDBytes kKvXScanInterfaceBytes = {0x20, 0xC1, 0x2F, 0x2E, 0xE9, 0x47, 0x11, 0xD9,
                                                0x8F, 0xFD, 0x00, 0x03, 0x93, 0xB9, 0x51, 0x7A};
constexpr CFUUIDBytes kKvXIUnknownBytes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Result codes of the services and the scan API.
typedef int32_t kKvXError;
enum : kKvXError {
  kKvXSuccess = 0,
  kKvXErrorSessionNotOpened = -4999,
  kKvXErrorInvalidState = -4997,
  kKvXErrorNotSupported = -4994,
  kKvXErrorGeneral = -4992,
  kKvXErrorInsufficientResources = -4990,
  kKvXErrorEndOfPage = -4989,
  kKvXErrorJobCancelled = -4988,
  kKvXErrorNoSession = -4982,
  kKvXErrorParameter = -4981,
};

typedef void (*KvXHostCallback)(kKvXServiceCategory category, kKvXService service,
                                CFDictionaryRef dictionary);

// The interface table: six pointer-sized entries in this order. The dispatcher has no instance
// argument; the dictionary reference is both input and output.
struct KavrixPluginInterface {
  void* reserved;
  HRESULT (*QueryInterface)(void* instance, CFUUIDBytes interfaceID, void** out);
  ULONG (*AddRef)(void* instance);
  ULONG (*Release)(void* instance);
  void (*showPluginInfo)(void* instance, unsigned char flag);
  kKvXError (*KvXJustExecuteIt)(kKvXService service, KvXHostCallback callback,
                                CFDictionaryRef& dictionary);
};

// A plug-in instance. The table pointer stays the first field: the host reaches the table through
// the instance's first word.
struct _ScanInterfacePlugin {
  const KavrixPluginInterface* m_interface;
  CFUUIDRef m_factoryID;
  ULONG m_refCount;
};

extern const KavrixPluginInterface g_KavrixPluginInterfaceFnTable;

HRESULT QueryInterface(void* instance, CFUUIDBytes interfaceID, void** out);
ULONG AddRef(void* instance);
ULONG Release(void* instance);
void showPluginInfo(void* instance, unsigned char flag);
_ScanInterfacePlugin* _allocScanInterfacePlugin(CFUUIDRef factoryID);
void _deallocScanInterfacePlugin(_ScanInterfacePlugin* instance);

// The dispatcher, service_dispatcher.cpp.
kKvXError KvXJustExecuteIt(kKvXService service, KvXHostCallback callback,
                           CFDictionaryRef& dictionary);

extern "C" {
// The bundle's CFPlugIn factory. The allocator is not used.
KV_EXPORT void* VANtrelScanFactoryFunction(CFAllocatorRef allocator, CFUUIDRef typeID);
}
