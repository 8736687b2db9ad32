// Loads the test variant of the bundle (the plug-in with a scripted session) through the host
// harness, with HOME at a fresh folder of its own, and checks after each case that no CF object
// was left alive and that the plug-in never called the host back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_host.h"
#include "platform/CoreFoundation/CoreFoundation.h"
#include "tests/plugin/vantrel_scan_standin.h"

class PluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    char folder[] = "/tmp/vantrel_plugin_home_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    home_ = folder;
    setenv("HOME", folder, 1);
    ASSERT_TRUE(host_.Load(VANTREL_STANDIN_BUNDLE)) << host_.Error();
    auto script =
        reinterpret_cast<VantrelScanStandInScript* (*)()>(host_.Symbol("VantrelScanStandIn"));
    ASSERT_NE(script, nullptr);
    script_ = script();
    live_ = QKCFLiveObjectCount(0);
  }

  void TearDown() override {
    held_.clear();
    if (instance_ != nullptr) {
      PluginHost::Table(instance_)->Release(instance_);
      instance_ = nullptr;
    }
    EXPECT_EQ(QKCFLiveObjectCount(0), live_) << "CF objects left alive";
    EXPECT_EQ(PluginHost::UnexpectedCallbacks(), 0);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // The log file under HOME; creating it turns the log on at the next factory call.
  std::string LogPath() const { return home_ + "/Library/Logs/qk/QKKavrixScan.log"; }
  void EnableLog() const {
    std::filesystem::create_directories(home_ + "/Library/Logs/qk");
    std::ofstream(LogPath()).flush();
  }
  std::string LogText() const {
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A plug-in instance asked for the scanner interface, as the host holds it (count 2: the
  // factory's and the interface's; the fixture drops one at once).
  void* Instance() {
    if (instance_ == nullptr) {
      instance_ = host_.CreateScanInstance();
      EXPECT_NE(instance_, nullptr);
      void* itf = nullptr;
      EXPECT_EQ(PluginHost::QueryInterface(instance_, kKvXScanInterfaceBytes, &itf), 0);
      EXPECT_EQ(itf, instance_);
      PluginHost::Table(instance_)->Release(instance_);
    }
    return instance_;
  }

  // Sends service with dictionary (handed over); the answer's dictionary is kept by the fixture
  // until the end of the case.
  PluginHost::ServiceAnswer Service(kKvXService service, CFDictionaryRef dictionary) {
    PluginHost::ServiceAnswer answer = PluginHost::Execute(Instance(), service, dictionary);
    if (answer.dictionary != nullptr) {
      held_.emplace_back(answer.dictionary);
    }
    return answer;
  }

  // An open session, as the host opens it.
  void OpenSession() {
    ASSERT_EQ(Service(kKvXServiceOpenScanSession, Dict({{"Device URI", String("usb://dev")}})).code,
              kKvXSuccess);
    ASSERT_EQ(script_->sessionOpen, 1);
  }

public:
  // Values for Dict: each a +1 reference that Dict takes over.
  static CFTypeRef String(char const* text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
  }
  static CFTypeRef Int32(SInt32 value) {
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
  }
  static CFTypeRef Int64(SInt64 value) {
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
  }
  static CFTypeRef Data(std::vector<UInt8> const& bytes) {
    return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
  }
  // A +1 immutable dictionary of the given key texts and values.
  static CFDictionaryRef Dict(std::initializer_list<std::pair<char const*, CFTypeRef>> entries) {
    CFMutableDictionaryRef made = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (auto const& entry : entries) {
      CFStringRef key = static_cast<CFStringRef>(String(entry.first));
      CFDictionarySetValue(made, key, entry.second);
      CFRelease(key);
      CFRelease(entry.second);
    }
    CFDictionaryRef copy = CFDictionaryCreateCopy(kCFAllocatorDefault, made);
    CFRelease(made);
    return copy;
  }

  // The value under key text in dictionary, or null.
  static CFTypeRef Value(CFDictionaryRef dictionary, char const* key) {
    CFStringRef cf_key = static_cast<CFStringRef>(String(key));
    CFTypeRef value = CFDictionaryGetValue(dictionary, cf_key);
    CFRelease(cf_key);
    return value;
  }
  static std::vector<UInt8> Bytes(CFTypeRef data) {
    if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID()) {
      ADD_FAILURE() << "no CFData";
      return {};
    }
    CFDataRef d = static_cast<CFDataRef>(data);
    UInt8 const* p = CFDataGetBytePtr(d);
    return std::vector<UInt8>(p, p + CFDataGetLength(d));
  }

protected:
  PluginHost host_;
  VantrelScanStandInScript* script_ = nullptr;
  std::string home_;

private:
  struct Held {
    explicit Held(CFDictionaryRef d) : dictionary(d) {}
    Held(Held&& other) noexcept : dictionary(other.dictionary) { other.dictionary = nullptr; }
    Held(Held const&) = delete;
    ~Held() {
      if (dictionary != nullptr) {
        CFRelease(dictionary);
      }
    }
    CFDictionaryRef dictionary;
  };
  void* instance_ = nullptr;
  CFIndex live_ = 0;
  std::vector<Held> held_;
};
