#pragma once

// The simulated scanner as a child process: started from the project root on a loopback address
// of its own, awaited until it prints "ready PORT", stopped (and reaped) when the object goes. Its
// log lines go to a file that the test can read. The same on a USB bus folder of its own. The
// includer defines VANTREL_PROJECT_ROOT.

#include "tests/support/file_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

namespace devsim_detail {

// Starts `python3 -m devsim ARGS` from the project root, its output to a pipe whose reading end
// goes to `out`, its log lines to `log_fd`; the child's id, -1 when it did not start.
inline pid_t spawn(std::vector<std::string> const& args, int log_fd, int& out) {
  out = -1;
  int ends[2];
  if (pipe(ends) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addchdir_np(&actions, VANTREL_PROJECT_ROOT);
  std::vector<char const*> argv = {"python3", "-m", "devsim"};
  for (std::string const& a : args) {
    argv.push_back(a.c_str());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char**>(argv.data()), environ) !=
      0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  out = ends[0];
  return pid;
}

// The first line the child writes to `out`, awaited for up to 30 s (starting Python takes long on
// a machine busy with parallel tests); `ended` tells whether its output closed first.
inline std::string first_line(pid_t pid, int out, bool& ended) {
  std::string line;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pid > 0 && std::chrono::steady_clock::now() < end &&
         line.find('\n') == std::string::npos) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char c[64];
      ssize_t const n = read(out, c, sizeof c);
      if (n <= 0) {
        ended = true;
        break;
      }
      line.append(c, static_cast<std::size_t>(n));
    }
  }
  return line;
}

// Ends the child: SIGTERM, then SIGKILL when it lingers past two seconds; reaped either way.
inline void stop(pid_t& pid) {
  if (pid <= 0) {
    return;
  }
  kill(pid, SIGTERM);
  int status = 0;
  auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

} // namespace devsim_detail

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
    pd_pid = devsim_detail::spawn({"--host", host, "--port", std::to_string(port), "--scenario",
                                   scenario, "--lifetime", std::to_string(lifetime_s)},
                                  log_fd, pd_out);
    close(log_fd);
    std::string const line = devsim_detail::first_line(pd_pid, pd_out, pd_exited);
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
  void stop() { devsim_detail::stop(pd_pid); }

  bool ready() const { return pd_ready; }
  // Ended before it was ready, as it does at once when its address is taken.
  bool exited_early() const { return pd_exited; }
  std::string const& host() const { return pd_host; }
  // The port it listens on, as it announced it.
  int port() const { return pd_port; }
  // What the device logged so far.
  std::string log() const { return read_file(pd_log); }

private:
  std::string pd_host;
  std::string pd_log;
  pid_t pd_pid = -1;
  int pd_out = -1;
  bool pd_ready = false;
  bool pd_exited = false;
  int pd_port = 0;
};

// The simulated scanner on a bus folder of its own, made from `folder_pattern` (a mkdtemp
// pattern), awaited until it prints "ready usb"; its log lies beside the folder, and both go
// when the object does.
class DevsimUsbProcess {
public:
  explicit DevsimUsbProcess(char const* folder_pattern, std::string const& scenario = "default",
                            int lifetime_s = 60) {
    std::string pattern = folder_pattern;
    if (mkdtemp(&pattern[0]) == nullptr) {
      return;
    }
    pd_folder = pattern;
    pd_log = pd_folder + ".log";
    int const log_fd = open(pd_log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (log_fd < 0) {
      return;
    }
    int out = -1;
    pd_pid = devsim_detail::spawn(
        {"--usb-bus", pd_folder, "--scenario", scenario, "--lifetime", std::to_string(lifetime_s)},
        log_fd, out);
    close(log_fd);
    bool ended = false;
    std::string const line = devsim_detail::first_line(pd_pid, out, ended);
    if (out >= 0) {
      close(out);
    }
    pd_ready = line.rfind("ready usb", 0) == 0;
  }
  DevsimUsbProcess(DevsimUsbProcess const&) = delete;
  DevsimUsbProcess& operator=(DevsimUsbProcess const&) = delete;
  ~DevsimUsbProcess() {
    stop();
    if (!pd_folder.empty()) {
      std::system(("rm -rf " + pd_folder + " " + pd_log).c_str());
    }
  }

  // Ends the process: SIGTERM, then SIGKILL when it lingers past two seconds.
  void stop() { devsim_detail::stop(pd_pid); }

  bool ready() const { return pd_ready; }
  std::string const& folder() const { return pd_folder; }
  // What the device logged so far, and how often `what` stands in it.
  std::string log() const { return read_file(pd_log); }
  std::size_t count(std::string const& what) const { return count_of(log(), what); }

private:
  std::string pd_folder;
  std::string pd_log;
  pid_t pd_pid = -1;
  bool pd_ready = false;
};

} // namespace vantrel_test
