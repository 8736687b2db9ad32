// UUIDs (uniqued constants, counted temporaries, canonical text) and plug-in instance counts.
#include "platform/CoreFoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Gives the same uniqued constant on each call, so callers compare it by pointer and never release
// it; the temporaries made from its bytes are separate objects and are released.
CFUUIDRef factoryID() {
  return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x18, 0x5E, 0x20, 0x44, 0xE9, 0x47, 0x11, 0xD9,
                                        0x8F, 0xFD, 0x00, 0x03, 0x93, 0xB9, 0x51, 0x7A);
}

TEST(CFUUID, ConstantsAreUniquedAndTemporariesCounted) {
  CFUUIDRef a = factoryID();
  EXPECT_EQ(a, factoryID());
  // A constant stays out of the live count, so the count is 0 although one exists; otherwise the
  // zero checks that end these tests could not hold.
  EXPECT_EQ(0, QKCFLiveObjectCount(CFUUIDGetTypeID()));
  CFUUIDRef temp = CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDGetUUIDBytes(a));
  EXPECT_NE(a, temp);
  EXPECT_TRUE(CFEqual(a, temp));
  EXPECT_EQ(CFHash(a), CFHash(temp));
  EXPECT_EQ(1, QKCFLiveObjectCount(CFUUIDGetTypeID()));
  CFUUIDBytes bytes = CFUUIDGetUUIDBytes(temp);
  EXPECT_EQ(0x18, bytes.byte0);
  EXPECT_EQ(0x7A, bytes.byte15);
  CFRelease(temp);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFUUID, TextIsCanonicalUpperCase) {
  CFStringRef text = CFUUIDCreateString(nullptr, factoryID());
  EXPECT_STREQ("185E2044-E947-11D9-8FFD-000393B9517A",
               CFStringGetCStringPtr(text, kCFStringEncodingUTF8));
  CFStringRef description = CFCopyDescription(factoryID());
  // The description of a UUID is its canonical text, but both calls hand over a reference of their
  // own, so both strings are released.
  EXPECT_TRUE(CFEqual(text, description));
  CFRelease(text);
  CFRelease(description);
  EXPECT_EQ(0, QKCFLiveObjectCount(0));
}

TEST(CFPlugIn, InstanceCountsPerFactoryByValue) {
  CFUUIDRef other = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                   13, 14, 15, 16);
  // Instance counts belong to the process, not to a test. This needs 0 on entry, so it has to run
  // before the thread test, which leaves 40000 for the same factory.
  EXPECT_EQ(0, QKCFPlugInInstanceCount(factoryID()));
  CFPlugInAddInstanceForFactory(factoryID());
  // A temporary with the same bytes names the same factory.
  CFUUIDRef temp = CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDGetUUIDBytes(factoryID()));
  CFPlugInAddInstanceForFactory(temp);
  EXPECT_EQ(2, QKCFPlugInInstanceCount(factoryID()));
  EXPECT_EQ(0, QKCFPlugInInstanceCount(other));
  CFPlugInRemoveInstanceForFactory(temp);
  CFPlugInRemoveInstanceForFactory(factoryID());
  EXPECT_EQ(0, QKCFPlugInInstanceCount(factoryID()));
  CFRelease(temp);
}

TEST(CFPlugIn, CountsAreExactUnderThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 5000; ++i) {
        // Two additions come before each removal, so a thread never takes away more than it has
        // added, and each pass leaves one instance: 8 threads times 5000 passes give 40000.
        CFPlugInAddInstanceForFactory(factoryID());
        CFPlugInAddInstanceForFactory(factoryID());
        CFPlugInRemoveInstanceForFactory(factoryID());
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(8 * 5000, QKCFPlugInInstanceCount(factoryID()));
}

// GoogleTest runs suites named DeathTest first, so the count is still 0 here, and the removal
// happens in a child process that leaves the parent's counts alone.
TEST(CFPlugInDeathTest, RemovingAnInstanceNeverAddedStops) {
  EXPECT_DEATH(CFPlugInRemoveInstanceForFactory(factoryID()), "failed assertion");
}

} // namespace
