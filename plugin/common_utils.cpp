#include "plugin/common_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "oslayer/msd_alloc.h"

CommonUtilsConfig* g_pConfig = nullptr;

namespace {

constexpr size_t kMaxLogNameLength = 255;

FILE* log_file() {
  return g_pConfig != nullptr ? g_pConfig->m_logFile : nullptr;
}

// The file name for path: '~' expanded from HOME. False when it cannot be made (no HOME, or a
// name longer than the limit, which would name some other file).
bool make_log_name(char const* path, char (&name)[kMaxLogNameLength + 1]) {
  name[0] = '\0';
  if (path == nullptr) {
    return false;
  }
  char const* head = "";
  char const* tail = path;
  if (path[0] == '~') {
    head = std::getenv("HOME");
    if (head == nullptr) {
      return false;
    }
    tail = path + 1;
  }
  int written = std::snprintf(name, sizeof name, "%s%s", head, tail);
  if (written < 0 || static_cast<size_t>(written) > kMaxLogNameLength) {
    name[0] = '\0';
    return false;
  }
  return true;
}

// Writes the UTF-8 text of string followed by suffix; "{empty}" stands for text that does not
// convert.
void write_text(FILE* file, CFStringRef string, char const* suffix) {
  CFIndex used = 0;
  CFStringGetBytes(string, CFRangeMake(0, CFStringGetLength(string)), kCFStringEncodingUTF8, '?',
                   false, nullptr, 0, &used);
  size_t size = static_cast<size_t>(used) + 1;
  char* text = static_cast<char*>(MSD_array_new(size));
  if (text != nullptr &&
      CFStringGetCString(string, text, static_cast<CFIndex>(size), kCFStringEncodingUTF8)) {
    std::fprintf(file, "%s%s", text, suffix);
  } else {
    std::fprintf(file, "%s%s", "{empty}", suffix);
  }
  MSD_array_delete(text);
}

// The file at name exists, is a regular file and can be read; opened without waiting, and
// looked at before anything is read.
bool is_readable_regular_file(char const* name) {
  int const fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  bool const regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

} // namespace

int CommonUtils::InitLogging(char const* path) {
  // The previous log is closed first: every factory call initialises anew.
  if (g_pConfig != nullptr) {
    if (g_pConfig->m_logFile != nullptr) {
      std::fclose(g_pConfig->m_logFile);
    }
    MSD_delete(g_pConfig);
    g_pConfig = nullptr;
  }
  g_pConfig = static_cast<CommonUtilsConfig*>(MSD_new(sizeof(CommonUtilsConfig)));
  if (g_pConfig == nullptr) {
    return 0;
  }
  g_pConfig->m_logFile = nullptr;

  char name[kMaxLogNameLength + 1];
  if (!make_log_name(path, name)) {
    return 0;
  }
  // Only an existing regular file that can be read turns logging on. Nothing here may wait: a
  // FIFO, a device or a folder at the path turns logging off.
  if (!is_readable_regular_file(name)) {
    return 0;
  }
  int const fd = open(name, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  struct stat st;
  int const flags = fcntl(fd, F_GETFL);
  FILE* file = nullptr;
  // The file that was opened is checked again: the name may have changed hands in between.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    file = fdopen(fd, "a");
  }
  if (file == nullptr) {
    close(fd);
    return 0;
  }
  g_pConfig->m_logFile = file;

  std::time_t now = std::time(nullptr);
  char const* when = now == static_cast<std::time_t>(-1) ? nullptr : std::ctime(&now);
  if (when == nullptr) {
    return 0;
  }
  static const char kRule[] = "===============================================================";
  static_assert(sizeof kRule == 64, "the header rule is 63 characters");
  std::fprintf(file, "%s\n%s%s\n", kRule, when, kRule);
  std::fflush(file);
  return 0;
}

int CommonUtils::WriteOpenLog(char const* format, ...) {
  FILE* file = log_file();
  if (file == nullptr || format == nullptr) {
    return 0;
  }
  CFStringRef cf_format =
      CFStringCreateWithCString(kCFAllocatorDefault, format, kCFStringEncodingUTF8);
  if (cf_format == nullptr) {
    return 0;
  }
  va_list arguments;
  va_start(arguments, format);
  CFStringRef text =
      CFStringCreateWithFormatAndArguments(kCFAllocatorDefault, nullptr, cf_format, arguments);
  va_end(arguments);
  CFRelease(cf_format);
  if (text != nullptr) {
    write_text(file, text, "");
    CFRelease(text);
  }
  std::fflush(file);
  return 0;
}

int CommonUtils::WriteCFStringLog(CFStringRef string) {
  FILE* file = log_file();
  if (file == nullptr) {
    return 0;
  }
  if (string == nullptr) {
    std::fprintf(file, "{NULL}\n");
  } else {
    CFRetain(string);
    if (CFGetTypeID(string) == CFStringGetTypeID()) {
      write_text(file, string, "\n");
    }
    CFRelease(string);
  }
  std::fflush(file);
  return 0;
}

int CommonUtils::WriteOpenCFLog(void const* object) {
  FILE* file = log_file();
  if (file == nullptr) {
    return 0;
  }
  if (object == nullptr) {
    std::fprintf(file, "{NULL}\n");
    std::fflush(file);
    return 0;
  }
  CFStringRef description = CFCopyDescription(object);
  if (description != nullptr) {
    write_text(file, description, "\n");
    std::fflush(file);
    CFRelease(description);
  }
  return 0;
}
