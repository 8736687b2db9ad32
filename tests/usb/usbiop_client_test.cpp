// The UsbIOP client against the simulated scanner on a bus folder of the test's own: request ids,
// oneway sends, reply statuses, listening points sharing one context, and the binding table.

#include "tests/support/memberless_exception.h"
#include "tests/support/test_arg.h"
#include "tests/usb/usb_broker_fixture.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/representation_list.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/usbiop/mac/usb_wrapper.h"
#include "vantrel_core/transports/usbiop/usbiop_client.h"
#include "vantrel_core/transports/usbiop/usbiop_info.h"
#include "vantrel_core/transports/usbiop/usbiop_listening_point.h"
#include "vantrel_core/transports/usbiop/usbiop_profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

typedef _Vantrel_SystemException SE;
using vantrel_test::TestArgList;

namespace {

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

// The simulated scanner's user exception, with no members, and the expected list that makes it.
struct ScanErrorNames {
  static constexpr char const* id = "IDL:ScanError:1.0";
  static constexpr char const* name = "ScanError";
};
typedef vantrel_test::MemberlessException<ScanErrorNames> ScanError;
typedef vantrel_test::MemberlessExceptionList<ScanErrorNames> ScanErrorList;

MS_Seq<UsbIOP::ListeningPoint> points(std::vector<UsbIOP::ListeningPoint> const& list) {
  MS_Seq<UsbIOP::ListeningPoint> seq;
  for (UsbIOP::ListeningPoint const& p : list) {
    seq.append(p);
  }
  return seq;
}

// A reference to the simulated device's object under `key`, listening on `interfaces`, with
// an IIOP profile before the UsbIOP one when `iiop_host` is given.
_Vantrel_Object reference(char const* key, std::vector<UsbIOP::ListeningPoint> const& interfaces,
                          char const* iiop_host = nullptr) {
  _IOP_ProfileList profiles;
  _IOP_OctetSeq const object_key(str(key));
  if (iiop_host != nullptr) {
    profiles.append(_IIOP_Profile::create(str(key), str("elsewhere"), str(iiop_host), 1));
  }
  profiles.append(_IOP_Profile(new _UsbIOP_Profile(str("1234"), str("5678"), str("ABC123"),
                                                   points(interfaces), object_key)));
  _IOP_IOR* ior = _IOP_IOR::generate(str("IDL:Device:1.0"), profiles);
  if (ior == nullptr) {
    return _Vantrel_Object();
  }
  _Vantrel_Object object(ior);
  ior->unreference();
  return object;
}

UsbIOP_Transport::Client* bound_client(_Vantrel_Object const& object) {
  _IOP_IOR* ior = object._ior();
  return ior != nullptr ? UsbIOP_Transport::Client::narrow(ior->bound_rpc_client()) : nullptr;
}

// The reference's first UsbIOP profile; it lives as long as the reference.
_UsbIOP_Profile* usb_profile(_Vantrel_Object const& object) {
  _IOP_IOR* ior = object._ior();
  if (ior == nullptr) {
    return nullptr;
  }
  _IOP_Profile profile;
  if (!ior->profiles(TAG_INTERNET_USBIOP).current(profile)) {
    return nullptr;
  }
  return _UsbIOP_Profile::narrow(profile);
}

Vantrel::ULong listening_point_count() {
  MS_Seq<UsbIOP_Transport::ListeningPoint*>* list = UsbIOP_Transport::Info::listening_points();
  return list != nullptr ? list->length() : 0;
}

class UsbClient : public usb_test::BrokerOverUsb {
protected:
  struct Outcome {
    _Vantrel_Boolean result = 0;
    bool answer = false;
    int kind = -1;
    std::string id;
    bool user = false;
  };
  Outcome is_a(_Vantrel_Object const& target, bool oneway = false,
               _Vantrel_RepresentationList const* expected = nullptr) {
    TestArgList<1> args(Vantrel::core_mapping(), Vantrel::Explicit{});
    _Vantrel_String repository_id = str("IDL:Device:1.0");
    _Vantrel_Boolean answer = 0;
    args.arg(0).set(_Vantrel_AnyRef(static_cast<_Vantrel_TxType&>(repository_id)), _Vantrel_Arg::IN,
                    "repository_id");
    args.result_arg().set(_Vantrel_AnyRef(answer), _Vantrel_Arg::OUT);
    _Vantrel_CallInfo info;
    if (oneway) {
      _Vantrel_CallDuration::is_oneway(info, 1);
    }
    if (expected != nullptr) {
      _Vantrel_CallException::expected_exceptions(info, *expected);
    }
    Outcome out;
    out.result = _Vantrel_Request(target, str("_is_a"), args, info).invoke();
    out.answer = answer == 1;
    if (_Vantrel_ExceptionBase* e = _Vantrel_CallException::exception(info)) {
      out.user = e->_kind() == _Vantrel_ExceptionBase::USER_EXCEPTION;
      _Vantrel_String const id = e->_id();
      if (out.user && id.c_str() != nullptr) {
        out.id = id.c_str();
      }
      if (SE const* system = SE::_cast(e)) {
        out.kind = static_cast<int>(system->exception_kind());
      }
    }
    return out;
  }

  // The device logs a little after it answers; waits until `what` was seen `times` times.
  std::size_t seen(std::string const& what, std::size_t times) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sim->count(what) < times && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return sim->count(what);
  }
};

// Ids come from one counter of the process, whatever client takes them: the first two calls of
// a fresh process carry 0 and 1, a oneway takes the next, and a new client goes on from there.
TEST_F(UsbClient, RequestIdsComeFromTheProcessWideCounter) {
  start("default");
  {
    _Vantrel_Object object = device();
    ASSERT_FALSE(object._is_nil());
    EXPECT_TRUE(is_a(object).answer);
    EXPECT_TRUE(is_a(object).answer);
    EXPECT_TRUE(is_a(object, true).result);
  }
  // The bootstrap reference is gone with its entry: a new one binds a new client.
  Vantrel::ULong const lps = listening_point_count();
  _Vantrel_Object again = device();
  ASSERT_FALSE(again._is_nil());
  EXPECT_TRUE(is_a(again).answer);
  EXPECT_EQ(listening_point_count(), lps + 1);
  EXPECT_EQ(seen("request 0 _is_a on b'DEV' (LE, two-way)", 1), 1u) << sim->log();
  EXPECT_EQ(seen("request 1 _is_a on b'DEV' (LE, two-way)", 1), 1u) << sim->log();
  EXPECT_EQ(seen("request 2 _is_a on b'DEV' (LE, oneway)", 1), 1u) << sim->log();
  EXPECT_EQ(seen("request 3 _is_a on b'DEV' (LE, two-way)", 1), 1u) << sim->log();
}

// A oneway leaves in one message ending with a zero-length transfer, and nothing is read for
// it: the device does not answer, and the next two-way call reads its own reply.
TEST_F(UsbClient, OnewayIsSentAndNothingIsReadForIt) {
  start("default");
  _Vantrel_Object object = device();
  ASSERT_FALSE(object._is_nil());
  ASSERT_TRUE(is_a(object).answer); // bound before the record starts
  QKIOKitTest::Record(true);
  Outcome const out = is_a(object, true);
  int n = 0;
  QKIOKitTest::Call const* calls = QKIOKitTest::Calls(&n);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    names.push_back(calls[i].name);
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names, std::vector<std::string>(names.size(), "WritePipe"));
  EXPECT_EQ(calls[n - 1].asked, 0u);
  QKIOKitTest::Record(false);
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.kind, -1);
  EXPECT_EQ(seen("(LE, oneway)", 1), 1u) << sim->log();
  EXPECT_TRUE(is_a(object).answer);
}

// Oneways from several threads at once leave whole, one message after another: the device
// reads every one, and the pipe is still in step for a two-way call afterwards.
TEST_F(UsbClient, OnewaysFromSeveralThreadsLeaveWhole) {
  start("default");
  _Vantrel_Object object = device();
  ASSERT_FALSE(object._is_nil());
  ASSERT_TRUE(is_a(object).answer);
  constexpr int threads = 4;
  constexpr int each = 10;
  std::vector<std::thread> senders;
  std::vector<int> sent(threads, 0);
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        sent[t] += is_a(object, true).result ? 1 : 0;
      }
    });
  }
  for (std::thread& t : senders) {
    t.join();
  }
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(sent[t], each);
  }
  EXPECT_TRUE(is_a(object).answer);
  EXPECT_EQ(seen("(LE, oneway)", threads * each), static_cast<std::size_t>(threads * each))
      << sim->log();
  EXPECT_EQ(sim->count("unreadable"), 0u) << sim->log();
}

// Two-way calls from several threads at once share the device's one connection: one thread
// reads it at a time and hands each reply to its caller; the device's own requests met on the
// way are served meanwhile.
TEST_F(UsbClient, TwoWayCallsFromSeveralThreadsEachGetTheirReply) {
  start("device-request");
  _Vantrel_Object object = device();
  ASSERT_FALSE(object._is_nil());
  ASSERT_TRUE(is_a(object).answer);
  constexpr int threads = 4;
  constexpr int each = 10;
  std::vector<std::thread> callers;
  std::vector<int> answered(threads, 0);
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        Outcome const out = is_a(object);
        answered[t] += out.answer && out.kind == -1 ? 1 : 0;
      }
    });
  }
  for (std::thread& t : callers) {
    t.join();
  }
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(answered[t], each) << t;
  }
  EXPECT_EQ(sim->count("unreadable"), 0u) << sim->log();
}

struct StatusCase {
  char const* scenario;
  bool expected_list; // the call expects the device's user exception
  bool answer;
  int kind;        // system exception kind, -1 for none
  char const* id;  // the user exception's repository id, or null for none
  char const* log; // what the device logs for each request it read
  std::size_t requests;
};

// One process per scenario: the bootstrap, then the call, then what the device read.
class UsbReplyStatus : public UsbClient, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UsbReplyStatus, CallOutcome) {
  StatusCase const& c = GetParam();
  start(c.scenario);
  _Vantrel_Object object = device();
  ASSERT_FALSE(object._is_nil());
  ScanErrorList const list;
  Outcome const out = is_a(object, false, c.expected_list ? &list : nullptr);
  EXPECT_EQ(out.answer, c.answer);
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_EQ(out.id, c.id != nullptr ? c.id : "");
  EXPECT_EQ(out.user, c.id != nullptr);
  EXPECT_EQ(seen(c.log, c.requests), c.requests) << sim->log();
  // The reply was read to its end: the client still serves, and the next call is answered alike.
  UsbIOP_Transport::Client* client = bound_client(object);
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->is_valid());
  Outcome const next = is_a(object, false, c.expected_list ? &list : nullptr);
  EXPECT_EQ(next.kind, c.kind);
  EXPECT_EQ(next.answer, c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsbReplyStatus,
    ::testing::Values(
        // Status 0 in the host's order and in the other.
        StatusCase{"replies-le", false, true, -1, nullptr, "_is_a on b'DEV'", 1},
        StatusCase{"replies-alternate", false, true, -1, nullptr, "_is_a on b'DEV'", 1},
        // Status 1: the expected exception by its id; an id the call does not expect is Unknown.
        StatusCase{"user-exception", true, false, -1, "IDL:ScanError:1.0", "_is_a on b'DEV'", 1},
        StatusCase{"user-exception", false, false, SE::Unknown, nullptr, "_is_a on b'DEV'", 1},
        // Status 3: the call goes on to the forwarded reference as a request of its own.
        StatusCase{"location-forward", false, true, -1, nullptr, "request 1 _is_a on b'DEV/fwd'",
                   1},
        // Status 7, which no reply has.
        StatusCase{"reply-status-7", false, false, SE::Marshaling, nullptr, "reply status 7 to",
                   1}),
    [](::testing::TestParamInfo<StatusCase> const& info) {
      std::string name = info.param.scenario;
      for (char& ch : name) {
        if (ch == '-') {
          ch = '_';
        }
      }
      return name + (info.param.expected_list ? "_expected" : "");
    });

// A device that forwards every call to itself: the call ends in Transient after the broker's
// bound on forwards, not in a stack overflow.
TEST_F(UsbClient, ASelfForwardEndsInTransientAfterTheBound) {
  start("forward-loop");
  _Vantrel_Object object = device();
  ASSERT_FALSE(object._is_nil());
  Outcome const out = is_a(object);
  EXPECT_EQ(out.kind, SE::Transient);
  std::size_t const requests = seen("fault forward-loop in the reply to", 9);
  EXPECT_EQ(requests, _Vantrel_OutboundCall::max_forward_depth + 1) << sim->log();
}

// A device whose profile lists three interfaces: three sockets over one context, whose
// interface opens once however many of them are open and closes with the last.
TEST_F(UsbClient, ThreeListeningPointsShareOneContext) {
  start("usb-three-points");
  Vantrel::ULong const before = MSD_usb_socket_count();
  _Vantrel_Object object = device();
  ASSERT_FALSE(object._is_nil());
  ASSERT_EQ(MSD_usb_socket_count(), before + 3);
  UsbSocket sockets[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(MSD_usb_socket(static_cast<Vantrel::Long>(before) + i, sockets[i]));
    EXPECT_EQ(sockets[i].usb_class, 255);
    EXPECT_EQ(sockets[i].usb_subclass, i + 1);
    EXPECT_EQ(sockets[i].usb_protocol, i + 1);
    EXPECT_EQ(sockets[i].device, sockets[0].device);
  }
  UDIContext* context = sockets[0].device;
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->openCount, 0);
  Vantrel::Long const second = MSD_usb_open(str("1234"), str("5678"), str("ABC123"), 255, 2, 2);
  Vantrel::Long const third = MSD_usb_open(str("1234"), str("5678"), str("ABC123"), 255, 3, 3);
  EXPECT_EQ(second, static_cast<Vantrel::Long>(before) + 1);
  EXPECT_EQ(third, static_cast<Vantrel::Long>(before) + 2);
  EXPECT_EQ(context->openCount, 2);
  // The bootstrap's opening, and one for both sockets.
  EXPECT_EQ(seen("interface 0 opened", 2), 2u) << sim->log();
  // The bootstrap's connection ended as a close or a take-over; this one ends as a close.
  std::size_t const closed = sim->count("host closed the interface");
  EXPECT_EQ(MSD_usb_close(second), 1);
  EXPECT_EQ(context->openCount, 1);
  EXPECT_EQ(MSD_usb_close(third), 1);
  EXPECT_EQ(context->openCount, 0);
  EXPECT_EQ(seen("host closed the interface", closed + 1), closed + 1) << sim->log();
  // Calls go through the first interface of the profile.
  EXPECT_TRUE(is_a(object).answer);
  UsbIOP_Transport::Client* client = bound_client(object);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->lp()->usb_subclass(), 1);
  EXPECT_EQ(client->lp()->socket(), static_cast<Vantrel::Long>(before));
}

struct BindingCase {
  char const* name;
  std::vector<UsbIOP::ListeningPoint> interfaces;
  char const* iiop_host; // an IIOP profile first, at an address nobody listens on
  bool binds;
};

// A reference made here to the device's object, after the bootstrap reference and its entry
// are gone, so that the table's entry is made from this reference's own profile.
class UsbBinding : public UsbClient, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(UsbBinding, ThroughTheFirstInterfaceInTheSocketTable) {
  BindingCase const& c = GetParam();
  start("default");
  Vantrel::ULong const socket = MSD_usb_socket_count();
  ASSERT_FALSE(device()._is_nil());
  _Vantrel_Object object = reference("DEV", c.interfaces, c.iiop_host);
  ASSERT_FALSE(object._is_nil());
  Outcome const out = is_a(object);
  EXPECT_EQ(out.answer, c.binds);
  EXPECT_EQ(out.kind, c.binds ? -1 : static_cast<int>(SE::Transient));
  UsbIOP_Transport::Client* client = bound_client(object);
  if (!c.binds) {
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(sim->count("_is_a on"), 0u) << sim->log();
    return;
  }
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->lp()->usb_subclass(), 1);
  EXPECT_EQ(client->lp()->socket(), static_cast<Vantrel::Long>(socket));
  EXPECT_EQ(seen("_is_a on b'DEV'", 1), 1u) << sim->log();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsbBinding,
    ::testing::Values(
        BindingCase{
            "only_the_second_interface_in_the_table", {{255, 9, 9}, {255, 1, 1}}, nullptr, true},
        BindingCase{"iiop_profile_first", {{255, 1, 1}}, "127.0.97.41", true},
        BindingCase{"no_interface_in_the_table", {{255, 9, 9}, {7, 1, 1}}, nullptr, false}),
    [](::testing::TestParamInfo<BindingCase> const& info) { return info.param.name; });

// References to two objects of one device share one entry and one client; with the last of
// them the entry leaves the table and its client closes the interface; the next reference makes
// a new entry, a new listening point and a new client.
TEST_F(UsbClient, AnEntryLeavesTheTableWithItsLastProfile) {
  start("default");
  Vantrel::Long const socket = static_cast<Vantrel::Long>(MSD_usb_socket_count());
  ASSERT_FALSE(device()._is_nil());
  UsbSocket entry;
  ASSERT_TRUE(MSD_usb_socket(socket, entry));
  Vantrel::ULong const lps = listening_point_count();
  std::size_t closed = 0;
  {
    _Vantrel_Object first = reference("DEV", {{255, 1, 1}});
    _Vantrel_Object second = reference("SC2", {{255, 1, 1}});
    _UsbIOP_Profile* a = usb_profile(first);
    _UsbIOP_Profile* b = usb_profile(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->binding(), b->binding());
    EXPECT_TRUE(is_a(first).answer);
    EXPECT_EQ(is_a(second).kind, -1);
    EXPECT_EQ(bound_client(first), bound_client(second));
    EXPECT_EQ(listening_point_count(), lps + 1);
    EXPECT_EQ(entry.device->openCount, 1);
    closed = sim->count("host closed the interface");
  }
  // The client has gone with the entry, and closed the interface.
  EXPECT_EQ(entry.device->openCount, 0);
  EXPECT_EQ(seen("host closed the interface", closed + 1), closed + 1) << sim->log();
  _Vantrel_Object third = reference("DEV", {{255, 1, 1}});
  EXPECT_TRUE(is_a(third).answer);
  EXPECT_EQ(listening_point_count(), lps + 2);
  EXPECT_EQ(seen("interface 0 opened", 3), 3u) << sim->log();
}

// A device taken off the bus and attached again keeps its old socket in the table, which no
// longer opens: references from the new bootstrap bind through the new socket.
TEST_F(UsbClient, ADeviceAttachedAgainBindsThroughItsNewSocket) {
  start("default");
  {
    _Vantrel_Object object = device();
    ASSERT_FALSE(object._is_nil());
    EXPECT_TRUE(is_a(object).answer);
  }
  delete sim;
  sim = new usb_test::UsbSim("replies-le");
  ASSERT_TRUE(sim->ready());
  Vantrel::ULong const before = MSD_usb_socket_count();
  _Vantrel_Object object = device();
  ASSERT_FALSE(object._is_nil());
  ASSERT_EQ(MSD_usb_socket_count(), before + 1);
  Outcome const out = is_a(object);
  EXPECT_TRUE(out.answer);
  EXPECT_EQ(out.kind, -1);
  UsbIOP_Transport::Client* client = bound_client(object);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->lp()->socket(), static_cast<Vantrel::Long>(before));
  EXPECT_EQ(seen("_is_a on b'DEV'", 1), 1u) << sim->log();
}

} // namespace
