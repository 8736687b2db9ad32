#pragma once

// The scan command of this build as a child process, in a folder of its own that is also its
// HOME: what it writes to stdout and stderr lands in files there, and the folder goes (the
// command killed first if it still runs) when the object does. The includer defines
// VANTREL_SCAN_COMMAND_PATH.

#include "tests/support/file_text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vantrel_test {

class ScanCommandProcess {
public:
  explicit ScanCommandProcess(char const* dir_pattern = "/tmp/vantrel-scan-command-XXXXXX") {
    std::string pattern = dir_pattern;
    if (mkdtemp(&pattern[0]) != nullptr) {
      dir = pattern;
    }
  }
  ScanCommandProcess(ScanCommandProcess const&) = delete;
  ScanCommandProcess& operator=(ScanCommandProcess const&) = delete;
  ~ScanCommandProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) {
      std::system(("rm -rf " + dir).c_str());
    }
  }

  // Starts the command with `args`; its environment is HOME and the settings in `env`.
  void start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), VANTREL_SCAN_COMMAND_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    env.insert(env.begin(), "HOME=" + dir);
    std::vector<char*> envp;
    for (std::string& e : env) {
      envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);
    std::string const out = dir + "/stdout", err = dir + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // The exit status, -1 when it did not end in time or ended by a signal.
  int wait(int seconds = 60) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (pid > 0) {
      pid_t const r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= end) {
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  int run(std::vector<std::string> args, std::vector<std::string> env = {}, int seconds = 60) {
    start(std::move(args), std::move(env));
    return wait(seconds);
  }
  std::string out() const { return read_file(dir + "/stdout"); }
  std::string err() const { return read_file(dir + "/stderr"); }

  std::string dir;
  pid_t pid = -1;
};

} // namespace vantrel_test
