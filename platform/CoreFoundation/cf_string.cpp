// Immutable strings held as UTF-8, with their UTF-16 length, and the table of constant strings.
#include "platform/CoreFoundation/cf_object.h"

#include "oslayer/vantrel_assert.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace {

// Checks the type tag before the downcast, because a CFStringRef carries no type information of
// its own. Functions here that take a string from a caller go through this check before touching
// its fields.
const QKCFString* stringOf(CFStringRef s) {
  const QKCFObject* o = QKCFObjectOf(s);
  VANTREL_ASSERT(o->typeID == kQKCFStringTypeID);
  return static_cast<const QKCFString*>(o);
}

// Decodes one code point of valid UTF-8 at text[i]; returns its length in bytes.
size_t decode(const std::string& text, size_t i, uint32_t* codePoint) {
  // The lead octet alone decides the length, and nothing is checked here, so text must already
  // have passed QKCFValidateUTF8 and i must sit on a lead octet. For E2 82 AC, n is 3 and cp
  // starts as 2, becomes 0x82, then 0x20AC.
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  *codePoint = cp;
  return n;
}

// Any other encoding makes the creators return null, CFStringGetCString fail and CFStringGetBytes
// convert nothing.
bool knownEncoding(CFStringEncoding encoding) {
  return encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingASCII;
}

// Appends out unless the buffer (when there is one) has no room for all of it.
bool emit(const UInt8* out, size_t length, UInt8* buffer, CFIndex capacity, CFIndex* used) {
  if (buffer != nullptr) {
    // Room is checked for the whole character, so a multi-octet sequence is never split at the end
    // of the buffer. With no buffer the capacity is ignored and only the count grows, which lets a
    // caller measure first.
    if (capacity - *used < static_cast<CFIndex>(length)) {
      return false;
    }
    std::memcpy(buffer + *used, out, length);
  }
  *used += static_cast<CFIndex>(length);
  return true;
}

bool isASCII(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      return false;
    }
  }
  return true;
}

// The keys are views into the text of the mapped strings, not into the callers' literals. They
// stay valid because table strings are neither changed nor deleted.
struct ConstantTable {
  std::mutex lock;
  std::unordered_map<std::string_view, QKCFString*> strings;
};

ConstantTable& constants() {
  // Never destroyed: constant strings stay valid through every static destructor.
  static ConstantTable* table = new ConstantTable;
  return *table;
}

} // namespace

// Accepts only well-formed UTF-8 and counts UTF-16 units on the way. An embedded NUL counts as an
// ordinary one-unit character, and empty text is valid with 0 units. On failure *utf16Length is
// left untouched.
bool QKCFValidateUTF8(const char* text, size_t length, CFIndex* utf16Length) {
  CFIndex units = 0;
  size_t i = 0;
  while (i < length) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      ++units;
      continue;
    }
    size_t n;
    uint32_t cp;
    uint32_t least;
    // C0 and C1 could only start overlong two-octet forms and 80 to BF are continuation octets, so
    // none of them may lead.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Written as a subtraction from the remaining length so that a sequence cut off at the end is
    // refused before its missing octets are read.
    if (length - i < n) {
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    // Catches what the lead octet cannot: E0 80 80 decodes to 0, below the least value 0x800 for
    // three octets; F4 90 80 80 gives 0x110000, past the last code point; ED A0 80 gives the
    // surrogate 0xD800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    // Code points from 0x10000 up take a surrogate pair in UTF-16, hence two units.
    units += cp >= 0x10000 ? 2 : 1;
    i += n;
  }
  if (utf16Length != nullptr) {
    *utf16Length = units;
  }
  return true;
}

// Works on raw text, so a hash can be computed without a string object and equals the one fill
// stores for the same octets.
CFHashCode QKCFStringHashOf(const char* text, size_t length) {
  return std::hash<std::string_view>()(std::string_view(text, length));
}

namespace {

// Gives a string object valid UTF-8 text of units UTF-16 code units.
void fill(QKCFString* s, const char* text, size_t length, CFIndex units) {
  s->text.assign(text, length);
  s->utf16Length = units;
  s->hash = QKCFStringHashOf(text, length);
}

// A new counted string, or null when memory runs out.
CFStringRef createString(const char* text, size_t length, CFIndex units) {
  QKCFString* s = new (std::nothrow) QKCFString;
  if (s == nullptr) {
    return nullptr;
  }
  fill(s, text, length, units);
  return QKCFCounted(s);
}

} // namespace

// The text must already be valid: the validator runs only to count units and its result is not
// looked at. Malformed text would be stored with a length of 0.
CFStringRef QKCFStringCreateFromValidUTF8(const char* text, size_t length) {
  CFIndex units = 0;
  QKCFValidateUTF8(text, length, &units);
  return createString(text, length, units);
}

void QKCFDestroyString(QKCFString* s) {
  delete s;
}

const std::string& QKCFStringText(CFStringRef s) {
  return stringOf(s)->text;
}

extern "C" {

CFTypeID CFStringGetTypeID(void) {
  return kQKCFStringTypeID;
}

CFStringRef QKCFConstantString(const char* literal) {
  VANTREL_ASSERT(literal != nullptr);
  ConstantTable& table = constants();
  // Held across both the search and the insertion, so two threads asking for the same new literal
  // cannot create two objects. Equal literals therefore give the same pointer.
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.strings.find(std::string_view(literal));
  if (found != table.strings.end()) {
    return found->second;
  }
  size_t length = std::strlen(literal);
  CFIndex units = 0;
  VANTREL_ASSERT(QKCFValidateUTF8(literal, length, &units));
  QKCFString* s = new QKCFString;
  s->immortal = true;
  fill(s, literal, length, units);
  // Must follow fill, since the key has to view the object's own copy of the text; the literal may
  // not outlive this call.
  table.strings.emplace(std::string_view(s->text), s);
  return s;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  VANTREL_ASSERT(text != nullptr);
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                 static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean) {
  VANTREL_ASSERT(length >= 0);
  VANTREL_ASSERT(bytes != nullptr || length == 0);
  // An empty string may come with null bytes; the substitute keeps a null pointer out of the text
  // functions below.
  const char* text = length == 0 ? "" : reinterpret_cast<const char*>(bytes);
  size_t n = static_cast<size_t>(length);
  CFIndex units = 0;
  if (!knownEncoding(encoding) || !QKCFValidateUTF8(text, n, &units)) {
    return nullptr;
  }
  // ASCII input with a high octet is refused even when it is valid UTF-8, rather than stored as
  // something the caller did not declare.
  if (encoding == kCFStringEncodingASCII && !isASCII(text, n)) {
    return nullptr;
  }
  return createString(text, n, units);
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef string) {
  // Called only for its type check. The text is immutable, so another reference serves as the
  // copy.
  stringOf(string);
  return static_cast<CFStringRef>(CFRetain(string));
}

CFIndex CFStringGetLength(CFStringRef string) {
  return stringOf(string)->utf16Length;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  const std::string& text = stringOf(string)->text;
  VANTREL_ASSERT(bufferSize >= 0);
  VANTREL_ASSERT(buffer != nullptr || bufferSize == 0);
  // Strictly less, to leave room for the terminator: three octets of text need a bufferSize of at
  // least 4.
  bool fits = text.size() < static_cast<size_t>(bufferSize);
  bool encodes = knownEncoding(encoding) &&
                 (encoding == kCFStringEncodingUTF8 || isASCII(text.data(), text.size()));
  if (!fits || !encodes) {
    // A failed call still leaves an empty C string whenever there is room for one, never a
    // truncated text.
    if (bufferSize > 0) {
      buffer[0] = '\0';
    }
    return false;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

// The pointer leads into the string's own storage, so it must not be used after the string is
// gone. ASCII is granted only if every octet is below 0x80, since the stored UTF-8 is then
// identical.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
  const std::string& text = stringOf(string)->text;
  if (encoding == kCFStringEncodingUTF8 ||
      (encoding == kCFStringEncodingASCII && isASCII(text.data(), text.size()))) {
    return text.c_str();
  }
  return nullptr;
}

CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean, UInt8* buffer, CFIndex maxBufferLength,
                         CFIndex* usedBufferLength) {
  const QKCFString* s = stringOf(string);
  // Subtracting the length, already known not to be negative, avoids the overflow that adding
  // location and length could cause.
  VANTREL_ASSERT(range.location >= 0 && range.length >= 0 &&
                 range.location <= s->utf16Length - range.length);
  VANTREL_ASSERT(buffer == nullptr || maxBufferLength >= 0);
  CFIndex converted = 0;
  CFIndex used = 0;
  if (knownEncoding(encoding)) {
    const std::string& text = s->text;
    const CFIndex end = range.location + range.length;
    CFIndex unit = 0;
    size_t i = 0;
    bool stop = false;
    // Ranges are in UTF-16 units but the text is UTF-8, so the walk starts at the beginning each
    // time, with unit and i advancing together. Characters before the range fall to the else
    // branch, which skips their units.
    while (i < text.size() && unit < end && !stop) {
      uint32_t cp;
      size_t n = decode(text, i, &cp);
      CFIndex units = cp >= 0x10000 ? 2 : 1;
      // A surrogate pair cut by either end of the range is not whole. For "a" followed by U+1F600,
      // range {0, 2} and loss byte '?', the result is "a?" with 2 units converted; with loss byte
      // 0 it stops after "a" with 1.
      bool whole = range.location <= unit && unit + units <= end;
      bool encodes = whole && (encoding == kCFStringEncodingUTF8 || cp < 0x80);
      if (encodes) {
        stop = !emit(reinterpret_cast<const UInt8*>(text.data() + i), n, buffer, maxBufferLength,
                     &used);
        converted += stop ? 0 : units;
      } else {
        // Every code unit in the range without a form (half of a surrogate pair, or a
        // character outside ASCII) is one character: the loss byte, or the end.
        for (CFIndex at = unit; at < unit + units && !stop; ++at) {
          if (at < range.location || at >= end) {
            continue;
          }
          stop = lossByte == 0 || !emit(&lossByte, 1, buffer, maxBufferLength, &used);
          converted += stop ? 0 : 1;
        }
      }
      unit += units;
      i += n;
    }
  }
  if (usedBufferLength != nullptr) {
    *usedBufferLength = used;
  }
  // Counts UTF-16 units, not octets, so a caller whose buffer filled up can resume at
  // range.location plus this value.
  return converted;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  VANTREL_ASSERT(length >= 0);
  if (encoding == kCFStringEncodingUTF8) {
    // A unit outside a surrogate pair needs at most 3 octets, and a pair needs 4 for its 2 units,
    // so 3 per unit is enough. No terminator is included.
    return length * 3;
  }
  if (encoding == kCFStringEncodingASCII) {
    return length;
  }
  return 0;
}

} // extern "C"
