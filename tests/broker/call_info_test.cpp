/*
 * Checks the table of named components that goes with a call, and the exception that one of those
 * components can hold. An entry is found by name and narrowed to its class by a tag; lookup_or_add
 * makes the component when it is missing, while the plain readers do without it. Components are
 * counted: a borrowed one is only let go, one made by lookup_or_add is deleted with its last
 * holder. Tests that count leaks call build_statics first, so that objects built once do not count
 * as leaks.
 */
#include "vantrel_core/plax/vantrel/call_info.h"

#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/representation_list.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"

#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

namespace {

typedef _Vantrel_SystemException SE;

// Counts its destructions; a component of the creator's own class for the table's tests.
struct Probe : _Vantrel_CallInfo::Component {
  // Counts for the whole process. Its address also serves as the tag of this class, which
  // _safe_cast compares.
  static int destroyed;
  Probe() = default;
  Probe(Probe const& other) = default;
  ~Probe() override { ++destroyed; }
  Component* _clone() const override { return new Probe(*this); }
  void const* _safe_cast(void const* id) const override {
    return id == &destroyed ? this : nullptr;
  }
};
int Probe::destroyed = 0;

// Answers one user-exception id with a fresh exception value.
struct OneIdList : _Vantrel_RepresentationList {
  // An unknown id gives an empty reference, which the caller of find_exception sees as null. For
  // the known one the new value passes to that caller, who has to release it.
  _Vantrel_AnyRef create_val(_Vantrel_String const& id) const override {
    if (id != _Vantrel_String("IDL:Mine:1.0")) {
      return _Vantrel_AnyRef();
    }
    return *new SE(SE::NoPermission);
  }
};

// Has to run before the LeakCheck is created, as what is built here on first use would otherwise
// count as gained. Each test that counts leaks calls it itself and so does not depend on the order
// of the tests.
void build_statics() {
  Vantrel::runCallbacks(Vantrel::stage_startup);
  SE::_rep();
  // The class tags are built once and kept.
  _Vantrel_CallException::_class_tag();
  _Vantrel_CallDuration::_class_tag();
  _Vantrel_BindingPolicy::_class_tag();
  _Vantrel_PerformanceMetric::_class_tag();
}

TEST(CallInfo, AddRefusesNullAndTakenNames) {
  _Vantrel_CallInfo info;
  Probe first;
  Probe second;
  EXPECT_TRUE(info.add("x", &first, Vantrel::borrow));
  // The name alone decides: x is taken, so second is refused and its count stays 0.
  EXPECT_FALSE(info.add("x", &second, Vantrel::borrow));
  EXPECT_FALSE(info.add("y", nullptr, Vantrel::borrow));
  EXPECT_EQ(info.lookup("x"), &first);
  EXPECT_EQ(info.lookup("y"), nullptr);
  // A borrowed component is counted while it is in the table; the count of 1 is the entry's.
  EXPECT_EQ(first.refcount(), 1u);
  EXPECT_EQ(second.refcount(), 0u);
  EXPECT_TRUE(info.remove("x")); // flag 0: the entry only lets go
  EXPECT_EQ(first.refcount(), 0u);
  EXPECT_FALSE(info.remove("x"));
}

TEST(CallInfo, RemovingFromTheMiddleKeepsTheOthers) {
  _Vantrel_CallInfo info;
  Probe a, b, c;
  info.add("a", &a, Vantrel::borrow);
  info.add("b", &b, Vantrel::borrow);
  info.add("c", &c, Vantrel::borrow);
  // The counter is static and keeps what earlier tests added, so it starts again here.
  Probe::destroyed = 0;
  EXPECT_TRUE(info.remove("b"));
  EXPECT_EQ(info.lookup("a"), &a);
  EXPECT_EQ(info.lookup("b"), nullptr);
  EXPECT_EQ(info.lookup("c"), &c);
  // Closing the gap left by b must neither release its neighbours nor count them twice: both stay
  // at 1.
  EXPECT_EQ(a.refcount(), 1u);
  EXPECT_EQ(c.refcount(), 1u);
  EXPECT_EQ(Probe::destroyed, 0);
}

TEST(CallInfo, LookupOrAddMakesOneComponentPerClass) {
  build_statics();
  vantrel_test::LeakCheck leaks;
  {
    _Vantrel_CallInfo info;
    // A plain lookup only answers null for a missing component; the next call creates it.
    EXPECT_EQ(_Vantrel_CallDuration::lookup(info), nullptr);
    _Vantrel_CallDuration* duration = _Vantrel_CallDuration::lookup_or_add(info);
    ASSERT_NE(duration, nullptr);
    EXPECT_EQ(_Vantrel_CallDuration::lookup_or_add(info), duration);
    EXPECT_EQ(info.lookup("CallDuration"), duration);
    // The table is the only holder, with count 1, and the component is marked for deletion on its
    // last release. This is why the leak count is 0 once info is gone.
    EXPECT_TRUE(duration->destroy_on_release());
    EXPECT_EQ(duration->refcount(), 1u);
    // Another class is not found under a foreign tag, nor narrowed to the wrong class.
    EXPECT_EQ(_Vantrel_BindingPolicy::lookup(info), nullptr);
    EXPECT_EQ(_Vantrel_BindingPolicy::_narrow(*duration), nullptr);

    _Vantrel_BindingPolicy* policy = _Vantrel_BindingPolicy::lookup_or_add(info);
    ASSERT_NE(policy, nullptr);
    _Vantrel_PerformanceMetric* metric = _Vantrel_PerformanceMetric::lookup_or_add(info);
    ASSERT_NE(metric, nullptr);
    EXPECT_NE(_Vantrel_CallException::lookup_or_add(info), nullptr);
    EXPECT_EQ(info.lookup("BindingPolicy"), policy);
    EXPECT_EQ(info.lookup("PerformanceMetric"), metric);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(CallInfo, ComponentsStartWithDefinedValues) {
  _Vantrel_CallInfo info;
  // Without the component the readers give zero.
  EXPECT_EQ(_Vantrel_CallDuration::client_timeout(info).tv_sec, 0);
  EXPECT_EQ(_Vantrel_CallDuration::client_timeout(info).tv_usec, 0);
  EXPECT_EQ(_Vantrel_CallDuration::server_deadline(info).tv_sec, 0);
  EXPECT_FALSE(_Vantrel_CallDuration::is_oneway(info));
  // The readers above answered from defaults and did not add a component on the way.
  EXPECT_EQ(info.lookup("CallDuration"), nullptr);

  // A fresh component reads the same, so a transport never waits on an unset time-out.
  _Vantrel_CallDuration* duration = _Vantrel_CallDuration::lookup_or_add(info);
  ASSERT_NE(duration, nullptr);
  EXPECT_EQ(duration->client_timeout().tv_sec, 0);
  EXPECT_EQ(duration->client_timeout().tv_usec, 0);
  EXPECT_EQ(duration->server_deadline().tv_sec, 0);
  EXPECT_FALSE(duration->is_oneway());

  _Vantrel_BindingPolicy policy;
  EXPECT_EQ(policy.max_timeout().tv_sec, 0);
  EXPECT_FALSE(policy.rebind_on_error());
  EXPECT_FALSE(policy.verify_target());
  EXPECT_FALSE(policy.use_locater());
  _Vantrel_PerformanceMetric metric;
  EXPECT_EQ(metric.bytes_per_sec(), 0u);
  EXPECT_EQ(metric.rtt_magnitude(), 0);

  // With a second argument the same names set the value. They find the component made above, as
  // the unchanged address in the last check shows.
  EXPECT_TRUE(_Vantrel_CallDuration::client_timeout(info, timeval{7, 5}));
  EXPECT_TRUE(_Vantrel_CallDuration::is_oneway(info, 1));
  EXPECT_EQ(_Vantrel_CallDuration::client_timeout(info).tv_sec, 7);
  EXPECT_TRUE(_Vantrel_CallDuration::is_oneway(info));
  EXPECT_EQ(_Vantrel_CallDuration::lookup(info), duration);
}

TEST(CallException, OwnershipOfTheHeldException) {
  build_statics();
  vantrel_test::LeakCheck leaks;
  {
    _Vantrel_CallException component;
    SE* adopted = new SE(SE::Marshaling);
    // With adopt the component keeps this very object and frees it later, so the test does not
    // delete it.
    component.exception(*adopted, Vantrel::adopt);
    EXPECT_EQ(component.exception(), adopted);
    // A plain replacement would free the old exception first, and here that is the new one too,
    // leaving a dangling pointer.
    component.exception(*adopted, Vantrel::adopt); // the same object: kept, nothing deleted
    EXPECT_EQ(component.exception(), adopted);

    SE local(SE::Transient);
    // Both values lead to a clone. local lives on the stack, so the component could not free it,
    // and the clone must still be of kind Transient.
    for (Vantrel::ULong own : {0u, 2u}) {
      component.exception(local, static_cast<Vantrel::Ownership>(own));
      ASSERT_NE(component.exception(), nullptr);
      EXPECT_NE(component.exception(), &local); // a clone
      SE const* held = SE::_cast(component.exception());
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(held->exception_kind(), SE::Transient);
    }
    // With the value 3 nothing is stored, but the clone held until now is dropped, as the leak
    // count confirms.
    component.exception(local, static_cast<Vantrel::Ownership>(3));
    EXPECT_EQ(component.exception(), nullptr);

    component.exception(local, Vantrel::copy);
    component.clear_exception();
    EXPECT_EQ(component.exception(), nullptr);
    component.exception(local, Vantrel::copy); // freed with the component
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(CallException, StaticConveniences) {
  build_statics();
  vantrel_test::LeakCheck leaks;
  {
    _Vantrel_CallInfo info;
    EXPECT_TRUE(_Vantrel_CallException::clear_exception(info));
    EXPECT_EQ(info.lookup("CallException"), nullptr); // clearing creates nothing
    EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);

    // The exception is a temporary that ends with this statement, so it has to be copied for the
    // checks that follow.
    EXPECT_TRUE(_Vantrel_CallException::exception(info, SE(SE::NoResponse), Vantrel::copy));
    SE const* held = SE::_cast(_Vantrel_CallException::exception(info));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->exception_kind(), SE::NoResponse);
    EXPECT_TRUE(_Vantrel_CallException::clear_exception(info));
    EXPECT_EQ(_Vantrel_CallException::exception(info), nullptr);
    // Clearing empties the component but leaves it in the table for the next exception.
    EXPECT_NE(info.lookup("CallException"), nullptr);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(CallException, FindExceptionByIdAndKind) {
  build_statics();
  vantrel_test::LeakCheck leaks;
  {
    _Vantrel_CallException component;
    // Makes a new exception from its id. The caller owns it, so each one found in this test is
    // released before the leaks are counted.
    _Vantrel_ExceptionBase* system =
        component.find_exception("IDL:CORBA/CommunicationFailure:1.0", SE::SYSTEM_EXCEPTION);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(SE::_cast(system)->exception_kind(), SE::CommunicationFailure);
    Vantrel_release(system);
    EXPECT_EQ(component.find_exception("IDL:CORBA/Nothing:1.0", SE::SYSTEM_EXCEPTION), nullptr);

    // User exceptions come only from the expected list.
    EXPECT_EQ(component.find_exception("IDL:Mine:1.0", SE::USER_EXCEPTION), nullptr);
    OneIdList list;
    component.expected_exceptions(list);
    _Vantrel_ExceptionBase* user = component.find_exception("IDL:Mine:1.0", SE::USER_EXCEPTION);
    ASSERT_NE(user, nullptr);
    Vantrel_release(user);
    EXPECT_EQ(component.find_exception("IDL:Other:1.0", SE::USER_EXCEPTION), nullptr);

    _Vantrel_CallInfo info;
    EXPECT_EQ(
        _Vantrel_CallException::find_exception(info, "IDL:CORBA/Unknown:1.0", SE::SYSTEM_EXCEPTION),
        nullptr); // no component
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(CallInfo, DeepAndShallowCopiesReleaseEverythingOnce) {
  build_statics();
  vantrel_test::LeakCheck leaks;
  {
    // Made on the heap so that it can be deleted below while its copies are still in use.
    _Vantrel_CallInfo* source = new _Vantrel_CallInfo;
    _Vantrel_CallException::exception(*source, SE(SE::Internal), Vantrel::copy);
    _Vantrel_CallDuration::is_oneway(*source, 1);
    _Vantrel_BindingPolicy::lookup_or_add(*source)->rebind_on_error(1);

    _Vantrel_CallInfo* deep = source->_clone();
    ASSERT_NE(deep, nullptr);
    // _clone() above gives the copy components of its own, whereas this constructor with 0 and the
    // assignment below share those of the source.
    _Vantrel_CallInfo shallow(*source, 0);
    _Vantrel_CallInfo assigned;
    // Gives assigned a component of its own, which the assignment must release, or it would show
    // as a leak.
    _Vantrel_CallDuration::lookup_or_add(assigned);
    assigned = *source;
    // Letting go of the entries before taking them again could destroy them here; the count of 3
    // below shows that none was lost or added.
    assigned = assigned;

    EXPECT_NE(_Vantrel_CallException::lookup(*deep), _Vantrel_CallException::lookup(*source));
    EXPECT_NE(_Vantrel_CallException::exception(*deep), _Vantrel_CallException::exception(*source));
    EXPECT_TRUE(_Vantrel_CallDuration::is_oneway(*deep));
    EXPECT_TRUE(_Vantrel_BindingPolicy::lookup(*deep)->rebind_on_error());
    EXPECT_EQ(_Vantrel_CallDuration::lookup(shallow), _Vantrel_CallDuration::lookup(*source));
    EXPECT_EQ(_Vantrel_CallDuration::lookup(assigned), _Vantrel_CallDuration::lookup(*source));
    // The holders are source, shallow and assigned. The deep copy has its own component and does
    // not count.
    EXPECT_EQ(_Vantrel_CallDuration::lookup(*source)->refcount(), 3u);

    delete source; // the shared components live on in the shallow copies
    EXPECT_TRUE(_Vantrel_CallDuration::is_oneway(shallow));
    // The exception inside the shared component is still readable, so it too outlives the source
    // it was set through.
    EXPECT_EQ(SE::_cast(_Vantrel_CallException::exception(assigned))->exception_kind(),
              SE::Internal);
    delete deep;
  }
  EXPECT_EQ(leaks.gained(), 0);
}

} // namespace
