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

int destroyed = 0;

class TestServant : public _Vantrel_ImplBase {
public:
  ~TestServant() override { ++destroyed; }
  _Vantrel_Mapping const& _mapping() const override { return Vantrel::core_mapping(); }
  _Vantrel_Boolean _query_interface(_Vantrel_TypeRef const& type) const override {
    _Vantrel_IDL_ObjrefType const* objref = _Vantrel_IDL_ObjrefType::narrow(*type.type());
    if (objref != nullptr && objref->id() == _Vantrel_String("IDL:Test:1.0")) {
      return 1;
    }
    return _Vantrel_ImplBase::_query_interface(type);
  }
};

// A server frame over plain callbacks; records what the call sends back.
class RecordingFrame : public _Vantrel_Transport_ServerFrame {
public:
  std::function<bool(_Vantrel_ArgList&)> inputs = [](_Vantrel_ArgList&) { return true; };
  int outputs = 0;
  int exceptions = 0;
  int finished_calls = 0;
  Vantrel::ULong kind = 99;
  Vantrel::ULong completion = 99;
  std::function<void(_Vantrel_ArgList&)> on_outputs = [](_Vantrel_ArgList&) {};

  _Vantrel_Boolean get_inputs(_SOA_Call&, _Vantrel_ArgList& args) override { return inputs(args); }
  _Vantrel_Boolean send_outputs(_SOA_Call&, _Vantrel_ArgList& args) override {
    ++outputs;
    on_outputs(args);
    return 1;
  }
  _Vantrel_Boolean send_exception(_SOA_Call&, _Vantrel_ExceptionBase const& e) override {
    ++exceptions;
    _Vantrel_SystemException const* system = _Vantrel_SystemException::_cast(&e);
    if (system != nullptr) {
      kind = system->exception_kind();
      completion = system->completed();
    }
    return 1;
  }
  void finished(_SOA_Call&) override { ++finished_calls; }
};

_Vantrel_Boolean result_of(_Vantrel_ArgList& args) {
  void* value =
      _Vantrel_Primitive1::_down_cast_prim(args.result().value(), _Vantrel_TypeRef::tk_boolean);
  return value == nullptr ? _Vantrel_Boolean(0) : *static_cast<_Vantrel_Boolean*>(value);
}

// Runs one incoming call and answers the frame's record.
RecordingFrame incoming(_Vantrel_String const& key, _Vantrel_String const& endpoint,
                        char const* operation, char const* interface_id,
                        std::function<bool(_Vantrel_ArgList&)> inputs,
                        _Vantrel_Boolean* result = nullptr) {
  RecordingFrame frame;
  frame.inputs = std::move(inputs);
  frame.on_outputs = [&](_Vantrel_ArgList& args) {
    if (result != nullptr) {
      *result = result_of(args);
    }
  };
  _Vantrel_CallInfo info;
  {
    _SOA_IncomingCall call(frame, key, endpoint, _Vantrel_String(operation),
                           _Vantrel_String(interface_id), _Vantrel_String(), info, nullptr);
    call.invoke();
  }
  EXPECT_EQ(frame.finished_calls, 1);
  return frame;
}

std::function<bool(_Vantrel_ArgList&)> string_input(char const* text) {
  return [text](_Vantrel_ArgList& args) {
    _Vantrel_String* id = _Vantrel_String::_down_cast(args[0].value());
    if (id == nullptr) {
      return false;
    }
    *id = _Vantrel_String(text);
    return true;
  };
}

TEST(ServantRegistry, WithoutServersTheReferenceHasNoProfiles) {
  TestServant servant;
  _Vantrel_Object self = servant._self();
  ASSERT_FALSE(self._is_nil());
  EXPECT_EQ(self._ior()->getProfileList().count(), 0u);
  EXPECT_TRUE(self._ior()->endpoint_id() == SOA::endpoint_id());
  EXPECT_TRUE(servant._object_key() == servant._uuid());
  EXPECT_EQ(SOA::lookup_impl(servant._object_key()), &servant);
  _SOA_ImplStatus status = SOA::find_impl_status(servant._object_key(), SOA::endpoint_id());
  EXPECT_EQ(status.status, 2u);
  EXPECT_EQ(status.serial, static_cast<Vantrel::ULong>(servant._serial_number()));
  EXPECT_EQ(SOA::find_impl_status(servant._object_key(), _Vantrel_String("elsewhere")).status, 3u);
  servant._unregister_impl();
  EXPECT_EQ(SOA::lookup_impl(servant._uuid()), nullptr);
  EXPECT_EQ(SOA::find_impl_status(servant._uuid(), SOA::endpoint_id()).status, 1u);
}

TEST(ServantRegistry, RefreshKeepsTheUuidAndCopiesStartUnregistered) {
  TestServant servant;
  servant._register_impl();
  _Vantrel_String const uuid = servant._uuid();
  servant.refresh();
  EXPECT_TRUE(servant._uuid() == uuid);
  EXPECT_EQ(SOA::lookup_impl(uuid), &servant);
  TestServant copy(servant);
  EXPECT_TRUE(copy._uuid().is_null());
  EXPECT_TRUE(copy._object_key().is_null());
}

TEST(ServantRegistry, SerialNumbersStartAtOne) {
  TestServant first;
  TestServant second;
  EXPECT_EQ(static_cast<Vantrel::ULong>(first._serial_number()), 1u);
  EXPECT_EQ(static_cast<Vantrel::ULong>(second._serial_number()), 2u);
  EXPECT_EQ(static_cast<Vantrel::ULong>(first._serial_number()), 1u);
}

// Two servants under one name: the one leaving must not take the other's entry with it.
TEST(ServantRegistry, SharedNameUnregistersTheRightIdentity) {
  TestServant older;
  TestServant newer;
  SOA::register_impl(older, _Vantrel_String("shared"));
  SOA::register_impl(newer, _Vantrel_String("shared"));
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("shared")), &newer);
  older._unregister_impl();
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("shared")), &newer);
  newer._unregister_impl();
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("shared")), nullptr);
}

TEST(ServantRegistry, MapKeepsDuplicateKeysNewestFirst) {
  _Vantrel_ImplMap map;
  _Vantrel_String key("k");
  auto const* a = reinterpret_cast<_Vantrel_ImplIdentity const*>(0x10);
  auto const* b = reinterpret_cast<_Vantrel_ImplIdentity const*>(0x20);
  map.Bind(key, a);
  map.Bind(key, b);
  EXPECT_EQ(*map.ValueOf(key), b);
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
  EXPECT_TRUE(servant._delete_identity(_Vantrel_String("a")));
  EXPECT_FALSE(servant._delete_identity(_Vantrel_String("zz")));
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("a")), nullptr);
  EXPECT_EQ(SOA::lookup_impl(_Vantrel_String("b")), &servant);
}

// ---- built-in operations through an incoming call ----

class BuiltIns : public ::testing::Test {
protected:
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
    _Vantrel_Boolean answer = 7;
    RecordingFrame frame = incoming(servant._object_key(), SOA::endpoint_id(), "_is_a", nullptr,
                                    string_input(c.id), &answer);
    EXPECT_EQ(frame.outputs, 1) << c.id;
    EXPECT_EQ(frame.exceptions, 0) << c.id;
    EXPECT_EQ(static_cast<Vantrel::ULong>(answer), c.expected) << c.id;
  }
}

TEST_F(BuiltIns, QueryInterfaceWithTheObjectTypeCode) {
  _Vantrel_Boolean answer = 0;
  RecordingFrame frame = incoming(
      servant._object_key(), SOA::endpoint_id(), "_query_interface", "IDL:CORBA/Object:1.0",
      [](_Vantrel_ArgList& args) {
        _Vantrel_TypeRef* type = _Vantrel_TypeRef::_down_cast(args[0].value());
        if (type == nullptr) {
          return false;
        }
        *type = _Vantrel_Object::_tc();
        return true;
      },
      &answer);
  EXPECT_EQ(frame.outputs, 1);
  EXPECT_EQ(static_cast<Vantrel::ULong>(answer), 1u);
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
  Case const cases[] = {
      {"unknown key", _Vantrel_String("nobody"), here, "_is_a", nullptr, true, 3, 2},
      {"other endpoint", key, _Vantrel_String("far"), "_is_a", nullptr, true, 3, 2},
      {"unreadable inputs", key, here, "_is_a", nullptr, false, 6, 1},
      {"no such operation", key, here, "frobnicate", nullptr, true, 7, 1},
      {"_interface", key, here, "_interface", nullptr, true, 7, 1},
      {"other interface", key, here, "_is_a", "IDL:Scan2:1.0", true, 7, 1},
  };
  for (Case const& c : cases) {
    bool ok = c.inputs_ok;
    RecordingFrame frame = incoming(c.key, c.endpoint, c.operation, c.interface_id,
                                    [ok](_Vantrel_ArgList&) { return ok; });
    EXPECT_EQ(frame.outputs, 0) << c.name;
    EXPECT_EQ(frame.exceptions, 1) << c.name;
    EXPECT_EQ(frame.kind, c.kind) << c.name;
    EXPECT_EQ(frame.completion, c.completion) << c.name;
  }
}

// A dispatch function handed a list of the wrong length stores BadParameter and never asks the
// servant.
TEST_F(BuiltIns, ArgumentCountMismatchIsBadParameter) {
  _Vantrel_Impl_ArgList empty(_Vantrel_Primitive1::_prim_rep(_Vantrel_TypeRef::tk_boolean), 0,
                              nullptr, nullptr, nullptr);
  for (auto dispatch :
       {&_Vantrel_ImplBase::_dispatch_fcn_is_a, &_Vantrel_ImplBase::_dispatch_fcn_query_iface}) {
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
  EXPECT_NE(_Vantrel_String::_down_cast((*list)[0].value()), nullptr);
  EXPECT_EQ(list->result().direction(), _Vantrel_Arg::OUT);
  EXPECT_EQ((*list)[1].direction(), _Vantrel_Arg::OUT);
  EXPECT_TRUE((*list)[1].name().is_null());
  EXPECT_TRUE((*list)[1].value().is_null());
  EXPECT_EQ(&list->mapping(), &Vantrel::core_mapping());
  list->release();
}

TEST(ServantBase, InvokeWithAnotherServantsCallStops) {
  EXPECT_DEATH(
      {
        TestServant a;
        TestServant b;
        a._register_impl();
        RecordingFrame frame;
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
  EXPECT_EQ(surrogate->choose_bucket(address), 1u);
  EXPECT_EQ(surrogate->choose_bucket(address), 0u);
  for (std::uintptr_t high : {std::uintptr_t{0x80000000u}, std::uintptr_t{0xFFFFFFF0u}}) {
    EXPECT_LT(surrogate->choose_bucket(reinterpret_cast<void*>(high)), 4u);
  }
}

TEST(Surrogate, BypassKeepsTheServantUntilTheCallEnds) {
  TestServant* servant = new TestServant;
  servant->_register_impl();
  _SOA_ImplStatus status = SOA::find_impl_status(servant->_object_key(), SOA::endpoint_id());
  ASSERT_EQ(status.status, 2u);
  destroyed = 0;
  {
    _SOA_GrabbedImpl grab(status.surrogate());
    ASSERT_EQ(grab.impl(), servant);
    EXPECT_NE(grab.bucket(), 0u);
    // The servant asks to be destroyed while a same-process call runs in it.
    servant->_destroy();
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(grab.impl()->_is_a(_Vantrel_String("IDL:Test:1.0")));
    // New calls no longer reach it.
    _SOA_GrabbedImpl late(status.surrogate());
    EXPECT_EQ(late.impl(), nullptr);
  }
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
    left = true;
  });
  while (!grabbed.load()) {
    std::this_thread::yield();
  }
  auto invalidation = std::async(std::launch::async, [&] {
    servant._unregister_impl();
    return left.load();
  });
  EXPECT_EQ(invalidation.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release = true;
  ASSERT_EQ(invalidation.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(invalidation.get());
  caller.get();
}

// ---- a servant reached through the loopback transport ----

// The peer side of the loopback transport: each request becomes an incoming call whose frame
// reads the in arguments from the request octets and writes the reply octets.
class WireFrame : public _Vantrel_Transport_ServerFrame {
public:
  explicit WireFrame(std::vector<std::uint8_t> body) : pd_body(std::move(body)) {}
  _Vantrel_Boolean get_inputs(_SOA_Call&, _Vantrel_ArgList& args) override {
    _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(pd_body.size()), pd_body.data());
    return args._demarshal_in(in);
  }
  _Vantrel_Boolean send_outputs(_SOA_Call&, _Vantrel_ArgList& args) override {
    reply = vantrel_test::LoopbackReply::with(
        vantrel_test::LoopbackReply::results,
        [&](_Vantrel_Transport_OutStream& out) { return args._marshal_out(out); });
    return 1;
  }
  _Vantrel_Boolean send_exception(_SOA_Call&, _Vantrel_ExceptionBase const& e) override {
    _Vantrel_SystemException const* system = _Vantrel_SystemException::_cast(&e);
    reply = vantrel_test::LoopbackReply::exception(
        system != nullptr ? *system : _Vantrel_SystemException(_Vantrel_SystemException::Unknown));
    return 1;
  }
  vantrel_test::LoopbackReply reply;

private:
  std::vector<std::uint8_t> pd_body;
};

TEST(LoopbackServing, IsAReachesTheServantThroughTheTransport) {
  int argc = 0;
  SOA::init(argc, nullptr);
  // The client side installs the references' hooks on its first client, without the surrogate
  // entries; a first client made before any servant registers lets the full table stand.
  (new vantrel_test::LoopbackClient("warm-up", std::make_shared<vantrel_test::LoopbackPeer>()))
      ->_release();
  TestServant servant;
  servant._register_impl();
  auto peer = std::make_shared<vantrel_test::LoopbackPeer>();
  peer->responder = [](vantrel_test::LoopbackRequest const& request) {
    WireFrame frame(request.body);
    _Vantrel_CallInfo info;
    _SOA_IncomingCall call(frame, _Vantrel_String(request.object_key.c_str()),
                           _Vantrel_String(request.endpoint.c_str()),
                           _Vantrel_String(request.operation.c_str()), _Vantrel_String(),
                           _Vantrel_String(), info, nullptr);
    call.invoke();
    return frame.reply;
  };
  _Vantrel_Transport_Info::Registration registration(
      new vantrel_test::LoopbackInfo("LOOP1.0", peer));
  _Vantrel_Object target =
      vantrel_test::loopback_reference(SOA::endpoint_id().c_str(), servant._object_key().c_str());

  for (auto const& c : {std::make_pair("IDL:Test:1.0", 1u), std::make_pair("IDL:Nope:1.0", 0u)}) {
    _Vantrel_ArgList* args = _Vantrel_ImplBase::_create_is_a_args();
    *_Vantrel_String::_down_cast((*args)[0].value()) = _Vantrel_String(c.first);
    _Vantrel_CallInfo info;
    _Vantrel_Request request(target, _Vantrel_String("_is_a"), *args, info);
    EXPECT_TRUE(request.invoke());
    EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
    EXPECT_EQ(static_cast<Vantrel::ULong>(result_of(*args)), c.second) << c.first;
    args->release();
  }
  EXPECT_EQ(peer->requests.size(), 2u);
  SOA::shutdown();
}

} // namespace
