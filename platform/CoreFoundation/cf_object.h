// Internals shared by the sources of the CoreFoundation subset: the object header, the concrete
// objects and the helpers that create, describe and destroy them. Not for callers.
#pragma once

#include "platform/CoreFoundation/CoreFoundation.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

// Type ids of this layer; 0 stands for "every type" in QKCFLiveObjectCount.
enum : CFTypeID {
  kQKCFStringTypeID = 1,
  kQKCFNumberTypeID = 2,
  kQKCFBooleanTypeID = 3,
  kQKCFDataTypeID = 4,
  kQKCFArrayTypeID = 5,
  kQKCFDictionaryTypeID = 6,
  kQKCFUUIDTypeID = 7,
  kQKCFURLTypeID = 8,
  kQKCFAllocatorTypeID = 9,
  kQKCFTypeIDLimit = 10,
};

// The common header. No virtual functions: the immortal constants (the booleans) are constant
// initialised, so they exist before any static initialiser of any library runs.
struct QKCFObject {
  constexpr QKCFObject(CFTypeID id, bool isImmortal) : typeID(id), immortal(isImmortal), refs(1) {}
  CFTypeID typeID;
  bool immortal;
  std::atomic<CFIndex> refs;
};

struct QKCFString : QKCFObject {
  QKCFString() : QKCFObject(kQKCFStringTypeID, false) {}
  std::string text; // valid UTF-8
  CFIndex utf16Length = 0;
  CFHashCode hash = 0;
};

struct QKCFNumber : QKCFObject {
  QKCFNumber() : QKCFObject(kQKCFNumberTypeID, false) {}
  CFNumberType numberType = kCFNumberSInt32Type;
  bool isFloat = false;
  int64_t integer = 0;
  double real = 0.0;
};

struct QKCFBoolean : QKCFObject {
  constexpr explicit QKCFBoolean(bool v) : QKCFObject(kQKCFBooleanTypeID, true), value(v) {}
  bool value;
};

struct QKCFAllocator : QKCFObject {
  constexpr explicit QKCFAllocator(bool isImmortal)
      : QKCFObject(kQKCFAllocatorTypeID, isImmortal), context{} {}
  CFAllocatorContext context;
};

// The bytes are its own (bytes), or the caller's held without a copy (external, given to
// deallocator when the data goes).
struct QKCFData : QKCFObject {
  QKCFData() : QKCFObject(kQKCFDataTypeID, false) {}
  bool isMutable = false;
  std::vector<UInt8> bytes;
  const UInt8* external = nullptr;
  size_t externalLength = 0;
  CFAllocatorRef deallocator = nullptr;
};

inline const UInt8* QKCFDataBytes(const QKCFData* d) {
  return d->external != nullptr ? d->external : d->bytes.data();
}
inline size_t QKCFDataLength(const QKCFData* d) {
  return d->external != nullptr ? d->externalLength : d->bytes.size();
}

struct QKCFArray : QKCFObject {
  QKCFArray() : QKCFObject(kQKCFArrayTypeID, false) {}
  bool isMutable = false;
  CFArrayCallBacks callBacks = {};
  std::vector<const void*> values;
};

struct QKCFDictionaryEntry {
  const void* key;
  const void* value;
  CFHashCode hash;
};

struct QKCFDictionary : QKCFObject {
  QKCFDictionary() : QKCFObject(kQKCFDictionaryTypeID, false) {}
  bool isMutable = false;
  CFDictionaryKeyCallBacks keyCallBacks = {};
  CFDictionaryValueCallBacks valueCallBacks = {};
  std::vector<QKCFDictionaryEntry> entries; // in insertion order
  std::vector<uint32_t> index;              // open addressing over entries (index + 1), or empty
};

struct QKCFUUID : QKCFObject {
  explicit QKCFUUID(bool isImmortal) : QKCFObject(kQKCFUUIDTypeID, isImmortal) {}
  CFUUIDBytes bytes = {};
};

struct QKCFURL : QKCFObject {
  QKCFURL() : QKCFObject(kQKCFURLTypeID, false) {}
  std::string path;
  bool isDirectory = false;
};

// The object behind a reference; asserts that there is one.
const QKCFObject* QKCFObjectOf(CFTypeRef cf);

// Counts a new object of its type; returns it (null stays null).
template <class T> T* QKCFCounted(T* object);
void QKCFCountLive(CFTypeID type, int delta);

template <class T> T* QKCFCounted(T* object) {
  if (object != nullptr) {
    QKCFCountLive(object->typeID, 1);
  }
  return object;
}

// Releases and frees the members and the object of each concrete type (refs reached 0).
void QKCFDestroyString(QKCFString* s);
// Keeps the storage of a large buffer for the next CFDataCreate, which then neither allocates
// nor touches fresh pages: the plug-in hands the host a page's frame in a new data each time.
void QKCFDestroyData(QKCFData* d);
void QKCFDestroyAllocator(QKCFAllocator* a);
void QKCFDestroyArray(QKCFArray* a);
void QKCFDestroyDictionary(QKCFDictionary* d);

// Value semantics per type, called with two objects of the same type.
bool QKCFNumberEqual(const QKCFNumber* a, const QKCFNumber* b);
CFHashCode QKCFNumberHash(const QKCFNumber* n);
bool QKCFArrayEqual(const QKCFArray* a, const QKCFArray* b);
bool QKCFDictionaryEqual(const QKCFDictionary* a, const QKCFDictionary* b);
CFHashCode QKCFStringHashOf(const char* text, size_t length);

// Appends the description of cf. Nested descriptions are indented by two spaces per level and
// show strings quoted; at the top level a string describes itself as its text.
void QKCFAppendDescription(std::string& out, CFTypeRef cf, int level);

// A new string from UTF-8 text that is known to be valid, or null when memory runs out.
CFStringRef QKCFStringCreateFromValidUTF8(const char* text, size_t length);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF);
// counts its UTF-16 code units.
bool QKCFValidateUTF8(const char* text, size_t length, CFIndex* utf16Length);
// The UUID behind a reference (asserts that it is one), and its canonical upper-case text.
const QKCFUUID* QKCFUUIDOf(CFUUIDRef uuid);
void QKCFAppendUUIDText(std::string& out, const CFUUIDBytes& bytes);
// Text of a string object.
const std::string& QKCFStringText(CFStringRef s);
