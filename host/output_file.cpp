/*
 * Writes an image to a path or to standard output, going through a temporary file when the target
 * is regular or missing. Open follows the links and picks the way, Commit flushes, closes and
 * renames, and Discard clears up whatever is still open or temporary. The set of temporary files,
 * the abandoned flag and the count are shared by all objects under one mutex. AbandonOutputFiles,
 * called from another thread, therefore finds a file either still temporary, and removes it, or
 * already renamed and counted.
 */
#include "host/output_file.h"

#include "host/scan_signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// The temporary files that exist, and whether the command is being abandoned.
std::mutex g_lock;
std::set<std::string>* g_temporary = new std::set<std::string>; // lives as long as the process
bool g_abandoned = false;
unsigned g_committed = 0;

// The caller holds g_lock. The pointer leads into the set's own string, so it is good only while
// that element stays; hence the call after each insertion or erasure.
void note_partial_locked() {
  scan_signals::SetPartialFile(g_temporary->empty() ? nullptr : g_temporary->begin()->c_str());
}

std::string reason(char const* what, std::string const& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The path with every symbolic link followed, also when the last one points nowhere yet.
bool follow_links(std::string path, std::string& target, std::string& error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A path that lstat cannot read ends the walk as a success, since a file yet to be created is
    // a valid target.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = path;
      return true;
    }
    char buffer[4096];
    ssize_t const n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
      error = reason("cannot read the link", path);
      return false;
    }
    std::string link(buffer, static_cast<size_t>(n));
    // A relative link starts from the directory of the link itself: out/page.png pointing to
    // ../store/p.png becomes out/../store/p.png.
    if (link[0] != '/') {
      size_t const slash = path.rfind('/');
      link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
    path = link;
  }
  errno = ELOOP;
  error = reason("cannot follow the links of", target.empty() ? path : target);
  return false;
}

} // namespace

OutputFile::OutputFile(std::string path, int standard_output)
    : m_path(std::move(path)), m_standard_output(standard_output) {}

bool OutputFile::Open(std::string& error) {
  if (m_path.empty()) {
    m_file = m_standard_output >= 0 ? fdopen(m_standard_output, "wb") : nullptr;
    if (m_file == nullptr) {
      error = "standard output cannot be written";
      return false;
    }
    // The stream owns the descriptor from here on, so Discard must not close it a second time.
    m_standard_output = -1;
    return true;
  }
  if (!follow_links(m_path, m_target, error)) {
    return false;
  }
  struct stat st;
  if (stat(m_target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      error = reason("cannot write", m_path);
      return false;
    }
    // A device or a FIFO takes the image where it is.
    int const fd = open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || (m_file = fdopen(fd, "wb")) == nullptr) {
      error = reason("cannot write", m_path);
      if (fd >= 0) {
        close(fd);
      }
      return false;
    }
    return true;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_abandoned) {
    error = "the scan was cancelled";
    return false;
  }
  std::string temp = m_target + ".partXXXXXX";
  int const fd = mkstemp(&temp[0]);
  if (fd < 0) {
    error = reason("cannot write", m_path);
    return false;
  }
  // mkstemp creates the file for its owner alone, so the usual permissions are put back: a mask of
  // 022 gives 0644. The mask can be read only by setting it, hence the second call.
  mode_t const mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || (m_file = fdopen(fd, "wb")) == nullptr) {
    error = reason("cannot write", m_path);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  m_temp = temp;
  g_temporary->insert(m_temp);
  note_partial_locked();
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (m_file == nullptr) {
    error = "nothing was opened";
    return false;
  }
  bool const flushed = std::fflush(m_file) == 0 && !std::ferror(m_file);
  // fclose can overwrite errno, and the first failure is the one to report.
  int const flush_errno = errno;
  bool const closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  if (!flushed || !closed) {
    errno = !flushed ? flush_errno : errno;
    error = reason("cannot write the image to", Name());
    // Discard takes g_lock itself, so it must run before the lock below is taken.
    Discard();
    return false;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  if (m_temp.empty()) {
    ++g_committed;
    return true;
  }
  if (g_abandoned) {
    error = "the scan was cancelled";
    // AbandonOutputFiles has already removed the file; with the name cleared, Discard does not try
    // again.
    m_temp.clear();
    return false;
  }
  bool const renamed = std::rename(m_temp.c_str(), m_target.c_str()) == 0;
  if (!renamed) {
    error = reason("cannot put the image in place at", m_path);
    unlink(m_temp.c_str());
  }
  g_temporary->erase(m_temp);
  note_partial_locked();
  m_temp.clear();
  g_committed += renamed ? 1 : 0;
  return renamed;
}

void OutputFile::Discard() {
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  if (m_standard_output >= 0) {
    close(m_standard_output);
    m_standard_output = -1;
  }
  if (m_temp.empty()) {
    return;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  unlink(m_temp.c_str());
  g_temporary->erase(m_temp);
  note_partial_locked();
  m_temp.clear();
}

unsigned CommittedOutputFiles() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_committed;
}

unsigned AbandonOutputFiles() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_abandoned = true;
  for (std::string const& temp : *g_temporary) {
    unlink(temp.c_str());
  }
  g_temporary->clear();
  scan_signals::SetPartialFile(nullptr);
  return g_committed;
}
