#pragma once

// The simulated scanner on a bus folder of the test's own, and the layer pointed at it.

#include "platform/IOKit/IOKit.h"
#include "vantrel_core/transports/usbiop/mac/usb_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace usb_test {

inline std::string make_bus_folder() {
  char pattern[] = "/tmp/vantrel-usb-bus-XXXXXX";
  char* made = mkdtemp(pattern);
  return made != nullptr ? std::string(made) : std::string();
}

// Each process its own semaphore names and bus folder.
inline void isolate(std::string const& folder) {
  usb_io_testing::set_semaphore_suffix(("-" + std::to_string(getpid())).c_str());
  QKIOKitSetBusPath(folder.c_str());
}

class UsbSim {
public:
  explicit UsbSim(std::string const& scenario = "default", int lifetime_s = 60)
      : pd_folder(make_bus_folder()) {
    isolate(pd_folder);
    pd_log = pd_folder + ".log";
    int const log_fd = open(pd_log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    int out[2];
    if (log_fd < 0 || pipe(out) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, VANTREL_PROJECT_ROOT);
    std::string const lifetime = std::to_string(lifetime_s);
    char const* argv[] = {"python3",         "-m",         "devsim",         "--usb-bus",
                          pd_folder.c_str(), "--scenario", scenario.c_str(), "--lifetime",
                          lifetime.c_str(),  nullptr};
    if (posix_spawnp(&pd_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      pd_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(log_fd);
    std::string line;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pd_pid > 0 && std::chrono::steady_clock::now() < end &&
           line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        char c[64];
        ssize_t const n = read(out[0], c, sizeof c);
        if (n <= 0) {
          break;
        }
        line.append(c, static_cast<std::size_t>(n));
      }
    }
    close(out[0]);
    pd_ready = line.rfind("ready usb", 0) == 0;
  }
  UsbSim(UsbSim const&) = delete;
  UsbSim& operator=(UsbSim const&) = delete;
  ~UsbSim() {
    stop();
    std::system(("rm -rf " + pd_folder + " " + pd_log).c_str());
  }

  void stop() {
    if (pd_pid <= 0) {
      return;
    }
    kill(pd_pid, SIGTERM);
    int status = 0;
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waitpid(pd_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        kill(pd_pid, SIGKILL);
        waitpid(pd_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pd_pid = -1;
  }

  bool ready() const { return pd_ready; }
  std::string log() const {
    std::ifstream in(pd_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::size_t count(std::string const& what) const {
    std::string const text = log();
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  }

private:
  std::string pd_folder;
  std::string pd_log;
  pid_t pd_pid = -1;
  bool pd_ready = false;
};

inline unsigned char* serial() {
  static unsigned char text[] = "ABC123";
  return text;
}

} // namespace usb_test
