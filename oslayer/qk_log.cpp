#include "oslayer/qk_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t kLogModuleCapacity = 512;

struct LogModule {
  const char* name;
  std::uint32_t level; // kept for the caller, never consulted
};

LogModule logModules[kLogModuleCapacity];
std::uint32_t logModulesCount = 0;

// Size of the buffer in which a line's format is composed, terminator included.
constexpr std::size_t kLineCapacity = 256;

// Composes a printf format in a fixed buffer. Text that must print as it stands has its '%'
// doubled; the caller's format is copied one element at a time (a character, "%%" or a whole
// conversion), so a line cut short at the end of the buffer never holds half a conversion. The
// line always ends in "\n".
class LineComposer {
public:
  void literal(const char* text) {
    for (; !full_ && *text != '\0'; ++text) {
      if (*text == '%') {
        put("%%", 2);
      } else {
        put(text, 1);
      }
    }
  }

  void format(const char* text) {
    while (!full_ && *text != '\0') {
      std::size_t length = element_length(text);
      if (length == 0) {
        return; // a conversion left unfinished by the caller: drop it
      }
      put(text, length);
      text += length;
    }
  }

  const char* finish() {
    buffer_[used_] = '\n';
    buffer_[used_ + 1] = '\0';
    return buffer_;
  }

private:
  // Room for everything but the closing "\n" and the terminator.
  static constexpr std::size_t kBodyCapacity = kLineCapacity - 2;

  void put(const char* text, std::size_t length) {
    if (kBodyCapacity - used_ < length) {
      full_ = true;
      return;
    }
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
  }

  // Length of the format element at text: 1 for a plain character, the whole of "%%" or of a
  // conversion, 0 for a conversion that the text ends inside.
  static std::size_t element_length(const char* text) {
    if (*text != '%') {
      return 1;
    }
    std::size_t length = 1 + std::strspn(text + 1, "-+ #0'I123456789.*$hlLqjzt");
    return text[length] != '\0' ? length + 1 : 0;
  }

  char buffer_[kLineCapacity];
  std::size_t used_ = 0;
  bool full_ = false;
};

int print_error_line(const char* head, std::uint32_t id, std::int32_t subId, std::int32_t cause,
                     const char* format, va_list arguments) {
  const char* module = "?";
  if (id < logModulesCount && logModules[id].name != nullptr) {
    module = logModules[id].name;
  }
  char sub[16];
  std::snprintf(sub, sizeof sub, "%d", static_cast<int>(subId));

  LineComposer line;
  line.literal(head);
  line.literal(module);
  line.literal(", SubID ");
  line.literal(sub);
  line.literal(", ");
  line.literal(causeStr(cause));
  line.literal(": ");
  line.format(format != nullptr ? format : "");
  return std::vprintf(line.finish(), arguments);
}

} // namespace

void qkLogModuleRegister(std::uint32_t* id, const char* name, std::uint32_t level) {
  if (logModulesCount >= kLogModuleCapacity) {
    *id = QK_LOG_NO_MODULE;
    return;
  }
  logModules[logModulesCount] = LogModule{name, level};
  *id = logModulesCount;
  ++logModulesCount;
}

int qkLogError(std::uint32_t id, std::int32_t subId, std::int32_t cause, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int printed = print_error_line("ERROR - Module ", id, subId, cause, format, arguments);
  va_end(arguments);
  return printed;
}

void qkLogErrorAssert(std::uint8_t condition, std::uint32_t id, std::int32_t subId,
                      std::int32_t cause, const char* format, ...) {
  if (condition != 0) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  print_error_line("ASSERT ERROR - Module ", id, subId, cause, format, arguments);
  va_end(arguments);
}

const char* causeStr(int cause) {
  static const char* const kCauses[] = {
      "Generic Error",    "Hardware Error",    "Hardware Exception", "Unhandled Interrupt",
      "Peripheral Error", "No Handles",        "Out of Memory",      "Cannot Spawn Task",
      "Corrupted Memory", "Invalid Parameter", "Function Failed",    "Download",
      "Bad Client",       "Deadlock",          "Hung Task",          "Stuck Task",
      "Error Repeat",     "Stack Overflow",    "Bad State",          "Service Missing",
  };
  constexpr int kCauseCount = static_cast<int>(sizeof kCauses / sizeof kCauses[0]);
  if (cause >= 0 && cause < kCauseCount) {
    return kCauses[cause];
  }
  if (cause == 128) {
    return "User Specified";
  }
  return "Unknown Error";
}

void qkLogdError(...) {}
void qkLogdErrorAssert(...) {}
void qkLogdInfo(...) {}
void qkLogdModTest(...) {}
