// Dictionaries, arrays and data: ownership of keys and values, copies, replacement, removal,
// growth past the small linear form, and the assertion on mutating an immutable collection.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A capacity of 0 sets no limit. The CFType call-backs make the dictionary retain its keys and
// values and compare keys by value; the caller has to release the result.
CFMutableDictionaryRef makeDictionary() {
  return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

CFNumberRef makeInt(SInt32 v) {
  return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
}

// The caller owns the new string, even where it serves only as a lookup key.
CFStringRef makeString(const std::string& text) {
  return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// After each test the total of live objects must be back at zero, so a test that forgets a
// release, or a collection that keeps a reference too many, fails here.
class CFDictionaryTest : public testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(0, QKCFLiveObjectCount(0)); }
};

TEST_F(CFDictionaryTest, SetRetainsAndReplaceReleasesTheOldValue) {
  CFMutableDictionaryRef d = makeDictionary();
  CFStringRef key = makeString("ScanByteSize");
  CFNumberRef first = makeInt(1);
  CFNumberRef second = makeInt(2);
  CFDictionarySetValue(d, key, first);
  EXPECT_EQ(2, CFGetRetainCount(key));
  EXPECT_EQ(2, CFGetRetainCount(first));
  // An equal key of another object finds the same entry.
  CFStringRef sameKey = makeString("ScanByteSize");
  // The entry is found by value and only its value changes: the count stays 1, the first number
  // drops back to the test's own reference, and the second gains one.
  CFDictionarySetValue(d, sameKey, second);
  EXPECT_EQ(1, CFDictionaryGetCount(d));
  EXPECT_EQ(1, CFGetRetainCount(first));
  EXPECT_EQ(2, CFGetRetainCount(second));
  EXPECT_EQ(second, CFDictionaryGetValue(d, CFSTR("ScanByteSize")));
  // Setting the value it already holds keeps it alive.
  CFDictionarySetValue(d, key, second);
  // One reference is the test's and one the dictionary's; setting the same value again must leave
  // no extra retain behind.
  EXPECT_EQ(2, CFGetRetainCount(second));
  CFRelease(first);
  CFRelease(second);
  CFRelease(key);
  CFRelease(sameKey);
  EXPECT_EQ(3, QKCFLiveObjectCount(0)); // the dictionary, its key, its value
  // The key and value that are left have no other owner, so this one release has to free all three
  // objects.
  CFRelease(d);
}

TEST_F(CFDictionaryTest, MissingKeysAndPresence) {
  CFMutableDictionaryRef d = makeDictionary();
  CFDictionarySetValue(d, CFSTR("ADFState"), kCFBooleanFalse);
  EXPECT_EQ(nullptr, CFDictionaryGetValue(d, CFSTR("Device URI")));
  // A pointer no entry holds, so finding kCFBooleanFalse in it later shows that the successful
  // lookup wrote it.
  const void* value = reinterpret_cast<const void*>(1);
  EXPECT_FALSE(CFDictionaryGetValueIfPresent(d, CFSTR("Device URI"), &value));
  // The stored value is false, yet the key counts as present: the result tells about the entry and
  // not about its value.
  EXPECT_TRUE(CFDictionaryGetValueIfPresent(d, CFSTR("ADFState"), &value));
  EXPECT_EQ(kCFBooleanFalse, value);
  // A key of another type with the same text is another key.
  CFNumberRef n = makeInt(0);
  EXPECT_EQ(nullptr, CFDictionaryGetValue(d, n));
  CFRelease(n);
  CFRelease(d);
}

TEST_F(CFDictionaryTest, CopiesShareValuesAndOutliveTheOriginal) {
  CFMutableDictionaryRef d = makeDictionary();
  UInt8 bytes[12] = {1, 2, 3};
  CFDataRef block = CFDataCreate(nullptr, bytes, sizeof bytes);
  CFDictionarySetValue(d, CFSTR("ScanBufferInfo"), block);
  // The dictionary now holds the only reference. The pointer stays usable below as long as one of
  // the dictionaries keeps the data.
  CFRelease(block);

  CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
  CFMutableDictionaryRef mutableCopy = CFDictionaryCreateMutableCopy(nullptr, 0, d);
  // The source can still change, so its immutable copy has to be an object of its own.
  EXPECT_NE(static_cast<CFTypeRef>(copy), static_cast<CFTypeRef>(d));
  EXPECT_TRUE(CFEqual(copy, d));
  EXPECT_EQ(block, CFDictionaryGetValue(copy, CFSTR("ScanBufferInfo")));
  // The copies retain the very same data object and don't duplicate its bytes.
  EXPECT_EQ(3, CFGetRetainCount(block)); // the original and both copies

  // Changing the original or the mutable copy leaves the immutable copy as it was.
  CFDictionarySetValue(d, CFSTR("ScanBufferInfo"), kCFBooleanTrue);
  // Together with the replacement in the original this takes away two of the three references; the
  // immutable copy holds the last.
  CFDictionaryRemoveValue(mutableCopy, CFSTR("ScanBufferInfo"));
  EXPECT_EQ(0, CFDictionaryGetCount(mutableCopy));
  EXPECT_EQ(block, CFDictionaryGetValue(copy, CFSTR("ScanBufferInfo")));
  CFRelease(d);
  CFRelease(mutableCopy);
  EXPECT_EQ(1, CFGetRetainCount(block));

  // A copy of an immutable dictionary is equal and immutable too.
  CFDictionaryRef second = CFDictionaryCreateCopy(nullptr, copy);
  EXPECT_TRUE(CFEqual(second, copy));
  CFRelease(copy);
  // The second copy must keep the data alive by itself once the first has been released.
  EXPECT_EQ(block, CFDictionaryGetValue(second, CFSTR("ScanBufferInfo")));
  CFRelease(second);
}

TEST_F(CFDictionaryTest, CreateFromArraysAndReadBackInOneOrder) {
  // The key "a" comes twice. The later pair wins, so two entries remain and "a" gives false.
  const void* keys[] = {CFSTR("a"), CFSTR("b"), CFSTR("a")};
  const void* values[] = {kCFBooleanTrue, kCFBooleanFalse, kCFBooleanFalse};
  CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
  // The arrays below have room for two entries, so the test stops here if the count is wrong and
  // doesn't let the call write past them.
  ASSERT_EQ(2, CFDictionaryGetCount(d));
  const void* gotKeys[2];
  const void* gotValues[2];
  CFDictionaryGetKeysAndValues(d, gotKeys, gotValues);
  for (int i = 0; i < 2; ++i) {
    // Keys and values have to match by index; which entry comes first is left open.
    EXPECT_EQ(gotValues[i], CFDictionaryGetValue(d, gotKeys[i]));
  }
  EXPECT_EQ(kCFBooleanFalse, CFDictionaryGetValue(d, CFSTR("a")));
  CFRelease(d);
}

TEST_F(CFDictionaryTest, ManyKeysStayFindableThroughGrowthAndRemoval) {
  CFMutableDictionaryRef d = makeDictionary();
  const int count = 500;
  for (int i = 0; i < count; ++i) {
    CFStringRef key = makeString("key" + std::to_string(i));
    CFNumberRef value = makeInt(i);
    CFDictionarySetValue(d, key, value);
    // The dictionary is now the only owner, so a key or value it failed to retain would be gone
    // before the lookups.
    CFRelease(key);
    CFRelease(value);
  }
  // Removing every second key, 250 of 500, leaves holes among the others; a removal that broke the
  // search path to a remaining key would show in the loop below.
  for (int i = 0; i < count; i += 2) {
    CFStringRef key = makeString("key" + std::to_string(i));
    CFDictionaryRemoveValue(d, key);
    CFRelease(key);
  }
  EXPECT_EQ(count / 2, CFDictionaryGetCount(d));
  for (int i = 0; i < count; ++i) {
    CFStringRef key = makeString("key" + std::to_string(i));
    // The lookup hands out no reference, so the value is not released here, while the freshly made
    // key is.
    CFNumberRef value = static_cast<CFNumberRef>(CFDictionaryGetValue(d, key));
    if (i % 2 == 0) {
      EXPECT_EQ(nullptr, value) << i;
    } else {
      // -1 is never stored, so a read that leaves the variable alone can't pass for a right
      // answer.
      SInt32 got = -1;
      ASSERT_NE(nullptr, value) << i;
      EXPECT_TRUE(CFNumberGetValue(value, kCFNumberSInt32Type, &got));
      EXPECT_EQ(i, got);
    }
    CFRelease(key);
  }
  CFRelease(d);
}

TEST_F(CFDictionaryTest, NullCallBacksKeepRawPointers) {
  static int a = 1;
  static int b = 2;
  // Without call-backs nothing is retained and keys are compared by address. Plain ints can serve
  // as keys and values only for that reason, as they are no CF objects.
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  CFDictionarySetValue(d, &a, &b);
  EXPECT_EQ(&b, CFDictionaryGetValue(d, &a));
  // The second address is in the dictionary as a value only, and a lookup must not find it as a
  // key.
  EXPECT_EQ(nullptr, CFDictionaryGetValue(d, &b));
  CFRelease(d);
}

using CFDictionaryDeathTest = CFDictionaryTest;

TEST_F(CFDictionaryDeathTest, MutatingAnImmutableDictionaryStops) {
  CFMutableDictionaryRef d = makeDictionary();
  CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
  CFRelease(d);
  // The cast only gets the call past the compiler; the check is made at run time. The call runs in
  // a child process, so the copy here is untouched and still has to be released.
  EXPECT_DEATH(
      CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(copy), CFSTR("k"), kCFBooleanTrue),
      "failed assertion `dict->isMutable'");
  EXPECT_DEATH(CFDictionaryRemoveValue(const_cast<CFMutableDictionaryRef>(copy), CFSTR("k")),
               "failed assertion `dict->isMutable'");
  CFRelease(copy);
}

TEST(CFArray, RetainsValuesAndReleasesThemWithTheArray) {
  CFNumberRef n = makeInt(9);
  CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFArrayAppendValue(a, n);
  CFArrayAppendValue(a, CFSTR("second"));
  EXPECT_EQ(2, CFArrayGetCount(a));
  EXPECT_EQ(n, CFArrayGetValueAtIndex(a, 0));
  EXPECT_EQ(2, CFGetRetainCount(n));
  const void* values[] = {n, CFSTR("second")};
  CFArrayRef fixed = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  // A growable array and a fixed one are equal when their values are.
  EXPECT_TRUE(CFEqual(a, fixed));
  CFRelease(a);
  CFRelease(fixed);
  // The count was 3 with both arrays alive; each gives back its own reference when it goes.
  EXPECT_EQ(1, CFGetRetainCount(n));
  CFRelease(n);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFArrayDeathTest, IndexPastTheEndAndAppendToImmutableStop) {
  CFArrayRef a = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
  // The array is empty, so index 0 is already one past the end.
  EXPECT_DEATH(CFArrayGetValueAtIndex(a, 0), "failed assertion");
  EXPECT_DEATH(CFArrayAppendValue(const_cast<CFMutableArrayRef>(a), kCFBooleanTrue),
               "failed assertion `a->isMutable'");
  CFRelease(a);
}

TEST(CFData, CopiesItsBytes) {
  UInt8 bytes[4] = {9, 8, 7, 6};
  CFDataRef d = CFDataCreate(nullptr, bytes, 4);
  // Changing the source after the call must not reach the data, which still begins with 9.
  bytes[0] = 0;
  ASSERT_EQ(4, CFDataGetLength(d));
  EXPECT_EQ(9, CFDataGetBytePtr(d)[0]);
  CFDataRef empty = CFDataCreate(nullptr, nullptr, 0);
  EXPECT_EQ(0, CFDataGetLength(empty));
  // Even without bytes the pointer is not null, so callers need no special case for empty data.
  EXPECT_NE(nullptr, CFDataGetBytePtr(empty));
  CFMutableDataRef grown = CFDataCreateMutable(nullptr, 0);
  // Appends 8, 7, 6, which puts the 6 at index 2.
  CFDataAppendBytes(grown, bytes + 1, 3);
  // A null pointer is accepted with a length of 0 and changes nothing.
  CFDataAppendBytes(grown, nullptr, 0);
  ASSERT_EQ(3, CFDataGetLength(grown));
  EXPECT_EQ(6, CFDataGetBytePtr(grown)[2]);
  CFRelease(d);
  CFRelease(empty);
  CFRelease(grown);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

// What an allocator's call-backs saw.
struct Deallocations {
  std::vector<void*> freed;
  int retains = 0;
  int releases = 0;
};

// The retain call-back returns the info pointer the allocator is to keep. Only the calls are
// counted, as the struct lives on the test's stack.
const void* countRetain(const void* info) {
  ++static_cast<Deallocations*>(const_cast<void*>(info))->retains;
  return info;
}
void countRelease(const void* info) {
  ++static_cast<Deallocations*>(const_cast<void*>(info))->releases;
}
// Notes the address and frees nothing: the bytes in the test are a local array.
void noteFree(void* bytes, void* info) {
  static_cast<Deallocations*>(info)->freed.push_back(bytes);
}

// The bytes are held in place and handed to the deallocator once, when the last reference to
// the data goes; the allocator, retained by the data, goes after it.
TEST(CFData, HoldsBytesWithoutACopyUntilItGoes) {
  Deallocations seen;
  // Zeroing the context leaves the call-backs that aren't set below null.
  CFAllocatorContext context = {};
  context.info = &seen;
  context.retain = countRetain;
  context.release = countRelease;
  context.deallocate = noteFree;
  CFAllocatorRef allocator = CFAllocatorCreate(nullptr, &context);
  ASSERT_NE(nullptr, allocator);
  EXPECT_EQ(CFAllocatorGetTypeID(), CFGetTypeID(allocator));
  // Creating the allocator retains its info once.
  EXPECT_EQ(1, seen.retains);

  UInt8 bytes[5] = {1, 2, 3, 4, 5};
  CFDataRef held = CFDataCreateWithBytesNoCopy(nullptr, bytes, 5, allocator);
  CFRelease(allocator);
  // The test has given up its reference, but the data still holds the allocator, so the info is
  // not released yet.
  EXPECT_EQ(0, seen.releases);
  ASSERT_EQ(5, CFDataGetLength(held));
  EXPECT_EQ(bytes, CFDataGetBytePtr(held));
  // A write to the array shows through the data because both use the same memory.
  bytes[4] = 9;
  EXPECT_EQ(9, CFDataGetBytePtr(held)[4]);
  // Made after the write, so this copy holds the 9 as well and must compare equal.
  CFDataRef copy = CFDataCreate(nullptr, bytes, 5);
  EXPECT_TRUE(CFEqual(held, copy));
  EXPECT_EQ(CFHash(held), CFHash(copy));
  CFStringRef text = CFCopyDescription(held);
  char described[64] = {};
  CFStringGetCString(text, described, sizeof described, kCFStringEncodingUTF8);
  EXPECT_STREQ("<CFData length 5: 0102030409>", described);

  CFRetain(held);
  CFRelease(held);
  // A balanced retain and release must not trigger the deallocator; only the last release does.
  EXPECT_TRUE(seen.freed.empty());
  CFRelease(held);
  ASSERT_EQ(1u, seen.freed.size());
  EXPECT_EQ(static_cast<void*>(bytes), seen.freed[0]);
  EXPECT_EQ(1, seen.releases);
  CFRelease(copy);
  CFRelease(text);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

// The null allocator leaves the bytes to their owner; the default one frees them with free().
TEST(CFData, NullAndDefaultDeallocators) {
  UInt8 mine[3] = {7, 8, 9};
  // The array is a local one, so a deallocator that tried to free it would be an error.
  CFDataRef kept = CFDataCreateWithBytesNoCopy(nullptr, mine, 3, kCFAllocatorNull);
  EXPECT_EQ(mine, CFDataGetBytePtr(kept));
  CFRelease(kept);
  EXPECT_EQ(7, mine[0]);

  // The default allocator releases with free(), so the block has to come from malloc(). The data
  // owns it from the create call on, and it must not be used after the release.
  auto* given = static_cast<UInt8*>(std::malloc(4));
  ASSERT_NE(nullptr, given);
  std::memset(given, 0xAB, 4);
  CFDataRef freed = CFDataCreateWithBytesNoCopy(nullptr, given, 4, kCFAllocatorDefault);
  EXPECT_EQ(given, CFDataGetBytePtr(freed));
  CFRelease(freed); // the leak check of the sanitizer step sees it freed

  // Null bytes of length 0 are accepted here too, and the data still gives a pointer that isn't
  // null.
  CFDataRef empty = CFDataCreateWithBytesNoCopy(nullptr, nullptr, 0, kCFAllocatorNull);
  EXPECT_EQ(0, CFDataGetLength(empty));
  EXPECT_NE(nullptr, CFDataGetBytePtr(empty));
  CFRelease(empty);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

} // namespace
