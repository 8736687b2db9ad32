#pragma once

// What can be told about a device URI before the session opens, so that each kind of mistake
// gets its own message: a URI of no known kind, an address that is no host name or IPv4 address,
// a host name that does not resolve, a USB model without a property list.

#include <string>

// 0 when the session may be opened; otherwise the exit status, with `message` set.
int CheckDeviceUri(std::string const& uri, char const* model_folder, std::string& message);

// The model name of a usb:// URI, read as the plug-in reads it; empty when there is none.
std::string UsbModelName(std::string const& uri);
