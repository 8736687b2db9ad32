/*
 * Follows servants from registration to destruction: how they are found by key, how incoming calls
 * reach their built-in operations, and how a surrogate guards them during same-process calls.
 * Registration enters a servant's identities in a map, from which lookups and incoming calls find
 * it. A _SOA_GrabbedImpl holds the servant through its surrogate, so destroying is deferred and
 * unregistering waits until the grab ends. The BuiltIns tests hand marshalled requests to a server
 * frame directly, while the LoopbackServing tests send real requests through a transport. Tests
 * that count deletions share one counter and reset it first.
 */
#include "tests/support/iiop_listen_address.h"
#include "tests/support/loopback_transport.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/soa/impl_map.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/impl_arg_list.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/local_surrogate.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/request.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/transport_info.h"
#include "vantrel_core/plax/vantrel/transport_server.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

// Servants on the stack count here too, so a test sets this to 0 before the deletion it wants to
// see.
int destroyed = 0;

// Knows one interface id of its own and leaves other types to the base class. It doesn't override
// _is_a, so a "yes" for "IDL:Test:1.0" depends on the _query_interface below.
class TestServant : public _Vantrel_ImplBase {
public:
  ~TestServant() override { ++destroyed; }
  _Vantrel_Mapping const& _mapping() const override { return Vantrel::core_mapping(); }
  _Vantrel_Boolean _query_interface(_Vantrel_TypeRef const& type) const override {
    // A type that isn't an object reference narrows to null and goes on to the base class, which
    // also recognises the CORBA Object type.
    _Vantrel_IDL_ObjrefType const* objref = _Vantrel_IDL_ObjrefType::narrow(*type.type());
    if (objref != nullptr && objref->id() == _Vantrel_String("IDL:Test:1.0")) {
      return 1;
    }
    return _Vantrel_ImplBase::_query_interface(type);
  }
};

using vantrel_test::cdr_octets;
using vantrel_test::LoopbackServerFrame;

// Reads the result slot through a checked cast, and gives 0 if the slot holds no Boolean. Call it
// before the list is released.
_Vantrel_Boolean result_of(_Vantrel_ArgList& args) {
  void* value =
      _Vantrel_Primitive1::_down_cast_prim(args.result().value(), _Vantrel_TypeRef::tk_boolean);
  return value == nullptr ? _Vantrel_Boolean(0) : *static_cast<_Vantrel_Boolean*>(value);
}

// The Boolean a results reply carries; 99 when it carries none.
Vantrel::ULong reply_boolean(vantrel_test::LoopbackReply reply) {
  _Vantrel_Boolean value = 0;
  // The stream reads from the body of the by-value parameter, which outlives it.
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(reply.body.size()), reply.body.data());
  // The status is tested first, so the body of an exception reply isn't decoded as a Boolean.
  if (reply.status != vantrel_test::LoopbackReply::results || !in.demarshal(value)) {
    return 99;
  }
  return static_cast<Vantrel::ULong>(value);
}

// Marshals one string, the single input of "_is_a". "IDL:Test:1.0" has 12 characters, so CDR
// writes the length 13 in four octets, then the text and a NUL: 17 octets.
std::vector<std::uint8_t> string_body(char const* text) {
  _Vantrel_String s(text);
  return cdr_octets([&](_Vantrel_Transport_OutStream& out) {
    return out.marshal(static_cast<_Vantrel_TxType const&>(s));
  });
}

TEST(ServantRegistry, WithoutServersTheReferenceHasNoProfiles) {
  TestServant servant;
  // Asking for the reference also registers the servant: no _register_impl comes before, yet
  // lookup_impl finds it below.
  _Vantrel_Object self = servant._self();
  ASSERT_FALSE(self._is_nil());
  EXPECT_EQ(self._ior()->getProfileList().count(), 0u);
  EXPECT_TRUE(self._ior()->endpoint_id() == SOA::endpoint_id());
  // A servant registered without a name is known by its uuid.
  EXPECT_TRUE(servant._object_key() == servant._uuid());
  EXPECT_EQ(SOA::lookup_impl(servant._object_key()), &servant);
  _SOA_ImplStatus status = SOA::find_impl_status(servant._object_key(), SOA::endpoint_id());
  EXPECT_EQ(status.status, 2u);
  EXPECT_EQ(status.serial, static_cast<Vantrel::ULong>(servant._serial_number()));
  // The key is live in this process, but the endpoint counts as well: the same key gives 2 here
  // and 3 elsewhere.
  EXPECT_EQ(SOA::find_impl_status(servant._object_key(), _Vantrel_String("elsewhere")).status, 3u);
  servant._unregister_impl();
  EXPECT_EQ(SOA::lookup_impl(servant._uuid()), nullptr);
  // With this endpoint and no servant left under the key, the status drops from 2 to 1.
  EXPECT_EQ(SOA::find_impl_status(servant._uuid(), SOA::endpoint_id()).status, 1u);
}

TEST(ServantRegistry, RefreshKeepsTheUuidAndCopiesStartUnregistered) {
  TestServant servant;
  servant._register_impl();
  _Vantrel_String const uuid = servant._uuid();
  // References already handed out carry the uuid as their key, so a refresh that changed it would
  // cut them off from the servant.
  servant.refresh();
  EXPECT_TRUE(servant._uuid() == uuid);
  EXPECT_EQ(SOA::lookup_impl(uuid), &servant);
  // A copy that took over the uuid would leave two servants answering to one key.
  TestServant copy(servant);
  EXPECT_TRUE(copy._uuid().is_null());
  EXPECT_TRUE(copy._object_key().is_null());
}

TEST(ServantRegistry, SerialNumbersStartAtOne) {
  TestServant first;
  TestServant second;
  // The exact values 1 and 2 hold only if nothing earlier in this process has taken a serial
  // number. Asking the first servant again must not use up another one.
  EXPECT_EQ(static_cast<Vantrel::ULong>(first._serial_number()), 1u);
  EXPECT_EQ(static_cast<Vantrel::ULong>(second._serial_number()), 2u);
  EXPECT_EQ(static_cast<Vantrel::ULong>(first._serial_number()), 1u);
}

// Two servants under one name: the one leaving must not take the other's entry with it.
TEST(ServantRegistry, SharedNameUnregistersTheRightIdentity) {
  TestServant older;
  TestServant newer;
  SOA::register_impl(older, _Vantrel_String("shared"));
  // Registering a name twice is allowed, and the newer servant hides the older one.
  SOA::register_impl(newer, _Vantrel_String("shared"));
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("shared")), &newer);
  // Removing by name alone would take the newest entry, as Unbind does in the map test below, and
  // newer would vanish. The entry has to be matched by identity.
  older._unregister_impl();
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("shared")), &newer);
  newer._unregister_impl();
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("shared")), nullptr);
}

TEST(ServantRegistry, MapKeepsDuplicateKeysNewestFirst) {
  _Vantrel_ImplMap map;
  _Vantrel_String key("k");
  // These addresses are just two distinct values to store and compare. Nothing here may
  // dereference them.
  auto const* a = reinterpret_cast<_Vantrel_ImplIdentity const*>(0x10);
  auto const* b = reinterpret_cast<_Vantrel_ImplIdentity const*>(0x20);
  map.Bind(key, a);
  map.Bind(key, b);
  EXPECT_EQ(*map.ValueOf(key), b);
  // Each Unbind takes one entry, the newest, which uncovers the one bound before it. With none
  // left it returns false, and ValueOf gives null.
  EXPECT_TRUE(map.Unbind(key));
  EXPECT_EQ(*map.ValueOf(key), a);
  EXPECT_TRUE(map.Unbind(key));
  EXPECT_FALSE(map.Unbind(key));
  EXPECT_EQ(map.ValueOf(key), nullptr);
}

TEST(ServantIdentities, DeleteIdentityRemovesEveryMatch) {
  TestServant servant;
  servant._add_identity(_Vantrel_String("a"), nullptr);
  servant._add_identity(_Vantrel_String("a"), nullptr);
  servant._add_identity(_Vantrel_String("b"), nullptr);
  // One call has to remove both entries for "a". If one stayed behind, the lookup below would
  // still find the servant. The entry for "b" is untouched.
  EXPECT_TRUE(servant._delete_identity(_Vantrel_String("a")));
  EXPECT_FALSE(servant._delete_identity(_Vantrel_String("zz")));
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("a")), nullptr);
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("b")), &servant);
}

// ---- built-in operations through an incoming call ----

class BuiltIns : public ::testing::Test {
protected:
  // The tests address the servant by its object key, which may be null until it is registered.
  void SetUp() override { servant._register_impl(); }
  TestServant servant;
};

TEST_F(BuiltIns, IsAAnswersForTheServantsInterface) {
  struct Case {
    char const* id;
    Vantrel::ULong expected;
  };
  // The CORBA Object type code carries the name "Object"; an id alone never equals it.
  Case const cases[] = {{"IDL:Test:1.0", 1}, {"IDL:Other:1.0", 0}, {"IDL:CORBA/Object:1.0", 0}};
  for (Case const& c : cases) {
    // The null interface id leaves the call unbound to an interface.
    // FailuresAreRepliedAsSystemExceptions passes one that doesn't fit.
    LoopbackServerFrame frame = LoopbackServerFrame::serve(
        servant._object_key(), SOA::endpoint_id(), "_is_a", nullptr, string_body(c.id));
    // A "no" is still a normal reply: results are written once, without an exception, and just the
    // Boolean differs.
    EXPECT_EQ(frame.outputs, 1) << c.id;
    EXPECT_EQ(frame.exceptions, 0) << c.id;
    EXPECT_EQ(frame.finished_calls, 1) << c.id;
    EXPECT_EQ(reply_boolean(frame.reply), c.expected) << c.id;
  }
}

TEST_F(BuiltIns, QueryInterfaceWithTheObjectTypeCode) {
  // Here the whole type code travels, not an id. The base class recognises it and answers 1, where
  // "_is_a" with "IDL:CORBA/Object:1.0" answers 0.
  _Vantrel_TypeRef type = _Vantrel_Object::_tc();
  LoopbackServerFrame frame = LoopbackServerFrame::serve(
      servant._object_key(), SOA::endpoint_id(), "_query_interface", "IDL:CORBA/Object:1.0",
      cdr_octets([&](_Vantrel_Transport_OutStream& out) {
        return out.marshal(static_cast<_Vantrel_TxType const&>(type));
      }));
  EXPECT_EQ(frame.outputs, 1);
  EXPECT_EQ(reply_boolean(frame.reply), 1u);
}

TEST_F(BuiltIns, FailuresAreRepliedAsSystemExceptions) {
  struct Case {
    char const* name;
    _Vantrel_String key;
    _Vantrel_String endpoint;
    char const* operation;
    char const* interface_id;
    bool inputs_ok;
    Vantrel::ULong kind;
    Vantrel::ULong completion;
  };
  _Vantrel_String const key = servant._object_key();
  _Vantrel_String const here = SOA::endpoint_id();
  // An unknown key and a known key at the wrong endpoint get the same answer, kind 3 with
  // completion 2. Once the servant is found, the failures listed here carry completion 1.
  Case const cases[] = {
      {"unknown key", _Vantrel_String("nobody"), here, "_is_a", nullptr, true, 3, 2},
      {"other endpoint", key, _Vantrel_String("far"), "_is_a", nullptr, true, 3, 2},
      {"unreadable inputs", key, here, "_is_a", nullptr, false, 6, 1},
      {"no such operation", key, here, "frobnicate", nullptr, true, 7, 1},
      {"_interface", key, here, "_interface", nullptr, true, 7, 1},
      {"other interface", key, here, "_is_a", "IDL:Scan2:1.0", true, 7, 1},
  };
  for (Case const& c : cases) {
    // Unreadable inputs are an empty body, which lacks even the string's length. The other cases
    // send a readable string, so their failure comes from the key, endpoint, operation or
    // interface.
    LoopbackServerFrame frame = LoopbackServerFrame::serve(
        c.key, c.endpoint, c.operation, c.interface_id,
        c.inputs_ok ? string_body("IDL:Test:1.0") : std::vector<std::uint8_t>());
    EXPECT_EQ(frame.outputs, 0) << c.name;
    // A failed call is finished exactly once too, and no results go out beside the exception.
    EXPECT_EQ(frame.finished_calls, 1) << c.name;
    EXPECT_EQ(frame.exceptions, 1) << c.name;
    EXPECT_EQ(frame.kind, c.kind) << c.name;
    EXPECT_EQ(frame.completion, c.completion) << c.name;
  }
}

// A dispatch function handed a list of the wrong length stores BadParameter and never asks the
// servant.
TEST_F(BuiltIns, ArgumentCountMismatchIsBadParameter) {
  // The length is 0, while both dispatch functions expect one argument.
  _Vantrel_Impl_ArgList empty(_Vantrel_Primitive1::_prim_rep(_Vantrel_TypeRef::tk_boolean), 0,
                              nullptr, nullptr, nullptr);
  for (auto dispatch :
       {&_Vantrel_ImplBase::_dispatch_fcn_is_a, &_Vantrel_ImplBase::_dispatch_fcn_query_iface}) {
    // A fresh call info each round, so the exception found belongs to this dispatch and not to the
    // one before.
    _Vantrel_CallInfo info;
    dispatch(&servant, info, empty);
    _Vantrel_SystemException const* e =
        _Vantrel_SystemException::_cast(_Vantrel_CallException::exception(info));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->exception_kind(), _Vantrel_SystemException::BadParameter);
    EXPECT_EQ(static_cast<Vantrel::ULong>(e->completed()), 2u);
  }
}

TEST(ServerArguments, ListShapeAndErrorArgument) {
  _Vantrel_ArgList* list = _Vantrel_ImplBase::_create_is_a_args();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->length(), 1u);
  EXPECT_EQ((*list)[0].direction(), _Vantrel_Arg::IN);
  EXPECT_STREQ((*list)[0].name().c_str(), "interface_id");
  // The list comes with a string already in place, for demarshalling or a caller to fill.
  EXPECT_NE(_Vantrel_String::_down_cast((*list)[0].value()), nullptr);
  EXPECT_EQ(list->result().direction(), _Vantrel_Arg::OUT);
  // The length is 1, yet index 1 is valid: the slot just past the arguments is the error argument,
  // with no name and no value.
  EXPECT_EQ((*list)[1].direction(), _Vantrel_Arg::OUT);
  EXPECT_TRUE((*list)[1].name().is_null());
  EXPECT_TRUE((*list)[1].value().is_null());
  EXPECT_EQ(&list->mapping(), &Vantrel::core_mapping());
  // The caller of _create_is_a_args has to give the list back this way.
  list->release();
}

TEST(ServantBase, InvokeWithAnotherServantsCallStops) {
  // The call finds its servant by key, which is that of the first one, so invoking it on the
  // second trips the assertion. The block runs in a child process, whose registrations don't reach
  // this one.
  EXPECT_DEATH(
      {
        TestServant a;
        TestServant b;
        a._register_impl();
        LoopbackServerFrame frame;
        _Vantrel_CallInfo info;
        _SOA_IncomingCall call(frame, a._object_key(), SOA::endpoint_id(), _Vantrel_String("_is_a"),
                               _Vantrel_String(), _Vantrel_String(), info, nullptr);
        b._invoke(call);
      },
      "failed assertion `this == call.impl\\(\\)'");
}

// ---- same-process bypass and the surrogate ----

TEST(Surrogate, BucketChoice) {
  TestServant servant;
  _Vantrel_LocalSurrogate* surrogate = servant._surrogate();
  void* const address = reinterpret_cast<void*>(std::uintptr_t{0x50});
  // The seed is process-wide: make it 0 with an address whose bucket is 0.
  surrogate->choose_bucket(reinterpret_cast<void*>(std::uintptr_t{0}));
  // The same address gives 1 and then 0, because each choice feeds into the next. A caller must
  // therefore keep the bucket it was given and not work it out again when it leaves.
  EXPECT_EQ(surrogate->choose_bucket(address), 1u);
  EXPECT_EQ(surrogate->choose_bucket(address), 0u);
  // Buckets run from 0 to 3. These addresses have bit 31 set, where signed 32-bit arithmetic would
  // turn negative and could leave that range.
  for (std::uintptr_t high : {std::uintptr_t{0x80000000u}, std::uintptr_t{0xFFFFFFF0u}}) {
    EXPECT_LT(surrogate->choose_bucket(reinterpret_cast<void*>(high)), 4u);
  }
}

TEST(Surrogate, BypassKeepsTheServantUntilTheCallEnds) {
  // On the heap, because _destroy ends in deleting it.
  TestServant* servant = new TestServant;
  servant->_register_impl();
  // The status holds a reference on the surrogate, so the surrogate outlives the servant and can
  // still be grabbed after the servant is marked.
  _SOA_ImplStatus status = SOA::find_impl_status(servant->_object_key(), SOA::endpoint_id());
  ASSERT_EQ(status.status, 2u);
  destroyed = 0;
  {
    _SOA_GrabbedImpl grab(status.surrogate());
    ASSERT_EQ(grab.impl(), servant);
    EXPECT_NE(grab.bucket(), 0u);
    // The servant asks to be destroyed while a same-process call runs in it.
    servant->_destroy();
    // With a call in progress, _destroy marks the surrogate and leaves the servant attached, so
    // the running call can go on using it.
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(grab.impl()->_is_a(_Vantrel_String("IDL:Test:1.0")));
    // New calls no longer reach it.
    _SOA_GrabbedImpl late(status.surrogate());
    EXPECT_EQ(late.impl(), nullptr);
  }
  // The later grab was declared last and so is destroyed first. The first grab is then the last to
  // leave, and its end deletes the servant.
  EXPECT_EQ(destroyed, 1);
}

TEST(Surrogate, InvalidateWaitsForTheCallInProgress) {
  TestServant servant;
  servant._register_impl();
  _Vantrel_LocalSurrogate* surrogate = servant._surrogate();
  std::atomic<bool> grabbed{false};
  std::atomic<bool> release{false};
  std::atomic<bool> left{false};
  auto caller = std::async(std::launch::async, [&] {
    _SOA_GrabbedImpl grab(surrogate);
    grabbed = true;
    while (!release.load()) {
      std::this_thread::yield();
    }
    // Set while the grab is still held. An invalidation that really waited for the grab must
    // therefore read true.
    left = true;
  });
  // Without this wait the unregistering could run first, and the caller would grab a surrogate
  // with no servant.
  while (!grabbed.load()) {
    std::this_thread::yield();
  }
  auto invalidation = std::async(std::launch::async, [&] {
    servant._unregister_impl();
    return left.load();
  });
  // The grab is still held, so the invalidation must not have finished after 50 milliseconds. The
  // 20 seconds further down are an upper bound, not an expected delay.
  EXPECT_EQ(invalidation.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release = true;
  ASSERT_EQ(invalidation.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(invalidation.get());
  caller.get();
}

// ---- a servant reached through the loopback transport ----

TEST(LoopbackServing, IsAReachesTheServantThroughTheTransport) {
  int argc = 0;
  SOA::init(argc, nullptr);
  // The IIOP server serves too; port 0 in the name keeps it off the fixed 9500.
  SOA::add_name(_Vantrel_String("servant-test:0"));
  auto peer = std::make_shared<vantrel_test::LoopbackPeer>();
  auto* transport = new vantrel_test::LoopbackInfo("LOOP1.0", peer, true);
  // Registered ahead of the servant, so the loopback server is there to add its profile when the
  // servant's reference is built.
  _Vantrel_Transport_Info::Registration registration(transport);
  TestServant servant;
  servant._register_impl();
  // The server named this process and gave the servant's reference its profile; the IIOP
  // server adds profiles of its own.
  EXPECT_EQ(transport->loopback_server()->names.back(), std::string(SOA::endpoint_id().c_str()));
  _Vantrel_Object target = servant._self();
  Vantrel::ULong loopback_profiles = 0;
  // The loop has no condition of its own: it ends when current finds no further profile with this
  // tag.
  for (_IOP_ProfileIter it = target._ior()->profiles(vantrel_test::loopback_profile_tag);;
       it.next()) {
    _IOP_Profile profile;
    if (!it.current(profile)) {
      break;
    }
    ++loopback_profiles;
  }
  ASSERT_EQ(loopback_profiles, 1u);

  for (auto const& c : {std::make_pair("IDL:Test:1.0", 1u), std::make_pair("IDL:Nope:1.0", 0u)}) {
    _Vantrel_ArgList* args = _Vantrel_ImplBase::_create_is_a_args();
    *_Vantrel_String::_down_cast((*args)[0].value()) = _Vantrel_String(c.first);
    _Vantrel_CallInfo info;
    _Vantrel_Request request(target, _Vantrel_String("_is_a"), *args, info);
    // True means that the call completed, for a "no" as well. The answer is in the result slot.
    EXPECT_TRUE(request.invoke());
    EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
    EXPECT_EQ(static_cast<Vantrel::ULong>(result_of(*args)), c.second) << c.first;
    args->release();
  }
  // The servant lives in this process, yet both questions went over the transport: a request made
  // this way takes no same-process shortcut.
  EXPECT_EQ(peer->requests.size(), 2u);
  // Runs while the transport registration and the servant still exist, as both are destroyed after
  // it.
  SOA::shutdown();
}

// The references' hooks serve both sides whichever comes first: a servant registered before the
// process's first transport client still has its surrogate released when its reference goes.
TEST(LoopbackServing, AServantRegisteredBeforeTheFirstClientIsReleasedCleanly) {
  auto peer = std::make_shared<vantrel_test::LoopbackPeer>();
  _Vantrel_Transport_Info::Registration registration(
      new vantrel_test::LoopbackInfo("LOOP1.0", peer, true));
  TestServant* servant = new TestServant;
  servant->_register_impl();
  {
    // This reference has to go out of scope before the servant is deleted. Otherwise it would keep
    // the IOR, and with it the recorded surrogate, beyond that point.
    _Vantrel_Object target = servant->_self();
    // Confirms the order under test: servant and reference exist before the first client is made.
    ASSERT_EQ(peer->clients_made, 0);
    _Vantrel_ArgList* args = _Vantrel_ImplBase::_create_is_a_args();
    *_Vantrel_String::_down_cast((*args)[0].value()) = _Vantrel_String("IDL:Test:1.0");
    _Vantrel_CallInfo info;
    {
      // The inner scope ends the request before its argument list is released.
      _Vantrel_Request request(target, _Vantrel_String("_is_a"), *args, info);
      EXPECT_TRUE(request.invoke());
    }
    EXPECT_EQ(peer->clients_made, 1);
    EXPECT_EQ(static_cast<Vantrel::ULong>(result_of(*args)), 1u);
    args->release();
  }
  destroyed = 0;
  // Unregistering drops the identity and with it the last reference on the IOR that recorded
  // the surrogate.
  delete servant;
  EXPECT_EQ(destroyed, 1);
}

} // namespace
