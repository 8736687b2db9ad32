// The dispatcher through the loaded bundle, with the scripted session in place of the real one:
// every service's codes, which dictionary the host gets back, and what reaches the session.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tests/plugin/plugin_fixture.h"

namespace {

using ServiceDispatcherTest = PluginTest;

// ---- One table over service x condition ---------------------------------------------------

enum Condition { NoSession, NullDictionary, MissingKey, WrongType, BadValue };
// Indexed by Condition, so the names must keep the order of the enumerators; a new condition needs
// its name at the same place here.
char const* const kConditionNames[] = {"NoSession", "NullDictionary", "MissingKey", "WrongType",
                                       "BadValue"};

// One row of the table: the call to make and the answer it must get. The variant is more than a
// label: CaseDictionary compares it with fixed names and, for a bad parameter type, reads the
// number out of it.
struct Case {
  kKvXService service;
  Condition condition;
  char const* variant; // names the dictionary of the case
  kKvXError expected;
  bool replaced;
};

std::ostream& operator<<(std::ostream& out, Case const& c) {
  return out << c.service << "_" << kConditionNames[c.condition] << "_" << c.variant;
}

// The dictionary of a case: well-formed for the service unless the condition spoils it.
CFDictionaryRef CaseDictionary(Case const& c) {
  using F = PluginTest;
  std::string v = c.variant;
  // The null and missing-key conditions are the same for every service, so they are settled before
  // the switch; the cases below handle only what depends on the service.
  if (c.condition == NullDictionary) {
    return nullptr;
  }
  if (c.condition == MissingKey) {
    // The dictionary holds an unrelated entry and is not empty, so the service must miss its own
    // key and cannot go by the count.
    return F::Dict({{"Unrelated", F::Int32(1)}});
  }
  switch (c.service) {
  case kKvXServiceOpenScanSession:
    if (c.condition == WrongType) {
      return F::Dict({{"Device URI", F::Int32(7)}});
    }
    if (v == "uri256") {
      // 256 characters need 257 bytes with the closing NUL, one more than the URI buffer takes.
      return F::Dict({{"Device URI", F::String(std::string(256, 'u').c_str())}});
    }
    return F::Dict({{"Device URI", F::String("usb://dev")}});
  case kKvXServiceReadBuffer:
    if (c.condition == WrongType) {
      return F::Dict({{"ScanByteSize", F::String("16")}});
    }
    if (v == "negative") {
      return F::Dict({{"ScanByteSize", F::Int32(-1)}});
    }
    if (v == "beyond32") {
      // 2^32 has 32 zero low bits. Cut down to 32 bits it would read as 0, which is an accepted
      // size, so the refusal shows that the value is checked at its full width.
      return F::Dict({{"ScanByteSize", F::Int64(SInt64{1} << 32)}});
    }
    return F::Dict({{"ScanByteSize", F::Int32(16)}});
  case kKvXServiceSubmitJob:
    if (c.condition == WrongType) {
      return F::Dict({{"ScanSettings", F::String("settings")}});
    }
    return F::Dict({{"ScanSettings", F::Data(std::vector<UInt8>(328, 0))}});
  case kKvXServiceGetScanParameter:
  case kKvXServiceSetScanParameter:
    if (c.condition == WrongType) {
      // The data holds the byte 1, which would be a good type as a number; it is the kind of
      // object that must be refused, not its content.
      return F::Dict({{"ScanParameterType", F::Data({1})}});
    }
    if (c.condition == BadValue) {
      // Skips the four letters of "type": "type4" gives 4 and "type-1" gives -1. A BadValue row
      // for the parameter services must therefore be named "type" followed by the number.
      return F::Dict({{"ScanParameterType", F::Int32(std::atoi(c.variant + 4))}});
    }
    return F::Dict({{"ScanParameterType", F::Int32(1)}});
  default:
    return F::Dict({{"Unrelated", F::Int32(1)}});
  }
}

class ServiceTable : public PluginTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ServiceTable, AnswersItsCodeAndReplacesTheDictionaryOnlyOnSuccess) {
  Case const& c = GetParam();
  // In the NoSession rows the service is the first call of the test. For the other conditions a
  // session is opened first, so that the code tells about the dictionary and not about the
  // session.
  if (c.condition != NoSession) {
    OpenSession();
  }
  // Taken after the session is opened, so the comparison at the end sees only a lookup made by the
  // case's own call.
  int32_t lookups = script_->instanceLookups;
  CFDictionaryRef in = CaseDictionary(c);
  PluginHost::ServiceAnswer answer = Service(c.service, in);
  EXPECT_EQ(answer.code, c.expected);
  EXPECT_EQ(answer.replaced, c.replaced);
  // With a null dictionary there is no original that could have been released, so this is checked
  // only when one was passed in.
  if (answer.replaced && in != nullptr) {
    EXPECT_TRUE(answer.releasedOriginal);
  }
  // Nothing spoilt reaches the session.
  EXPECT_EQ(script_->readCalls, 0);
  EXPECT_EQ(script_->submitCalls, 0);
  // The counters only go up from zero, so a sum of 0 means that none of these operations was
  // called.
  EXPECT_EQ(script_->spfCalls + script_->tmaCalls + script_->bufferInfoCalls, 0);
  if (c.service == kKvXServiceOpenScanSession) {
    EXPECT_EQ(script_->instanceLookups, lookups);
  }
}

// In these rows -4982 stands for a missing session, -4981 for a dictionary the service cannot use
// and -4999 for an open that failed. Every row expects the host's dictionary to stay; the answers
// that replace it are tested one by one further down. Types 4 and 5 are refused although they lie
// between accepted ones, so the valid types are not a plain range.
INSTANTIATE_TEST_SUITE_P(
    Services, ServiceTable,
    ::testing::Values(
        // Open: no URI opens nothing and succeeds; a URI that does not fit opens nothing.
        Case{kKvXServiceOpenScanSession, NullDictionary, "none", 0, false},
        Case{kKvXServiceOpenScanSession, MissingKey, "none", 0, false},
        Case{kKvXServiceOpenScanSession, WrongType, "number", 0, false},
        Case{kKvXServiceOpenScanSession, NoSession, "uri256", -4999, false},
        Case{kKvXServiceStartScan, NoSession, "any", -4982, false},
        Case{kKvXServiceStopScan, NoSession, "any", -4982, false},
        Case{kKvXServiceReadBuffer, NoSession, "size16", -4982, false},
        Case{kKvXServiceReadBuffer, NullDictionary, "none", -4981, false},
        Case{kKvXServiceReadBuffer, MissingKey, "none", -4981, false},
        Case{kKvXServiceReadBuffer, WrongType, "string", -4981, false},
        Case{kKvXServiceReadBuffer, BadValue, "negative", -4981, false},
        Case{kKvXServiceReadBuffer, BadValue, "beyond32", -4981, false},
        Case{kKvXServiceSubmitJob, NoSession, "blob", -4982, false},
        Case{kKvXServiceSubmitJob, NullDictionary, "none", -4981, false},
        Case{kKvXServiceSubmitJob, MissingKey, "none", -4981, false},
        Case{kKvXServiceSubmitJob, WrongType, "string", -4981, false},
        Case{kKvXServiceGetDeviceCapabilities, NoSession, "any", -4982, false},
        Case{kKvXServiceGetScanParameter, NoSession, "type1", -4982, false},
        Case{kKvXServiceGetScanParameter, NullDictionary, "none", -4981, false},
        Case{kKvXServiceGetScanParameter, MissingKey, "none", -4981, false},
        Case{kKvXServiceGetScanParameter, WrongType, "data", -4981, false},
        Case{kKvXServiceGetScanParameter, BadValue, "type0", -4981, false},
        Case{kKvXServiceGetScanParameter, BadValue, "type4", -4981, false},
        Case{kKvXServiceGetScanParameter, BadValue, "type5", -4981, false},
        Case{kKvXServiceGetScanParameter, BadValue, "type8", -4981, false},
        Case{kKvXServiceGetScanParameter, BadValue, "type-1", -4981, false},
        Case{kKvXServiceGetScanParameter, BadValue, "type2", 0, false},
        Case{kKvXServiceSetScanParameter, NoSession, "type4", -4982, false},
        Case{kKvXServiceSetScanParameter, NullDictionary, "none", -4981, false},
        Case{kKvXServiceSetScanParameter, MissingKey, "none", -4981, false},
        Case{kKvXServiceSetScanParameter, WrongType, "data", -4981, false},
        Case{kKvXServiceCloseScan, NoSession, "any", 0, false}),
    [](::testing::TestParamInfo<Case> const& info) {
      // The test framework wants unique names made of letters, digits and underscores. Service,
      // condition and variant together keep the rows apart, and the loop replaces what is not
      // allowed: "type-1" becomes "type_1".
      std::string name = std::to_string(info.param.service) + "_" +
                         kConditionNames[info.param.condition] + "_" + info.param.variant;
      for (char& ch : name) {
        // isalnum is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
          ch = '_';
        }
      }
      return name;
    });

// ---- Open and close ------------------------------------------------------------------------

TEST_F(ServiceDispatcherTest, EveryOpenCountsAndOnlyTheFirstUriIsLookedAt) {
  ASSERT_EQ(Service(kKvXServiceOpenScanSession, Dict({{"Device URI", String("usb://first")}})).code,
            0);
  ASSERT_EQ(
      Service(kKvXServiceOpenScanSession, Dict({{"Device URI", String("usb://second")}})).code, 0);
  EXPECT_EQ(script_->instanceLookups, 1);
  EXPECT_STREQ(script_->lastUri, "usb://first");
  EXPECT_EQ(script_->refCount, 2);

  // Each open needs its own close: the first takes the count from 2 to 1 and leaves the session
  // open, the second takes it to 0 and closes it.
  EXPECT_EQ(Service(kKvXServiceCloseScan, nullptr).code, 0);
  EXPECT_EQ(script_->sessionOpen, 1);
  EXPECT_EQ(Service(kKvXServiceCloseScan, nullptr).code, 0);
  EXPECT_EQ(script_->sessionOpen, 0);
  EXPECT_EQ(script_->sessionsClosed, 1);
  // Closing with nothing open is harmless.
  EXPECT_EQ(Service(kKvXServiceCloseScan, nullptr).code, 0);
  EXPECT_EQ(script_->sessionsClosed, 1);
}

TEST_F(ServiceDispatcherTest, OpenWithoutUriLeavesNoSessionForTheNextService) {
  // Success does not mean that a session exists: an open without a URI answers 0 as well, and the
  // next service then finds none.
  EXPECT_EQ(Service(kKvXServiceOpenScanSession, nullptr).code, 0);
  EXPECT_EQ(Service(kKvXServiceSubmitJob, Dict({{"ScanSettings", Data({})}})).code, -4982);
}

TEST_F(ServiceDispatcherTest, AFailedOpenAnswersSessionNotOpened) {
  script_->openFails = 1;
  CFDictionaryRef in = Dict({{"Device URI", String("net://10.0.0.1")}});
  PluginHost::ServiceAnswer answer = Service(kKvXServiceOpenScanSession, in);
  EXPECT_EQ(answer.code, -4999);
  EXPECT_FALSE(answer.replaced);
  EXPECT_EQ(script_->instanceLookups, 1);
  EXPECT_EQ(script_->sessionOpen, 0);
}

TEST_F(ServiceDispatcherTest, AUriOf255BytesStillFitsTheBuffer) {
  // 6 + 249 + 2 = 257: the last character takes two bytes in UTF-8. The limit applies to bytes,
  // and a URI that is too long must not reach the session, not even shortened.
  std::string uri = "usb://" + std::string(249, 'x') + "\xc3\xa9"; // 257 bytes: too long
  EXPECT_EQ(Service(kKvXServiceOpenScanSession, Dict({{"Device URI", String(uri.c_str())}})).code,
            -4999);
  EXPECT_EQ(script_->instanceLookups, 0);
  // 6 + 247 + 2 = 255, so with its NUL the URI fills 256 bytes exactly. The comparison below
  // covers the whole text, including the two-byte character at the very end.
  uri = "usb://" + std::string(247, 'x') + "\xc3\xa9"; // 255 bytes and the NUL
  EXPECT_EQ(Service(kKvXServiceOpenScanSession, Dict({{"Device URI", String(uri.c_str())}})).code,
            0);
  EXPECT_EQ(script_->instanceLookups, 1);
  EXPECT_EQ(std::string(script_->lastUri), uri);
}

// ---- Start and stop ------------------------------------------------------------------------

TEST_F(ServiceDispatcherTest, StartScanAnswersTheStartOfThePage) {
  OpenSession();
  EXPECT_EQ(Service(kKvXServiceStartScan, nullptr).code, 0);
  // The start is attempted again and its failure becomes -4992. Both calls count, so the error
  // comes from the session and not from a check before it.
  script_->startPageException = 1;
  EXPECT_EQ(Service(kKvXServiceStartScan, nullptr).code, -4992);
  EXPECT_EQ(script_->startPageCalls, 2);
}

TEST_F(ServiceDispatcherTest, StopScanCancelsUnlessTheJobsLastPageEndedAndAlwaysSucceeds) {
  OpenSession();
  // The cancel itself reports a failure, yet the stop answers 0: the host is not told of a failed
  // cancel.
  script_->cancelException = 1;
  EXPECT_EQ(Service(kKvXServiceStopScan, nullptr).code, 0);
  EXPECT_EQ(script_->cancelCalls, 1);
  // The end of a page that is not the job's last: the device still holds the job.
  script_->endOfPage = 1;
  EXPECT_EQ(Service(kKvXServiceStopScan, nullptr).code, 0);
  EXPECT_EQ(script_->cancelCalls, 2);
  // endOfPage is still set from the step above, so the job's end is the one thing that changes
  // here, and it is what keeps the third stop from cancelling.
  script_->endOfJob = 1;
  EXPECT_EQ(Service(kKvXServiceStopScan, nullptr).code, 0);
  EXPECT_EQ(script_->cancelCalls, 2);
}

// ---- Read buffer ---------------------------------------------------------------------------

TEST_F(ServiceDispatcherTest, ReadBufferDeliversThePageInPiecesAndItsEnd) {
  OpenSession();
  script_->pageLength = 10000;
  for (uint32_t i = 0; i < script_->pageLength; ++i) {
    // The cast keeps the low eight bits, giving 3, 10, 17 and so on, so neighbouring bytes differ
    // and a piece shifted by a byte does not compare equal.
    script_->page[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  struct Step {
    kKvXError code;
    size_t length;
  };
  // 4096 + 4096 + 1808 = 10000. The last piece comes together with the end-of-page code -4989 and
  // still replaces the dictionary, so a host must take the bytes before it acts on the code.
  Step const steps[] = {{0, 4096}, {0, 4096}, {-4989, 1808}};
  size_t offset = 0;
  for (Step const& step : steps) {
    CFDictionaryRef in = Dict({{"ScanByteSize", Int32(4096)}, {"Unrelated", Int32(1)}});
    PluginHost::ServiceAnswer answer = Service(kKvXServiceReadBuffer, in);
    EXPECT_EQ(answer.code, step.code);
    ASSERT_TRUE(answer.replaced);
    EXPECT_TRUE(answer.releasedOriginal);
    // The answer holds the bytes and nothing else.
    EXPECT_EQ(CFDictionaryGetCount(answer.dictionary), 1);
    std::vector<UInt8> bytes = Bytes(Value(answer.dictionary, "ScanScanBuffer"));
    ASSERT_EQ(bytes.size(), step.length);
    EXPECT_EQ(0, std::memcmp(bytes.data(), script_->page + offset, step.length));
    offset += step.length;
  }
  // After the end of the page nothing more is read.
  EXPECT_EQ(Service(kKvXServiceReadBuffer, Dict({{"ScanByteSize", Int32(4096)}})).code, -4989);
  // The three reads are those of the loop. The fourth request was answered from the end-of-page
  // flag, which stays set until the next page is started.
  EXPECT_EQ(script_->readCalls, 3);
}

TEST_F(ServiceDispatcherTest, ReadBufferOfSizeZeroReadsAndDeliversNothing) {
  OpenSession();
  script_->pageLength = 10;
  PluginHost::ServiceAnswer answer =
      Service(kKvXServiceReadBuffer, Dict({{"ScanByteSize", Int32(0)}}));
  // Zero is a valid size. The read goes through to the session, serves 0 of the 10 bytes and
  // leaves the page unfinished, so the code is 0 and not -4989.
  EXPECT_EQ(answer.code, 0);
  ASSERT_TRUE(answer.replaced);
  EXPECT_TRUE(Bytes(Value(answer.dictionary, "ScanScanBuffer")).empty());
  EXPECT_EQ(script_->readCalls, 1);
  EXPECT_EQ(script_->lastReadSize, 0u);
}

TEST_F(ServiceDispatcherTest, AFailedOrCancelledReadKeepsTheHostsDictionary) {
  OpenSession();
  script_->pageLength = 100;
  script_->cancelOnRead = 1;
  PluginHost::ServiceAnswer answer =
      Service(kKvXServiceReadBuffer, Dict({{"ScanByteSize", Int32(10)}}));
  EXPECT_EQ(answer.code, -4988);
  EXPECT_FALSE(answer.replaced);

  // The cancel mark would last until the next page start, so it is cleared by hand; otherwise the
  // next answer could still be the one for a cancelled job.
  script_->jobCancelled = 0;
  script_->cancelOnRead = 0;
  script_->failRead = 1;
  answer = Service(kKvXServiceReadBuffer, Dict({{"ScanByteSize", Int32(10)}}));
  EXPECT_EQ(answer.code, -4992);
  EXPECT_FALSE(answer.replaced);
  // A failed read stays failed: nothing more reaches the session.
  answer = Service(kKvXServiceReadBuffer, Dict({{"ScanByteSize", Int32(10)}}));
  EXPECT_EQ(answer.code, -4992);
  EXPECT_EQ(script_->readCalls, 2);
}

// ---- Submit job ----------------------------------------------------------------------------

TEST_F(ServiceDispatcherTest, SubmitJobMapsTheDevicesAnswer) {
  OpenSession();
  struct Row {
    int32_t exception;
    uint32_t status;
    kKvXError code;
  };
  // Each device status has its own code. The last row pairs a failed submission with status 0 and
  // still expects -4992, so the failure counts and the status is not consulted.
  Row const rows[] = {{0, 0, 0},     {0, 1, -4981}, {0, 2, -4990}, {0, 3, -4997},
                      {0, 4, -4994}, {0, 5, -4992}, {1, 0, -4992}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.status);
    script_->submitException = row.exception;
    script_->submitStatus = row.status;
    CFDictionaryRef in = Dict({{"ScanSettings", Data(std::vector<UInt8>(328, 0))}});
    PluginHost::ServiceAnswer answer = Service(kKvXServiceSubmitJob, in);
    EXPECT_EQ(answer.code, row.code);
    EXPECT_FALSE(answer.replaced);
  }
  // Settings are handed over once per submission, in all seven rows, including those the device
  // turns down.
  EXPECT_EQ(script_->settingsCalls, 7);
  EXPECT_EQ(script_->submitCalls, 7);
}

// ---- Device capabilities -------------------------------------------------------------------

TEST_F(ServiceDispatcherTest, CapabilitiesReplaceAndReleaseTheHostsDictionary) {
  OpenSession();
  // One repeated byte fills the whole block, so the comparison below shows that all 4000 bytes
  // come out unchanged and that none are added or left out.
  std::memset(&script_->capabilities, 0x5A, sizeof script_->capabilities);
  CFDictionaryRef in = Dict({{"Unrelated", Int32(1)}});
  PluginHost::ServiceAnswer answer = Service(kKvXServiceGetDeviceCapabilities, in);
  EXPECT_EQ(answer.code, 0);
  ASSERT_TRUE(answer.replaced);
  EXPECT_TRUE(answer.releasedOriginal);
  EXPECT_EQ(CFDictionaryGetCount(answer.dictionary), 1);
  std::vector<UInt8> bytes = Bytes(Value(answer.dictionary, "ScanDeviceCapabilities"));
  EXPECT_EQ(bytes, std::vector<UInt8>(4000, 0x5A));

  // A null dictionary is answered with a new one.
  answer = Service(kKvXServiceGetDeviceCapabilities, nullptr);
  EXPECT_EQ(answer.code, 0);
  ASSERT_NE(answer.dictionary, nullptr);
  EXPECT_EQ(Bytes(Value(answer.dictionary, "ScanDeviceCapabilities")).size(), 4000u);
}

// ---- Get and set parameter -----------------------------------------------------------------

TEST_F(ServiceDispatcherTest, AdfStateComesBackAsA32BitNumber) {
  OpenSession();
  script_->adfState = 2;
  PluginHost::ServiceAnswer answer =
      Service(kKvXServiceGetScanParameter, Dict({{"ScanParameterType", Int32(1)}}));
  EXPECT_EQ(answer.code, 0);
  ASSERT_TRUE(answer.replaced);
  EXPECT_TRUE(answer.releasedOriginal);
  CFNumberRef state = static_cast<CFNumberRef>(Value(answer.dictionary, "ScanADFState"));
  ASSERT_NE(state, nullptr);
  // The type is asserted before the number calls because the cast above checks nothing, and those
  // calls need a real CFNumber.
  ASSERT_EQ(CFGetTypeID(state), CFNumberGetTypeID());
  EXPECT_EQ(CFNumberGetType(state), kCFNumberSInt32Type);
  SInt32 value = 0;
  EXPECT_TRUE(CFNumberGetValue(state, kCFNumberSInt32Type, &value));
  EXPECT_EQ(value, 2);
}

TEST_F(ServiceDispatcherTest, BufferInfoComesBackAsTwelveBytes) {
  OpenSession();
  // All twelve bytes differ, so swapped fields or a wrong byte order would show in the comparison.
  script_->bufferInfo = KvScanBufferInfo{0x01020304u, 0x0A0B0C0Du, 0x11223344u};
  PluginHost::ServiceAnswer answer =
      Service(kKvXServiceGetScanParameter, Dict({{"ScanParameterType", Int32(3)}}));
  EXPECT_EQ(answer.code, 0);
  ASSERT_TRUE(answer.replaced);
  std::vector<UInt8> expected = {
      0x04, 0x03, 0x02, 0x01, // 0: m_pixelWidth, little-endian
      0x0D, 0x0C, 0x0B, 0x0A, // 4: m_pixelHeight
      0x44, 0x33, 0x22, 0x11, // 8: m_bytesPerLine
  };
  EXPECT_EQ(Bytes(Value(answer.dictionary, "ScanBufferInfo")), expected);
}

TEST_F(ServiceDispatcherTest, XpaStateKeepsItsSign) {
  OpenSession();
  script_->tmaOrientation = -3;
  PluginHost::ServiceAnswer answer =
      Service(kKvXServiceGetScanParameter, Dict({{"ScanParameterType", Int32(6)}}));
  EXPECT_EQ(answer.code, 0);
  ASSERT_TRUE(answer.replaced);
  CFNumberRef state = static_cast<CFNumberRef>(Value(answer.dictionary, "ScanXPAState"));
  ASSERT_NE(state, nullptr);
  // The state travels as a signed 8-bit number. -3 is the byte 0xFD, which would come back as 253
  // if it were taken as unsigned on the way.
  EXPECT_EQ(CFNumberGetType(state), kCFNumberSInt8Type);
  SInt8 value = 0;
  EXPECT_TRUE(CFNumberGetValue(state, kCFNumberSInt8Type, &value));
  EXPECT_EQ(value, -3);

  // A failed query answers no session and keeps the dictionary.
  script_->tmaException = 1;
  answer = Service(kKvXServiceGetScanParameter, Dict({{"ScanParameterType", Int32(6)}}));
  EXPECT_EQ(answer.code, -4982);
  EXPECT_FALSE(answer.replaced);
}

TEST_F(ServiceDispatcherTest, StoredScanFileComesBackWithItsEncryptionFlag) {
  OpenSession();
  struct Row {
    int32_t unencrypted;
    std::vector<UInt8> file;
    SInt32 flag;
  };
  // The flag is the inverse of the session's answer: unencrypted 1 gives 0, unencrypted 0 gives 1.
  // Two of the files contain a zero byte, so the length must come from the session and not from a
  // string end. The empty file must still be answered with both entries.
  Row const rows[] = {{1, {'S', 0, 'P', 'F'}, 0}, {0, {0xFF, 0x00}, 1}, {1, {}, 0}};
  for (Row const& row : rows) {
    script_->spfUnencrypted = row.unencrypted;
    script_->spfLength = static_cast<uint32_t>(row.file.size());
    if (!row.file.empty()) {
      std::memcpy(script_->spf, row.file.data(), row.file.size());
    }
    PluginHost::ServiceAnswer answer =
        Service(kKvXServiceGetScanParameter, Dict({{"ScanParameterType", Int32(7)}}));
    EXPECT_EQ(answer.code, 0);
    ASSERT_TRUE(answer.replaced);
    EXPECT_EQ(CFDictionaryGetCount(answer.dictionary), 2);
    // Starts at -1, which is neither of the two flags, so a value that was not written cannot pass
    // for an answer.
    SInt32 flag = -1;
    CFNumberRef number =
        static_cast<CFNumberRef>(Value(answer.dictionary, "ScanSpfDataDataEncryption"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(CFNumberGetType(number), kCFNumberSInt32Type);
    EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt32Type, &flag));
    EXPECT_EQ(flag, row.flag);
    EXPECT_EQ(Bytes(Value(answer.dictionary, "ScanSpfData")), row.file);
  }
}

TEST_F(ServiceDispatcherTest, TypeTwoAnswersSuccessAndKeepsTheDictionary) {
  OpenSession();
  PluginHost::ServiceAnswer answer =
      Service(kKvXServiceGetScanParameter, Dict({{"ScanParameterType", Int32(2)}}));
  EXPECT_EQ(answer.code, 0);
  EXPECT_FALSE(answer.replaced);
  // The one entry is the request's own ScanParameterType; nothing was added to the dictionary the
  // host passed in.
  EXPECT_EQ(CFDictionaryGetCount(answer.dictionary), 1);
}

TEST_F(ServiceDispatcherTest, SetParameterAcceptsEveryTypeWithoutEffect) {
  OpenSession();
  // The list includes 0, 4, 5 and 8, which the get service refuses with -4981, and values outside
  // that range. Setting answers 0 for them all and calls none of the operations counted below.
  for (int32_t type : {0, 1, 3, 4, 5, 6, 7, 8, 9, -2}) {
    SCOPED_TRACE(type);
    PluginHost::ServiceAnswer answer =
        Service(kKvXServiceSetScanParameter, Dict({{"ScanParameterType", Int32(type)}}));
    EXPECT_EQ(answer.code, 0);
    EXPECT_FALSE(answer.replaced);
  }
  EXPECT_EQ(script_->settingsCalls + script_->submitCalls + script_->adfCalls, 0);
}

} // namespace
