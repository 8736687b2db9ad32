/*
 * Decides whether a session may be opened for a device URI, without connecting to the device.
 * CheckDeviceUri picks a branch by prefix: a socket address must be IPv4 or a host name that
 * resolves, and a USB model, taken from the URI by UsbModelName, must have a readable property
 * list. It returns 0 for yes, 2 for malformed text, and 1 when the host or the model's list is not
 * found; on 0 the message is left untouched.
 */
#include "host/device_check.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace {

bool starts_with(std::string const& text, char const* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool is_ipv4(std::string const& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// Letters, digits and inner hyphens in labels of 1 to 63 characters, at most 253 in all, and a
// last label that is not all digits (that would be a mistyped IPv4 address).
bool is_host_name(std::string name) {
  if (!name.empty() && name.back() == '.') {
    name.pop_back(); // the root's dot
  }
  if (name.empty() || name.size() > 253) {
    return false;
  }
  bool last_numeric = false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('.', start);
    end = end == std::string::npos ? name.size() : end;
    if (end == start || end - start > 63 || name[start] == '-' || name[end - 1] == '-') {
      return false;
    }
    last_numeric = true;
    for (size_t i = start; i < end; ++i) {
      unsigned char const c = static_cast<unsigned char>(name[i]);
      if (!std::isalnum(c) && c != '-') {
        return false;
      }
      last_numeric = last_numeric && std::isdigit(c) != 0;
    }
    if (end == name.size()) {
      return !last_numeric;
    }
    start = end + 1;
  }
}

} // namespace

std::string UsbModelName(std::string const& uri) {
  // The text after the third '/' up to '?', without '/'; "%XX" counts as one blank.
  size_t from = 0;
  for (int slashes = 0; slashes < 3; ++slashes) {
    from = uri.find('/', from);
    if (from == std::string::npos) {
      return std::string();
    }
    ++from;
  }
  std::string name;
  for (size_t i = from; i < uri.size() && uri[i] != '?'; ++i) {
    char c = uri[i];
    if (c == '/') {
      continue;
    }
    if (c == '%') {
      c = ' ';
      // The two characters are skipped unread, so "%2F" also gives a blank, never a slash.
      for (int k = 0; k < 2 && i + 1 < uri.size(); ++k) {
        ++i;
      }
    }
    name += c;
  }
  return name;
}

int CheckDeviceUri(std::string const& uri, char const* model_folder, std::string& message) {
  if (starts_with(uri, "socket://")) {
    std::string const address = uri.substr(9);
    if (!is_ipv4(address) && !is_host_name(address)) {
      message = "'" + address + "' in '" + uri + "' is not a host name or IPv4 address";
      return 2;
    }
    if (is_ipv4(address)) {
      return 0;
    }
    addrinfo hints{};
    // Only IPv4 results are asked for, so a host with IPv6 addresses alone counts as unresolved.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int const failed = getaddrinfo(address.c_str(), nullptr, &hints, &found);
    if (failed != 0 || found == nullptr) {
      message = "the host name '" + address + "' does not resolve (" + gai_strerror(failed) + ")";
      return 1;
    }
    freeaddrinfo(found);
    return 0;
  }
  if (starts_with(uri, "usb://QK/") || starts_with(uri, "usb://qk/")) {
    std::string const model = UsbModelName(uri);
    std::string const list = std::string(model_folder) + "/" + model + ".plist";
    struct stat st;
    // The order matters: st holds a result only once stat has succeeded.
    if (model.empty() || model == "." || model == ".." || stat(list.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || access(list.c_str(), R_OK) != 0) {
      message = "no property list of the USB model '" + model + "' in " + model_folder;
      return 1;
    }
    return 0;
  }
  message = "'" + uri + "' is not a device URI (socket://ADDRESS or usb://QK/MODEL?serial=...)";
  return 2;
}
