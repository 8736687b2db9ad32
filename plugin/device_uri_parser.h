// The analysis of a device URI from the host: "socket://<address>?..." names a network device,
// "usb://QK/<model>?...=<serial>" (or "usb://qk/") a USB device. The parser keeps the pieces and
// the address the broker is given: the bare network address, or "USB://<vendor id>/<product id>/
// <serial>" with the ids from the model's device-detail list.
#pragma once

#include "oslayer/msd_alloc.h"
#include "platform/CoreFoundation/CoreFoundation.h"

class Parser {
public:
  MSD_ALLOCATION_OPERATORS

  // The URI is copied (at most 255 characters); null counts as empty.
  explicit Parser(char const* uri);
  ~Parser();

  Parser(Parser const&) = delete;
  Parser& operator=(Parser const&) = delete;

  bool IsValidURI() const { return m_isValid; }
  bool IsNetworkDevice() const { return m_isNetwork; }
  bool IsSupported() const { return m_isSupported; }
  // A valid URI of the USB form.
  bool IsUSBDevice() const { return m_isValid && !m_isNetwork; }

  // Borrowed; null where the URI or the list gave nothing.
  CFStringRef GetCFVendorID() const { return m_cfVendorID; }
  CFStringRef GetCFProductID() const { return m_cfProductID; }
  CFStringRef GetCFPreferredInterface() const { return m_cfPreferredInterface; }
  CFStringRef GetCFDeviceName() const { return m_cfDeviceName; }
  CFStringRef GetCFVANtrelDeviceURI() const { return m_cfVANtrelDeviceURI; }

  // Copy the string as ASCII into a buffer of 256 bytes; false (and an empty text) when there is
  // no string or it does not convert or fit.
  bool GetVendorID(char* buffer) const;
  bool GetProductID(char* buffer) const;
  bool GetPreferredInterface(char* buffer) const;
  bool GetDeviceName(char* buffer) const;

  // Copies the broker address as ASCII into a buffer of 256 bytes and returns its length; 0 and
  // an empty text when there is none or it does not convert or fit.
  int GetVANtrelDeviceURI(char* buffer) const;

  // The property list in the file at the URL (+1), or null.
  static CFPropertyListRef CreatePropertyListFromXML(CFURLRef url);

private:
  void ParseforDeviceXMLs();
  void CreateVANtrelDeviceURI();

  bool m_isValid;
  bool m_isNetwork;
  bool m_isSupported;
  char m_uri[256];
  char m_deviceName[256];
  char m_serialNumber[64];
  char m_address[64];
  CFStringRef m_cfVendorID;
  CFStringRef m_cfProductID;
  CFStringRef m_cfPreferredInterface;
  CFStringRef m_cfDeviceName;
  CFStringRef m_cfVANtrelDeviceURI;
};
