// Reference counts, live counts, type ids, value equality and hashing across types, constant
// strings, CFShow, and the assertion on programming errors.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Made while the test program's static objects are initialised, before main.
CFStringRef kStaticKey = CFSTR("static key");

// The caller owns the one reference returned and has to release it.
CFNumberRef makeInt(SInt32 v) {
  return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
}
CFNumberRef makeDouble(double v) {
  return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}
CFStringRef makeString(const char* text) {
  return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

TEST(CFBase, RetainAndReleaseCountAndFreeAtZero) {
  // The count is compared with this starting value, so numbers alive elsewhere don't disturb the
  // checks.
  CFIndex before = QKCFLiveObjectCount(CFNumberGetTypeID());
  CFNumberRef n = makeInt(7);
  EXPECT_EQ(1, CFGetRetainCount(n));
  EXPECT_EQ(before + 1, QKCFLiveObjectCount(CFNumberGetTypeID()));
  // CFRetain returns its argument, the same object and not a copy.
  EXPECT_EQ(n, CFRetain(n));
  EXPECT_EQ(2, CFGetRetainCount(n));
  CFRelease(n);
  EXPECT_EQ(before + 1, QKCFLiveObjectCount(CFNumberGetTypeID()));
  CFRelease(n);
  EXPECT_EQ(before, QKCFLiveObjectCount(CFNumberGetTypeID()));
  // Type id 0 asks for the total over the types. It is an absolute count, so an object left over
  // by an earlier test would show up here too.
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFBase, CountsStayExactUnderThreads) {
  CFStringRef s = makeString("shared");
  std::vector<std::thread> threads;
  // The test's own reference keeps the count at 1 or more throughout, so no thread can free the
  // string. With 160000 pairs in all, a count that isn't updated atomically would very likely
  // drift from 1.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([s] {
      for (int i = 0; i < 20000; ++i) {
        CFRetain(s);
        CFRelease(s);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(1, CFGetRetainCount(s));
  CFRelease(s);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

// Each thread keeps its own live counts: objects made on threads that then end, and released on
// another, are counted exactly while they live and after, and reading the counts while threads
// make and release objects is safe.
TEST(CFBase, LiveCountsFollowObjectsAcrossThreads) {
  constexpr int makers = 4;
  constexpr int each = 500;
  // The vector has its full size before the threads start, and thread t writes only slots t * 500
  // to t * 500 + 499, so the slots need no lock.
  std::vector<CFNumberRef> made(makers * each);
  std::vector<std::thread> threads;
  for (int t = 0; t < makers; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < each; ++i) {
        made[static_cast<size_t>(t * each + i)] = makeInt(i);
        CFRelease(makeString("passing")); // made and released on the same thread
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 1000; ++i) {
      // The total keeps moving while the makers run, so no exact value can be expected here, only
      // that it isn't negative.
      EXPECT_GE(QKCFLiveObjectCount(0), 0);
    }
  });
  for (auto& t : threads) {
    t.join();
  }
  // The makers have ended by now, and the 2000 numbers they made must still be counted.
  EXPECT_EQ(makers * each, QKCFLiveObjectCount(CFNumberGetTypeID()));
  EXPECT_EQ(0, QKCFLiveObjectCount(CFStringGetTypeID()));
  // This thread releases objects it didn't make. Of the 2000, the 1000 at even indexes go here,
  // and the odd ones stay for the main thread.
  std::thread releaser([&made] {
    for (size_t i = 0; i < made.size(); i += 2) {
      CFRelease(made[i]);
    }
  });
  releaser.join();
  EXPECT_EQ(makers * each / 2, QKCFLiveObjectCount(0));
  for (size_t i = 1; i < made.size(); i += 2) {
    CFRelease(made[i]);
  }
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

// Large data buffers are kept for the next data; under threads each data still holds exactly
// the bytes it was made from.
TEST(CFBase, LargeDataKeepTheirBytesUnderThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      // Sizes run from 4096 bytes for the first thread to 19096 for the sixth, so the threads ask
      // for buffers of different sizes.
      std::vector<UInt8> bytes(4096 + static_cast<size_t>(t) * 3000);
      for (int i = 0; i < 300; ++i) {
        // The fill byte changes with each round and differs between threads in the same round, so
        // bytes left from another data would show. The cast wraps at 256: thread 5 in round 100
        // gives 300, stored as 44.
        std::fill(bytes.begin(), bytes.end(), static_cast<UInt8>(t * 40 + i));
        // Taking off 0 to 6 bytes varies the length from round to round, so a kept buffer is also
        // asked to serve slightly different lengths.
        CFIndex const length = static_cast<CFIndex>(bytes.size()) - i % 7;
        CFDataRef d = CFDataCreate(nullptr, bytes.data(), length);
        // A failed ASSERT returns from the lambda only, which ends this thread's rounds and not
        // the test.
        ASSERT_EQ(length, CFDataGetLength(d));
        EXPECT_TRUE(std::all_of(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + length,
                                [&](UInt8 v) { return v == bytes[0]; }));
        EXPECT_EQ(1, CFGetRetainCount(d));
        CFRelease(d);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFBase, ConstantsAreImmortalAndUncounted) {
  CFStringRef a = CFSTR("immortal");
  // Equal literals give the same object, so pointers are compared here and not text.
  EXPECT_EQ(a, CFSTR("immortal"));
  EXPECT_EQ(kStaticKey, CFSTR("static key"));
  for (CFTypeRef c : {static_cast<CFTypeRef>(a), static_cast<CFTypeRef>(kCFBooleanTrue)}) {
    CFIndex count = CFGetRetainCount(c);
    // Two releases without a retain would free an ordinary object with one reference; a constant's
    // count must not move at all.
    CFRelease(c);
    CFRelease(c);
    EXPECT_EQ(count, CFGetRetainCount(c));
  }
  EXPECT_STREQ("immortal", CFStringGetCStringPtr(a, kCFStringEncodingUTF8));
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFBase, TypeIdsAreDistinct) {
  std::vector<CFTypeID> ids = {CFStringGetTypeID(), CFNumberGetTypeID(), CFBooleanGetTypeID(),
                               CFDataGetTypeID(),   CFArrayGetTypeID(),  CFDictionaryGetTypeID(),
                               CFUUIDGetTypeID(),   CFURLGetTypeID()};
  for (size_t i = 0; i < ids.size(); ++i) {
    // 0 can't be a type's id, because QKCFLiveObjectCount takes it to mean the total.
    EXPECT_NE(0u, ids[i]);
    for (size_t j = i + 1; j < ids.size(); ++j) {
      EXPECT_NE(ids[i], ids[j]);
    }
  }
  EXPECT_EQ(CFStringGetTypeID(), CFGetTypeID(CFSTR("x")));
  EXPECT_EQ(CFBooleanGetTypeID(), CFGetTypeID(kCFBooleanFalse));
}

TEST(CFBase, EqualityIsByValueAndHashesAgree) {
  UInt8 bytes[] = {1, 2, 3};
  UInt8 other[] = {1, 2, 4};
  CFUUIDBytes u1 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  CFUUIDBytes u2 = u1;
  // Only the last byte differs, so a comparison that stops early would call the two equal.
  u2.byte15 = 0;
  // Each case owns a reference to both of its objects, and the loop below releases them. The
  // booleans go in without a retain, since releasing a constant changes nothing.
  struct Case {
    const char* what;
    CFTypeRef a;
    CFTypeRef b;
    bool equal;
  } cases[] = {
      {"same text, different objects", makeString("key"), makeString("key"), true},
      {"constant and created text", CFRetain(CFSTR("key")), makeString("key"), true},
      {"different text", makeString("key"), makeString("Key"), false},
      {"integers", makeInt(5), makeInt(5), true},
      {"integer and equal double", makeInt(5), makeDouble(5.0), true},
      {"integer and fractional double", makeInt(5), makeDouble(5.5), false},
      {"number and boolean", makeInt(1), kCFBooleanTrue, false},
      {"data bytes", CFDataCreate(nullptr, bytes, 3), CFDataCreate(nullptr, bytes, 3), true},
      {"data differs", CFDataCreate(nullptr, bytes, 3), CFDataCreate(nullptr, other, 3), false},
      {"data prefix", CFDataCreate(nullptr, bytes, 3), CFDataCreate(nullptr, bytes, 2), false},
      {"uuid bytes", CFUUIDCreateFromUUIDBytes(nullptr, u1), CFUUIDCreateFromUUIDBytes(nullptr, u1),
       true},
      {"uuid differs", CFUUIDCreateFromUUIDBytes(nullptr, u1),
       CFUUIDCreateFromUUIDBytes(nullptr, u2), false},
      {"string and number", makeString("5"), makeInt(5), false},
      {"booleans", kCFBooleanTrue, kCFBooleanFalse, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.equal, CFEqual(c.a, c.b) != 0) << c.what;
    // The swapped call checks symmetry, which matters for pairs of unlike kinds such as an integer
    // and a double.
    EXPECT_EQ(c.equal, CFEqual(c.b, c.a) != 0) << c.what;
    // Equal objects must share a hash or a dictionary lookup could miss them: 5 and 5.0 have to
    // agree. Unequal ones may collide, so nothing is checked for them.
    if (c.equal) {
      EXPECT_EQ(CFHash(c.a), CFHash(c.b)) << c.what;
    }
    CFRelease(c.a);
    CFRelease(c.b);
  }
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFBase, CollectionsCompareDeeply) {
  // Builds {"list": [{"leaf": text}, true]}. Each part is released once its container holds it, so
  // the caller's release of the outer dictionary frees the whole tree.
  auto build = [](const char* leaf) {
    CFMutableDictionaryRef inner = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef value = makeString(leaf);
    CFDictionarySetValue(inner, CFSTR("leaf"), value);
    CFRelease(value);
    const void* items[] = {inner, kCFBooleanTrue};
    CFArrayRef array = CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks);
    CFRelease(inner);
    const void* keys[] = {CFSTR("list")};
    const void* values[] = {array};
    CFDictionaryRef outer = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFRelease(array);
    return outer;
  };
  CFDictionaryRef a = build("x");
  // Built separately, the two trees share no container, so they can only be equal through their
  // contents.
  CFDictionaryRef b = build("x");
  CFDictionaryRef c = build("y");
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_EQ(CFHash(a), CFHash(b));
  // The one difference sits in the innermost dictionary, so the comparison has to go down through
  // the array to find it.
  EXPECT_FALSE(CFEqual(a, c));
  CFRelease(a);
  CFRelease(b);
  CFRelease(c);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFBase, ShowWritesTextOrDescriptionAndNewline) {
  CFNumberRef n = makeInt(-42);
  testing::internal::CaptureStderr();
  CFShow(CFSTR("plain text"));
  CFShow(n);
  CFShow(nullptr);
  // A string is written bare, without quotes; a number goes through its description, and null is
  // accepted.
  EXPECT_EQ("plain text\n-42\n(null)\n", testing::internal::GetCapturedStderr());
  CFRelease(n);
}

TEST(CFBase, DescriptionOfDataIsBounded) {
  std::vector<UInt8> bytes(1000, 0xAB);
  CFDataRef d = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
  CFStringRef text = CFCopyDescription(d);
  std::string s = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
  EXPECT_NE(std::string::npos, s.find("1000")) << s;
  // All 1000 bytes in hex would take 2000 digits, so the description has to cut them short while
  // still giving the length.
  EXPECT_LT(s.size(), 120u) << s;
  CFRelease(text);
  CFRelease(d);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFBase, DescriptionOfDictionaryTakesALinePerEntry) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(d, CFSTR("a"), kCFBooleanTrue);
  CFDictionarySetValue(d, CFSTR("b"), CFSTR("text"));
  CFStringRef text = CFCopyDescription(d);
  std::string s = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
  // Two entries give three newlines, so one of them belongs to the text around the entries. The
  // order of the entries is not checked.
  EXPECT_EQ(3, std::count(s.begin(), s.end(), '\n')) << s;
  // Inside a description a string is quoted, unlike the bare text CFShow writes for a string on
  // its own.
  EXPECT_NE(std::string::npos, s.find("\"text\"")) << s;
  CFRelease(text);
  CFRelease(d);
}

using CFBaseDeathTest = testing::Test;

// The statement runs in a child process, so the abort doesn't end the test program. The pattern
// accepts any line number, but the file name and the condition must match.
TEST(CFBaseDeathTest, ReleasingNullStopsWithTheAssertion) {
  EXPECT_DEATH(CFRelease(nullptr), "cf_base\\.cpp:[0-9]+: failed assertion `cf != nullptr'");
}

} // namespace
