#pragma once

// The simulated scanner as a child process: started from the project root on a loopback address
// of its own, awaited until it prints "ready PORT", stopped (and reaped) when the object goes. Its
// log lines go to a file that the test can read. The includer defines VANTREL_PROJECT_ROOT.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace vantrel_test {

// A loopback address that no other process running at the same time derives: the second octet
// names the test file (and the case within it), the last two come from the process id. Every
// case runs in its own process, so copies of the suite running side by side never meet on port
// 9500.
inline std::string process_loopback(unsigned area) {
  unsigned const pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string(area % 256) + "." + std::to_string((pid / 254) % 256) + "." +
         std::to_string(pid % 254 + 1);
}

class DevsimProcess {
public:
  DevsimProcess(std::string const& host, std::string const& scenario = "default", int port = 9500,
                int lifetime_s = 60)
      : pd_host(host) {
    char log_pattern[] = "/tmp/vantrel-devsim-log-XXXXXX";
    int const log_fd = mkstemp(log_pattern);
    if (log_fd < 0) {
      return;
    }
    pd_log = log_pattern;
    int out[2];
    if (pipe(out) != 0) {
      close(log_fd);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, VANTREL_PROJECT_ROOT);
    std::string const port_text = std::to_string(port);
    std::string const lifetime_text = std::to_string(lifetime_s);
    char const* argv[] = {"python3",
                          "-m",
                          "devsim",
                          "--host",
                          host.c_str(),
                          "--port",
                          port_text.c_str(),
                          "--scenario",
                          scenario.c_str(),
                          "--lifetime",
                          lifetime_text.c_str(),
                          nullptr};
    if (posix_spawnp(&pd_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      pd_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(log_fd);
    pd_out = out[0];
    std::string line;
    // Generous: starting Python takes long on a machine busy with parallel tests.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pd_pid > 0 && std::chrono::steady_clock::now() < end &&
           line.find('\n') == std::string::npos) {
      pollfd p{pd_out, POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        char c[64];
        ssize_t const n = read(pd_out, c, sizeof c);
        if (n <= 0) {
          pd_exited = true;
          break;
        }
        line.append(c, static_cast<std::size_t>(n));
      }
    }
    unsigned value = 0;
    pd_ready = std::sscanf(line.c_str(), "ready %u", &value) == 1 && value > 0 && value < 65536;
    pd_port = pd_ready ? static_cast<int>(value) : 0;
  }
  DevsimProcess(DevsimProcess const&) = delete;
  DevsimProcess& operator=(DevsimProcess const&) = delete;

  ~DevsimProcess() {
    stop();
    if (pd_out >= 0) {
      close(pd_out);
    }
    if (!pd_log.empty()) {
      std::remove(pd_log.c_str());
    }
  }

  // Ends the process: SIGTERM, then SIGKILL when it lingers past two seconds.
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
  // Ended before it was ready, as it does at once when its address is taken.
  bool exited_early() const { return pd_exited; }
  std::string const& host() const { return pd_host; }
  // The port it listens on, as it announced it.
  int port() const { return pd_port; }
  // What the device logged so far.
  std::string log() const {
    std::ifstream in(pd_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  std::string pd_host;
  std::string pd_log;
  pid_t pd_pid = -1;
  int pd_out = -1;
  bool pd_ready = false;
  bool pd_exited = false;
  int pd_port = 0;
};

} // namespace vantrel_test
