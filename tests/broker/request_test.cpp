#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/representation_list.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include "tests/support/alloc_counter.h"
#include "tests/support/loopback_transport.h"
#include "tests/support/memberless_exception.h"
#include "tests/support/test_arg.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using vantrel_test::LoopbackInfo;
using vantrel_test::LoopbackPeer;
using vantrel_test::LoopbackReply;
using vantrel_test::LoopbackRequest;
typedef _Vantrel_SystemException SE;

// A user exception with no members, and the expected list that makes it.
struct RefusedNames {
  static constexpr char const* id = "IDL:Refused:1.0";
  static constexpr char const* name = "Refused";
};
typedef vantrel_test::MemberlessException<RefusedNames> Refused;
typedef vantrel_test::MemberlessExceptionList<RefusedNames> RefusedList;

LoopbackReply refused() {
  return LoopbackReply::with(LoopbackReply::user_exception, [](_Vantrel_Transport_OutStream& out) {
    return out.marshal(static_cast<_Vantrel_TxType const&>(_Vantrel_String("IDL:Refused:1.0")));
  });
}

// An operation (in long a, out long b, inout long c) returning a long, over one registered
// loopback transport.
struct Call : testing::Test {
  void TestBody() override {}
  std::shared_ptr<LoopbackPeer> peer = std::make_shared<LoopbackPeer>();
  LoopbackInfo* transport = new LoopbackInfo("LOOP1.0", peer);
  std::unique_ptr<_Vantrel_Transport_Info::Registration> registration;
  std::vector<LoopbackReply> script; // answered in order, then ok()
  Vantrel::Long result = 0, a = 0x01020304, b = 0, c = 5;
  vantrel_test::TestArgList<3> args{Vantrel::core_mapping(), Vantrel::Explicit{}};
  _Vantrel_CallInfo info;
  _Vantrel_Object target = vantrel_test::loopback_reference("ep", "key");

  void SetUp() override {
    Vantrel::runCallbacks(Vantrel::stage_startup);
    testing::internal::CaptureStdout();
    registration.reset(new _Vantrel_Transport_Info::Registration(transport));
    testing::internal::GetCapturedStdout();
    args.result_arg().set(result, _Vantrel_Arg::OUT);
    args.arg(0).set(a, _Vantrel_Arg::IN);
    args.arg(1).set(b, _Vantrel_Arg::OUT);
    args.arg(2).set(c, _Vantrel_Arg::INOUT);
    peer->responder = [this](LoopbackRequest const&) {
      if (script.empty()) {
        return answer(7, 8, 9);
      }
      LoopbackReply next = script.front();
      script.erase(script.begin());
      return next;
    };
  }
  void TearDown() override {
    target = _Vantrel_Object();
    registration.reset();
  }

  static LoopbackReply answer(Vantrel::Long r, Vantrel::Long out, Vantrel::Long inout) {
    return LoopbackReply::with(LoopbackReply::results, [=](_Vantrel_Transport_OutStream& s) {
      return s.marshal(r) && s.marshal(out) && s.marshal(inout);
    });
  }
  void policy(int rebind) {
    if (rebind >= 0) {
      _Vantrel_BindingPolicy::lookup_or_add(info)->rebind_on_error(rebind);
    }
  }
  SE const* held() const { return SE::_cast(_Vantrel_CallException::exception(info)); }
  _Vantrel_Boolean invoke(_Vantrel_Object const& to) {
    _Vantrel_Request request(to, "op", args, info);
    return request.invoke();
  }
};

TEST_F(Call, SendsInAndInoutAndReadsTheReplyInOrder) {
  EXPECT_TRUE(invoke(target));
  ASSERT_EQ(peer->requests.size(), 1u);
  LoopbackRequest const& sent = peer->requests[0];
  EXPECT_EQ(sent.operation, "op");
  EXPECT_EQ(sent.object_key, "key");
  EXPECT_FALSE(sent.oneway);
  // a = 0x01020304 then c = 5, little-endian longs.
  std::vector<std::uint8_t> const body = {0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00};
  EXPECT_EQ(sent.body, body);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(c, 9);
  EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
}

TEST_F(Call, NilTargetFailsWithoutTouchingTheTransports) {
  EXPECT_FALSE(invoke(_Vantrel_Object()));
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->exception_kind(), SE::InvalidObjRef);
  EXPECT_EQ(held()->minor_num(), 0u);
  EXPECT_EQ(held()->completed()._value(), Vantrel::MAYBE);
  EXPECT_EQ(peer->binds, 0);
  EXPECT_TRUE(peer->requests.empty());
}

TEST_F(Call, NothingBindsGivesTransient) {
  transport->reachable = false;
  EXPECT_EQ(info.lookup("CallException"), nullptr);
  EXPECT_FALSE(invoke(target));
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->exception_kind(), SE::Transient);
  EXPECT_TRUE(peer->requests.empty());
}

TEST_F(Call, ABoundClientOrProfileIsUsedWithoutTheRegistry) {
  EXPECT_TRUE(invoke(target));
  EXPECT_EQ(peer->binds, 1);
  EXPECT_TRUE(invoke(target)); // the IOR's bound client
  EXPECT_EQ(peer->binds, 1);

  // A bound profile without a bound client: its client is taken.
  _Vantrel_Object other = vantrel_test::loopback_reference("ep2", "key2");
  _IOP_Profile profile = _Vantrel_Transport_RPC_Client::bind(other, info);
  EXPECT_EQ(peer->binds, 2);
  ASSERT_EQ(other._ior()->bound_rpc_client(), nullptr);
  EXPECT_TRUE(invoke(other));
  EXPECT_EQ(peer->binds, 2);
  EXPECT_EQ(other._ior()->bound_rpc_client(), profile.rpc_client());
}

TEST_F(Call, OneRebindAfterALostConnectionOnlyWhenThePolicyAllows) {
  struct Case {
    int policy; // -1: no BindingPolicy
    LoopbackReply first;
    std::size_t requests;
    bool failed;
    bool replied; // the call's result: a reply was read
  };
  SE failure(SE::CommunicationFailure);
  Case const cases[] = {
      {1, LoopbackReply::lost(), 2, false, true},
      {0, LoopbackReply::lost(), 1, true, false},
      {-1, LoopbackReply::lost(), 1, true, false},
      // A reply that carries a system exception is the call's outcome: its servant ran.
      {1, LoopbackReply::exception(failure), 1, true, true},
      {1, refused(), 1, true, true}, // a user exception is never retried
  };
  RefusedList expected;
  _Vantrel_CallException::expected_exceptions(info, expected);
  for (Case const& k : cases) {
    peer->requests.clear();
    info.remove("BindingPolicy");
    policy(k.policy);
    script = {k.first};
    EXPECT_EQ(invoke(target) != 0, k.replied) << "policy " << k.policy;
    EXPECT_EQ(peer->requests.size(), k.requests) << "policy " << k.policy;
    EXPECT_EQ(_Vantrel_CallException::exception(info) != nullptr, k.failed);
  }
}

TEST_F(Call, ARetryBindsAfreshButKeepsTheFirstClientBound) {
  policy(1);
  EXPECT_TRUE(invoke(target));
  _Vantrel_Transport_RPC_Client* first = target._ior()->bound_rpc_client();
  ASSERT_NE(first, nullptr);

  script = {LoopbackReply::lost()}; // the connection fails: the client invalidates itself
  EXPECT_TRUE(invoke(target));
  EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(peer->clients_made, 2);
  EXPECT_EQ(target._ior()->bound_rpc_client(), first);
  EXPECT_NE(target._ior()->bound_profile().rpc_client(), first);

  // The next call does not go through the dead client, with or without the policy.
  info.remove("BindingPolicy");
  EXPECT_TRUE(invoke(target));
  EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
  EXPECT_EQ(peer->clients_made, 2);
  EXPECT_EQ(target._ior()->bound_rpc_client(), target._ior()->bound_profile().rpc_client());
}

// A lost connection fails its own call only: the next call on the reference binds afresh.
TEST_F(Call, AnInvalidatedClientIsReplacedOnTheNextCall) {
  EXPECT_TRUE(invoke(target));
  _Vantrel_Transport_RPC_Client* first = target._ior()->bound_rpc_client();
  ASSERT_NE(first, nullptr);
  first->_add_ref(); // kept to look at after the reference lets it go
  script = {LoopbackReply::lost()};
  EXPECT_FALSE(invoke(target)); // no binding policy: no retry
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->exception_kind(), SE::CommunicationFailure);
  EXPECT_FALSE(first->is_valid());
  EXPECT_EQ(peer->binds, 1);

  EXPECT_TRUE(invoke(target));
  EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(peer->binds, 2);
  EXPECT_EQ(peer->clients_made, 2);
  EXPECT_NE(target._ior()->bound_rpc_client(), first);
  EXPECT_TRUE(target._ior()->bound_rpc_client()->is_valid());
  EXPECT_TRUE(invoke(target)); // and that client is kept
  EXPECT_EQ(peer->binds, 2);
  first->_release();
}

TEST_F(Call, RetryThatCannotBindReplacesTheFailureByTransient) {
  policy(1);
  script = {LoopbackReply::lost()};
  transport->reachable = true;
  peer->responder = [this](LoopbackRequest const&) {
    transport->reachable = false; // gone after the first request
    return LoopbackReply::lost();
  };
  EXPECT_FALSE(invoke(target));
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->exception_kind(), SE::Transient);
  EXPECT_EQ(peer->requests.size(), 1u);
}

TEST_F(Call, AOnewayCallWaitsForNothing) {
  _Vantrel_CallDuration::is_oneway(info, 1);
  script = {LoopbackReply::exception(SE(SE::Marshaling))}; // never read
  EXPECT_TRUE(invoke(target));
  ASSERT_EQ(peer->requests.size(), 1u);
  EXPECT_TRUE(peer->requests[0].oneway);
  EXPECT_EQ(peer->replies_read, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
}

TEST_F(Call, ForwardsAreFollowedAndBounded) {
  _Vantrel_Object elsewhere = vantrel_test::loopback_reference("other", "there");
  script = {LoopbackReply::forward(elsewhere)};
  EXPECT_TRUE(invoke(target));
  ASSERT_EQ(peer->requests.size(), 2u);
  EXPECT_EQ(peer->requests[1].object_key, "there");
  EXPECT_EQ(peer->requests[1].forward_depth, 1u);
  EXPECT_EQ(result, 7);

  // A peer that forwards to itself for ever.
  peer->requests.clear();
  peer->responder = [this](LoopbackRequest const&) { return LoopbackReply::forward(target); };
  EXPECT_FALSE(invoke(target));
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->exception_kind(), SE::Transient);
  EXPECT_EQ(peer->requests.size(), _Vantrel_OutboundCall::max_forward_depth + 1);
}

TEST_F(Call, ReplyExceptionsAreStoredByKind) {
  script = {LoopbackReply::exception(SE(3, Vantrel::NO, SE::NonexistentObject)), refused()};
  EXPECT_TRUE(invoke(target)); // the call completed; the outcome is the exception
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->exception_kind(), SE::NonexistentObject);
  EXPECT_EQ(held()->minor_num(), 3u);
  EXPECT_EQ(held()->completed()._value(), Vantrel::NO);

  EXPECT_TRUE(invoke(target)); // no expected list: the user exception is not known
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->exception_kind(), SE::Unknown);
}

// Everything a call makes goes with the reference, the call info and the registration.
void call_with_failures() {
  Call call;
  call.SetUp();
  call.policy(1);
  call.script = {LoopbackReply::exception(SE(SE::Transient)), LoopbackReply::lost(), refused()};
  for (int i = 0; i < 4; ++i) {
    call.invoke(call.target);
  }
  call.invoke(_Vantrel_Object());
  call.TearDown();
}

TEST(CallMemory, NothingLeaks) {
  call_with_failures(); // builds what is kept for the process
  vantrel_test::LeakCheck leaks;
  call_with_failures();
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace
