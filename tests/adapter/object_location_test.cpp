#include "tests/support/iiop_listen_address.h"
#include "tests/support/loopback_transport.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/soa/soa_call.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/local_surrogate.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where a reference's target lives, and what it answers when asked for an interface.
namespace {

// The IIOP server of this process listens on a loopback address of its own.
[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

using vantrel_test::LoopbackInfo;
using vantrel_test::LoopbackPeer;
using vantrel_test::LoopbackReply;
using vantrel_test::LoopbackRequest;
typedef _Vantrel_SystemException SE;

int destroyed = 0;

class TestServant : public _Vantrel_ImplBase {
public:
  ~TestServant() override { ++destroyed; }
  _Vantrel_Mapping const& _mapping() const override { return Vantrel::core_mapping(); }
  _Vantrel_Boolean _query_interface(_Vantrel_TypeRef const& type) const override {
    ++questions;
    _Vantrel_IDL_ObjrefType const* objref = _Vantrel_IDL_ObjrefType::narrow(*type.type());
    if (objref != nullptr && objref->id() == _Vantrel_String("IDL:Test:1.0")) {
      return 1;
    }
    return _Vantrel_ImplBase::_query_interface(type);
  }
  _Vantrel_Boolean _is_a(_Vantrel_String const& id) override {
    return id == _Vantrel_String("IDL:Test:1.0");
  }
  mutable int questions = 0;
};

_Vantrel_TypeRef objref_type(char const* id) {
  return _Vantrel_TypeRef(new _Vantrel_IDL_ObjrefType(_Vantrel_String(id), _Vantrel_String(), 1));
}

SE const* held(_Vantrel_CallInfo const& info) {
  return SE::_cast(_Vantrel_CallException::exception(info));
}

TEST(ImplStatus, KindOneWhenNoLiveServantIsBehindTheReference) {
  TestServant unregistered;
  _Vantrel_Object dead = unregistered._self();
  unregistered._unregister_impl(); // the IOR keeps the surrogate, which has lost its servant

  TestServant* doomed = new TestServant;
  _Vantrel_Object marked = doomed->_self();
  _Vantrel_LocalSurrogate* surrogate = doomed->_surrogate();
  doomed->_destroy(); // deferred: the surrogate is marked, the servant still attached

  struct Case {
    char const* name;
    _Vantrel_Object object;
  } const cases[] = {
      {"nil", _Vantrel_Object()},
      {"servant gone", dead},
      {"marked for deletion", marked},
      {"unknown key here", vantrel_test::loopback_reference(SOA::endpoint_id().c_str(), "nobody")},
  };
  for (Case const& c : cases) {
    _SOA_ImplStatus const status = c.object._impl_status();
    EXPECT_EQ(status.status, 1u) << c.name;
    EXPECT_EQ(status.surrogate(), nullptr) << c.name;
    EXPECT_EQ(status.serial, 0u) << c.name;
  }
  destroyed = 0;
  { _SOA_GrabbedImpl last_call(surrogate); } // ends the deferred deletion
  EXPECT_EQ(destroyed, 1);
}

TEST(ImplStatus, KindTwoHoldsOneSurrogateReference) {
  TestServant servant;
  _Vantrel_Object const self = servant._self();
  _Vantrel_LocalSurrogate* surrogate = servant._surrogate();
  Vantrel::ULong const before = surrogate->refcount();
  // Through the surrogate the IOR recorded, and through the servant map for a reference made
  // elsewhere that names the servant's key at this endpoint.
  _Vantrel_Object const by_key = vantrel_test::loopback_reference(
      SOA::endpoint_id().c_str(), servant._object_key().c_str(), "IDL:Test:1.0");
  ASSERT_EQ(by_key._ior()->local_surrogate(), nullptr);
  for (_Vantrel_Object const* object : {&self, &by_key}) {
    {
      _SOA_ImplStatus const status = object->_impl_status();
      EXPECT_EQ(status.status, 2u);
      EXPECT_EQ(status.serial, static_cast<Vantrel::ULong>(servant._serial_number()));
      EXPECT_EQ(status.surrogate(), surrogate);
      EXPECT_EQ(surrogate->refcount(), before + 1);
    }
    EXPECT_EQ(surrogate->refcount(), before);
  }
}

TEST(ImplStatus, KindThreeForAnotherEndpoint) {
  TestServant servant;
  servant._register_impl();
  _Vantrel_Object const far =
      vantrel_test::loopback_reference("elsewhere", servant._object_key().c_str());
  _SOA_ImplStatus const status = far._impl_status();
  EXPECT_EQ(status.status, 3u);
  EXPECT_EQ(status.surrogate(), nullptr);
}

// A servant of this process answers itself; the transport carries nothing, although the
// reference has a loopback profile it could be sent through.
TEST(QueryInterface, SameProcessServantAnswersWithoutTheTransport) {
  auto peer = std::make_shared<LoopbackPeer>();
  _Vantrel_Transport_Info::Registration registration(new LoopbackInfo("LOOP1.0", peer, true));
  TestServant servant;
  _Vantrel_Object self = servant._self();
  ASSERT_EQ(self._ior()->getProfileList().count(), 1u);
  struct Case {
    _Vantrel_TypeRef type;
    Vantrel::ULong expected;
  } const cases[] = {{objref_type("IDL:Test:1.0"), 1},
                     {objref_type("IDL:Other:1.0"), 0},
                     {_Vantrel_Object::_tc(), 1}};
  for (Case const& c : cases) {
    _Vantrel_CallInfo info;
    _Vantrel_CallException::exception(info, SE(SE::Transient), Vantrel::copy);
    EXPECT_EQ(static_cast<Vantrel::ULong>(self._query_interface(c.type, info)), c.expected);
    EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr); // cleared
  }
  EXPECT_EQ(servant.questions, 3);
  EXPECT_TRUE(peer->requests.empty());
  EXPECT_EQ(peer->binds, 0);
}

// Another endpoint is sent one "_is_a" whose only argument is the repository id.
TEST(QueryInterface, RemoteTargetIsAskedIsAOnTheWire) {
  Vantrel::runCallbacks(Vantrel::stage_startup); // the system exceptions' ids
  auto peer = std::make_shared<LoopbackPeer>();
  SE const failure(3, Vantrel::NO, SE::NoPermission);
  bool fail = false;
  peer->responder = [&](LoopbackRequest const&) {
    if (fail) {
      return LoopbackReply::exception(failure);
    }
    return LoopbackReply::with(LoopbackReply::results, [](_Vantrel_Transport_OutStream& out) {
      return out.marshal(_Vantrel_Boolean(1));
    });
  };
  _Vantrel_Transport_Info::Registration registration(new LoopbackInfo("LOOP1.0", peer));
  _Vantrel_Object const far = vantrel_test::loopback_reference("elsewhere", "key");

  _Vantrel_CallInfo info;
  EXPECT_TRUE(far._query_interface(objref_type("IDL:Test:1.0"), info));
  EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
  ASSERT_EQ(peer->requests.size(), 1u);
  LoopbackRequest const& sent = peer->requests[0];
  EXPECT_EQ(sent.operation, "_is_a");
  EXPECT_EQ(sent.object_key, "key");
  EXPECT_FALSE(sent.oneway);
  // One CDR string in host (little-endian) order: its length with the NUL, the text, the NUL.
  std::vector<std::uint8_t> const expected = {13,  0,   0,   0,   'I', 'D', 'L', ':', 'T',
                                              'e', 's', 't', ':', '1', '.', '0', 0};
  EXPECT_EQ(sent.body, expected);

  fail = true;
  EXPECT_FALSE(far._query_interface(objref_type("IDL:Test:1.0"), info));
  ASSERT_NE(held(info), nullptr);
  EXPECT_EQ(held(info)->exception_kind(), SE::NoPermission);
  EXPECT_EQ(peer->requests.size(), 2u);
}

// Nothing is sent for a nil reference, nor for a type that has no repository id to send.
TEST(QueryInterface, FailuresBeforeAnythingIsSent) {
  auto peer = std::make_shared<LoopbackPeer>();
  _Vantrel_Transport_Info::Registration registration(new LoopbackInfo("LOOP1.0", peer));
  struct Case {
    char const* name;
    _Vantrel_Object object;
    _Vantrel_TypeRef type;
    SE::_ENUM_EXCEPTIONKind kind;
  } const cases[] = {
      {"nil", _Vantrel_Object(), objref_type("IDL:Test:1.0"), SE::InvalidObjRef},
      {"not an object type", vantrel_test::loopback_reference("elsewhere", "key"),
       _Vantrel_String::_tc(), SE::BadParameter},
  };
  for (Case const& c : cases) {
    _Vantrel_CallInfo info;
    EXPECT_FALSE(c.object._query_interface(c.type, info)) << c.name;
    ASSERT_NE(held(info), nullptr) << c.name;
    EXPECT_EQ(held(info)->exception_kind(), c.kind) << c.name;
  }
  EXPECT_TRUE(peer->requests.empty());
}

// The loopback server plays the peer behind another endpoint: the question travels as a request
// and the servant answers it as an incoming call.
TEST(QueryInterface, ThroughTheLoopbackServerToAServant) {
  auto peer = std::make_shared<LoopbackPeer>();
  auto* transport = new LoopbackInfo("LOOP1.0", peer, true);
  _Vantrel_Transport_Info::Registration registration(transport);
  transport->loopback_server()->peer_endpoint = "peer";
  TestServant servant;
  servant._register_impl();
  _Vantrel_Object const remote =
      vantrel_test::loopback_reference("peer", servant._object_key().c_str());
  ASSERT_EQ(remote._impl_status().status, 3u);
  for (auto const& c : {std::make_pair("IDL:Test:1.0", 1u), std::make_pair("IDL:Nope:1.0", 0u)}) {
    _Vantrel_CallInfo info;
    EXPECT_EQ(static_cast<Vantrel::ULong>(remote._query_interface(objref_type(c.first), info)),
              c.second)
        << c.first;
    EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr) << c.first;
  }
  EXPECT_EQ(peer->requests.size(), 2u);
  EXPECT_EQ(servant.questions, 0); // answered by "_is_a", not by the same-process path
}

} // namespace
