// The CoreFoundation subset that the plug-in, the host harness and the USB layer call: counted,
// immutable-by-default objects with the usual Create/Copy (+1) and Get (borrowed) rules.
// Reference counts are atomic; everything else is for one thread at a time unless said.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned char Boolean;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;

typedef const void* CFTypeRef;
typedef const struct QKCFAllocator* CFAllocatorRef;
typedef const struct QKCFString* CFStringRef;
typedef struct QKCFString* CFMutableStringRef;
typedef const struct QKCFNumber* CFNumberRef;
typedef const struct QKCFData* CFDataRef;
typedef struct QKCFData* CFMutableDataRef;
typedef const struct QKCFBoolean* CFBooleanRef;
typedef const struct QKCFArray* CFArrayRef;
typedef struct QKCFArray* CFMutableArrayRef;
typedef const struct QKCFDictionary* CFDictionaryRef;
typedef struct QKCFDictionary* CFMutableDictionaryRef;
typedef const struct QKCFUUID* CFUUIDRef;
typedef const struct QKCFURL* CFURLRef;
typedef CFTypeRef CFPropertyListRef;

// The allocator argument is accepted everywhere and ignored; allocators are only made to free the
// bytes of a data created without a copy.
#define kCFAllocatorDefault ((CFAllocatorRef) nullptr)

struct CFRange {
  CFIndex location;
  CFIndex length;
};
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange r = {location, length};
  return r;
}

// ---- Base ----------------------------------------------------------------------------------
// Programming errors (a null object, an object of another type than the call takes, mutating an
// immutable object, an index out of range) stop the process with the project's assertion
// message. Constants (CFSTR strings, UUID constants, the booleans) are immortal: retain and
// release leave them as they are, and CFGetRetainCount gives the largest CFIndex for them.
CFTypeRef CFRetain(CFTypeRef cf);
// Releasing null is a programming error and stops the process with an assertion message.
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
// By value: UUID bytes, string text, number value, data bytes, arrays and dictionaries deeply.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef cf);
// A description in a stable format of this layer's own (several lines for collections).
CFStringRef CFCopyDescription(CFTypeRef cf);
// Writes a string's text, or any other object's description, and a newline to stderr.
void CFShow(CFTypeRef cf);

// Live objects of one type (0 = all types), for leak checks. Immortal constants are not counted.
CFIndex QKCFLiveObjectCount(CFTypeID type);

// ---- String --------------------------------------------------------------------------------
typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};

CFTypeID CFStringGetTypeID(void);
// An immortal, uniqued string for a literal; safe in static initialisers.
CFStringRef QKCFConstantString(const char* literal);
#define CFSTR(literal) QKCFConstantString("" literal "")
// Null when the text is not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* text,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// printf formats plus "%@" (a string's text or an object's description, "(null)" for null).
// Conversions: d i u x X o c s p e E f F g G a A %, with flags, widths, precisions (also "*") and
// the length modifiers hh h l ll q z j t L. Null for a directive outside these (%n included).
// Text from "%s" that is not UTF-8 is kept with U+FFFD in place of the ill-formed bytes.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                     CFStringRef format, ...);
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc,
                                                 CFDictionaryRef formatOptions, CFStringRef format,
                                                 va_list arguments);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef string);
// Length in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef string);
// False when the text and its NUL do not fit, or a character has no form in the encoding.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// The text in UTF-8 for as long as the string lives, or null for other encodings.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// Converts the characters of range; a loss byte of 0 stops at the first character without a
// form, otherwise it stands in for it. A null buffer only measures. Returns characters converted.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufferLength, CFIndex* usedBufferLength);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// ---- Number --------------------------------------------------------------------------------
typedef CFIndex CFNumberType;
enum : CFIndex {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberCharType = 7,
  kCFNumberShortType = 8,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberCFIndexType = 14,
};

CFTypeID CFNumberGetTypeID(void);
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
CFNumberType CFNumberGetType(CFNumberRef number);
// Stores the value converted to type; false when the conversion loses anything.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

// ---- Boolean -------------------------------------------------------------------------------
CFTypeID CFBooleanGetTypeID(void);
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// ---- Allocators ------------------------------------------------------------------------------
typedef const void* (*CFAllocatorRetainCallBack)(const void* info);
typedef void (*CFAllocatorReleaseCallBack)(const void* info);
typedef CFStringRef (*CFAllocatorCopyDescriptionCallBack)(const void* info);
typedef void* (*CFAllocatorAllocateCallBack)(CFIndex allocSize, CFOptionFlags hint, void* info);
typedef void* (*CFAllocatorReallocateCallBack)(void* ptr, CFIndex newsize, CFOptionFlags hint,
                                               void* info);
typedef void (*CFAllocatorDeallocateCallBack)(void* ptr, void* info);
typedef CFIndex (*CFAllocatorPreferredSizeCallBack)(CFIndex size, CFOptionFlags hint, void* info);
struct CFAllocatorContext {
  CFIndex version;
  void* info;
  CFAllocatorRetainCallBack retain;
  CFAllocatorReleaseCallBack release;
  CFAllocatorCopyDescriptionCallBack copyDescription;
  CFAllocatorAllocateCallBack allocate;
  CFAllocatorReallocateCallBack reallocate;
  CFAllocatorDeallocateCallBack deallocate;
  CFAllocatorPreferredSizeCallBack preferredSize;
};
// Frees nothing: bytes handed over with it stay the caller's.
extern const CFAllocatorRef kCFAllocatorNull;
CFTypeID CFAllocatorGetTypeID(void);
// An allocator of the context's call-backs (only deallocate is ever called); retain is called on
// info when it is made, release when the allocator goes. Null when memory is short.
CFAllocatorRef CFAllocatorCreate(CFAllocatorRef allocator, CFAllocatorContext* context);

// ---- Data ----------------------------------------------------------------------------------
CFTypeID CFDataGetTypeID(void);
// Copies the bytes; null bytes with length 0 make an empty data.
CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
// Holds the caller's bytes without copying them. When the data goes, they are given to
// bytesDeallocator (retained until then); kCFAllocatorDefault frees them with free(), and
// kCFAllocatorNull leaves them to the caller. Null when memory is short: the bytes are then
// still the caller's.
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator);
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef alloc, CFIndex capacity);
void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

// ---- Collection call-backs -------------------------------------------------------------------
// Only the CF-type call-backs below or null (values neither retained nor compared by value) are
// understood.
typedef const void* (*QKCFRetainCallBack)(CFAllocatorRef alloc, const void* value);
typedef void (*QKCFReleaseCallBack)(CFAllocatorRef alloc, const void* value);
typedef CFStringRef (*QKCFCopyDescriptionCallBack)(const void* value);
typedef Boolean (*QKCFEqualCallBack)(const void* a, const void* b);
typedef CFHashCode (*QKCFHashCallBack)(const void* value);

struct CFDictionaryKeyCallBacks {
  CFIndex version;
  QKCFRetainCallBack retain;
  QKCFReleaseCallBack release;
  QKCFCopyDescriptionCallBack copyDescription;
  QKCFEqualCallBack equal;
  QKCFHashCallBack hash;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
  QKCFRetainCallBack retain;
  QKCFReleaseCallBack release;
  QKCFCopyDescriptionCallBack copyDescription;
  QKCFEqualCallBack equal;
};
struct CFArrayCallBacks {
  CFIndex version;
  QKCFRetainCallBack retain;
  QKCFReleaseCallBack release;
  QKCFCopyDescriptionCallBack copyDescription;
  QKCFEqualCallBack equal;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

// ---- Array ---------------------------------------------------------------------------------
CFTypeID CFArrayGetTypeID(void);
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex count,
                         const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// ---- Dictionary ----------------------------------------------------------------------------
CFTypeID CFDictionaryGetTypeID(void);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
// An immutable copy sharing the keys and values.
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef alloc, CFDictionaryRef dict);
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                     CFDictionaryRef dict);
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
// Null when the key is missing.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value);
// Adds or replaces; mutating an immutable dictionary is a programming error.
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key);
// Fills keys and values (either may be null) in one consistent order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values);

// ---- UUID ----------------------------------------------------------------------------------
struct CFUUIDBytes {
  UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
  UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
CFTypeID CFUUIDGetTypeID(void);
// Uniqued and immortal: the same bytes always give the same object.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1,
                                         UInt8 byte2, UInt8 byte3, UInt8 byte4, UInt8 byte5,
                                         UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
// Canonical upper-case text, "185E2044-E947-11D9-8FFD-000393B9517A"; also its description.
CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);

// ---- Plug-in instances ---------------------------------------------------------------------
// Counts instances per factory id (thread-safe).
void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID);
void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID);
CFIndex QKCFPlugInInstanceCount(CFUUIDRef factoryID);

// ---- URL (file paths only) -----------------------------------------------------------------
typedef CFIndex CFURLPathStyle;
enum : CFIndex { kCFURLPOSIXPathStyle = 0 };
CFTypeID CFURLGetTypeID(void);
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath,
                                       CFURLPathStyle pathStyle, Boolean isDirectory);
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen);
// Reads the regular file into *data (+1). Only data is supported: properties must be null. False
// when the file cannot be read (missing, not a regular file, no permission, larger than
// kQKCFURLMaxResourceSize); *errorCode (when given) is then one of the codes below, and 0 on
// success.
enum : SInt32 {
  kCFURLUnknownError = -10,
  kCFURLResourceNotFoundError = -12,
  kCFURLResourceAccessViolationError = -13,
};
enum : CFIndex { kQKCFURLMaxResourceSize = 64 * 1024 * 1024 };
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url,
                                                 CFDataRef* data, CFDictionaryRef* properties,
                                                 CFArrayRef desiredProperties, SInt32* errorCode);

// ---- Property lists ------------------------------------------------------------------------
enum : CFOptionFlags {
  kCFPropertyListImmutable = 0,
  kCFPropertyListMutableContainers = 1,
  kCFPropertyListMutableContainersAndLeaves = 2,
};
// Limits of CFPropertyListCreateFromXMLData: a larger document, or elements nested deeper (the
// plist element counts as one level), gives null.
enum : CFIndex {
  kQKCFPropertyListMaxXMLSize = 16 * 1024 * 1024,
  kQKCFPropertyListMaxDepth = 128,
};
// XML property lists: dict, array, string, integer (64-bit signed), real, true, false, data
// (base64), date (as a string "YYYY-MM-DDTHH:MM:SSZ"), with entities, comments and a DOCTYPE.
// Never stops the process on bad input: null on malformed XML, over-deep or over-large input,
// text that is not UTF-8 or an integer past 64 bits; *errorString (when given) is then a +1
// string saying why (text not pinned; the caller releases it), and null on success. Containers
// are immutable unless mutabilityOption asks otherwise; any root type is returned as it is.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString);
// An XML property list of a tree of strings, numbers, booleans, data, arrays and dictionaries
// (string keys), or null for anything else (UUIDs, URLs, other keys, nesting past the limit).
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList);

} // extern "C"
