#include "plugin/plugin_entry.h"

#include "oslayer/msd_alloc.h"
#include "plugin/common_utils.h"

namespace {

CFUUIDRef constant_uuid(CFUUIDBytes const& b) {
  return CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, b.byte0, b.byte1, b.byte2, b.byte3,
                                        b.byte4, b.byte5, b.byte6, b.byte7, b.byte8, b.byte9,
                                        b.byte10, b.byte11, b.byte12, b.byte13, b.byte14, b.byte15);
}

CFUUIDRef plugin_type_id() {
  return constant_uuid(kKvXScanPluginTypeBytes);
}
CFUUIDRef plugin_factory_id() {
  return constant_uuid(kKvXScanFactoryBytes);
}
CFUUIDRef scan_interface_id() {
  return constant_uuid(kKvXScanInterfaceBytes);
}
CFUUIDRef iunknown_id() {
  return constant_uuid(kKvXIUnknownBytes);
}

_ScanInterfacePlugin* as_plugin(void* instance) {
  return static_cast<_ScanInterfacePlugin*>(instance);
}

} // namespace

const KavrixPluginInterface g_KavrixPluginInterfaceFnTable = {
    nullptr, QueryInterface, AddRef, Release, showPluginInfo, KvXJustExecuteIt,
};

HRESULT QueryInterface(void* instance, CFUUIDBytes interfaceID, void** out) {
  CommonUtils::WriteLog("ScanInterfacePlugin QueryInterface ");
  CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, interfaceID);
  bool known = requested != nullptr &&
               (CFEqual(requested, scan_interface_id()) || CFEqual(requested, iunknown_id()));
  if (requested != nullptr) {
    CFRelease(requested);
  }
  if (known) {
    as_plugin(instance)->m_interface->AddRef(instance);
    *out = instance;
    return 0;
  }
  *out = nullptr;
  return kKvXNoInterface;
}

ULONG AddRef(void* instance) {
  CommonUtils::WriteLog(" ScanInterfacePlugin AddRef ");
  _ScanInterfacePlugin* plugin = as_plugin(instance);
  return ++plugin->m_refCount;
}

ULONG Release(void* instance) {
  CommonUtils::WriteLog(" ScanInterfacePlugin Release ");
  _ScanInterfacePlugin* plugin = as_plugin(instance);
  ULONG count = --plugin->m_refCount;
  if (count == 0) {
    _deallocScanInterfacePlugin(plugin);
  }
  return count;
}

void showPluginInfo(void*, unsigned char flag) {
  CommonUtils::WriteLog(flag != 0 ? "   ..::   ScanInterfacePlugin showPluginInfo   ::.. -> True"
                                  : "   ..::   ScanInterfacePlugin showPluginInfo   ::.. -> False");
}

_ScanInterfacePlugin* _allocScanInterfacePlugin(CFUUIDRef factoryID) {
  CommonUtils::WriteLog(
      "in.............................................. _allocScanInterfacePlugin");
  _ScanInterfacePlugin* plugin =
      static_cast<_ScanInterfacePlugin*>(MSD_new(sizeof(_ScanInterfacePlugin)));
  if (plugin == nullptr) {
    return nullptr;
  }
  plugin->m_interface = &g_KavrixPluginInterfaceFnTable;
  plugin->m_factoryID = static_cast<CFUUIDRef>(CFRetain(factoryID));
  CFPlugInAddInstanceForFactory(factoryID);
  plugin->m_refCount = 1;
  CommonUtils::WriteLog(
      "out.............................................. _allocScanInterfacePlugin");
  return plugin;
}

void _deallocScanInterfacePlugin(_ScanInterfacePlugin* instance) {
  CommonUtils::WriteLog(" _deallocScanInterfacePlugin ");
  CommonUtils::WriteLog(
      "in.............................................. _deallocScanInterfacePlugin");
  CFUUIDRef factoryID = instance->m_factoryID;
  MSD_delete(instance);
  if (factoryID != nullptr) {
    CFPlugInRemoveInstanceForFactory(factoryID);
    CFRelease(factoryID);
  }
  CommonUtils::WriteLog(
      "out.............................................. _deallocScanInterfacePlugin");
}

extern "C" void* VANtrelScanFactoryFunction(CFAllocatorRef, CFUUIDRef typeID) {
  CommonUtils::InitLogging("~/Library/Logs/qk/QKKavrixScan.log");
  CommonUtils::WriteLog(
      "in.............................................. DeviceDetailFactoryFunction");
  CommonUtils::WriteLog("DeviceDetailFactoryFunction(CFAllocatorRef allocator,CFUUIDRef "
                        "factoryID, CFUUIDRef typeID)");
  CommonUtils::WriteLog("Plugin ::   = [%@]", plugin_type_id());
  if (typeID != nullptr && CFEqual(typeID, plugin_type_id())) {
    CommonUtils::WriteLog(
        "in.............................................. DeviceDetailFactoryFunction");
    CommonUtils::WriteLog(" _allocScanInterfacePlugin ");
    _ScanInterfacePlugin* plugin = _allocScanInterfacePlugin(plugin_factory_id());
    CommonUtils::WriteLog(
        "out.............................................. DeviceDetailFactoryFunction");
    return plugin;
  }
  CommonUtils::WriteLog(
      "out.............................................. DeviceDetailFactoryFunction");
  return nullptr;
}
