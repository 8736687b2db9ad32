// Formatted strings: the printf conversions plus "%@" for CF objects.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace {

// The length modifier of a directive. It decides which type va_arg must read, so a wrong one would
// also misread the arguments that follow.
enum class Length { none, hh, h, l, ll, z, j, t, L };

// Widest field and longest precision a directive may ask for, written or given through '*'.
constexpr int kMostField = 100000;

// Formats one value with the directive spec (flags, width and precision already resolved).
template <class T> void appendPrintf(std::string& out, const char* spec, T value) {
  char small[128];
  // snprintf returns the length the full text needs without its NUL, even when it had to cut it,
  // so one call both tries the small buffer and measures. At most 127 characters fit here.
  int n = std::snprintf(small, sizeof small, spec, value);
  if (n < 0) {
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  // The string grows by one more than the text because snprintf also writes a NUL, and the last
  // resize drops it again. A result of 200 characters grows out by 201 and then shrinks it by 1.
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(n) + 1);
  std::snprintf(&out[at], static_cast<size_t>(n) + 1, spec, value);
  out.resize(at + static_cast<size_t>(n));
}

// Text in a field of width, cut to precision bytes without splitting a character.
void appendText(std::string& out, const char* text, size_t length, bool leftAlign, int width,
                int precision) {
  if (precision >= 0 && static_cast<size_t>(precision) < length) {
    length = static_cast<size_t>(precision);
    // If the first byte cut off is a continuation byte, the cut lies inside a character and moves
    // back to its start. The bytes 61 C3 A9 with precision 2 would end after C3, so only 61 is
    // kept.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  // Width counts bytes, as precision does: a two-byte character in a field of 3 gets one space.
  size_t pad = width > 0 && static_cast<size_t>(width) > length ? width - length : 0;
  if (!leftAlign) {
    out.append(pad, ' ');
  }
  out.append(text, length);
  if (leftAlign) {
    out.append(pad, ' ');
  }
}

// Replaces every ill-formed sequence by U+FFFD, so that a string always holds valid UTF-8.
std::string repairUTF8(const std::string& text) {
  std::string repaired;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // The lead byte gives the length to try. A stray continuation byte also gets 2 here, but
      // QKCFValidateUTF8 then refuses it.
      n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    }
    if (n <= text.size() - i && QKCFValidateUTF8(text.data() + i, n, nullptr)) {
      repaired.append(text, i, n);
      i += n;
    } else {
      repaired += "\xEF\xBF\xBD";
      // Moving on by a single byte lets a valid character right after the damage survive. E2 82 41
      // fails as a three-byte sequence, then 82 fails by itself, and 41 is kept: two replacements
      // and an "A".
      i += 1;
    }
  }
  return repaired;
}

// Returns false on a directive this layer does not know (the arguments can no longer be read).
bool format(std::string& out, const char* f, va_list args) {
  while (*f != '\0') {
    const char* percent = std::strchr(f, '%');
    if (percent == nullptr) {
      out += f;
      break;
    }
    out.append(f, static_cast<size_t>(percent - f));
    const char* p = percent + 1;
    if (*p == '%') {
      out += '%';
      f = p + 1;
      continue;
    }
    std::string spec = "%";
    bool leftAlign = false;
    // strchr also finds the terminating NUL, so the end of the format has to be tested first.
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
      leftAlign = leftAlign || *p == '-';
      spec += *p++;
    }
    int width = -1;
    if (*p == '*') {
      width = va_arg(args, int);
      // Checking the range before the sign is changed also keeps out the smallest int, whose
      // negation would overflow.
      if (width < -kMostField || width > kMostField) {
        return false;
      }
      // A negative width from an argument means left alignment, as in printf: -8 becomes the flag
      // '-' and the width 8.
      if (width < 0) {
        leftAlign = true;
        spec += '-';
        width = -width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        // The limit is tested after each digit, so the number never gets near the range of int:
        // the largest product is 100000 * 10 + 9.
        width = (width < 0 ? 0 : width) * 10 + (*p++ - '0');
        if (width > kMostField) {
          return false;
        }
      }
    }
    if (width >= 0) {
      spec += std::to_string(width);
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        precision = va_arg(args, int); // a negative one counts as none
        ++p;
      } else {
        // A point without digits means precision 0, which differs from no precision at all: "%.s"
        // prints nothing.
        precision = 0;
        while (*p >= '0' && *p <= '9') {
          precision = precision * 10 + (*p++ - '0');
          if (precision > kMostField) {
            return false;
          }
        }
      }
      if (precision > kMostField) {
        return false;
      }
      if (precision >= 0) {
        spec += '.' + std::to_string(precision);
      }
    }
    Length length = Length::none;
    // The doubled letters are tested before the single ones, or "hh" would be read as 'h' followed
    // by an unknown conversion. The 'q' modifier is written to spec as "ll", so both read a long
    // long.
    if (p[0] == 'h' && p[1] == 'h') {
      length = Length::hh, p += 2, spec += "hh";
    } else if (p[0] == 'l' && p[1] == 'l') {
      length = Length::ll, p += 2, spec += "ll";
    } else if (*p == 'q') {
      length = Length::ll, p += 1, spec += "ll";
    } else if (*p != '\0' && std::strchr("hlzjtL", *p) != nullptr) {
      length = *p == 'h'   ? Length::h
               : *p == 'l' ? Length::l
               : *p == 'z' ? Length::z
               : *p == 'j' ? Length::j
               : *p == 't' ? Length::t
                           : Length::L;
      spec += *p++;
    }
    char conversion = *p;
    if (conversion == '\0') {
      return false;
    }
    spec += conversion;
    f = p + 1;
    switch (conversion) {
    // snprintf does not know this conversion, so spec is not used; flags other than '-' have no
    // effect. Level 0 makes a string object appear as its bare text, without quotes.
    case '@': {
      if (length != Length::none) {
        return false;
      }
      CFTypeRef cf = va_arg(args, CFTypeRef);
      std::string text;
      if (cf == nullptr) {
        text = "(null)";
      } else {
        QKCFAppendDescription(text, cf, 0);
      }
      appendText(out, text.data(), text.size(), leftAlign, width, precision);
      break;
    }
    // Goes through appendText rather than snprintf so that the precision cannot split a character.
    // With a length modifier, as in "%ls", the directive is refused.
    case 's': {
      if (length != Length::none) {
        return false;
      }
      const char* text = va_arg(args, const char*);
      if (text == nullptr) {
        text = "(null)";
      }
      appendText(out, text, std::strlen(text), leftAlign, width, precision);
      break;
    }
    case 'c':
      if (length != Length::none) {
        return false;
      }
      appendPrintf(out, spec.c_str(), va_arg(args, int));
      break;
    case 'p':
      if (length != Length::none) {
        return false;
      }
      appendPrintf(out, spec.c_str(), va_arg(args, void*));
      break;
    case 'd':
    case 'i':
      switch (length) {
      case Length::none:
      case Length::hh:
      case Length::h:
        // Types narrower than int are promoted when passed through "...", so va_arg must read an
        // int. The modifier in spec makes snprintf narrow it again: 300 with "%hhd" prints 44.
        appendPrintf(out, spec.c_str(), va_arg(args, int));
        break;
      case Length::l:
        appendPrintf(out, spec.c_str(), va_arg(args, long));
        break;
      case Length::ll:
        appendPrintf(out, spec.c_str(), va_arg(args, long long));
        break;
      case Length::z:
        appendPrintf(out, spec.c_str(), va_arg(args, ssize_t));
        break;
      case Length::j:
        appendPrintf(out, spec.c_str(), va_arg(args, intmax_t));
        break;
      case Length::t:
        appendPrintf(out, spec.c_str(), va_arg(args, ptrdiff_t));
        break;
      case Length::L:
        return false;
      }
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      switch (length) {
      case Length::none:
      case Length::hh:
      case Length::h:
        appendPrintf(out, spec.c_str(), va_arg(args, unsigned));
        break;
      case Length::l:
        appendPrintf(out, spec.c_str(), va_arg(args, unsigned long));
        break;
      case Length::ll:
        appendPrintf(out, spec.c_str(), va_arg(args, unsigned long long));
        break;
      case Length::z:
        appendPrintf(out, spec.c_str(), va_arg(args, size_t));
        break;
      case Length::j:
        appendPrintf(out, spec.c_str(), va_arg(args, uintmax_t));
        break;
      case Length::t:
        appendPrintf(out, spec.c_str(), va_arg(args, ptrdiff_t));
        break;
      case Length::L:
        return false;
      }
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (length == Length::L) {
        appendPrintf(out, spec.c_str(), va_arg(args, long double));
      } else if (length == Length::none || length == Length::l) {
        appendPrintf(out, spec.c_str(), va_arg(args, double));
      } else {
        return false;
      }
      break;
    default:
      return false; // includes %n, which would write through an argument
    }
  }
  return true;
}

} // namespace

extern "C" {

// Both functions ignore the format options. The string returned belongs to the caller, and is null
// where the other function returns null.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                     CFStringRef format, ...) {
  va_list args;
  va_start(args, format);
  CFStringRef s = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, args);
  va_end(args);
  return s;
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef,
                                                 CFStringRef formatString, va_list arguments) {
  const std::string& f = QKCFStringText(formatString);
  std::string out;
  va_list args;
  // Reading from a copy leaves the caller's va_list where it was; format may advance the one it is
  // given.
  va_copy(args, arguments);
  bool known = format(out, f.c_str(), args);
  va_end(args);
  if (!known) {
    return nullptr;
  }
  // Arguments can bring in bytes that are not UTF-8, through "%s" or "%c", while the constructor
  // below requires valid text. The repair has to come between the two.
  std::string text = repairUTF8(out);
  return QKCFStringCreateFromValidUTF8(text.data(), text.size());
}

} // extern "C"
