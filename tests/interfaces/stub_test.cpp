/*
 * Drives the client stubs against a loopback peer that records requests and answers with a
 * prepared reply, so both directions of a call can be checked without a device. The Stubs fixture
 * holds the peer, the registered transport, one target reference and one environment, which the
 * calls of a test share. For the tables of operations, run() installs a reply, makes the call and
 * then compares the recorded request. The other tests cover references returned by QueryInterface,
 * exceptions left in the environment, narrowing, and handles that share a reference.
 */
#include "tests/support/loopback_transport.h"
#include "vantrel_core/interfaces/device.h"
#include "vantrel_core/interfaces/mfg_scan.h"
#include "vantrel_core/interfaces/scan.h"
#include "vantrel_core/interfaces/scan2.h"
#include "vantrel_core/interfaces/scan2ex.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The client stubs over the loopback transport: what each operation sends and how it reads the
// reply. Octets are CDR in host byte order, written out by hand.

namespace {

using vantrel_test::LoopbackInfo;
using vantrel_test::LoopbackPeer;
using vantrel_test::LoopbackReply;
using vantrel_test::LoopbackRequest;
typedef std::vector<std::uint8_t> Bytes;
typedef _Vantrel_SystemException SE;
typedef _Vantrel_Transport_OutStream Out;

// Lowest octet first, as on a little-endian host. The anonymous namespace keeps this helper local
// to its source file, so another test source can define one with the same name.
void u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

Bytes u32s(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (std::uint32_t v : values) {
    u32(b, v);
  }
  return b;
}

// Joins the octets as they stand and inserts no alignment, so padding must be written into the
// pieces. Bytes{9, 0, 0, 0}, for example, stands for the ushort 9 and two octets of padding before
// the next ulong. Taking the left side by value lets several pieces be chained.
Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A default ScanSettings2.
Bytes default_settings2() {
  // The pieces are twelve 4-octet fields; two booleans with padding; coordinates, gammaTable
  // count, transportType and reservationId; the port with padding; the hostName count of 1; and
  // its NUL with the three USB octets. That gives 48 + 4 + 16 + 4 + 4 + 4 = 80.
  return Bytes(48, 0) + Bytes{0, 0, 0, 0} + u32s({0, 0, 0, 0}) + Bytes{0, 0, 0, 0} + u32s({1}) +
         Bytes{0, 0, 0, 0};
}

// A default ScanSettings: its 256-octet table, both bindings.
Bytes default_settings() {
  // The 256 table octets carry no count. The last four-octet group before reservationId is the
  // hostname's NUL and the USB binding, so the sum is 64 + 256 + 4 + 4 + 4 + 4 + 4 = 340.
  return Bytes(64, 0) + Bytes(256, 0) + u32s({0}) + Bytes{0, 0, 0, 0} + u32s({1}) +
         Bytes{0, 0, 0, 0} + u32s({0});
}

bool string(Out& out, char const* text) {
  // The cast makes the call go to the overload that takes a _Vantrel_TxType. The temporary string
  // lives until the end of the statement, which is long enough for it to be written.
  return out.marshal(static_cast<_Vantrel_TxType const&>(_Vantrel_String(text)));
}

// A ScanSettings2 in a reply: xResolution, then defaults but for hostName.
bool settings2(Out& out, Vantrel::Long x) {
  // Written field by field, so the reply does not depend on ScanSettings2's own _marshal. The loop
  // fills the remaining eleven of the twelve leading 4-octet fields, where a zero ulong has the
  // same octets as a zero long. Besides hostName, preview is 1, transportType is 2 and the port is
  // 9500. Once one write fails, the later ones are skipped and the result is false.
  bool ok = out.marshal(x);
  for (int i = 0; i < 11; ++i) {
    ok = ok && out.marshal(Vantrel::ULong(0));
  }
  return ok && out.marshal(_Vantrel_Boolean(0)) && out.marshal(_Vantrel_Boolean(1)) &&
         out.marshal(Vantrel::ULong(0)) && out.marshal(Vantrel::ULong(0)) &&
         out.marshal(Vantrel::ULong(2)) && out.marshal(Vantrel::ULong(0)) &&
         out.marshal(Vantrel::UShort(9500)) && string(out, "peer") &&
         out.marshal(Vantrel::Octet(0)) && out.marshal(Vantrel::Octet(0)) &&
         out.marshal(Vantrel::Octet(0));
}

struct Stubs : testing::Test {
  // Must be declared before transport, whose initializer uses it: members are initialized in the
  // order of their declaration.
  std::shared_ptr<LoopbackPeer> peer = std::make_shared<LoopbackPeer>();
  LoopbackInfo* transport = new LoopbackInfo("LOOP1.0", peer);
  // Empty until SetUp, because the startup callbacks have to run before the transport is
  // registered; TearDown ends the registration explicitly.
  std::unique_ptr<_Vantrel_Transport_Info::Registration> registration;
  LoopbackReply reply; // the answer to every request
  _Vantrel_Object target = vantrel_test::loopback_reference("device", "key");
  _ZEL_Environment env;

  void SetUp() override {
    // The startup stage runs first, then the transport is registered. Standard output is captured
    // around the registration, and the captured text is dropped so that it does not mix with the
    // test's own output.
    Vantrel::runCallbacks(Vantrel::stage_startup);
    testing::internal::CaptureStdout();
    registration.reset(new _Vantrel_Transport_Info::Registration(transport));
    testing::internal::GetCapturedStdout();
    // The responder copies reply at the moment a request arrives, so a test can change the answer
    // between calls without installing a new responder.
    peer->responder = [this](LoopbackRequest const&) { return reply; };
  }
  void TearDown() override {
    // The target is replaced by a nil object while the transport is still registered, so the
    // fixture's own reference is gone before the registration ends.
    target = _Vantrel_Object();
    registration.reset();
  }
  void answer(std::function<bool(Out&)> const& write) {
    // The answer stays in force until it is replaced, so several calls in a row get the same
    // reply. Tests that need another one must call this again first.
    reply = LoopbackReply::with(LoopbackReply::results, write);
  }
  // Looks at the shared environment afresh on each use. Callers check the result for null before
  // they read its kind.
  SE const* held() const { return SE::_cast(env.exception_value()); }
  // Needs at least one recorded request, since back() on an empty vector is undefined; run() makes
  // sure of that before using it.
  LoopbackRequest const& sent() const { return peer->requests.back(); }
};

struct OperationCase {
  // The request is the complete expected body, compared octet for octet, and reply writes the
  // answer's body. An operation without results has a writer that writes nothing and returns true.
  char const* wire_name;
  bool oneway;
  Bytes request;
  std::function<bool(Out&)> reply;
  // Makes the call on the target and checks what the reply left.
  std::function<void(_Vantrel_Object const&, _ZEL_Environment&)> call;
};

void run(Stubs& t, std::vector<OperationCase> const& cases) {
  // Requests and replies pile up in the peer over the whole table, so each case is measured
  // against the counts taken just before its call.
  for (OperationCase const& c : cases) {
    SCOPED_TRACE(c.wire_name);
    std::size_t before = t.peer->requests.size();
    int replies = t.peer->replies_read;
    t.answer(c.reply);
    c.call(t.target, t.env);
    EXPECT_FALSE(t.env.check_exception());
    // Exactly one request per call also means that making the stub must not contact the target.
    // This has to be an ASSERT, as the checks below read the newest request; on failure it leaves
    // run() and the remaining cases are not tried.
    ASSERT_EQ(before + 1, t.peer->requests.size());
    EXPECT_EQ(c.wire_name, t.sent().operation);
    EXPECT_EQ("key", t.sent().object_key);
    EXPECT_EQ(c.oneway, t.sent().oneway);
    EXPECT_EQ(c.request, t.sent().body);
    // An ordinary call must read one reply, while a oneway call must read none even though an
    // answer has been prepared for it.
    EXPECT_EQ(replies + (c.oneway ? 0 : 1), t.peer->replies_read);
  }
}

// The type given to marshal decides which overload writes a value, so the replies spell it out:
// UL(3) goes out as an unsigned long.
typedef Vantrel::ULong UL;

TEST_F(Stubs, EveryScan2OperationSendsItsRequestAndReadsItsReply) {
  // A new stub is built for each call from the untyped target. Explicit takes the reference as it
  // is, without asking the target for its type; an _is_a request here would break the count in
  // run().
  auto scan = [](_Vantrel_Object const& o) { return Scan2(o, Vantrel::Explicit()); };
  run(*this,
      {
          {"_get_userReadyToScan",
           false,
           {},
           [](Out& out) { return out.marshal(UL(3)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             EXPECT_EQ(3u, scan(o).userReadyToScan(e));
           }},
          {"_set_userReadyToScan", false, u32s({2}), [](Out&) { return true; },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) { scan(o).userReadyToScan(2, e); }},
          {"Reserve", false, u32s({30}),
           [](Out& out) { return out.marshal(UL(0)) && out.marshal(UL(77)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // The result comes first in the reply, then the out parameters, here 0 and then 77.
             // The request holds just the 30, so the initial value of id is not sent.
             UL id = 0;
             EXPECT_EQ(0u, scan(o).Reserve(id, 30, e));
             EXPECT_EQ(77u, id);
           }},
          {"Unreserve", false, u32s({77}), [](Out& out) { return out.marshal(UL(3)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // A nonzero result is handed back as an ordinary value and does not become an
             // exception, which run() confirms by checking the environment.
             EXPECT_EQ(3u, scan(o).Unreserve(77, e));
           }},
          {"SubmitJob", false, default_settings2(),
           [](Out& out) {
             return out.marshal(UL(0)) && settings2(out, 600) && out.marshal(UL(12));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // The settings travel both ways: the default value goes out as 80 octets and the
             // reply, read after the result, overwrites the same object before the job number is
             // read.
             ScanSettings2 settings;
             UL job = 0;
             EXPECT_EQ(0u, scan(o).SubmitJob(settings, job, e));
             EXPECT_EQ(600, settings.xResolution()); // the device's version replaces the caller's
             EXPECT_TRUE(settings.preview());
             EXPECT_STREQ("peer", settings.hostName().c_str());
             EXPECT_EQ(12u, job);
           }},
          {"GetCapabilities",
           false,
           {},
           [](Out& out) {
             return out.marshal(UL(0)) && string(out, "M") && out.marshal(UL(0)) &&
                    out.marshal(UL(1)) && out.marshal(UL(2)) && out.marshal(UL(3));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             ScanCapabilities2 caps;
             // Given two elements in advance to show that the reply replaces the old content: its
             // count of 0 must empty the sequence. The request body is empty, so these elements
             // are not sent.
             caps.inputSources().length(2);
             EXPECT_EQ(0u, scan(o).GetCapabilities(caps, e));
             EXPECT_STREQ("M", caps.modelId().c_str());
             EXPECT_EQ(0u, caps.inputSources().length());
             EXPECT_EQ(3u, caps.scanVendor());
           }},
          {"GetBufferInfo", false, default_settings2(),
           [](Out& out) {
             return out.marshal(UL(0)) && settings2(out, 300) && out.marshal(UL(2550)) &&
                    out.marshal(UL(3300)) && out.marshal(UL(7650));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // The three sizes differ from one another, so reading them in the wrong order would
             // show.
             ScanSettings2 settings;
             UL width = 0, height = 0, bytes = 0;
             EXPECT_EQ(0u, scan(o).GetBufferInfo(settings, width, height, bytes, e));
             EXPECT_EQ(300, settings.xResolution());
             EXPECT_EQ(2550u, width);
             EXPECT_EQ(3300u, height);
             EXPECT_EQ(7650u, bytes);
           }},
          {"GetStatus",
           false,
           {},
           [](Out& out) { return out.marshal(UL(0)) && out.marshal(UL(2)) && out.marshal(UL(41)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             ScanStatus status;
             EXPECT_EQ(0u, scan(o).GetStatus(status, e));
             EXPECT_EQ(2u, status.adfState());
             EXPECT_EQ(41u, status.currentJobId());
           }},
          {"CancelJob", true, u32s({41}), [](Out&) { return true; },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) { scan(o).CancelJob(41, e); }},
          {"StartPage", true, u32s({41}), [](Out&) { return true; },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) { scan(o).StartPage(41, e); }},
          {"GetSpfFile",
           false,
           {},
           [](Out& out) { return out.marshal(UL(0)) && string(out, "") && out.marshal(UL(1)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // Starts with text so that an empty string in the reply has to replace it. On the
             // wire that string has a count of 1 for its NUL, while length() does not count the
             // NUL and gives 0.
             _Vantrel_String spf("old");
             UL encryption = 0;
             EXPECT_EQ(0u, scan(o).GetSpfFile(spf, encryption, e));
             EXPECT_EQ(0u, spf.length());
             EXPECT_EQ(1u, encryption);
           }},
          {"QueryTMAOrientation", false, u32s({5}),
           [](Out& out) { return out.marshal(UL(0)) && out.marshal(Vantrel::Long(-3)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // A negative value checks that this out parameter is read as signed, unlike the
             // unsigned result in front of it.
             Vantrel::Long orientation = 0;
             EXPECT_EQ(0u, scan(o).QueryTMAOrientation(5, orientation, e));
             EXPECT_EQ(-3, orientation);
           }},
      });
}

TEST_F(Stubs, EveryFirstGenerationScanOperationSendsItsRequestAndReadsItsReply) {
  // Unlike the Scan2 table, the settings operations here send the 340-octet ScanSettings, with its
  // fixed table.
  auto scan = [](_Vantrel_Object const& o) { return Scan(o, Vantrel::Explicit()); };
  run(*this,
      {
          {"_get_userReadyToScan",
           false,
           {},
           [](Out& out) { return out.marshal(UL(1)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             EXPECT_EQ(1u, scan(o).userReadyToScan(e));
           }},
          {"_set_userReadyToScan", false, u32s({3}), [](Out&) { return true; },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) { scan(o).userReadyToScan(3, e); }},
          {"Reserve", false, u32s({9}),
           [](Out& out) { return out.marshal(UL(0)) && out.marshal(UL(4)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             UL id = 0;
             EXPECT_EQ(0u, scan(o).Reserve(id, 9, e));
             EXPECT_EQ(4u, id);
           }},
          {"Unreserve", false, u32s({4}), [](Out& out) { return out.marshal(UL(0)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) { scan(o).Unreserve(4, e); }},
          {"SubmitJob", false, default_settings(),
           [](Out& out) {
             ScanSettings reply; // a value the device sends back; its octets are pinned elsewhere
             reply.reservationId(6);
             return out.marshal(UL(0)) && reply._marshal(out) && out.marshal(UL(8));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // The default reservationId is 0, so reading 6 afterwards proves that the caller's
             // object took over the returned settings.
             ScanSettings settings;
             UL job = 0;
             EXPECT_EQ(0u, scan(o).SubmitJob(settings, job, e));
             EXPECT_EQ(6u, settings.reservationId());
             EXPECT_EQ(8u, job);
           }},
          {"GetCapabilities",
           false,
           {},
           [](Out& out) {
             return out.marshal(UL(0)) && string(out, "F") && out.marshal(UL(0)) &&
                    out.marshal(UL(0)) && out.marshal(UL(0)) && out.marshal(UL(5));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // The reply holds a name, a count of 0 sources and three numbers. Since 5 is the last
             // of them, finding it in scanVendor shows that the fields before it were read with
             // the right widths.
             ScanCapabilities caps;
             EXPECT_EQ(0u, scan(o).GetCapabilities(caps, e));
             EXPECT_STREQ("F", caps.modelId().c_str());
             EXPECT_EQ(5u, caps.scanVendor());
           }},
          {"GetBufferInfo", false, default_settings(),
           [](Out& out) {
             ScanSettings reply;
             return out.marshal(UL(0)) && reply._marshal(out) && out.marshal(UL(1)) &&
                    out.marshal(UL(2)) && out.marshal(UL(3));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             ScanSettings settings;
             UL width = 0, height = 0, bytes = 0;
             // The result is not checked in this case; the distinct values 1, 2 and 3 pin the
             // order of the out parameters.
             scan(o).GetBufferInfo(settings, width, height, bytes, e);
             EXPECT_EQ(1u, width);
             EXPECT_EQ(2u, height);
             EXPECT_EQ(3u, bytes);
           }},
          {"GetStatus",
           false,
           {},
           [](Out& out) { return out.marshal(UL(0)) && out.marshal(UL(1)) && out.marshal(UL(0)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             ScanStatus status;
             scan(o).GetStatus(status, e);
             EXPECT_EQ(1u, status.adfState());
           }},
          {"CancelJob", true, u32s({1}), [](Out&) { return true; },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) { scan(o).CancelJob(1, e); }},
          {"StartPage", true, u32s({1}), [](Out&) { return true; },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) { scan(o).StartPage(1, e); }},
          {"GetSpfFile",
           false,
           {},
           [](Out& out) { return out.marshal(UL(0)) && string(out, "spf") && out.marshal(UL(1)); },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             _Vantrel_String spf;
             UL encryption = 0;
             scan(o).GetSpfFile(spf, encryption, e);
             EXPECT_STREQ("spf", spf.c_str());
           }},
      });
}

TEST_F(Stubs, Scan2ExAndMfgScanOperations) {
  // Both stub classes are made over the same target. The peer records the operation name and the
  // key but has no notion of an interface, so one fixture serves both.
  auto ex = [](_Vantrel_Object const& o) { return Scan2Ex(o, Vantrel::Explicit()); };
  auto mfg = [](_Vantrel_Object const& o) { return MfgScan(o, Vantrel::Explicit()); };
  run(*this,
      {
          {"GetCapabilitiesEx",
           false,
           {},
           [](Out& out) {
             return out.marshal(UL(0)) && string(out, "X") && out.marshal(UL(1)) &&
                    out.marshal(UL(0));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // mayNeedRealignment is an unsigned long despite its name, and the reply therefore
             // writes it as UL(1).
             ScanCapabilities2x caps;
             EXPECT_EQ(0u, ex(o).GetCapabilitiesEx(caps, e));
             EXPECT_EQ(1u, caps.mayNeedRealignment());
           }},
          {"GetRealignmentInfo",
           false,
           {},
           [](Out& out) {
             // The two booleans are different, so the check on needsRealignment would fail if the
             // first one were read in its place.
             return out.marshal(UL(0)) && out.marshal(_Vantrel_Boolean(0)) &&
                    out.marshal(_Vantrel_Boolean(1)) && out.marshal(UL(2)) && out.marshal(UL(3)) &&
                    out.marshal(UL(3));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             RealignmentInfo info;
             EXPECT_EQ(0u, ex(o).GetRealignmentInfo(info, e));
             EXPECT_TRUE(info.needsRealignment());
             EXPECT_EQ(2u, info.lColumns());
           }},
          {"GetRealignmentData", false,
           Bytes{0, 0, 0, 0} + u32s({0, 1}) + Bytes{9, 0, 0, 0} + u32s({2, 1}),
           [](Out& out) {
             // The reply has the same shape as the request: a boolean, a ulong, the counted
             // offsets and two more ulongs. In the request the boolean is padded by three octets
             // and the single ushort by two, which puts the ulongs after them at offsets 4 and 16.
             return out.marshal(UL(0)) && out.marshal(_Vantrel_Boolean(0)) && out.marshal(UL(0)) &&
                    out.marshal(UL(1)) && out.marshal(Vantrel::UShort(4)) && out.marshal(UL(2)) &&
                    out.marshal(UL(1));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             RealignmentData data; // the whole record goes out, the previous page included
             data.offsets().append(9);
             data.offsets_size(2);
             data.offset_read(1);
             EXPECT_EQ(0u, ex(o).GetRealignmentData(data, e));
             // The one offset in the reply replaces the 9 the caller had appended; had it been
             // added to the old content, the length would be 2.
             ASSERT_EQ(1u, data.offsets().length());
             EXPECT_EQ(4, data.offsets()[0]);
           }},
          {"MfgSubmitJob", false, default_settings() + u32s({0xDEADBEEF}) + Bytes{0, 1, 0, 0},
           [](Out& out) {
             // Built from defaults with a single flag set, so the returned securityKey is 0 and
             // differs from the one that was sent.
             MfgScanSettings reply;
             reply.disableNoiseRemoval(1);
             return out.marshal(UL(0)) && reply._marshal(out) && out.marshal(UL(3));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             MfgScanSettings settings;
             // The key follows the 340 octets of the nested settings, already on a multiple of 4.
             // The flags come after it as single octets, and disablePrnu is the second of them,
             // hence {0, 1, 0, 0}.
             settings.securityKey(0xDEADBEEF);
             settings.disablePrnu(1);
             UL job = 0;
             EXPECT_EQ(0u, mfg(o).MfgSubmitJob(settings, job, e));
             EXPECT_TRUE(settings.disableNoiseRemoval());
             // The key sent was 0xDEADBEEF; finding 0 shows that the reply overwrote the whole
             // record and not just the flag.
             EXPECT_EQ(0u, settings.securityKey());
             EXPECT_EQ(3u, job);
           }},
          {"MfgGetCapabilities", false, u32s({0, 0}) + Bytes{1},
           [](Out& out) {
             return out.marshal(UL(0)) && out.marshal(UL(0)) && out.marshal(_Vantrel_Boolean(0));
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             // The capabilities are sent as well as received: the request is the key, a zero ulong
             // from the struct and the octet for continuousScan. It ends after nine octets,
             // because CDR adds no padding behind the last value.
             MfgScanCapabilities caps;
             caps.continuousScan(1);
             EXPECT_EQ(0u, mfg(o).MfgGetCapabilities(0, caps, e)); // a key of 0 goes as it is
             EXPECT_FALSE(caps.continuousScan());
           }},
          {"MfgGetScanLine",
           false,
           {},
           [](Out& out) {
             // marshal_octets writes the raw octets without a count, so the sequence's count of 3
             // is written in front of them.
             Vantrel::Octet const line[3] = {1, 2, 3};
             return out.marshal(UL(0)) && out.marshal(UL(3)) && out.marshal_octets(line, 3);
           },
           [&](_Vantrel_Object const& o, _ZEL_Environment& e) {
             _ZEL_Sequence<Vantrel::Octet> line;
             EXPECT_EQ(0u, mfg(o).MfgGetScanLine(line, e));
             ASSERT_EQ(3u, line.length());
             EXPECT_EQ(3, line[2]);
           }},
      });
}

TEST_F(Stubs, QueryInterfaceFillsTheCallersReferenceOfAnyStubClass) {
  // Its key differs from the target's "key", so a later request shows which of the two references
  // it went to.
  _Vantrel_Object served = vantrel_test::loopback_reference("device", "scan2ex");
  answer([&](Out& out) { return served._marshal(out); });
  Device device(target, Vantrel::Explicit());
  Scan2Ex extension;
  device.QueryInterface(Scan2Ex::_repository_id(), extension, env);
  ASSERT_FALSE(env.check_exception());
  EXPECT_EQ("QueryInterface", sent().operation);
  // The string's count includes its NUL: the identifier has 15 characters, so 16 is sent.
  Bytes id = u32s({16});
  for (char c : std::string("IDL:Scan2Ex:1.0")) {
    id.push_back(static_cast<std::uint8_t>(c));
  }
  id.push_back(0);
  EXPECT_EQ(id, sent().body);
  ASSERT_FALSE(extension._is_nil());

  // Just the destination matters for this call, which is why the reply holds no more than a result
  // and the environment is not checked afterwards. The recorded key must be that of the returned
  // reference.
  answer([](Out& out) { return out.marshal(UL(0)); });
  RealignmentInfo info;
  extension.GetRealignmentInfo(info, env);
  EXPECT_EQ("scan2ex", sent().object_key);

  // A reference without profiles: nil, and the previous reference is gone.
  answer([](Out& out) { return _Vantrel_Object()._marshal(out); });
  // The extension still holds the reference from the first query. A nil answer is a normal outcome
  // and not an exception, so callers have to test _is_nil() before using the result.
  device.QueryInterface(Scan2Ex::_repository_id(), extension, env);
  EXPECT_FALSE(env.check_exception());
  EXPECT_TRUE(extension._is_nil());
}

TEST_F(Stubs, FailuresReachTheEnvironment) {
  // A nil stub sends nothing.
  Scan2 nil;
  // The status is passed to a stub made without a reference. The call must end with InvalidObjRef
  // in the environment and leave no request at the peer.
  ScanStatus status;
  nil.GetStatus(status, env);
  ASSERT_NE(nullptr, held());
  EXPECT_EQ(SE::InvalidObjRef, held()->exception_kind());
  EXPECT_EQ(0u, held()->minor_num());
  EXPECT_EQ(Vantrel::MAYBE, held()->completed()._value());
  RealignmentInfo info;
  // The same holds for another stub class, here a temporary one. The environment still holds the
  // exception of the previous call, so the check that no request was recorded covers both calls.
  Scan2Ex().GetRealignmentInfo(info, env);
  EXPECT_EQ(SE::InvalidObjRef, held()->exception_kind());
  EXPECT_TRUE(peer->requests.empty());

  // A system exception in the reply, then a success that clears it.
  Scan2 scan(target, Vantrel::Explicit());
  reply = LoopbackReply::exception(SE(SE::NoPermission));
  scan.Unreserve(1, env);
  ASSERT_NE(nullptr, held());
  EXPECT_EQ(SE::NoPermission, held()->exception_kind());
  // The same call is repeated with a good reply and the same environment. Each successful call has
  // to clear the old exception, or callers that reuse an environment would take it for a new
  // failure.
  answer([](Out& out) { return out.marshal(UL(0)); });
  scan.Unreserve(1, env);
  EXPECT_FALSE(env.check_exception());

  // An oneway send clears an old exception too, and reads no reply.
  env.set_exception(SE(SE::Internal), Vantrel::copy);
  // Noted before the oneway call, so that the comparison below shows whether it tried to read a
  // reply.
  int replies = peer->replies_read;
  scan.StartPage(3, env);
  EXPECT_FALSE(env.check_exception());
  EXPECT_EQ(replies, peer->replies_read);
}

TEST_F(Stubs, NarrowingAsksTheTargetUnlessItAlreadyIsOne) {
  // When the target answers that it is not a Device, narrowing returns a nil handle and leaves no
  // exception, so a refusal can be told apart from a failed call.
  answer([](Out& out) { return out.marshal(_Vantrel_Boolean(0)); });
  Device device = Device::_narrow(target, env);
  EXPECT_TRUE(device._is_nil());
  EXPECT_FALSE(env.check_exception());
  ASSERT_EQ(1u, peer->requests.size());
  EXPECT_EQ("_is_a", sent().operation);
  // The count is 14 characters plus the NUL. Unlike QueryInterface, narrowing sends the identifier
  // with the _is_a operation.
  Bytes id = u32s({15});
  for (char c : std::string("IDL:Device:1.0")) {
    id.push_back(static_cast<std::uint8_t>(c));
  }
  id.push_back(0);
  EXPECT_EQ(id, sent().body);

  answer([](Out& out) { return out.marshal(_Vantrel_Boolean(1)); });
  device = Device::_narrow(target, env);
  ASSERT_FALSE(device._is_nil());
  // Narrowing changes the type of the handle and not what it refers to, so both report the same
  // reference data.
  EXPECT_EQ(target._ior(), device._ior());

  std::size_t sent_before = peer->requests.size();
  Device again = Device::_narrow(device, env); // already a Device: no contact
  // This overload, called with a false flag, sends nothing, so it returns a Scan2 handle over a
  // Device without anyone having confirmed the type. The caller must already know that the object
  // supports the interface.
  Scan2 unchecked = Scan2::_narrow(device, _Vantrel_Boolean(0));
  EXPECT_EQ(sent_before, peer->requests.size());
  EXPECT_EQ(device._ior(), again._ior());
  EXPECT_EQ(device._ior(), unchecked._ior());

  // Narrowing nil gives nil again, but here with InvalidObjRef in the environment, unlike a target
  // that answers no.
  Scan2 from_nil = Scan2::_narrow(_Vantrel_Object(), env);
  EXPECT_TRUE(from_nil._is_nil());
  ASSERT_NE(nullptr, held());
  EXPECT_EQ(SE::InvalidObjRef, held()->exception_kind());
}

TEST_F(Stubs, HandlesShareTheirReferenceAndStaticsAreBuiltOnce) {
  EXPECT_EQ(&MfgScan::_repository_id(), &MfgScan::_repository_id());
  EXPECT_STREQ("IDL:MfgScan:1.0", MfgScan::_repository_id().c_str());
  // _init_tc() returns a pointer, and the same one on each call; a nil handle of the class reports
  // that very type code too.
  EXPECT_EQ(MfgScan::_init_tc(), MfgScan::_init_tc());
  MfgScan mfg;
  EXPECT_TRUE(mfg._is_nil());
  EXPECT_EQ(MfgScan::_init_tc(), &mfg._get_typecode());
  EXPECT_EQ(_Vantrel_TypeRef::tk_objref, mfg._get_typecode().kind());

  Scan2 first(target, Vantrel::Explicit());
  {
    // The copy, the assigned handle and the clone refer to the same target as first. The two
    // handles end with this block and the clone with destroy(), and none of them may take the
    // shared reference along.
    Scan2 copy(first);
    Scan2 assigned;
    assigned = first;
    _Vantrel_AnyRef clone = first._clone();
    // The down-cast pointer belongs to the clone and is used before destroy() frees it.
    EXPECT_EQ(first._ior(), Scan2::_down_cast(clone)->_ior());
    clone.destroy();
  }
  answer([](Out& out) { return out.marshal(UL(0)); });
  // This call succeeds just if first still has a working reference after the other three handles
  // are gone.
  first.Unreserve(0, env);
  EXPECT_FALSE(env.check_exception());
}

} // namespace
