/*
 * Splits a device URI into the parts needed to reach the device and builds a second URI from them.
 * The constructor does all the work in a fixed order: it checks the scheme, looks up the ids in
 * the model's property list, cuts out the serial number or address, then composes the result. The
 * getters afterwards only copy stored strings into caller buffers, which must hold 256 bytes.
 */
#include "plugin/device_uri_parser.h"

#include "plugin/device_detail_xml_parser.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

std::size_t const kTextSize = 256;

// Copies up to size - 1 characters and terminates.
void CopyCut(char* to, std::size_t size, char const* from, std::size_t length) {
  // The size must be at least 1, since size - 1 would wrap around for 0.
  if (length > size - 1) {
    length = size - 1;
  }
  std::memcpy(to, from, length);
  to[length] = '\0';
}

bool StartsWith(char const* text, char const* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A list's id as text: a string as it stands, an integer in decimal; anything else is no id.
CFStringRef CreateIDString(CFTypeRef value) {
  if (value == nullptr) {
    return nullptr;
  }
  if (CFGetTypeID(value) == CFStringGetTypeID()) {
    return CFStringCreateCopy(kCFAllocatorDefault, static_cast<CFStringRef>(value));
  }
  if (CFGetTypeID(value) == CFNumberGetTypeID()) {
    SInt64 number = 0;
    // The conversion fails when it would lose information, so a fractional number such as 1.5
    // gives no id.
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number)) {
      return nullptr;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, number);
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingASCII);
  }
  return nullptr;
}

CFStringRef CreateStringCopy(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
    return nullptr;
  }
  return CFStringCreateCopy(kCFAllocatorDefault, static_cast<CFStringRef>(value));
}

bool CopyASCII(CFStringRef string, char* buffer) {
  // Text that is not ASCII or exceeds 255 characters is refused, not cut, and leaves the buffer
  // empty.
  if (string != nullptr &&
      CFStringGetCString(string, buffer, CFIndex(kTextSize), kCFStringEncodingASCII)) {
    return true;
  }
  buffer[0] = '\0';
  return false;
}

void ReleaseIfSet(CFStringRef string) {
  // CFRelease must not be given null.
  if (string != nullptr) {
    CFRelease(string);
  }
}

} // namespace

Parser::Parser(char const* uri)
    : m_isValid(true), m_isNetwork(false), m_isSupported(true), m_uri(), m_deviceName(),
      m_serialNumber(), m_address(), m_cfVendorID(nullptr), m_cfProductID(nullptr),
      m_cfPreferredInterface(nullptr), m_cfDeviceName(nullptr), m_cfVANtrelDeviceURI(nullptr) {
  if (uri != nullptr) {
    CopyCut(m_uri, sizeof m_uri, uri, std::strlen(uri));
  }

  if (StartsWith(m_uri, "socket://")) {
    m_isNetwork = true;
  } else if (!StartsWith(m_uri, "usb://QK/") && !StartsWith(m_uri, "usb://qk/")) {
    m_isValid = false;
  }

  if (!m_isValid) {
    // The retains balance the destructor's releases. For an invalid URI the id getters therefore
    // succeed with the text "NULL", while GetVANtrelDeviceURI returns 0.
    CFStringRef const none = CFSTR("NULL");
    m_cfVendorID = static_cast<CFStringRef>(CFRetain(none));
    m_cfProductID = static_cast<CFStringRef>(CFRetain(none));
    m_cfPreferredInterface = static_cast<CFStringRef>(CFRetain(none));
    m_cfDeviceName = static_cast<CFStringRef>(CFRetain(none));
    m_isSupported = false;
    return;
  }

  DeviceDetailXMLParser::GetModelNameFromDeviceURI(m_uri, m_deviceName);
  ParseforDeviceXMLs();

  if (!m_isNetwork) {
    char const* const equals = std::strchr(m_uri, '=');
    if (equals != nullptr) {
      CopyCut(m_serialNumber, sizeof m_serialNumber, equals + 1, std::strlen(equals + 1));
    }
  } else {
    std::size_t length = 0;
    for (char const* p = m_uri + std::strlen("socket://"); *p != '\0' && *p != '?'; ++p) {
      if (*p != '/' && length + 1 < sizeof m_address) {
        m_address[length++] = *p;
      }
    }
    m_address[length] = '\0';
  }

  // Must come last, as it reads the ids and the serial number or address set above.
  CreateVANtrelDeviceURI();
}

Parser::~Parser() {
  ReleaseIfSet(m_cfVendorID);
  ReleaseIfSet(m_cfProductID);
  ReleaseIfSet(m_cfPreferredInterface);
  ReleaseIfSet(m_cfDeviceName);
  ReleaseIfSet(m_cfVANtrelDeviceURI);
}

void Parser::ParseforDeviceXMLs() {
  CFStringRef const uri =
      CFStringCreateWithCString(kCFAllocatorDefault, m_uri, kCFStringEncodingUTF8);
  if (uri == nullptr) {
    return;
  }
  // The accessors return values borrowed from this local list, so the members take copies that
  // outlive it.
  DeviceDetailXMLParser const list(uri);
  CFRelease(uri);
  m_cfProductID = CreateIDString(list.GetProductID());
  m_cfVendorID = CreateIDString(list.GetVendorID());
  m_cfPreferredInterface =
      CreateStringCopy(list.GetRequiredInterfaceForGivenService(3, static_cast<kKvXService>(0)));
}

void Parser::CreateVANtrelDeviceURI() {
  if (m_isNetwork) {
    m_cfVANtrelDeviceURI =
        CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s"), m_address);
  } else {
    m_cfVANtrelDeviceURI =
        CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("USB://%@/%@/%s"),
                                 m_cfVendorID, m_cfProductID, m_serialNumber);
  }
}

bool Parser::GetVendorID(char* buffer) const {
  return CopyASCII(m_cfVendorID, buffer);
}

bool Parser::GetProductID(char* buffer) const {
  return CopyASCII(m_cfProductID, buffer);
}

bool Parser::GetPreferredInterface(char* buffer) const {
  return CopyASCII(m_cfPreferredInterface, buffer);
}

bool Parser::GetDeviceName(char* buffer) const {
  return CopyASCII(m_cfDeviceName, buffer);
}

int Parser::GetVANtrelDeviceURI(char* buffer) const {
  if (!CopyASCII(m_cfVANtrelDeviceURI, buffer)) {
    return 0;
  }
  // After a successful ASCII copy the character count equals the byte count, so it serves as the
  // returned length.
  CFIndex length = CFStringGetLength(m_cfVANtrelDeviceURI);
  if (length > CFIndex(kTextSize - 1)) {
    length = CFIndex(kTextSize - 1);
  }
  buffer[length] = '\0';
  return static_cast<int>(length);
}

// The caller owns the returned list and must release it.
CFPropertyListRef Parser::CreatePropertyListFromXML(CFURLRef url) {
  return CreatePropertyListFromResource(url);
}
