/*
 * Tests server skeletons with small servants that record their calls and answer with values the
 * tests can recognise. Most tests go through Skeletons::serve, which gives a loopback server frame
 * the servant's object key, an operation name, an optional interface id and a marshalled
 * little-endian body, and then compare the frame's output and exception counts and its reply
 * bytes. A servant reached this way is first registered with _register_impl. Other tests skip the
 * frame: they call the dispatch functions with hand-made argument lists, or call stubs obtained
 * from _self, with the direct path allowed or refused.
 */
#include "tests/support/iiop_listen_address.h"
#include "tests/support/loopback_transport.h"
#include "vantrel_core/interfaces/device_skel.h"
#include "vantrel_core/interfaces/mfg_scan_skel.h"
#include "vantrel_core/interfaces/scan2_skel.h"
#include "vantrel_core/interfaces/scan_skel.h"
#include "vantrel_core/mappings/zel_orb/zel_arglist.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The skeletons: operations found by name and interface id, argument lists made and handed to
// the servant, results and failures as the frame sends them; and the stubs' direct path.

namespace {

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

using vantrel_test::LoopbackReply;
using vantrel_test::LoopbackServerFrame;
typedef std::vector<std::uint8_t> Bytes;
typedef _Vantrel_SystemException SE;
typedef Vantrel::ULong UL;

// Lays out each value low byte first, so 300 becomes 2C 01 00 00. No alignment is added, so bodies
// mixing words with shorter data have to supply their own padding.
Bytes u32s(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (std::uint32_t v : values) {
    for (int i = 0; i < 4; ++i) {
      b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  }
  return b;
}

Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Answers every operation with values derived from its inputs and records what it was called
// with; `fail` makes it store a system exception after writing its outputs.
class Scan2Servant : public _BOA_Scan2 {
public:
  // Holds one entry per call, in call order; StartPage and the userReadyToScan setter add their
  // argument, as they have no output to show it in.
  std::vector<std::string> calls;
  // Read in finish, so CancelJob, StartPage and the userReadyToScan setter, which do not call it,
  // ignore the flag.
  bool fail = false;
  // Returned by _allow_bypass: true lets a stub in this process call the servant directly, false
  // sends the call through a transport.
  bool bypass = true;

  _Vantrel_Boolean _allow_bypass() override { return bypass; }
  UL Reserve(UL& reservationId, UL timeout, _ZEL_Environment& env) override {
    calls.push_back("Reserve");
    // One more than the input, so a right answer proves that the argument arrived and the output
    // came back: 4 gives 5.
    reservationId = timeout + 1;
    return finish(env, 0);
  }
  UL Unreserve(UL reservationId, _ZEL_Environment& env) override {
    calls.push_back("Unreserve");
    return finish(env, reservationId);
  }
  UL SubmitJob(ScanSettings2& settings, UL& jobId, _ZEL_Environment& env) override {
    calls.push_back("SubmitJob");
    // Taken before the doubling below, so 150 coming in yields job id 150 but resolution 300, and
    // the two outputs can be told apart.
    jobId = static_cast<UL>(settings.xResolution());
    settings.xResolution(settings.xResolution() * 2);
    return finish(env, 0);
  }
  UL GetCapabilities(ScanCapabilities2& caps, _ZEL_Environment& env) override {
    calls.push_back("GetCapabilities");
    caps.scanVendor(5);
    return finish(env, 0);
  }
  UL GetBufferInfo(ScanSettings2&, UL& w, UL& h, UL& b, _ZEL_Environment& env) override {
    calls.push_back("GetBufferInfo");
    w = 1, h = 2, b = 3;
    return finish(env, 0);
  }
  UL GetStatus(ScanStatus& status, _ZEL_Environment& env) override {
    calls.push_back("GetStatus");
    status.adfState(2);
    return finish(env, 0);
  }
  void CancelJob(UL, _ZEL_Environment&) override { calls.push_back("CancelJob"); }
  void StartPage(UL jobId, _ZEL_Environment&) override {
    calls.push_back("StartPage " + std::to_string(jobId));
  }
  UL GetSpfFile(_Vantrel_String& spf, UL& encryption, _ZEL_Environment& env) override {
    calls.push_back("GetSpfFile");
    spf = _Vantrel_String("spf");
    encryption = 1;
    return finish(env, 0);
  }
  UL QueryTMAOrientation(UL, Vantrel::Long& orientation, _ZEL_Environment& env) override {
    calls.push_back("QueryTMAOrientation");
    orientation = -2;
    return finish(env, 0);
  }
  UL userReadyToScan(_ZEL_Environment& env) override {
    calls.push_back("get");
    return finish(env, 3);
  }
  void userReadyToScan(UL arg, _ZEL_Environment&) override {
    calls.push_back("set " + std::to_string(arg));
  }

private:
  // The result is returned even when the exception is set, and the outputs are already written by
  // then; the caller has to look at env to know that the call failed.
  UL finish(_ZEL_Environment& env, UL result) {
    if (fail) {
      env.set_exception(SE(SE::NoResponse), Vantrel::copy);
    }
    return result;
  }
};

class DeviceServant : public _BOA_Device {
public:
  std::string asked;
  void QueryInterface(_Vantrel_String const& rep_id, _ZEL_Object& objref,
                      _ZEL_Environment&) override {
    asked = rep_id.c_str();
    objref = _ZEL_Object();
  }
};

// Each operation adds one to called, and those with a result return the new count: 1 on a fresh
// servant, while 0 left in called means that no request got through.
class ScanServant : public _BOA_Scan {
public:
  int called = 0;
  UL Reserve(UL&, UL, _ZEL_Environment&) override { return ++called; }
  UL Unreserve(UL, _ZEL_Environment&) override { return ++called; }
  UL SubmitJob(ScanSettings&, UL&, _ZEL_Environment&) override { return ++called; }
  UL GetCapabilities(ScanCapabilities&, _ZEL_Environment&) override { return ++called; }
  UL GetBufferInfo(ScanSettings&, UL&, UL&, UL&, _ZEL_Environment&) override { return ++called; }
  UL GetStatus(ScanStatus& status, _ZEL_Environment&) override {
    status.currentJobId(7);
    return ++called;
  }
  void CancelJob(UL, _ZEL_Environment&) override { ++called; }
  void StartPage(UL, _ZEL_Environment&) override { ++called; }
  UL GetSpfFile(_Vantrel_String&, UL&, _ZEL_Environment&) override { return ++called; }
  UL userReadyToScan(_ZEL_Environment&) override { return ++called; }
  void userReadyToScan(UL, _ZEL_Environment&) override { ++called; }
};

class MfgServant : public _BOA_MfgScan {
public:
  // Starts at a value the test does not send, so that a received key of 0 cannot be mistaken for
  // an operation that did not run.
  UL key = 99;
  UL MfgSubmitJob(MfgScanSettings&, UL&, _ZEL_Environment&) override { return 0; }
  UL MfgGetCapabilities(UL securityKey, MfgScanCapabilities& caps, _ZEL_Environment&) override {
    key = securityKey;
    caps.continuousScan(1);
    return 0;
  }
  UL MfgGetScanLine(_ZEL_Sequence<Vantrel::Octet>& buffer, _ZEL_Environment&) override {
    buffer.length(2);
    buffer[0] = 0xAB;
    buffer[1] = 0xCD;
    return 0;
  }
};

struct Skeletons : testing::Test {
  // Runs the startup-stage callbacks ahead of each test body, before the test builds or registers
  // a servant.
  void SetUp() override { Vantrel::runCallbacks(Vantrel::stage_startup); }
  template <typename S>
  LoopbackServerFrame serve(S& servant, char const* operation, char const* interface_id,
                            Bytes body = {}) {
    return LoopbackServerFrame::serve(servant._object_key(), SOA::endpoint_id(), operation,
                                      interface_id, std::move(body));
  }
};

TEST_F(Skeletons, OperationsAreFoundByNameAndReplyTheirOutputs) {
  Scan2Servant servant;
  servant._register_impl();
  // The rows give a null, an empty and a matching interface id, all of which have to find the
  // operation. A reply starts with the result, if there is one, followed by the outputs: Reserve
  // with 4 answers 0, then 5.
  struct Case {
    char const* operation;
    char const* interface_id;
    Bytes request;
    Bytes reply;
    char const* call;
  } const cases[] = {
      {"Reserve", nullptr, u32s({4}), u32s({0, 5}), "Reserve"},
      {"Unreserve", "IDL:Scan2:1.0", u32s({9}), u32s({9}), "Unreserve"},
      {"GetBufferInfo", "", Bytes(80, 0), Bytes(), "GetBufferInfo"},
      {"GetStatus", nullptr, {}, u32s({0, 2, 0}), "GetStatus"},
      {"StartPage", nullptr, u32s({6}), {}, "StartPage 6"},
      {"QueryTMAOrientation", nullptr, u32s({1}), u32s({0, 0xFFFFFFFEu}), "QueryTMAOrientation"},
      {"_get_userReadyToScan", nullptr, {}, u32s({3}), "get"},
      {"_set_userReadyToScan", nullptr, u32s({2}), {}, "set 2"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.operation);
    // The servant is shared by the rows, and the check for exactly one call below depends on
    // starting empty.
    servant.calls.clear();
    Bytes request = c.request;
    if (std::string(c.operation) == "GetBufferInfo") {
      // The count of 1 covers just the terminator, which is the zero already at byte 76.
      request[72] = 1; // hostName: the empty string's count
    }
    LoopbackServerFrame frame = serve(servant, c.operation, c.interface_id, request);
    EXPECT_EQ(0, frame.exceptions);
    EXPECT_EQ(1, frame.outputs);
    ASSERT_EQ(1u, servant.calls.size());
    EXPECT_EQ(c.call, servant.calls[0]);
    if (std::string(c.operation) != "GetBufferInfo") {
      EXPECT_EQ(c.reply, frame.reply.body);
    } else {
      // The settings come back between the result and the three sizes, so the first word and the
      // last twelve bytes are what is compared.
      EXPECT_EQ(u32s({0}) + Bytes(), Bytes(frame.reply.body.begin(), frame.reply.body.begin() + 4));
      EXPECT_EQ(u32s({1, 2, 3}), Bytes(frame.reply.body.end() - 12, frame.reply.body.end()));
    }
  }
}

TEST_F(Skeletons, StructAndStringArgumentsAreUsedInPlaceAndWrittenBack) {
  Scan2Servant servant;
  servant._register_impl();
  Bytes settings(80, 0);
  settings[0] = 150; // xResolution
  settings[72] = 1;  // hostName: the empty string's count
  LoopbackServerFrame frame = serve(servant, "SubmitJob", nullptr, settings);
  ASSERT_EQ(1, frame.outputs);
  // The result takes bytes 0 to 3, which puts the low bytes of xResolution at 4 and 5: 44 + 256 =
  // 300. The job id stays 150 because the servant reads the resolution before doubling it.
  Bytes expected = u32s({0}) + settings + u32s({150}); // result, settings, jobId
  expected[4] = 44;                                    // xResolution 300: 0x12C
  expected[5] = 1;
  EXPECT_EQ(expected, frame.reply.body);

  frame = serve(servant, "GetSpfFile", nullptr);
  // The count of 4 is three letters plus the terminator; the string ends at byte 12, so the
  // encryption word follows without padding.
  Bytes spf = u32s({0, 4});
  spf.insert(spf.end(), {'s', 'p', 'f', 0});
  EXPECT_EQ(spf + u32s({1}), frame.reply.body);
}

TEST_F(Skeletons, UnknownOperationsAndOtherInterfacesEndWithUnknown) {
  Scan2Servant scan2;
  scan2._register_impl();
  ScanServant scan;
  scan._register_impl();
  struct Case {
    char const* what;
    bool first_generation;
    char const* operation;
    char const* interface_id;
  } const cases[] = {
      {"a Scan2Ex operation", false, "GetCapabilitiesEx", nullptr},
      {"an operation of Scan2 under Scan2Ex's id", false, "SubmitJob", "IDL:Scan2Ex:1.0"},
      {"a Scan2 operation on Scan", true, "QueryTMAOrientation", nullptr},
      {"a shared name under Scan2's id", true, "GetStatus", "IDL:Scan2:1.0"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServerFrame frame = c.first_generation ? serve(scan, c.operation, c.interface_id)
                                                   : serve(scan2, c.operation, c.interface_id);
    EXPECT_EQ(0, frame.outputs);
    EXPECT_EQ(1, frame.exceptions);
    EXPECT_EQ(static_cast<UL>(SE::Unknown), frame.kind);
    EXPECT_EQ(static_cast<UL>(Vantrel::MAYBE), frame.completion);
  }
  // Checked after the loop, so it covers the four refusals together: none of them reached a
  // servant.
  EXPECT_TRUE(scan2.calls.empty());
  EXPECT_EQ(0, scan.called);

  // The servant base still answers its own operations.
  Bytes id = u32s({14});
  id.insert(id.end(), {'I', 'D', 'L', ':', 'S', 'c', 'a', 'n', '2', ':', '1', '.', '0', 0});
  LoopbackServerFrame frame = serve(scan2, "_is_a", nullptr, id);
  EXPECT_EQ(1, frame.outputs);
  EXPECT_EQ(Bytes{1}, frame.reply.body);
}

TEST_F(Skeletons, AServantsExceptionIsRepliedWithoutItsOutputs) {
  Scan2Servant servant;
  servant._register_impl();
  servant.fail = true;
  LoopbackServerFrame frame = serve(servant, "Reserve", nullptr, u32s({4}));
  // Reserve had already set reservationId to 5 when finish stored the exception, so zero outputs
  // shows that the written value is not sent.
  EXPECT_EQ(0, frame.outputs);
  EXPECT_EQ(1, frame.exceptions);
  EXPECT_EQ(static_cast<UL>(SE::NoResponse), frame.kind);
}

TEST_F(Skeletons, ListsAreMadeOnlyWhenTheCallHasNoneAndMustHaveTheRightLength) {
  Scan2Servant servant;
  _Vantrel_ArgList* made = servant._create_args_SubmitJob();
  // The two entries are the parameters; the result is kept apart, under result().
  ASSERT_EQ(2u, made->length());
  EXPECT_STREQ("scanSettings", (*made)[0].name().c_str());
  EXPECT_EQ(_Vantrel_Arg::INOUT, (*made)[0].direction());
  EXPECT_STREQ("jobId", (*made)[1].name().c_str());
  EXPECT_EQ(_Vantrel_Arg::OUT, (*made)[1].direction());
  EXPECT_EQ(_Vantrel_TypeRef::tk_ulong, (*made)[1].value()._get_typeref().kind());
  EXPECT_EQ(_Vantrel_TypeRef::tk_ulong, made->result().value()._get_typeref().kind());
  // The test gives back each list itself with release(), both those from the _create_args
  // functions and those it makes with new.
  made->release();
  _Vantrel_ArgList* getter = servant._create_args__get_userReadyToScan();
  EXPECT_EQ(0u, getter->length());
  getter->release();

  // SubmitJob takes two arguments, so a list of one has the wrong length. Dispatch reports this
  // through info rather than by throwing.
  _ZEL_FixedArgList<1>* wrong = new _ZEL_FixedArgList<1>;
  _Vantrel_CallInfo info;
  _BOA_Scan2::_dispatch_fn_SubmitJob(&servant, info, *wrong);
  SE const* e = SE::_cast(_Vantrel_CallException::exception(info));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(SE::BadParameter, e->exception_kind());
  EXPECT_EQ(Vantrel::MAYBE, e->completed()._value());
  EXPECT_TRUE(servant.calls.empty());
  wrong->release();

  // A value of another type in the list's place is refused the same way.
  _ZEL_FixedArgList<1>* mistyped = new _ZEL_FixedArgList<1>;
  // One slot is the right length for StartPage, so the refusal has to come from the type: a
  // ScanStatus stands where the unsigned long job id belongs.
  mistyped->arg(0).set(_Vantrel_String("jobId"), ScanStatus::_rep(), _Vantrel_Arg::IN);
  // A new call info, so the exception left in the first cannot satisfy the checks below.
  _Vantrel_CallInfo info2;
  _BOA_Scan2::_dispatch_fn_StartPage(&servant, info2, *mistyped);
  e = SE::_cast(_Vantrel_CallException::exception(info2));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(SE::BadParameter, e->exception_kind());
  EXPECT_TRUE(servant.calls.empty());
  mistyped->release();
}

TEST_F(Skeletons, ADispatchFunctionGivenAServantOfAnotherInterfaceStops) {
  // The block runs in a child process, which is expected to die with this text on stderr. The list
  // has the two slots Reserve takes, so its length is not what stops the call.
  EXPECT_DEATH(
      {
        DeviceServant device;
        _ZEL_FixedArgList<2> args;
        _Vantrel_CallInfo info;
        _BOA_Scan2::_dispatch_fn_Reserve(&device, info, args);
      },
      "failed assertion `_impl != NULL'");
}

TEST_F(Skeletons, InterfaceQueriesAndDowncasts) {
  Scan2Servant servant;
  EXPECT_TRUE(servant._query_interface(Scan2::_cached_tc()));
  EXPECT_TRUE(servant._query_interface(_Vantrel_Object::_tc()));
  EXPECT_FALSE(servant._query_interface(Device::_cached_tc()));
  // A downcast needs both the interface and the mapping to match: the same type code under
  // core_mapping gives null, as does Device under the right mapping.
  EXPECT_EQ(static_cast<_BOA_Scan2*>(&servant),
            servant._downcast_impl(Scan2::_cached_tc(), ZEL::mapping()));
  EXPECT_EQ(nullptr, servant._downcast_impl(Scan2::_cached_tc(), Vantrel::core_mapping()));
  EXPECT_EQ(nullptr, servant._downcast_impl(Device::_cached_tc(), ZEL::mapping()));
  EXPECT_EQ(_Vantrel_TypeRef::tk_objref, servant._most_derived_interface().kind());
}

TEST_F(Skeletons, DeviceAndMfgScanArguments) {
  DeviceServant device;
  device._register_impl();
  // The count of 16 is the id's fifteen characters and the terminator pushed after the loop.
  Bytes id = u32s({16});
  for (char c : std::string("IDL:MfgScan:1.0")) {
    id.push_back(static_cast<std::uint8_t>(c));
  }
  id.push_back(0);
  LoopbackServerFrame frame = serve(device, "QueryInterface", nullptr, id);
  EXPECT_EQ(1, frame.outputs);
  EXPECT_EQ("IDL:MfgScan:1.0", device.asked);
  // No result; a nil reference: an empty type id and no profiles.
  EXPECT_EQ((Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), frame.reply.body);

  MfgServant mfg;
  mfg._register_impl();
  // The request holds the key, then the capabilities as a word and a byte, since they travel in
  // both directions; the reply has the result and the capabilities with that byte now 1.
  frame = serve(mfg, "MfgGetCapabilities", "IDL:MfgScan:1.0", u32s({0, 0}) + Bytes{0});
  EXPECT_EQ(0u, mfg.key);
  EXPECT_EQ(u32s({0, 0}) + Bytes{1}, frame.reply.body);
  frame = serve(mfg, "MfgGetScanLine", nullptr);
  EXPECT_EQ((u32s({0, 2}) + Bytes{0xAB, 0xCD}), frame.reply.body);

  ScanServant scan;
  scan._register_impl();
  frame = serve(scan, "GetStatus", nullptr);
  // The first word is the count from this servant's first call; adfState was left at 0 and
  // currentJobId is 7.
  EXPECT_EQ(u32s({1, 0, 7}), frame.reply.body);
}

TEST_F(Skeletons, StubsCallAServantOfThisProcessDirectly) {
  Scan2Servant servant;
  // There is no _register_impl here: the reference from _self is enough for the direct path.
  Scan2 stub = servant._self();
  ASSERT_FALSE(stub._is_nil());
  _ZEL_Environment env;
  env.set_exception(SE(SE::Internal), Vantrel::copy);
  UL id = 0;
  EXPECT_EQ(0u, stub.Reserve(id, 10, env));
  EXPECT_FALSE(env.check_exception()); // cleared before the call
  EXPECT_EQ(11u, id);
  stub.StartPage(4, env);
  ASSERT_EQ(2u, servant.calls.size());
  EXPECT_EQ("StartPage 4", servant.calls[1]);

  servant.fail = true;
  stub.Reserve(id, 10, env);
  ASSERT_TRUE(env.check_exception());
  EXPECT_EQ(SE::NoResponse, SE::_cast(env.exception_value())->exception_kind());

  // A reference of another interface to the same servant finds no skeleton of its own.
  Device other(stub, Vantrel::Explicit());
  _ZEL_Object answer;
  other.QueryInterface(_Vantrel_String("IDL:Scan2:1.0"), answer, env);
  ASSERT_TRUE(env.check_exception());
  EXPECT_EQ(SE::InvalidObjRef, SE::_cast(env.exception_value())->exception_kind());
}

TEST_F(Skeletons, WithoutBypassTheStubGoesThroughTheTransport) {
  auto peer = std::make_shared<vantrel_test::LoopbackPeer>();
  testing::internal::CaptureStdout();
  // Lives to the end of the test and, being declared before the servant and the stub, is destroyed
  // after both.
  _Vantrel_Transport_Info::Registration registration(
      new vantrel_test::LoopbackInfo("LOOP1.0", peer, true));
  testing::internal::GetCapturedStdout();
  Scan2Servant servant;
  servant.bypass = false;
  Scan2 stub = servant._self();
  _ZEL_Environment env;
  UL id = 0;
  EXPECT_EQ(0u, stub.Reserve(id, 1, env));
  EXPECT_FALSE(env.check_exception());
  EXPECT_EQ(2u, id);
  // One request at the peer beside one servant call shows that the call took the transport and was
  // served once.
  ASSERT_EQ(1u, peer->requests.size());
  EXPECT_EQ("Reserve", peer->requests[0].operation);
  EXPECT_EQ(1u, servant.calls.size());
}

} // namespace
