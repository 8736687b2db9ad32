/*
 * Checks that object references share one counted IOR and keep its count exact. Copying,
 * assigning, cloning or wrapping a raw pointer adds a count, and each handle that goes takes one
 * off. The later tests carry references through their text form and marshalled octets, through the
 * generic value calls (create, clone, down-cast, destroy), and to the transport client bound to
 * the IOR. A pointer from _ior() adds no count, so the handle it came from must stay alive while
 * the pointer is in use.
 */
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/plax/vantrel/transport_client.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include "tests/support/alloc_counter.h"
#include "tests/support/loopback_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantrel_test::loopback_reference;
using vantrel_test::LoopbackProfile;

// A null string reads as empty, because std::string cannot be built from a null pointer;
// comparisons through here cannot tell the two apart.
std::string text(_Vantrel_String const& s) {
  return s.is_null() ? std::string() : std::string(s.c_str());
}

TEST(Object, CopiesAndAssignmentsKeepTheCountBalanced) {
  _Vantrel_Object held = loopback_reference("ep", "key");
  _IOP_IOR* ior = held._ior();
  ASSERT_NE(ior, nullptr);
  EXPECT_EQ(ior->_refcount(), 1u);
  {
    _Vantrel_Object copy(held);
    EXPECT_EQ(ior->_refcount(), 2u);
    _Vantrel_Object assigned;
    assigned = copy;
    EXPECT_EQ(ior->_refcount(), 3u);
    // held, copy and assigned make three holders, and self-assignment has to end on the same
    // three.
    assigned = assigned;
    EXPECT_EQ(ior->_refcount(), 3u);
    assigned = _Vantrel_Object();
    EXPECT_TRUE(assigned._is_nil());
    EXPECT_EQ(ior->_refcount(), 2u);
    _Vantrel_Object other = loopback_reference("ep", "other");
    copy = other; // the old IOR loses one, the new one gains one
    // Only held is left on the first IOR, while copy and other now share the second.
    EXPECT_EQ(ior->_refcount(), 1u);
    EXPECT_EQ(other._ior()->_refcount(), 2u);
    _Vantrel_Object raw(ior); // the caller keeps its own reference
    EXPECT_EQ(ior->_refcount(), 2u);
  }
  // raw gave back the count it added when the block closed, so 2 falls to 1.
  EXPECT_EQ(ior->_refcount(), 1u);
}

TEST(Object, SharedBodiesStayCountedUnderThreads) {
  _Vantrel_Object shared = loopback_reference("ep", "key");
  _IOP_IOR* ior = shared._ior();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 2000; ++i) {
        _Vantrel_Object copy(shared);
        _Vantrel_Object assigned;
        assigned = copy;
        // The clone holds a share of the same IOR until destroy() gives it back; without that call
        // the final count could not return to 1.
        _Vantrel_AnyRef clone = copy._clone();
        clone.destroy();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Read only after the joins, when every thread's handles are gone and shared is the sole holder.
  // A lost update among the 8 x 2000 passes would leave another number.
  EXPECT_EQ(ior->_refcount(), 1u);
}

TEST(Object, TextForm) {
  // Byte order 1 and padding, the type id "" (count 1, the NUL) and padding, no profiles.
  EXPECT_EQ(text(_Vantrel_Object()._to_string()), "IOR:01000000010000000000000000000000");
  // Text that cannot be parsed gives nil, and so does nil's own text, which carries no profiles.
  EXPECT_TRUE(_Vantrel_Object::_from_string(_Vantrel_String("xyz"))._is_nil());
  EXPECT_TRUE(_Vantrel_Object::_from_string(_Vantrel_String("IOR:01000000010000000000000000000000"))
                  ._is_nil());

  _Vantrel_Object original = loopback_reference("ep", "key", "IDL:Thing:1.0");
  _Vantrel_String stringified = original._to_string();
  _Vantrel_Object back = _Vantrel_Object::_from_string(stringified);
  ASSERT_FALSE(back._is_nil());
  EXPECT_EQ(text(back._ior()->type_id()), "IDL:Thing:1.0");
  // original still holds an IOR with the same contents, so a count of 1 shows that back has a body
  // of its own.
  EXPECT_EQ(back._ior()->_refcount(), 1u);
  _IOP_Profile profile;
  ASSERT_TRUE(back._ior()->getProfileList().head(profile));
  LoopbackProfile* loopback = LoopbackProfile::narrow(profile);
  ASSERT_NE(loopback, nullptr);
  EXPECT_EQ(text(loopback->endpoint_id()), "ep");
  EXPECT_EQ(text(loopback->object_id()), "key");
  EXPECT_EQ(text(back._to_string()), text(stringified));
}

TEST(Object, DemarshalDropsTheOldReferenceFirst) {
  _Vantrel_Object source = loopback_reference("ep", "key");
  _IOP_SequenceOutStream out(64);
  ASSERT_TRUE(source._marshal(out));
  _IOP_OctetSeq octets = out.octet_sequence<_IOP_OctetSeq>();

  _Vantrel_Object target = loopback_reference("ep", "old");
  _IOP_IOR* old = target._ior();
  old->reference(); // observe it after the reference lets go
  {
    _IOP_SequenceInStream in(octets);
    EXPECT_TRUE(target._demarshal(in));
    EXPECT_FALSE(target._is_nil());
    // The count was 2, target's and the test's own; reading a new reference into target took off
    // one.
    EXPECT_EQ(old->_refcount(), 1u);
  }
  old->unreference();
  // A truncated reference leaves nil.
  _IOP_SequenceInStream truncated(octets.length() - 3, octets.as_octets());
  // target holds a valid reference from the first read, so nil afterwards shows that a failed read
  // clears it instead of keeping the earlier value.
  EXPECT_FALSE(target._demarshal(truncated));
  EXPECT_TRUE(target._is_nil());
}

TEST(Object, ValueModel) {
  _Vantrel_Representation rep =
      Vantrel::core_mapping().create_rep(_Vantrel_Object::_tc(), 0, nullptr);
  EXPECT_EQ(rep.tc().kind(), _Vantrel_TypeRef::tk_objref);
  _Vantrel_IDL_ObjrefType const* type = _Vantrel_IDL_ObjrefType::narrow(*rep.tc().type());
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(text(type->id()), "IDL:CORBA/Object:1.0");
  EXPECT_EQ(text(type->name()), "Object");

  // What is built once and kept for the process.
  _Vantrel_Object::_rep();
  _Vantrel_String::_rep();
  loopback_reference("warm", "up");
  // Starts after the warm-up, or first-use allocations would count as growth.
  vantrel_test::LeakCheck leaks;
  _Vantrel_AnyRef made = rep.create_val(); // the core creator makes nil references
  _Vantrel_Object* nil = _Vantrel_Object::_down_cast(made);
  ASSERT_NE(nil, nullptr);
  EXPECT_TRUE(nil->_is_nil());
  EXPECT_EQ(nil->_safe_cast(_Vantrel_Object::_rep()), nullptr);
  made.destroy();

  _Vantrel_Object held = loopback_reference("ep", "key");
  _Vantrel_AnyRef clone = held._clone();
  _Vantrel_Object const* copy = _Vantrel_Object::_down_cast_const(clone);
  ASSERT_NE(copy, nullptr);
  // A clone is shallow: it points at the same IOR.
  EXPECT_EQ(copy->_ior(), held._ior());
  EXPECT_EQ(_Vantrel_Object::_down_cast_const(_Vantrel_String("x")), nullptr);
  clone.destroy();
  // Emptied by hand because its destructor would run only after the leak check below.
  held = _Vantrel_Object();
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(Object, TransportOperationsGoThroughTheBoundClient) {
  _Vantrel_Object nil;
  EXPECT_EQ(nil.bound_listen_point(), nullptr);
  // With no IOR there is no client to pass these on to, so they must simply return.
  nil.run();
  nil.shutdown();

  auto peer = std::make_shared<vantrel_test::LoopbackPeer>();
  vantrel_test::LoopbackClient* client = new vantrel_test::LoopbackClient("T", peer);
  _Vantrel_Object held = loopback_reference("ep", "key");
  EXPECT_EQ(held.bound_listen_point(), nullptr);
  held._ior()->bound_rpc_client(client);
  client->_release(); // the IOR holds it now
  // client is a borrowed pointer from here on, valid only while held keeps the IOR alive.
  EXPECT_EQ(held.bound_listen_point(), client->listening_point());
  EXPECT_NE(held.bound_listen_point(), nullptr);
  held = _Vantrel_Object();
  // Dropping the last reference frees the IOR, which releases the client in turn. The count is
  // read from peer because client is gone by now.
  EXPECT_EQ(peer->clients_destroyed, 1);
}

} // namespace
