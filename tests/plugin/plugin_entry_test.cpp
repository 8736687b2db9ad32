// The CFPlugIn face through the loaded bundle: the factory, QueryInterface, the reference counts
// and the per-factory instance count.
#include "tests/plugin/plugin_fixture.h"

namespace {

// Makes a UUID reference that callers don't release, unlike one from a Create function.
CFUUIDRef Constant(CFUUIDBytes const& b) {
  return CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, b.byte0, b.byte1, b.byte2, b.byte3,
                                        b.byte4, b.byte5, b.byte6, b.byte7, b.byte8, b.byte9,
                                        b.byte10, b.byte11, b.byte12, b.byte13, b.byte14, b.byte15);
}

// Counts instances, not references, so it drops only when an instance's last reference is
// released.
CFIndex FactoryInstances() {
  return QKCFPlugInInstanceCount(Constant(kKvXScanFactoryBytes));
}

using PluginEntryTest = PluginTest;

// Instances made directly through host_ are unknown to the fixture's TearDown, so the test has to
// release each one itself.
TEST_F(PluginEntryTest, FactoryMakesAnInstanceForThePluginTypeAndCountsIt) {
  void* instance = host_.CreateScanInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(FactoryInstances(), 1);

  // The instance's first word is the table: reserved, then the five entries.
  KavrixPluginInterface const* table = PluginHost::Table(instance);
  EXPECT_EQ(table->reserved, nullptr);
  EXPECT_NE(table->QueryInterface, nullptr);
  EXPECT_NE(table->AddRef, nullptr);
  EXPECT_NE(table->Release, nullptr);
  EXPECT_NE(table->showPluginInfo, nullptr);
  EXPECT_NE(table->KvXJustExecuteIt, nullptr);

  void* second = host_.CreateScanInstance();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, instance);
  EXPECT_EQ(FactoryInstances(), 2);

  // The entries take the instance as an argument, so the first instance's table can release the
  // second. The answer 0 shows that a new instance starts with a single reference.
  EXPECT_EQ(table->Release(second), 0u);
  EXPECT_EQ(FactoryInstances(), 1);
  EXPECT_EQ(table->Release(instance), 0u);
  EXPECT_EQ(FactoryInstances(), 0);
}

TEST_F(PluginEntryTest, FactoryAnswersNullForAnyOtherType) {
  // The factory's and the interface's own ids are known to the plug-in, but neither is a type that
  // the factory makes.
  EXPECT_EQ(host_.CreateInstance(Constant(kKvXScanFactoryBytes)), nullptr);
  EXPECT_EQ(host_.CreateInstance(Constant(kKvXScanInterfaceBytes)), nullptr);
  EXPECT_EQ(host_.CreateInstance(nullptr), nullptr);
  // The same bytes in a non-constant UUID are the plug-in type all the same.
  CFUUIDRef made = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, kKvXScanPluginTypeBytes);
  void* instance = host_.CreateInstance(made);
  // The test owns this UUID and can drop it as soon as the factory has answered.
  CFRelease(made);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(PluginHost::Table(instance)->Release(instance), 0u);
  EXPECT_EQ(FactoryInstances(), 0);
}

// Both queries return the same pointer, so references taken through either one count on the same
// instance.
TEST_F(PluginEntryTest, QueryInterfaceAnswersTheScannerInterfaceAndIUnknownAndCountsThem) {
  void* instance = host_.CreateScanInstance();
  ASSERT_NE(instance, nullptr);
  KavrixPluginInterface const* table = PluginHost::Table(instance);

  void* out = nullptr;
  EXPECT_EQ(PluginHost::QueryInterface(instance, kKvXScanInterfaceBytes, &out), 0);
  EXPECT_EQ(out, instance);
  out = nullptr;
  EXPECT_EQ(PluginHost::QueryInterface(instance, kKvXIUnknownBytes, &out), 0);
  EXPECT_EQ(out, instance);

  // The factory's count and one per answered query.
  EXPECT_EQ(table->AddRef(instance), 4u);
  // Release answers the count that is left. Creation, two queries and AddRef make 4, so four
  // releases are needed, and the factory still counts one instance until the last of them.
  EXPECT_EQ(table->Release(instance), 3u);
  EXPECT_EQ(table->Release(instance), 2u);
  EXPECT_EQ(table->Release(instance), 1u);
  EXPECT_EQ(FactoryInstances(), 1);
  EXPECT_EQ(table->Release(instance), 0u);
  EXPECT_EQ(FactoryInstances(), 0);
}

TEST_F(PluginEntryTest, QueryInterfaceWithAnUnknownIdAnswersNoInterfaceAndNull) {
  void* instance = host_.CreateScanInstance();
  ASSERT_NE(instance, nullptr);
  CFUUIDBytes unknown[] = {kKvXScanPluginTypeBytes, kKvXScanFactoryBytes, CFUUIDBytes{}};
  for (CFUUIDBytes const& id : unknown) {
    // Starts as a non-null pointer, so the null below must have been written by the failed query.
    void* out = instance;
    EXPECT_EQ(PluginHost::QueryInterface(instance, id, &out), static_cast<HRESULT>(0x80000004u));
    EXPECT_EQ(out, nullptr);
  }
  // No count was taken.
  EXPECT_EQ(PluginHost::Table(instance)->Release(instance), 0u);
  EXPECT_EQ(FactoryInstances(), 0);
}

TEST_F(PluginEntryTest, ShowPluginInfoOnlyLogs) {
  // Has to come before Instance(), because the log is turned on during a factory call and only if
  // the file exists by then.
  EnableLog();
  void* instance = Instance();
  PluginHost::Table(instance)->showPluginInfo(instance, 1);
  PluginHost::Table(instance)->showPluginInfo(instance, 0);
  // Read while the instance is still alive, so the lines must reach the file without waiting for
  // its release.
  std::string log = LogText();
  EXPECT_NE(log.find("   ..::   ScanInterfacePlugin showPluginInfo   ::.. -> True"),
            std::string::npos);
  EXPECT_NE(log.find("   ..::   ScanInterfacePlugin showPluginInfo   ::.. -> False"),
            std::string::npos);
}

TEST_F(PluginEntryTest, ServicesOutsideTheRangeAnswerSuccessAndKeepTheDictionary) {
  for (int32_t code : {2999, 3009, -1, 0}) {
    SCOPED_TRACE(code);
    CFDictionaryRef in = Dict({{"ScanByteSize", Int32(4)}});
    // The call takes over the dictionary, so each pass builds a new one, while the instance is
    // shared by all passes.
    PluginHost::ServiceAnswer answer = Service(static_cast<kKvXService>(code), in);
    EXPECT_EQ(answer.code, kKvXSuccess);
    EXPECT_FALSE(answer.replaced);
    // Zero lookups show that such a code is answered without reaching for the scripted session, so
    // no session has to be open.
    EXPECT_EQ(script_->instanceLookups, 0);
  }
}

} // namespace
