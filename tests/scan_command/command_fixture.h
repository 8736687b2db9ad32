#pragma once

// What the scan command's tests share: the command as a child process, the simulated scanner
// on a loopback address of the case's own (plain, or announcing the asked page: see
// asked_page_devsim.py), and a look at what a folder holds.

#include "tests/support/devsim_process.h"
#include "tests/support/scan_command_process.h"

#include <dirent.h>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace command_test {

typedef vantrel_test::ScanCommandProcess Command;
using vantrel_test::DevsimProcess;

// The simulated scanner through tests/scan_command/asked_page_devsim.py, on `host`.
class AskedPageDevsim {
public:
  AskedPageDevsim(std::string const& host, std::string const& scenario) {
    char log_pattern[] = "/tmp/vantrel-devsim-log-XXXXXX";
    int const log_fd = mkstemp(log_pattern);
    if (log_fd < 0) {
      return;
    }
    m_log = log_pattern;
    int ends[2];
    if (pipe(ends) != 0) {
      close(log_fd);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addchdir_np(&actions, VANTREL_PROJECT_ROOT);
    char const* argv[] = {"python3",    "tests/scan_command/asked_page_devsim.py",
                          "--host",     host.c_str(),
                          "--scenario", scenario.c_str(),
                          "--lifetime", "60",
                          nullptr};
    if (posix_spawnp(&m_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    close(log_fd);
    m_out = ends[0];
    bool ended = false;
    m_ready = vantrel_test::devsim_detail::first_line(m_pid, m_out, ended).rfind("ready ", 0) == 0;
  }
  AskedPageDevsim(AskedPageDevsim const&) = delete;
  AskedPageDevsim& operator=(AskedPageDevsim const&) = delete;
  ~AskedPageDevsim() {
    vantrel_test::devsim_detail::stop(m_pid);
    if (m_out >= 0) {
      close(m_out);
    }
    if (!m_log.empty()) {
      std::remove(m_log.c_str());
    }
  }
  bool ready() const { return m_ready; }
  std::string log() const { return vantrel_test::read_file(m_log); }

private:
  pid_t m_pid = -1;
  int m_out = -1;
  bool m_ready = false;
  std::string m_log;
};

// The names in `dir` other than the command's own stdout and stderr files.
inline std::vector<std::string> files_in(std::string const& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    std::string const name = e->d_name;
    if (name != "." && name != ".." && name != "stdout" && name != "stderr") {
      names.push_back(name);
    }
  }
  if (d != nullptr) {
    closedir(d);
  }
  return names;
}

// The largest resident size of the children reaped so far, in KiB.
inline long children_peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

} // namespace command_test
