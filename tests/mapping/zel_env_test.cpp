/*
 * Checks time values that carry, borrow and clamp, a sample user exception, and the environment
 * that holds a call's exception, time-out and flags. Time results are compared after conversion to
 * timeval, so that conversion is exercised along with the arithmetic. The sample exception's
 * representation goes into a list of expected ones, from which the environment makes an instance
 * by repository id. Environment state is read both through its own methods and through the call
 * info beneath it, which is either its own or lent by the caller. Much of the rest turns on which
 * object owns an exception or a list, and for how long.
 */
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_representation_list.h"
#include "vantrel_core/mappings/zel_orb/zel_timeval.h"
#include "vantrel_core/mappings/zel_orb/zel_user_exception.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <gtest/gtest.h>

namespace {

typedef _Vantrel_SystemException SE;

// ---- time values ----

timeval tv(long long seconds, long long microseconds) {
  timeval value;
  value.tv_sec = static_cast<time_t>(seconds);
  value.tv_usec = static_cast<suseconds_t>(microseconds);
  return value;
}

// Goes through the conversion to timeval instead of reading the value's own members, so each check
// covers construction or arithmetic and the conversion together.
void expect_fields(_ZEL_TimeVal const& value, long long seconds, long long microseconds) {
  timeval out = value;
  EXPECT_EQ(static_cast<long long>(out.tv_sec), seconds);
  EXPECT_EQ(static_cast<long long>(out.tv_usec), microseconds);
}

TEST(ZelTimeVal, ConstructionCarriesMicrosecondsAndClampsToNoLimit) {
  struct Case {
    long long seconds, microseconds, want_seconds, want_microseconds;
  } const from_counts[] = {
      {3, 250000, 3, 250000},               // a quarter second is no carry
      {3, 1250000, 4, 250000},              // carried in whole seconds of a million microseconds
      {3, 1000000, 4, 0},                   // exactly one second carries
      {3, 999999, 3, 999999},               //
      {4294967295, 0, 2147483647, 0},       // negative as signed: no limit
      {2147483647, 1000000, 2147483647, 0}, // the carry would overflow the signed seconds
  };
  // The counts are cast to unsigned 32-bit values, so 4294967295 arrives with all its bits set and
  // would read as -1 if taken as signed; the expected result is the largest signed count, not a
  // negative time.
  for (Case const& c : from_counts) {
    SCOPED_TRACE(c.seconds);
    expect_fields(_ZEL_TimeVal(static_cast<Vantrel::ULong>(c.seconds),
                               static_cast<Vantrel::ULong>(c.microseconds)),
                  c.want_seconds, c.want_microseconds);
  }
  // These go in as a timeval, whose fields are signed. {5, -1} borrows one second and gives 4 s
  // and 999999 us; {7, 2500000} carries two whole seconds and gives 9 s and 500000 us.
  Case const from_timevals[] = {
      {-1, 0, 2147483647, 0},
      {5, -1, 4, 999999},            // borrowed from the seconds
      {1LL << 33, 0, 2147483647, 0}, // wider than the signed 32-bit seconds
      {7, 2500000, 9, 500000},
  };
  for (Case const& c : from_timevals) {
    SCOPED_TRACE(c.seconds);
    timeval value = tv(c.seconds, c.microseconds);
    expect_fields(_ZEL_TimeVal(value), c.want_seconds, c.want_microseconds);
  }
  // A default value is the clamp limit itself, while _max() is a much smaller 65535 seconds, so
  // the two are not interchangeable.
  expect_fields(_ZEL_TimeVal(), 2147483647, 0);
  expect_fields(_ZEL_TimeVal::_max(), 65535, 0);
}

TEST(ZelTimeVal, ArithmeticCarriesBorrowsAndClamps) {
  typedef _ZEL_TimeVal T;
  // 600000 + 700000 makes 1300000 us, so one second carries: 1 + 2 + 1 = 4 s with 300000 us left.
  expect_fields(T(1, 600000) + T(2, 700000), 4, 300000);
  expect_fields(T(1, 60000) + T(2, 70000), 3, 130000);
  expect_fields(T(2147483647, 0) + T(1, 0), 2147483647, 0);
  // The seconds alone add up to exactly 2147483647, which still fits; the carry from 999999 + 1
  // pushes the sum past the limit. A clamp tested before the carry would miss this case.
  expect_fields(T(2147483000, 999999) + T(647, 1), 2147483647, 0);
  // 10000 - 20000 is negative, so a second is borrowed: 5 - 2 - 1 = 2 s and 1010000 - 20000 =
  // 990000 us.
  expect_fields(T(5, 10000) - T(2, 20000), 2, 990000);
  // A difference below zero stops at zero and never turns into a negative time or the no-limit
  // value.
  expect_fields(T(2, 0) - T(3, 0), 0, 0);
  expect_fields(T(0, 1) - T(0, 2), 0, 0); // no borrow to be had
  expect_fields(T(3, 5) - T(3, 5), 0, 0);
  EXPECT_TRUE(T(3, 5) == T(3, 5));
  EXPECT_TRUE(T(3, 5) != T(3, 6));
  EXPECT_TRUE(T(3, 5) != T(4, 5));
}

// ---- a user exception of the mapping ----

class Refused : public _ZEL_UserException {
public:
  // Has to be spelled out, because declaring the copy constructor below suppresses the implicit
  // default one.
  Refused() = default;
  // The two outer bases are virtual, so this most derived class must initialise them itself. Left
  // out of the list, they would be default-constructed and the copy would lose whatever they
  // carry.
  Refused(Refused const& other)
      : _Vantrel_TxType(other), _Vantrel_ExceptionBase(other), _ZEL_UserException(other) {}
  // The type code and the reference to it are function statics, built on first use in this order,
  // so the reference has a lasting object to point at.
  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_IDL_ExceptType type_code("IDL:Refused:1.0", "Refused", 0, nullptr,
                                             static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  // Ties the type code to the ZEL mapping with _create as the creator; this is what lets a list
  // entry turn an id into a new Refused.
  static _Vantrel_Representation const& _rep() {
    static _Vantrel_Representation const rep = ZEL::mapping().create_rep(_tc(), 1, &_create);
    return rep;
  }
  // The new object belongs to the caller, which has to release it.
  static _Vantrel_AnyRef _create(_Vantrel_Representation const&) { return *new Refused; }
  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  _Vantrel_AnyRef _clone() const override { return *new Refused(*this); }
  void _raise() const override {}
  // The exception has no members, so every index reads as a null reference and the setter below
  // refuses every value.
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong) const override {
    return _Vantrel_AnyConstRef();
  }
  _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef,
                                 Vantrel::Ownership) override {
    return 0;
  }
};

// A system exception shares the exception base but is no user exception, so the cast gives null
// for it, just as for a null pointer or a null reference.
TEST(ZelUserException, IsAUserExceptionRecognisedByClass) {
  Refused refused;
  SE failure(SE::Unknown);
  EXPECT_EQ(refused._kind(), _Vantrel_ExceptionBase::USER_EXCEPTION);
  EXPECT_EQ(failure._kind(), _Vantrel_ExceptionBase::SYSTEM_EXCEPTION);
  _Vantrel_ExceptionBase* as_base = &refused;
  EXPECT_EQ(_ZEL_UserException::_cast(as_base), &refused);
  EXPECT_EQ(_ZEL_UserException::_narrow(static_cast<_Vantrel_ExceptionBase const*>(as_base)),
            &refused);
  EXPECT_EQ(_ZEL_UserException::_cast(static_cast<_Vantrel_ExceptionBase*>(&failure)), nullptr);
  EXPECT_EQ(_ZEL_UserException::_cast(static_cast<_Vantrel_ExceptionBase*>(nullptr)), nullptr);
  EXPECT_EQ(_ZEL_UserException::_down_cast_const(_Vantrel_AnyConstRef()), nullptr);
  // The exception bases still answer for their own class ids.
  EXPECT_EQ(_Vantrel_ExceptionBase::_down_cast_const(refused), as_base);
}

// ---- environments ----

TEST(ZelEnvironment, DefaultsOfOwnAndBorrowedCallInfo) {
  _ZEL_Environment env;
  EXPECT_FALSE(env.check_exception());
  EXPECT_TRUE(env.rebind_on_error());
  EXPECT_FALSE(env.is_oneway());
  EXPECT_TRUE(env.timeout() == _ZEL_TimeVal(0, 0)); // the transport's own default
  EXPECT_NE(_Vantrel_BindingPolicy::lookup(*env._cinfo()), nullptr);

  _Vantrel_CallInfo info;
  _ZEL_Environment borrowed(info);
  EXPECT_EQ(borrowed._cinfo(), &info);
  EXPECT_FALSE(borrowed.check_exception());
  // Unlike an environment with its own call info, one on a bare borrowed info finds no binding
  // policy there and answers false. The getters must not add components to the caller's object.
  EXPECT_FALSE(borrowed.rebind_on_error());
  EXPECT_FALSE(borrowed.is_oneway());
  EXPECT_TRUE(borrowed.timeout() == _ZEL_TimeVal::_max());
  EXPECT_EQ(info.lookup(_Vantrel_CallDuration::_class_tag()), nullptr); // nothing written
  EXPECT_EQ(info.lookup(_Vantrel_BindingPolicy::_class_tag()), nullptr);

  // The setters write into the lent call info itself, which is why the static readers see the
  // values through info without going by way of the environment.
  borrowed.set_oneway(1);
  borrowed.timeout(_ZEL_TimeVal(3, 250000));
  EXPECT_TRUE(_Vantrel_CallDuration::is_oneway(info));
  EXPECT_EQ(_Vantrel_CallDuration::client_timeout(info).tv_usec, 250000);
  EXPECT_TRUE(borrowed.timeout() == _ZEL_TimeVal(3, 250000));
}

TEST(ZelEnvironment, SetExceptionByOwnership) {
  _ZEL_Environment env;
  SE* first = new SE(SE::Transient);
  env.set_exception(*first, Vantrel::adopt);
  EXPECT_EQ(env.exception_value(), first);
  // Freeing the old exception before storing the new one would leave a dangling pointer here,
  // since both are the same object.
  env.set_exception(*first, Vantrel::adopt); // the very object held: kept
  EXPECT_EQ(env.exception_value(), first);
  env.set_exception(*first, Vantrel::copy); // also the held one: nothing to do
  EXPECT_EQ(env.exception_value(), first);

  // A stack object must not be adopted. With copy and with borrow alike the environment holds a
  // clone, recognised by its minor number 4 and a different address.
  SE local(4, Vantrel::NO, SE::NoResponse);
  for (Vantrel::Ownership clone : {Vantrel::copy, Vantrel::borrow}) {
    env.set_exception(local, clone); // the adopted one is freed (ASan sees a leak otherwise)
    ASSERT_TRUE(env.check_exception());
    EXPECT_NE(env.exception_value(), &local);
    EXPECT_EQ(SE::_cast(env.exception_value())->minor_num(), 4u);
  }
  // An ownership value outside the enumeration leaves no exception held at all, not even the clone
  // from the loop above.
  env.set_exception(local, static_cast<Vantrel::Ownership>(5));
  EXPECT_FALSE(env.check_exception());

  env.set_exception(local, Vantrel::copy);
  env.clear_exception();
  EXPECT_EQ(env.exception_value(), nullptr);
}

TEST(ZelEnvironment, CopiesCarryExceptionTimeoutAndRebindFlag) {
  // On the heap so that it can be deleted before the checks; a copy still sharing the source's
  // exception or call info would then read freed memory.
  _ZEL_Environment* source = new _ZEL_Environment;
  source->set_exception(SE(SE::Marshaling), Vantrel::copy);
  source->rebind_on_error(0);
  source->timeout(_ZEL_TimeVal(9, 0));
  source->set_oneway(1);
  _ZEL_Environment copy(*source);
  _ZEL_Environment assigned;
  assigned = *source;
  delete source; // the copies hold clones of their own
  for (_ZEL_Environment const* env : {&copy, &assigned}) {
    ASSERT_TRUE(env->check_exception());
    EXPECT_EQ(SE::_cast(env->exception_value())->exception_kind(), SE::Marshaling);
    EXPECT_FALSE(env->rebind_on_error());
    EXPECT_TRUE(env->timeout() == _ZEL_TimeVal(9, 0));
    EXPECT_FALSE(env->is_oneway()); // not copied
  }
  EXPECT_NE(copy._cinfo(), assigned._cinfo());

  // A success copied over clears what the target held.
  _ZEL_Environment clean;
  // Assignment takes over the absence of an exception too, and the rebind flag returns from 0 to
  // the default 1.
  assigned = clean;
  EXPECT_FALSE(assigned.check_exception());
  EXPECT_TRUE(assigned.rebind_on_error());
}

TEST(ZelEnvironment, CopyOfABareBorrowedCallInfoInventsNoTimeout) {
  _Vantrel_CallInfo info;
  _ZEL_Environment borrowed(info);
  _ZEL_Environment copy(borrowed);
  // The source reports the maximum only because it has no time-out; the copy keeps "none".
  EXPECT_EQ(_Vantrel_CallDuration::lookup(*copy._cinfo()), nullptr);
  EXPECT_FALSE(copy.rebind_on_error());
}

TEST(ZelEnvironment, ExpectedExceptionsAreFoundAndWithdrawn) {
  _ZEL_Environment env;
  _Vantrel_String id("IDL:Refused:1.0");
  EXPECT_EQ(env.find_exception(id), nullptr); // nothing expected yet
  {
    // The list's parent is the mapping's standard list, and only the entry added here can answer
    // for the id.
    _ZEL_RepresentationList expected(_ZEL_Mapping::std_exceptions(), 0);
    expected.add(id, Refused::_rep());
    env.expected_exception_reps(expected);
    _Vantrel_ExceptionBase* found = env.find_exception(id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->_kind(), _Vantrel_ExceptionBase::USER_EXCEPTION);
    EXPECT_NE(_ZEL_UserException::_cast(found), nullptr);
    // find_exception makes a new instance for the caller, who must release it.
    found->_release();
    _Vantrel_String other("IDL:Other:1.0");
    EXPECT_EQ(env.find_exception(other), nullptr);
    // Must come before the block ends: the environment refers to this local list and would
    // otherwise keep a pointer to a destroyed object.
    env.withdraw_expected_exceptions(expected);
  }
  // The list is gone; the environment refers to the mapping's lasting list instead.
  EXPECT_EQ(_Vantrel_CallException::lookup(*env._cinfo())->expected_exceptions(),
            &_ZEL_Mapping::std_exceptions());
  EXPECT_EQ(env.find_exception(id), nullptr);
}

TEST(ZelEnvironmentDeath, AComponentThatCannotBeHadStopsTheProcess) {
  // The statement runs in a child process, and the pattern is matched against its error output, so
  // it depends on the source file's name and on the exact text of the asserted expression.
  EXPECT_DEATH(
      {
        // The name is taken by a component of another class, so no duration can be added.
        _Vantrel_CallInfo info;
        _Vantrel_PerformanceMetric* squatter = new _Vantrel_PerformanceMetric;
        squatter->destroy_on_release(1);
        info.add(_Vantrel_CallDuration::_class_tag(), squatter, Vantrel::adopt);
        _ZEL_Environment env(info);
        env.set_oneway(1);
      },
      "zel_env.cpp:[0-9]+: failed assertion `component != nullptr'");
}

} // namespace
