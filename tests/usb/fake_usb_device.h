#pragma once

// A device on a bus folder of the test's own, played by the test itself: the descriptor of the
// simulated scanner (device 1234 5678 ABC123; interface 255 1 1 with an interrupt IN endpoint,
// then bulk IN and bulk OUT, so pipes 1, 2 and 3), and a listening socket whose openings the
// test accepts and writes frames on. A device that is never written to is a silent one.

#include "platform/IOKit/IOKit.h"
#include "vantrel_core/transports/usbiop/mac/usb_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace usb_test {

class FakeUsbDevice {
public:
  FakeUsbDevice() {
    char pattern[] = "/tmp/vantrel-usb-fake-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      return;
    }
    pd_folder = pattern;
    pd_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string const path = pd_folder + "/dev0.sock";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (pd_listener < 0 ||
        bind(pd_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(pd_listener, 8) != 0) {
      return;
    }
    FILE* out = std::fopen((pd_folder + "/dev0.dev").c_str(), "w");
    if (out == nullptr) {
      return;
    }
    std::fputs("device 1234 5678 ABC123\nsocket dev0.sock\ninterface 255 1 1\n"
               "endpoint 1 3 8 10\nendpoint 1 2 512 0\nendpoint 0 2 512 0\n",
               out);
    std::fclose(out);
    pd_ready = true;
    usb_io_testing::set_semaphore_suffix(("-" + std::to_string(getpid())).c_str());
    QKIOKitSetBusPath(pd_folder.c_str());
  }
  ~FakeUsbDevice() {
    for (int fd : pd_accepted) {
      close(fd);
    }
    if (pd_listener >= 0) {
      close(pd_listener);
    }
    if (!pd_folder.empty()) {
      unlink((pd_folder + "/dev0.dev").c_str());
      unlink((pd_folder + "/dev0.sock").c_str());
      rmdir(pd_folder.c_str());
    }
  }
  FakeUsbDevice(FakeUsbDevice const&) = delete;
  FakeUsbDevice& operator=(FakeUsbDevice const&) = delete;

  bool ready() const { return pd_ready; }

  // The next opening of the device, waited for up to `ms`; -1 when none came.
  int accept_opening(int ms = 5000) {
    pollfd p{pd_listener, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) {
      return -1;
    }
    int const fd = accept(pd_listener, nullptr, nullptr);
    if (fd >= 0) {
      pd_accepted.push_back(fd);
    }
    return fd;
  }

  // One frame: op 3 is an IN transfer (or the failure of one read when status is not 0), op 7 a
  // control answer.
  static bool send_frame(int fd, std::uint8_t op, std::uint8_t pipe, std::uint32_t status,
                         std::string const& octets) {
    std::string frame(12, '\0');
    frame[0] = static_cast<char>(op);
    frame[1] = static_cast<char>(pipe);
    for (int i = 0; i < 4; ++i) {
      frame[4 + i] = static_cast<char>(status >> (8 * i));
      frame[8 + i] = static_cast<char>(octets.size() >> (8 * i));
    }
    frame += octets;
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }
  static bool send_transfer(int fd, std::uint8_t pipe, std::string const& octets) {
    return send_frame(fd, 3, pipe, 0, octets);
  }

  // Reads what the host sent for up to `ms`.
  static std::string drain(int fd, int ms) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, ms) == 1) {
      ssize_t const n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

private:
  std::string pd_folder;
  int pd_listener = -1;
  std::vector<int> pd_accepted;
  bool pd_ready = false;
};

inline unsigned char* fake_serial() {
  static unsigned char text[] = "ABC123";
  return text;
}

} // namespace usb_test
