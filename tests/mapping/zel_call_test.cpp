/*
 * Takes object references, their text form and a small interface through complete calls, with stub
 * and servant in one process. The fixture gives each test two stubs for the same servant: one
 * names another endpoint, so its calls pass through a loopback transport whose peer records them,
 * while the other is the servant's own reference and reaches it directly. On both paths the
 * outcome comes back in the environment given to the call. The fixture starts the SOA before it
 * registers transport and servant, and takes everything down in the opposite direction, stubs
 * first.
 */
#include "tests/mapping/toy_interface.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/iiop_listen_address.h"
#include "tests/support/loopback_transport.h"
#include "vantrel_core/mappings/zel_orb/zel_arglist.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_impl_base.h"
#include "vantrel_core/mappings/zel_orb/zel_object.h"
#include "vantrel_core/mappings/zel_orb/zel_orb.h"
#include "vantrel_core/mappings/zel_orb/zel_request.h"
#include "vantrel_core/mappings/zel_orb/zel_service_request.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

using toy::Toy;
using vantrel_test::LoopbackInfo;
using vantrel_test::LoopbackRequest;
using vantrel_test::LoopbackServerFrame;
typedef _Vantrel_SystemException SE;
typedef _Vantrel_TypeRef TR;

// The result points at what the environment holds at that moment, so tests fetch it anew after
// each call.
SE const* held(_ZEL_Environment const& env) {
  return SE::_cast(env.exception_value());
}

// ---- object references ----

TEST(ZelObject, RepresentationTypeCodeAndCasts) {
  _Vantrel_Representation const& rep = _ZEL_Object::_rep();
  EXPECT_EQ(&rep, &_ZEL_Object::_rep());
  EXPECT_EQ(&rep.mapping(), &ZEL::mapping());
  EXPECT_EQ(rep.format(), 0u);
  _Vantrel_IDL_ObjrefType const* type = _Vantrel_IDL_ObjrefType::narrow(*rep.tc().type());
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->id(), _Vantrel_String("IDL:CORBA/Object:1.0"));
  EXPECT_EQ(type->name(), _Vantrel_String("Object"));
  _Vantrel_AnyRef made = rep.create_val();
  _ZEL_Object* object = _ZEL_Object::_down_cast(made);
  ASSERT_NE(object, nullptr);
  // A value made from the representation alone is a nil reference.
  EXPECT_TRUE(object->_is_nil());
  made.destroy();

  _ZEL_Object plain;
  Vantrel::ULong number = 5;
  EXPECT_EQ(_ZEL_Object::_down_cast_const(plain), &plain);
  EXPECT_EQ(_ZEL_Object::_down_cast_const(number), nullptr);
  // A generated class is found as itself and as the mapping's object reference.
  Toy stub;
  EXPECT_EQ(Toy::_down_cast_const(stub), &stub);
  // The static_cast names the base part of the stub, whose address need not be that of the whole
  // object.
  EXPECT_EQ(_ZEL_Object::_down_cast_const(stub), static_cast<_ZEL_Object const*>(&stub));
  EXPECT_EQ(Toy::_down_cast_const(plain), nullptr);
  _Vantrel_AnyRef clone = stub._clone();
  // The clone must be a Toy again; cloning only the base part would lose the interface.
  EXPECT_NE(Toy::_down_cast_const(clone), nullptr);
  clone.destroy();
}

TEST(ZelObject, CopiesAndAssignmentShareTheIor) {
  _Vantrel_Object remote = vantrel_test::loopback_reference("ep", "key");
  _IOP_IOR* ior = remote._ior();
  Vantrel::ULong const before = ior->_refcount();
  _ZEL_Object nil;
  _ZEL_Object copy(nil);
  EXPECT_TRUE(copy._is_nil());
  // The temporary gives its share back at the end of the statement, so only the share of copy
  // remains: before + 1.
  copy = _ZEL_Object(remote);
  EXPECT_EQ(copy._ior(), ior);
  EXPECT_EQ(ior->_refcount(), before + 1);
  {
    // Each of the two stubs adds one share, giving before + 3, and the end of the block returns
    // both.
    Toy stub(copy, Vantrel::Explicit{});
    Toy other(stub);
    EXPECT_EQ(ior->_refcount(), before + 3);
  }
  copy = nil;
  EXPECT_EQ(ior->_refcount(), before);
}

// ---- reference text ----

TEST(ZelOrb, BadTextGivesInvalidObjRefAndNilTextGivesNil) {
  // No fixture has called SOA::init for this test, so it runs the startup callbacks itself.
  Vantrel::runCallbacks(Vantrel::stage_startup);
  // In order: no text at all, a prefix in lower case, a digit that is not hexadecimal, an odd
  // number of digits, and another scheme.
  for (char const* bad : {"", "ior:01000000", "IOR:0100000Z", "IOR:010", "corbaloc::x"}) {
    SCOPED_TRACE(bad);
    _ZEL_Environment env;
    EXPECT_TRUE(_ZEL_ORB::string_to_object(_Vantrel_String(bad), env)._is_nil());
    ASSERT_NE(held(env), nullptr);
    EXPECT_EQ(held(env)->exception_kind(), SE::InvalidObjRef);
    EXPECT_TRUE(_ZEL_ORB::string_to_object(_Vantrel_String(bad))._is_nil()); // silent
  }
  // An encapsulation of an IOR without profiles: byte order 01, three pad octets, the type id
  // (an empty string, with or without its NUL), then a profile count of 0.
  for (char const* nil : {"IOR:01000000010000000000000000000000", "IOR:010000000000000000000000"}) {
    SCOPED_TRACE(nil);
    _ZEL_Environment env;
    // The first text has a string length of 1, then the NUL and three pad octets before the count,
    // 16 octets in all. The second has length 0 and needs only 12. Both are valid text for nil, so
    // no exception is set.
    EXPECT_TRUE(_ZEL_ORB::string_to_object(_Vantrel_String(nil), env)._is_nil());
    EXPECT_FALSE(env.check_exception());
  }
}

TEST(ZelOrb, TextRoundTripGivesTheSameReference) {
  Vantrel::runCallbacks(Vantrel::stage_startup);
  Toy stub(vantrel_test::loopback_reference("ep", "key", ""), Vantrel::Explicit{});
  _Vantrel_String text = _ZEL_ORB::object_to_string(stub);
  // Searching backwards from position 0 can match only at the very start, so this tests for the
  // prefix.
  ASSERT_EQ(std::string(text.c_str()).rfind("IOR:", 0), 0u);
  _ZEL_Environment env;
  _ZEL_Object back = _ZEL_ORB::string_to_object(text, env);
  EXPECT_FALSE(env.check_exception());
  ASSERT_FALSE(back._is_nil());
  // The stub's own interface id went into the text, and the reference reads back equal.
  EXPECT_EQ(back._ior()->type_id(), Toy::_repository_id());
  EXPECT_EQ(std::string(_ZEL_ORB::object_to_string(back).c_str()), text.c_str());
  // A nil reference has a text form too, and it reads back as nil.
  EXPECT_TRUE(_ZEL_ORB::string_to_object(_ZEL_ORB::object_to_string(_ZEL_Object()))._is_nil());
}

// ---- the toy interface end to end ----

class ToyServant : public toy::_BOA_Toy {
public:
  // Adds step to total and returns twice the new total: a total of 5 and a step of 3 give 8 and
  // 16. A step of 0 raises BadParameter with minor number 5 and leaves total alone. The counter
  // goes up first, so failed calls are counted as well.
  Vantrel::ULong Bump(Vantrel::ULong step, Vantrel::Long& total, _ZEL_Environment& env) override {
    ++bumps;
    if (step == 0) {
      // The exception is a temporary, so the environment has to take a copy.
      env.set_exception(SE(5, Vantrel::NO, SE::BadParameter), Vantrel::copy);
      return 0;
    }
    total += static_cast<Vantrel::Long>(step);
    return static_cast<Vantrel::ULong>(total) * 2;
  }
  // There is no result to look at, so the stored values are how tests see that a call arrived.
  void Poke(Vantrel::ULong value, _ZEL_Environment&) override { pokes.push_back(value); }

  // Takes "Twice" whole: one unsigned long in, twice that as the result.
  _Vantrel_Boolean invoke(_ZEL_ServiceRequest& request) override {
    if (request.operation() != _Vantrel_String("Twice")) {
      // With 0 the request is left untaken. If nothing else knows the operation, the caller gets
      // BadOperation, as the test with "Nope" shows.
      return 0;
    }
    _ZEL_ArgList* list = new _ZEL_ArgList(1);
    // Only the type is given here; the value made from it is filled in by get_params.
    list->arg(0).set(_Vantrel_String("n"), _Vantrel_Primitive1::_rep(TR::tk_ulong),
                     _Vantrel_Arg::IN);
    list->result_arg().set(_Vantrel_Primitive1::_rep(TR::tk_ulong), _Vantrel_Arg::OUT);
    // The request takes over the list, so it is not released here. The local pointer stays good
    // because the request outlives this function.
    request.adopt_arg_list(list);
    EXPECT_EQ(request.arglist(), list);
    // The parameter may be read only once this has succeeded. The result slot already exists, made
    // from its representation, and is written in place.
    if (request.get_params()) {
      auto n = static_cast<Vantrel::ULong*>(
          _Vantrel_Primitive1::_down_cast_prim(list->arg(0).value(), TR::tk_ulong));
      auto result = static_cast<Vantrel::ULong*>(
          _Vantrel_Primitive1::_down_cast_prim(list->result().value(), TR::tk_ulong));
      *result = *n * 2;
    }
    // This is returned even when get_params failed, since the request was taken either way.
    return 1;
  }

  int bumps = 0;
  std::vector<Vantrel::ULong> pokes;
};

struct ToyCall : testing::Test {
  // Shared with the transport, so tests can read what was sent and how many replies were read.
  std::shared_ptr<vantrel_test::LoopbackPeer> peer = std::make_shared<vantrel_test::LoopbackPeer>();
  std::unique_ptr<_Vantrel_Transport_Info::Registration> registration;
  std::unique_ptr<ToyServant> servant;
  Toy remote; // reached through the transport
  Toy local;  // this process's own reference: the bypass

  void SetUp() override {
    int argc = 0;
    SOA::init(argc, nullptr);
    // The loopback server plays a peer behind another endpoint, answering with this process's
    // servants: a reference naming that endpoint goes out through the transport.
    LoopbackInfo* transport = new LoopbackInfo("LOOP1.0", peer, true);
    transport->loopback_server()->peer_endpoint = "peer";
    // Whatever the registration prints is caught and dropped, which keeps it out of the test
    // output.
    testing::internal::CaptureStdout();
    registration.reset(new _Vantrel_Transport_Info::Registration(transport));
    testing::internal::GetCapturedStdout();
    servant.reset(new ToyServant);
    // The servant is registered before the stubs are made. The first combines its key with the
    // foreign endpoint, the second copies its own reference.
    servant->_register_impl();
    remote = Toy(vantrel_test::loopback_reference("peer", servant->_object_key().c_str()),
                 Vantrel::Explicit{});
    local = Toy(servant->_self(), Vantrel::Explicit{});
  }
  void TearDown() override {
    // The stubs let go of their references while transport, servant and SOA still exist. Left to
    // the fixture's destructor, all of these members would go only after SOA::shutdown.
    remote = Toy();
    local = Toy();
    registration.reset();
    servant.reset();
    SOA::shutdown();
  }
};

TEST_F(ToyCall, TwoWayThroughTheTransport) {
  // A direct call would produce the same numbers, so the test first makes sure that this stub sees
  // its target behind another endpoint.
  ASSERT_EQ(remote._impl_status().status, _SOA_ImplStatus::other_endpoint);
  _ZEL_Environment env;
  Vantrel::Long total = 5;
  EXPECT_EQ(remote.Bump(3, total, env), 16u);
  EXPECT_FALSE(env.check_exception());
  EXPECT_EQ(total, 8);
  ASSERT_EQ(peer->requests.size(), 1u);
  LoopbackRequest const& sent = peer->requests[0];
  EXPECT_EQ(sent.operation, "Bump");
  EXPECT_FALSE(sent.oneway);
  // step, then total: two unsigned longs in the host's (little-endian) order.
  EXPECT_EQ(sent.body, (std::vector<std::uint8_t>{0x03, 0, 0, 0, 0x05, 0, 0, 0}));
  // One request was recorded and the servant ran once, so the call was neither repeated nor
  // answered without it.
  EXPECT_EQ(servant->bumps, 1);
  // The expected-exception list was the stub's own: the environment no longer refers to it.
  EXPECT_EQ(_Vantrel_CallException::lookup(*env._cinfo())->expected_exceptions(),
            &_ZEL_Mapping::std_exceptions());
}

TEST_F(ToyCall, AnExceptionReachesTheEnvironmentAndALaterSuccessClearsIt) {
  _ZEL_Environment env;
  Vantrel::Long total = 5;
  remote.Bump(0, total, env);
  ASSERT_NE(held(env), nullptr);
  EXPECT_EQ(held(env)->exception_kind(), SE::BadParameter);
  EXPECT_EQ(held(env)->minor_num(), 5u);
  EXPECT_EQ(total, 5); // untouched
  // A reply with a system exception is the call's outcome: its servant ran once, and the call is
  // not sent again.
  EXPECT_EQ(servant->bumps, 1);
  // The failed call left total at 5, so this one makes it 6 and returns 12.
  EXPECT_EQ(remote.Bump(1, total, env), 12u);
  EXPECT_FALSE(env.check_exception());

  local.Bump(0, total, env);
  EXPECT_TRUE(env.check_exception());
  // The step of 0 changed nothing, so total goes from 6 to 7 and the result is 14. The exception
  // left by the direct call before must be gone as well.
  EXPECT_EQ(local.Bump(1, total, env), 14u);
  EXPECT_FALSE(env.check_exception());
}

TEST_F(ToyCall, OnewayThroughTheTransportRestoresTheFlag) {
  // Both starting values are needed: with one alone, a call that always left the flag at that
  // value would pass.
  for (bool preset : {false, true}) {
    SCOPED_TRACE(preset);
    _ZEL_Environment env;
    env.set_oneway(preset);
    std::size_t const sent = peer->requests.size();
    int const read = peer->replies_read;
    remote.Poke(7, env);
    EXPECT_FALSE(env.check_exception());
    EXPECT_EQ(static_cast<bool>(env.is_oneway()), preset);
    ASSERT_EQ(peer->requests.size(), sent + 1);
    EXPECT_TRUE(peer->requests.back().oneway);
    EXPECT_EQ(peer->replies_read, read); // nothing awaited
  }
  // One poke came from each round of the loop. Both reached the servant although no reply was
  // read.
  EXPECT_EQ(servant->pokes, (std::vector<Vantrel::ULong>{7, 7}));
}

// The servant's own reference, and one read from the wire that names this process's endpoint
// and the servant's key, both reach the servant directly.
TEST_F(ToyCall, SameProcessCallsBypassTheTransport) {
  Toy by_key(
      vantrel_test::loopback_reference(SOA::endpoint_id().c_str(), servant->_object_key().c_str()),
      Vantrel::Explicit{});
  // The total carries over between the two stubs: the first call makes it 3 and returns 6, the
  // second makes it 5 and returns 10.
  Vantrel::Long total = 1;
  for (Toy const* target : {&local, &by_key}) {
    _ZEL_Environment env;
    env.set_exception(SE(SE::Transient), Vantrel::copy); // left by an earlier call
    Vantrel::Long const before = total;
    EXPECT_EQ(target->Bump(2, total, env), static_cast<Vantrel::ULong>(before + 2) * 2);
    EXPECT_FALSE(env.check_exception());
    EXPECT_EQ(total, before + 2);
    target->Poke(9, env);
  }
  EXPECT_EQ(servant->pokes, (std::vector<Vantrel::ULong>{9, 9}));
  // An empty record at the peer shows that neither stub went out through the transport.
  EXPECT_TRUE(peer->requests.empty());
}

TEST_F(ToyCall, NilOrGoneTargetsGiveInvalidObjRefAndSendNothing) {
  // This stub keeps a reference that is not nil, but the servant it leads to is no longer
  // registered when the calls are made.
  Toy gone = local;
  servant->_unregister_impl();
  for (Toy const* target : {new Toy(), &gone}) {
    _ZEL_Environment env;
    Vantrel::Long total = 1;
    target->Bump(2, total, env);
    ASSERT_NE(held(env), nullptr);
    EXPECT_EQ(held(env)->exception_kind(), SE::InvalidObjRef);
    target->Poke(1, env);
    EXPECT_EQ(held(env)->exception_kind(), SE::InvalidObjRef);
    EXPECT_EQ(total, 1);
    // Only the nil stub came from new; gone is a local object and must not be deleted.
    if (target != &gone) {
      delete target;
    }
  }
  EXPECT_TRUE(peer->requests.empty());
  EXPECT_EQ(servant->bumps, 0);
}

TEST_F(ToyCall, AServantTakesWholeRequestsAndUnknownOnesFallThrough) {
  _ZEL_Environment env;
  Vantrel::ULong n = 21, result = 0;
  _ZEL_FixedArgList<1> args;
  // Both n and result are lent, so the list works on the local variables themselves, which have to
  // outlive it.
  args.arg(0).set(_Vantrel_String("n"), _Vantrel_Arg::IN, n, Vantrel::borrow);
  // The answer is written straight into result: 21 goes in and 42 comes back, with nothing to copy
  // out of the list afterwards.
  args.result_arg().set(_Vantrel_Arg::OUT, result, Vantrel::borrow);
  {
    _ZEL_Request request(remote, _Vantrel_String("Twice"), args, env);
    request.invoke();
  }
  EXPECT_FALSE(env.check_exception());
  EXPECT_EQ(result, 42u);
  {
    // The same argument list serves a second request, this time for an operation that the
    // servant's invoke turns down.
    _ZEL_Request request(remote, _Vantrel_String("Nope"), args, env);
    request.invoke();
  }
  ASSERT_NE(held(env), nullptr);
  EXPECT_EQ(held(env)->exception_kind(), SE::BadOperation);
}

TEST_F(ToyCall, TheSkeletonAnswersForItsInterfaceInTheZelMappingOnly) {
  _Vantrel_ImplBase& base = *servant;
  // The result is a void pointer, so it must already be the address of the exact base part that
  // the caller will cast it to. That is why the expected side names the base in a static_cast.
  void* as_toy = base._downcast_impl(*Toy::_init_tc(), ZEL::mapping());
  EXPECT_EQ(as_toy, static_cast<toy::_BOA_Toy*>(servant.get()));
  // The same interface asked for in another mapping gives null, because a part belonging to this
  // mapping would be the wrong class for the caller.
  EXPECT_EQ(base._downcast_impl(*Toy::_init_tc(), Vantrel::core_mapping()), nullptr);
  _ZEL_ImplBase* zel = static_cast<toy::_BOA_Toy*>(servant.get());
  EXPECT_EQ(base._downcast_impl(_Vantrel_Object::_tc(), ZEL::mapping()), zel);
  EXPECT_EQ(base._downcast_impl(_Vantrel_Object::_tc(), Vantrel::core_mapping()), nullptr);
  // A type code equal to the CORBA Object one, but another object.
  _Vantrel_IDL_ObjrefType* twin = new _Vantrel_IDL_ObjrefType(
      _Vantrel_String("IDL:CORBA/Object:1.0"), _Vantrel_String("Object"), 1);
  // Type codes are matched by content, so the separate but equal one leads to the same part.
  EXPECT_EQ(base._downcast_impl(_Vantrel_TypeRef(twin), ZEL::mapping()), zel);
  EXPECT_EQ(_ZEL_ImplBase::_down_cast(base), zel);
  EXPECT_EQ(&base._mapping(), &ZEL::mapping());
  EXPECT_EQ(base._most_derived_interface().type(), Toy::_init_tc()->type());
  EXPECT_TRUE(base._is_a(Toy::_repository_id()));
  _Vantrel_ArgList* none = zel->_create_args_get_interface();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->length(), 0u);
  EXPECT_EQ(&none->mapping(), &ZEL::mapping());
  // The caller has to give the returned list back, even though it holds no arguments.
  none->release();
}

TEST_F(ToyCall, InvokeOnAnotherServantsCallStopsTheProcess) {
  // The call carries the key of the fixture's servant but is handed to another one, which checks
  // that it is the call's own target and stops. The whole setup stands inside the macro, so the
  // second servant and the call exist only in the child process that dies.
  EXPECT_DEATH(
      {
        ToyServant other;
        LoopbackServerFrame frame;
        _Vantrel_CallInfo info;
        _SOA_IncomingCall call(frame, servant->_object_key(), SOA::endpoint_id(),
                               _Vantrel_String("Bump"), _Vantrel_String(), _Vantrel_String(), info,
                               nullptr);
        other._invoke(call);
      },
      "zel_impl_base.cpp:[0-9]+: failed assertion `this == call.impl\\(\\)'");
}

TEST_F(ToyCall, InitialReferencesThroughTheMapping) {
  // With a reference as second argument this stores it under the name; with the name alone the
  // next line reads it back.
  _ZEL_ORB::initial_reference(_Vantrel_String("Toy"), local);
  // Comparing addresses shows that the stored reference shares the IOR and is not merely an equal
  // copy.
  EXPECT_EQ(_ZEL_ORB::initial_reference(_Vantrel_String("Toy"))._ior(), local._ior());
  // A name that was not stored gives nil.
  EXPECT_TRUE(_ZEL_ORB::initial_reference(_Vantrel_String("None"))._is_nil());
  EXPECT_NE(_ZEL_ORB::get_default_context(), nullptr);
}

// Every call, on each path, frees what it made.
TEST_F(ToyCall, NothingLeaks) {
  auto calls = [this] {
    _ZEL_Environment env;
    Vantrel::Long total = 1;
    remote.Bump(1, total, env);
    // The step of 0 brings the exception path into the count: the exception is made by the
    // servant, sent back, and held by the environment until the next call.
    remote.Bump(0, total, env);
    remote.Poke(1, env);
    local.Bump(1, total, env);
    local.Poke(1, env);
  };
  // Environment and total are local to the lambda, so both rounds start alike and do the same
  // work. What is kept for the process is built in this first one, ahead of the count.
  calls();
  vantrel_test::LeakCheck leaks;
  calls();
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace
