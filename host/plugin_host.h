// The host harness: does with the plug-in bundle what the host imaging framework does. It loads
// the bundle (and never unloads it: the bundle's statics and the broker's state live in it),
// calls the factory with the plug-in type, asks the instance for the scanner interface and sends
// services with their dictionaries.
//
// Dictionaries: the host hands a +1 reference in and owns whatever the reference holds afterwards
// (the same dictionary, or the plug-in's replacement, the plug-in having released the original).
#pragma once

#include <string>

#include "platform/CoreFoundation/CoreFoundation.h"
#include "plugin/plugin_entry.h"

class PluginHost {
public:
  PluginHost() = default;
  PluginHost(PluginHost const&) = delete;
  PluginHost& operator=(PluginHost const&) = delete;

  // Loads the bundle at path and resolves its factory. False, with Error() telling why, when
  // either fails. Loading the same path again in the process finds the loaded bundle.
  bool Load(char const* path);
  std::string const& Error() const { return m_error; }

  // A symbol the bundle exports, or null.
  void* Symbol(char const* name) const;

  // The factory's answer for typeID: a plug-in instance (count 1) or null.
  void* CreateInstance(CFUUIDRef typeID) const;
  // The factory's answer for the plug-in type.
  void* CreateScanInstance() const;

  // The instance's table, read through its first word.
  static KavrixPluginInterface const* Table(void* instance);

  // QueryInterface through the instance's table.
  static HRESULT QueryInterface(void* instance, CFUUIDBytes interfaceID, void** out);

  struct ServiceAnswer {
    kKvXError code;
    CFDictionaryRef dictionary; // owned by the caller (+1), may be null
    bool replaced;              // the plug-in put another dictionary in the reference
    bool releasedOriginal;      // and released the one it was handed
  };
  // Sends service with dictionary (a +1 reference handed over, may be null) through the scanner
  // interface of instance, passing a callback that the plug-in must never call.
  static ServiceAnswer Execute(void* instance, kKvXService service, CFDictionaryRef dictionary);

  // Calls of the host callback so far in this process: the plug-in never makes one.
  static int UnexpectedCallbacks();

  // The folder with the device-detail property lists of the tests' models.
  static char const* ModelResourceFolder();

private:
  void* m_handle = nullptr;
  void* (*m_factory)(CFAllocatorRef, CFUUIDRef) = nullptr;
  std::string m_error;
};
