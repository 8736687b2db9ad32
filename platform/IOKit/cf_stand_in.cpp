// Built only while the project's CoreFoundation layer is not part of the build: the few calls
// the USB layer makes, enough to match devices. The real layer replaces it as soon as it exists.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct QKCFAllocator {};

namespace {
// CFEqual compares these tags before it casts to a concrete struct, so two types must not share a
// value.
enum : CFTypeID { string_type = 7, number_type = 22, dictionary_type = 18, uuid_type = 29 };

// Common head of the objects below. A new object starts with one reference, which belongs to its
// creator. An immortal object skips the counting altogether, so interned strings and UUIDs survive
// unbalanced releases.
struct Base {
  CFTypeID type;
  std::atomic<long> refs{1};
  bool immortal = false;
  explicit Base(CFTypeID t) : type(t) {}
  virtual ~Base() = default;
};
} // namespace

struct QKCFString : Base {
  std::string text;
  QKCFString() : Base(string_type) {}
};
struct QKCFNumber : Base {
  long long value = 0;
  QKCFNumber() : Base(number_type) {}
};
struct QKCFUUID : Base {
  CFUUIDBytes bytes{};
  QKCFUUID() : Base(uuid_type) {}
};
struct QKCFDictionary : Base {
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
  QKCFDictionary() : Base(dictionary_type) {}
  // Gives back the references that CFDictionarySetValue took on the keys and values.
  ~QKCFDictionary() override {
    for (auto& e : entries) {
      CFRelease(e.first);
      CFRelease(e.second);
    }
  }
};

extern "C" {
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       nullptr, nullptr,
                                                                nullptr, nullptr, nullptr};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, nullptr, nullptr, nullptr,
                                                                    nullptr};

CFTypeRef CFRetain(CFTypeRef cf) {
  auto* b = static_cast<Base*>(const_cast<void*>(cf));
  if (!b->immortal) {
    ++b->refs;
  }
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (cf == nullptr) {
    std::fprintf(stderr, "CFRelease of null\n");
    std::abort();
  }
  auto* b = static_cast<Base*>(const_cast<void*>(cf));
  // Decrement and test are one atomic step: when two threads drop the last two references, exactly
  // one of them sees zero and deletes.
  if (!b->immortal && --b->refs == 0) {
    delete b;
  }
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  return static_cast<Base const*>(cf)->type;
}
CFTypeID CFStringGetTypeID(void) {
  return string_type;
}
CFTypeID CFNumberGetTypeID(void) {
  return number_type;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  // Identity comes first. It makes null equal to null, and it is the one way two dictionaries
  // compare equal, since the switch has no case for them.
  if (a == b) {
    return 1;
  }
  if (a == nullptr || b == nullptr || CFGetTypeID(a) != CFGetTypeID(b)) {
    return 0;
  }
  switch (CFGetTypeID(a)) {
  case string_type:
    return static_cast<QKCFString const*>(a)->text == static_cast<QKCFString const*>(b)->text;
  case number_type:
    return static_cast<QKCFNumber const*>(a)->value == static_cast<QKCFNumber const*>(b)->value;
  case uuid_type:
    return std::memcmp(&static_cast<QKCFUUID const*>(a)->bytes,
                       &static_cast<QKCFUUID const*>(b)->bytes, sizeof(CFUUIDBytes)) == 0;
  default:
    return 0;
  }
}

// Interns by content: the same text gives the same pointer from whichever thread asks. The table
// lives on the heap and is not deleted, so the strings stay usable while statics are destroyed at
// exit.
CFStringRef QKCFConstantString(const char* literal) {
  static std::mutex m;
  static std::map<std::string, QKCFString*>* table = new std::map<std::string, QKCFString*>;
  std::lock_guard<std::mutex> lock(m);
  auto it = table->find(literal);
  if (it != table->end()) {
    return it->second;
  }
  auto* s = new QKCFString;
  s->text = literal;
  s->immortal = true;
  (*table)[literal] = s;
  return s;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr) {
    return nullptr;
  }
  // Other encodings take the octets as they are. The cast matters where char is signed: the octet
  // 0xC3 would read as -61 and pass the test.
  if (encoding == kCFStringEncodingASCII) {
    for (const char* c = text; *c != '\0'; ++c) {
      if (static_cast<unsigned char>(*c) > 0x7F) {
        return nullptr;
      }
    }
  }
  auto* s = new QKCFString;
  s->text = text;
  return s;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding) {
  std::string const& t = string->text;
  // The terminator counts, so a text of 7 characters needs a bufferSize of 8. On failure the
  // buffer is left untouched.
  if (static_cast<CFIndex>(t.size()) + 1 > bufferSize) {
    return 0;
  }
  std::memcpy(buffer, t.c_str(), t.size() + 1);
  return 1;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  auto* n = new QKCFNumber;
  switch (type) {
  case kCFNumberSInt16Type:
    n->value = *static_cast<SInt16 const*>(valuePtr);
    break;
  case kCFNumberSInt32Type:
    n->value = *static_cast<SInt32 const*>(valuePtr);
    break;
  // Types other than the two above are read as 64 bits, so valuePtr must point at eight readable
  // octets.
  default:
    n->value = *static_cast<SInt64 const*>(valuePtr);
    break;
  }
  return n;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  switch (type) {
  case kCFNumberSInt16Type:
    *static_cast<SInt16*>(valuePtr) = static_cast<SInt16>(number->value);
    // The value is stored even when it does not fit: 40000 is written as -25536 and the result is
    // 0, so a caller has to look at the result.
    return number->value >= -32768 && number->value <= 32767;
  case kCFNumberSInt32Type:
    *static_cast<SInt32*>(valuePtr) = static_cast<SInt32>(number->value);
    return 1;
  default:
    *static_cast<SInt64*>(valuePtr) = number->value;
    return 1;
  }
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return new QKCFDictionary;
}

// Scans the entries and compares keys by content. The result is borrowed: the dictionary keeps its
// reference.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  for (auto const& e : dict->entries) {
    if (CFEqual(e.first, key)) {
      return e.second;
    }
  }
  return nullptr;
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  // Retained before the old value is released. Setting the same object again, when the dictionary
  // holds its last reference, would otherwise free it halfway through.
  CFRetain(value);
  for (auto& e : dict->entries) {
    if (CFEqual(e.first, key)) {
      CFRelease(e.second);
      e.second = value;
      return;
    }
  }
  // Reached for a new key; a replacement keeps the key object already stored.
  CFRetain(key);
  dict->entries.emplace_back(key, value);
}

// Interns by content like QKCFConstantString: equal octets give the same immortal object, which
// callers need not release.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3,
                                         UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9,
                                         UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14,
                                         UInt8 b15) {
  static std::mutex m;
  static std::vector<QKCFUUID*>* all = new std::vector<QKCFUUID*>;
  CFUUIDBytes const bytes{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
  std::lock_guard<std::mutex> lock(m);
  for (QKCFUUID* u : *all) {
    if (std::memcmp(&u->bytes, &bytes, sizeof bytes) == 0) {
      return u;
    }
  }
  auto* u = new QKCFUUID;
  u->bytes = bytes;
  u->immortal = true;
  all->push_back(u);
  return u;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  return uuid->bytes;
}
}
