#include "vantrel_core/transports/iiop/iiop_client.h"

#include "tests/iiop/iiop_test_util.h"
#include "tests/support/ior_directory_init.h"
#include "tests/support/test_arg.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/transports/iiop/iiop_bootstrap.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

typedef _Vantrel_SystemException SE;
using vantrel_test::TestArgList;

namespace {

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

class IiopClient : public ::testing::Test {
protected:
  void SetUp() override {
    dir = ior.start("/tmp/vantrel-iiop-XXXXXX", "iiop");
    ASSERT_FALSE(dir.empty());
    IIOP_Transport::testing::set_receive_timeout_ms(1500);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  // The device's reference from a simulated scanner playing the scenario.
  _Vantrel_Object device(iiop_test::Devsim& sim) {
    EXPECT_TRUE(sim.ready());
    _Vantrel_Object object;
    if (!sim.ready()) {
      return object;
    }
    _Vantrel_CallInfo info;
    _IIOP_Transport::GetObjectReference(str(sim.host().c_str()), object, info);
    EXPECT_FALSE(object._is_nil());
    return object;
  }

  // `_is_a` on the target; the answer, with the call's exception kind or -1.
  struct Outcome {
    bool answer = false;
    _Vantrel_Boolean result;
    int kind = -1;
    Vantrel::ULong minor = 99;
    std::chrono::milliseconds took{0};
  };
  Outcome is_a(_Vantrel_Object const& target, char const* id = "IDL:Device:1.0") {
    TestArgList<1> args(Vantrel::core_mapping(), Vantrel::Explicit{});
    _Vantrel_String repository_id = str(id);
    _Vantrel_Boolean answer;
    args.arg(0).set(_Vantrel_AnyRef(static_cast<_Vantrel_TxType&>(repository_id)), _Vantrel_Arg::IN,
                    "repository_id");
    args.result_arg().set(_Vantrel_AnyRef(answer), _Vantrel_Arg::OUT);
    _Vantrel_CallInfo info;
    auto const start = std::chrono::steady_clock::now();
    Outcome out;
    out.result = _Vantrel_Request(target, str("_is_a"), args, info).invoke();
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    out.answer = answer;
    if (SE const* e = SE::_cast(_Vantrel_CallException::exception(info))) {
      out.kind = static_cast<int>(e->exception_kind());
      out.minor = e->minor_num();
    }
    return out;
  }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
};

TEST_F(IiopClient, TwoWayCallsInBothByteOrders) {
  for (char const* scenario :
       {"default", "replies-le", "replies-be", "replies-alternate", "replies-true-size",
        "replies-contexts", "wrong-id", "device-request", "location-forward"}) {
    iiop_test::Devsim sim(scenario);
    _Vantrel_Object target = device(sim);
    ASSERT_FALSE(target._is_nil()) << scenario;
    for (int call = 0; call < 2; ++call) {
      Outcome out = is_a(target);
      EXPECT_TRUE(out.result) << scenario;
      EXPECT_EQ(out.kind, -1) << scenario;
      EXPECT_TRUE(out.answer) << scenario;
    }
    EXPECT_FALSE(is_a(target, "IDL:Other:1.0").answer) << scenario;
  }
}

TEST_F(IiopClient, FaultsEndInTheirExceptionWithinTheDeadline) {
  struct Case {
    char const* scenario;
    int kind;
  } const cases[] = {
      {"close-connection", SE::CommunicationFailure},
      {"message-error", SE::CommunicationFailure},
      {"bad-magic", SE::CommunicationFailure},
      {"bad-version", SE::CommunicationFailure},
      {"close-mid", SE::CommunicationFailure},
      {"half-message", SE::CommunicationFailure},
      {"silence", SE::CommunicationFailure},
      {"wrong-id-only", SE::CommunicationFailure},
      // No message can be that large: the read fails at once.
      {"huge-size", SE::CommunicationFailure},
      {"forward-loop", SE::Transient},
      {"exception-nonexistentobject", SE::NonexistentObject},
      {"exception-badoperation", SE::BadOperation},
      {"foreign-exception", SE::Unknown},
  };
  for (Case const& c : cases) {
    iiop_test::Devsim sim(c.scenario);
    _Vantrel_Object target = device(sim);
    ASSERT_FALSE(target._is_nil()) << c.scenario;
    Outcome out = is_a(target);
    EXPECT_EQ(out.kind, c.kind) << c.scenario;
    // The receive deadline is 1.5 s; far below the product's 120 s, with room for a loaded machine.
    EXPECT_LT(out.took, std::chrono::seconds(15)) << c.scenario;
    if (c.kind == SE::NonexistentObject) {
      EXPECT_EQ(out.minor, 7u) << c.scenario; // from the wire
    }
  }
}

TEST_F(IiopClient, AClosedConnectionIsReplacedOnTheNextBinding) {
  iiop_test::Devsim sim("close-connection@QueryInterface");
  _Vantrel_Object target = device(sim);
  ASSERT_FALSE(target._is_nil());
  EXPECT_EQ(is_a(target).kind, -1);
  IIOP_Transport::Client* first = IIOP_Transport::Client::narrow(target._ior()->bound_rpc_client());
  ASSERT_NE(first, nullptr);
  first->_add_ref(); // kept to look at after the reference lets it go

  // The device answers this call by closing the connection; no binding policy, so no retry.
  TestArgList<1> args(Vantrel::core_mapping(), Vantrel::Explicit{});
  _Vantrel_String id = str("IDL:Scan2:1.0");
  _Vantrel_Boolean unread = 0;
  args.arg(0).set(_Vantrel_AnyRef(static_cast<_Vantrel_TxType&>(id)), _Vantrel_Arg::IN);
  args.result_arg().set(_Vantrel_AnyRef(unread), _Vantrel_Arg::OUT);
  _Vantrel_CallInfo info;
  _Vantrel_Request(target, str("QueryInterface"), args, info).invoke();
  SE const* failure = SE::_cast(_Vantrel_CallException::exception(info));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->exception_kind(), SE::CommunicationFailure);
  EXPECT_FALSE(first->is_valid());

  // The next call on the reference connects anew instead of failing on the dead client.
  Outcome out = is_a(target);
  EXPECT_EQ(out.kind, -1);
  EXPECT_TRUE(out.answer);
  IIOP_Transport::Client* second =
      IIOP_Transport::Client::narrow(target._ior()->bound_rpc_client());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->is_valid());
  first->_release();
}

// A size no message can have fails the call at once: the call waits neither for the claimed
// octets nor for its receive deadline.
TEST_F(IiopClient, AHugeClaimedSizeFailsTheCallAtOnce) {
  IIOP_Transport::testing::set_receive_timeout_ms(60000);
  iiop_test::Devsim sim("huge-size");
  _Vantrel_Object target = device(sim);
  ASSERT_FALSE(target._is_nil());
  Outcome const out = is_a(target);
  EXPECT_EQ(out.kind, SE::CommunicationFailure);
  EXPECT_EQ(out.minor, 0u);
  EXPECT_LT(out.took, std::chrono::seconds(30));
}

// A reply that claims more octets than it holds gives the call its answer without waiting for
// the rest; the connection, no longer in step, is dropped.
TEST_F(IiopClient, AReplyClaimingMoreThanItHoldsAnswersWithoutWaiting) {
  IIOP_Transport::testing::set_receive_timeout_ms(60000);
  iiop_test::Listener peer(0);
  ASSERT_GE(peer.fd, 0);
  _IOP_ProfileList profiles;
  profiles.append(_IIOP_Profile::create(str("obj"), str("ep"), str(peer.host.c_str()), peer.port));
  _IOP_IOR* ior = _IOP_IOR::generate(str("IDL:Device:1.0"), profiles);
  ASSERT_NE(ior, nullptr);
  _Vantrel_Object target(ior);
  ior->unreference();
  std::thread device([&] {
    int const fd = peer.accept_one();
    if (fd < 0) {
      return;
    }
    // Header, an empty context list, then the request id (little-endian, as this host writes).
    iiop_test::Octets const request = iiop_test::receive_octets(fd, 20);
    if (request.size() == 20) {
      iiop_test::Octets reply = {'G', 'I', 'O', 'P', 1, 0, 1, 1, 0xE8, 0x03, 0, 0}; // size 1000
      reply.insert(reply.end(), {0, 0, 0, 0});                                      // contexts
      reply.insert(reply.end(), request.begin() + 16, request.begin() + 20);        // id
      reply.insert(reply.end(), {0, 0, 0, 0, 1}); // NO_EXCEPTION, TRUE
      iiop_test::send_octets(fd, reply);
      iiop_test::receive_octets(fd, 1, 10000); // until the client lets the connection go
    }
    close(fd);
  });
  Outcome const out = is_a(target);
  device.join();
  EXPECT_EQ(out.kind, -1);
  EXPECT_TRUE(out.answer);
  EXPECT_LT(out.took, std::chrono::seconds(30));
}

TEST_F(IiopClient, QueryInterfaceIsAnsweredHereAndOnewayReadsNothing) {
  iiop_test::Devsim sim("silence");
  _Vantrel_Object target = device(sim);
  ASSERT_FALSE(target._is_nil());
  TestArgList<1> args(Vantrel::core_mapping(), Vantrel::Explicit{});
  _Vantrel_Boolean answer;
  _Vantrel_String id = str("IDL:Device:1.0");
  args.arg(0).set(_Vantrel_AnyRef(static_cast<_Vantrel_TxType&>(id)), _Vantrel_Arg::IN);
  args.result_arg().set(_Vantrel_AnyRef(answer), _Vantrel_Arg::OUT);
  _Vantrel_CallInfo info;
  EXPECT_TRUE(_Vantrel_Request(target, str("_query_interface"), args, info).invoke());
  EXPECT_TRUE(answer);
  // A oneway call that waited for the silent device would take the whole receive deadline.
  IIOP_Transport::testing::set_receive_timeout_ms(10000);
  _Vantrel_CallDuration::is_oneway(info, 1);
  auto const start = std::chrono::steady_clock::now();
  EXPECT_TRUE(_Vantrel_Request(target, str("_is_a"), args, info).invoke());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
