/*
 * Exercises the global list of transport descriptions and the client binding that walks it, with
 * loopback transports in place of real ones. A Registration puts its description on the list when
 * built and takes it off when destroyed, so each test leaves the list empty for the next. The
 * two-transport fixture runs bind through a table of policies and compares the calls recorded in a
 * shared log. The closing tests count references, from one for a client and from zero for a
 * listening point.
 */
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/plax/vantrel/transport_info.h"

#include "tests/support/loopback_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using vantrel_test::LoopbackInfo;
using vantrel_test::LoopbackPeer;
typedef _Vantrel_Transport_Info::Registration Registration;

// The list holds its own cursor, so Reset comes first; without it the loop would start where an
// earlier walk stopped. For the same reason this must not be called in the middle of another walk
// of the list.
std::vector<std::string> registry_tags() {
  std::vector<std::string> tags;
  _Vantrel_Transport_InfoList& list = _Vantrel_Transport_Info::instance_list();
  list.Reset();
  while (_Vantrel_Transport_Info* info = list.getnextnodevalue()) {
    tags.push_back(info->tag().c_str());
  }
  return tags;
}

TEST(TransportRegistry, PrintsEachRegistrationAndKeepsTheNewestFirst) {
  auto peer = std::make_shared<LoopbackPeer>();
  testing::internal::CaptureStdout();
  Registration first(new LoopbackInfo("LOOPA1.0", peer));
  Registration second(new LoopbackInfo("LOOPB1.0", peer));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Registering transport LOOPA1.0 Info \nRegistering transport LOOPB1.0 Info \n");
  EXPECT_EQ(registry_tags(), (std::vector<std::string>{"LOOPB1.0", "LOOPA1.0"}));
  EXPECT_TRUE(_Vantrel_Transport_InfoList::is_valid());
}

TEST(TransportRegistry, RefusesATagAlreadyRegistered) {
  auto peer = std::make_shared<LoopbackPeer>();
  Registration original(new LoopbackInfo("LOOPA1.0", peer));
  {
    // A stack object will do, because register_instance is called directly and no Registration is
    // there to delete it.
    LoopbackInfo duplicate("LOOPA1.0", peer);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(_Vantrel_Transport_Info::register_instance(&duplicate));
    // The line is printed for a refused description too, so it is no proof of success.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Registering transport LOOPA1.0 Info \n");
    EXPECT_EQ(registry_tags(), (std::vector<std::string>{"LOOPA1.0"}));
    EXPECT_FALSE(_Vantrel_Transport_Info::register_instance(nullptr));
  }
  // The refused description's registration goes; the one holding the tag stays registered.
  { Registration refused(new LoopbackInfo("LOOPA1.0", peer)); }
  _Vantrel_Transport_InfoList& list = _Vantrel_Transport_Info::instance_list();
  list.Reset();
  // Compares addresses, since both descriptions carried the same tag and registry_tags could not
  // tell which one is left.
  EXPECT_EQ(list.getnextnodevalue(), original.info());
  EXPECT_EQ(list.getnextnodevalue(), nullptr);
}

TEST(TransportRegistry, ARegistrationUnregistersAndDeletesItsDescription) {
  auto peer = std::make_shared<LoopbackPeer>();
  Registration kept(new LoopbackInfo("LOOPA1.0", peer));
  {
    Registration gone(new LoopbackInfo("LOOPB1.0", peer));
    EXPECT_EQ(registry_tags().size(), 2u);
  }
  EXPECT_EQ(registry_tags(), (std::vector<std::string>{"LOOPA1.0"}));
  _Vantrel_String tag("LOOPA1.0");
  // A registered tag alone is not enough to unregister; with a null description the call reports
  // failure.
  EXPECT_FALSE(_Vantrel_Transport_Info::unregister_instance(tag, nullptr));
}

// Two reachable-or-not descriptions, B registered last, logging into one list.
struct TwoTransports : testing::Test {
  std::shared_ptr<LoopbackPeer> peer = std::make_shared<LoopbackPeer>();
  std::vector<std::string> log;
  // Owned by the Registrations made in SetUp, so these pointers are good only until TearDown
  // resets them.
  LoopbackInfo* a = new LoopbackInfo("A", peer);
  LoopbackInfo* b = new LoopbackInfo("B", peer);
  std::unique_ptr<Registration> reg_a, reg_b;
  _Vantrel_Object target = vantrel_test::loopback_reference("ep", "key");

  void SetUp() override {
    a->log = &log;
    b->log = &log;
    testing::internal::CaptureStdout();
    reg_a.reset(new Registration(a));
    reg_b.reset(new Registration(b));
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    // The target may still hold the profile a test bound, so it is let go while both descriptions
    // exist.
    target = _Vantrel_Object();
    reg_b.reset();
    reg_a.reset();
  }
};

TEST_F(TwoTransports, BindingAsksNewestFirstAndRetriesOnlyWhenThePolicySaysSo) {
  struct Case {
    int policy; // -1: no BindingPolicy component
    bool a_reachable, b_reachable;
    std::vector<std::string> log;
    bool bound;
  };
  // With policy 1 and nothing reachable, B and A are asked, both are refreshed in the same order,
  // and both are asked once more before bind gives up. Policy 0 and an absent policy stop after
  // one round.
  std::vector<Case> const cases = {
      {-1, true, true, {"bind B"}, true},
      {-1, true, false, {"bind B", "bind A"}, true},
      {-1, false, false, {"bind B", "bind A"}, false},
      {0, false, false, {"bind B", "bind A"}, false},
      {1, true, true, {"bind B"}, true},
      {1, false, false, {"bind B", "bind A", "refresh B", "refresh A", "bind B", "bind A"}, false},
  };
  // All rows share one target, so the third row also shows that a failure clears the profile the
  // second row bound.
  for (Case const& c : cases) {
    log.clear();
    a->reachable = c.a_reachable;
    b->reachable = c.b_reachable;
    _Vantrel_CallInfo info;
    // lookup_or_add creates the component, so it is skipped for -1 to keep that case truly without
    // one.
    if (c.policy >= 0) {
      _Vantrel_BindingPolicy::lookup_or_add(info)->rebind_on_error(c.policy);
    }
    _IOP_Profile profile = _Vantrel_Transport_RPC_Client::bind(target, info);
    EXPECT_EQ(log, c.log) << "case " << (&c - cases.data());
    EXPECT_EQ(profile.valid(), c.bound);
    // A failed binding leaves none recorded.
    EXPECT_EQ(target._ior()->bound_profile().valid(), c.bound);
    if (c.bound) {
      EXPECT_EQ(target._ior()->bound_profile(), profile);
      EXPECT_NE(profile.rpc_client(), nullptr);
    }
  }
}

TEST_F(TwoTransports, RebindingFirstUnbindsTheOldProfile) {
  _Vantrel_CallInfo info;
  _IOP_Profile first = _Vantrel_Transport_RPC_Client::bind(target, info);
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(peer->unbinds, 0);
  _IOP_Profile second = _Vantrel_Transport_RPC_Client::bind(target, info);
  EXPECT_EQ(peer->unbinds, 1); // even though the same transport binds the same profile again
  EXPECT_TRUE(second.valid());
  EXPECT_EQ(target._ior()->bound_profile(), second);
}

TEST(TransportRegistryDeathTest, BindingNilIsAProgrammingError) {
  _Vantrel_CallInfo info;
  EXPECT_DEATH(_Vantrel_Transport_RPC_Client::bind(_Vantrel_Object(), info),
               "failed assertion `ior'");
}

TEST(TransportClient, StartsWithItsCreatorsReferenceAndGoesWithTheLast) {
  auto peer = std::make_shared<LoopbackPeer>();
  auto* client = new vantrel_test::LoopbackClient("T", peer);
  EXPECT_EQ(client->_refcount(), 1u);
  {
    // This extra reference is for the handle to take over. One from the creator, one here and one
    // from the copy make 3, and self-assignment must leave that sum alone.
    client->_add_ref();
    _Vantrel_Transport_RPC_ClientHandle handle(client);
    _Vantrel_Transport_RPC_ClientHandle copy(handle);
    copy = copy;
    EXPECT_EQ(client->_refcount(), 3u);
  }
  EXPECT_EQ(peer->clients_destroyed, 0);
  client->_release();
  EXPECT_EQ(peer->clients_destroyed, 1);
}

TEST(ListeningPoint, CountedFromZeroAndDeletedAtZero) {
  int destroyed = 0;
  auto* point = new vantrel_test::LoopbackListeningPoint(&destroyed);
  // Unlike a client, a new listening point gives its creator no reference, so one must be added
  // before any release.
  EXPECT_EQ(point->_refcount(), 0u);
  point->_add_ref();
  point->_add_ref();
  point->write_lock();
  EXPECT_EQ(point->write_lock_count(), 1);
  point->write_unlock();
  EXPECT_EQ(point->write_lock_count(), 0);
  point->_release();
  EXPECT_EQ(destroyed, 0);
  point->_release();
  EXPECT_EQ(destroyed, 1);
}

} // namespace
