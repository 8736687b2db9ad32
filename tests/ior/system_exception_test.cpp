/*
 * Checks the system exception and its completion status as values: construction, member access,
 * casts, cloning, marshalling and the mapping between a kind and its repository id. The ids live
 * in a process-wide table that the stage callbacks fill, so the first test needs a process where
 * no stage has run, while the id tests after it run the stages themselves. Tests that count blocks
 * build the static type codes and representations first, and the values they create must be gone
 * before the count is read.
 */
#include "vantrel_core/plax/vantrel/completion_status.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

typedef _Vantrel_SystemException SE;
typedef _Vantrel_TypeRef TR;
using vantrel_test::Call;

// A null string becomes an empty one, because building std::string from a null pointer is
// undefined.
std::string text(_Vantrel_String const& s) {
  return s.is_null() ? std::string() : std::string(s.c_str());
}

struct KindCase {
  SE::_ENUM_EXCEPTIONKind kind;
  char const* id;
};

KindCase const kinds[] = {
    {SE::Unknown, "IDL:CORBA/Unknown:1.0"},
    {SE::BadParameter, "IDL:CORBA/BadParameter:1.0"},
    {SE::CommunicationFailure, "IDL:CORBA/CommunicationFailure:1.0"},
    {SE::InvalidObjRef, "IDL:CORBA/InvalidObjRef:1.0"},
    {SE::NonexistentObject, "IDL:CORBA/NonexistentObject:1.0"},
    {SE::Internal, "IDL:CORBA/Internal:1.0"},
    {SE::Marshaling, "IDL:CORBA/Marshaling:1.0"},
    {SE::BadOperation, "IDL:CORBA/BadOperation:1.0"},
    {SE::NoResponse, "IDL:CORBA/NoResponse:1.0"},
    {SE::Transient, "IDL:CORBA/Transient:1.0"},
    {SE::MemoryAllocation, "IDL:CORBA/MemoryAllocation:1.0"},
    {SE::NoPermission, "IDL:CORBA/NoPermission:1.0"},
};

// Another exception type, to show that casts tell the two apart.
class OtherException : public virtual _Vantrel_AddressableException {
public:
  OtherException() = default;
  // With virtual inheritance the most derived class initialises the virtual bases, so each is
  // named here; one left out would be default-constructed and the copy would lose its state.
  OtherException(OtherException const& other)
      : _Vantrel_TxType(other), _Vantrel_ExceptionBase(other),
        _Vantrel_AddressableException(other) {}

  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_IDL_ExceptType type_code("IDL:Other:1.0", "Other", 0, nullptr,
                                             static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  static _Vantrel_Representation const& _rep() {
    static _Vantrel_Representation const rep =
        Vantrel::core_mapping().create_rep(_tc(), 1, nullptr);
    return rep;
  }
  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  // A match with its own representation yields this object; otherwise the base class gets its
  // turn, so casts to base types still work while a cast to the system exception finds no match.
  void const* _safe_cast(_Vantrel_Representation const& rep) const override {
    return rep == _rep() ? this : _Vantrel_AddressableException::_safe_cast(rep);
  }
  _Vantrel_AnyRef _clone() const override { return *new OtherException(*this); }
  _ENUM_Kind _kind() const override { return USER_EXCEPTION; }
  void _raise() const override {}
  // There are no members, so reads give a null reference at every index and writes are refused
  // with 0.
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong) const override {
    return _Vantrel_AnyConstRef();
  }
  _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef,
                                 Vantrel::Ownership) override {
    return 0;
  }
};

// Type codes and representations are built once on first use and kept; build them before
// counting blocks.
void build_static_types() {
  SE::_rep();
  _Vantrel_CompletionStatus::_rep();
  OtherException::_rep();
  _Vantrel_String::_rep();
  _Vantrel_Primitive1::_prim_rep(TR::tk_ulong);
  _Vantrel_Primitive1::_prim_rep(TR::tk_long);
  _Vantrel_AddressableException::_rep();
  _Vantrel_AddressableEnum::_rep();
}

// ---- ids and kinds ----

TEST(SystemExceptionIds, EmptyAndUnmatchedBeforeStartUp) {
  SE transient(SE::Transient);
  EXPECT_TRUE(transient._repository_id().is_null());
  _Vantrel_AnyRef made = SE::_create(SE::_rep(), "IDL:CORBA/Transient:1.0");
  EXPECT_TRUE(made.is_null());
  // Not-yet-filled entries are empty; an empty id must not match them.
  EXPECT_TRUE(SE::_create(SE::_rep(), _Vantrel_String()).is_null());
}

TEST(SystemExceptionIds, EachKindHasItsIdAndIsMadeBackFromIt) {
  Vantrel::runCallbacks(Vantrel::stage_startup);
  // The stage run and the static types come before the leak check, so that neither the stored ids
  // nor the representations count as gained blocks.
  build_static_types();
  vantrel_test::LeakCheck leaks;
  for (KindCase const& c : kinds) {
    SE exception(c.kind);
    EXPECT_EQ(text(exception._repository_id()), c.id);

    _Vantrel_AnyRef made = SE::_create(SE::_rep(), c.id);
    SE const* back = SE::_down_cast_const(made);
    ASSERT_NE(back, nullptr) << c.id;
    EXPECT_EQ(back->exception_kind(), c.kind);
    // The id carries only the kind, so a value made from it starts with minor 0 and MAYBE. The
    // pointer back leads into made and must not be used after destroy().
    EXPECT_EQ(back->minor_num(), 0u);
    EXPECT_EQ(back->completed()._value(), Vantrel::MAYBE);
    made.destroy();
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(SystemExceptionIds, UnknownIdMakesNothing) {
  Vantrel::runCallbacks(Vantrel::stage_startup);
  // Matching is exact: these differ from a known id in the version, in letter case or in the
  // prefix, and the last is empty.
  char const* const ids[] = {"IDL:CORBA/Transient:1.1", "IDL:CORBA/transient:1.0",
                             "IDL:omg.org/CORBA/TRANSIENT:1.0", ""};
  for (char const* id : ids) {
    EXPECT_TRUE(SE::_create(SE::_rep(), id).is_null()) << id;
  }
}

TEST(SystemExceptionIds, EveryStageRefillsTheTable) {
  for (Vantrel::ULong stage : {0u, 1u, 2u}) {
    // Overwriting two entries first, one with text and one with a default-constructed string,
    // shows that each stage writes the ids anew instead of filling only gaps.
    SE::repos_id()[SE::Transient] = _Vantrel_String("garbled");
    SE::repos_id()[SE::Unknown] = _Vantrel_String();
    Vantrel::runCallbacks(static_cast<Vantrel::Stage>(stage));
    EXPECT_EQ(text(SE::repos_id()[SE::Transient]), "IDL:CORBA/Transient:1.0") << stage;
    EXPECT_EQ(text(SE::repos_id()[SE::Unknown]), "IDL:CORBA/Unknown:1.0") << stage;
  }
}

// ---- the value ----

TEST(SystemException, ConstructionCopyAndAssignment) {
  SE bare(SE::NoResponse);
  EXPECT_EQ(bare.minor_num(), 0u);
  EXPECT_EQ(static_cast<Vantrel::ULong>(bare.completed()), Vantrel::MAYBE);
  EXPECT_EQ(bare.exception_kind(), SE::NoResponse);
  EXPECT_EQ(bare._kind(), _Vantrel_ExceptionBase::SYSTEM_EXCEPTION);

  SE full(0xDEADBEEFu, Vantrel::NO, SE::Marshaling);
  EXPECT_EQ(full.minor_num(), 0xDEADBEEFu);
  EXPECT_EQ(static_cast<Vantrel::ULong>(full.completed()), Vantrel::NO);

  SE copy(full);
  EXPECT_EQ(copy.minor_num(), 0xDEADBEEFu);
  EXPECT_EQ(copy.exception_kind(), SE::Marshaling);

  bare = full;
  EXPECT_EQ(bare.minor_num(), 0xDEADBEEFu);
  EXPECT_EQ(static_cast<Vantrel::ULong>(bare.completed()), Vantrel::NO);
  EXPECT_EQ(bare.exception_kind(), SE::Marshaling);
  SE& self = bare;
  bare = self;
  EXPECT_EQ(bare.minor_num(), 0xDEADBEEFu);

  EXPECT_EQ(&bare.minor_num(7), &bare);
  EXPECT_EQ(bare.minor_num(), 7u);
  bare.completed(Vantrel::YES);
  EXPECT_EQ(static_cast<Vantrel::ULong>(bare.completed()), Vantrel::YES);
}

TEST(SystemException, TypeCodeNamesTheStandardExceptionAndItsTwoMembers) {
  SE exception(SE::Internal);
  // This is the id of the exception type, not of the kind held: for the same kind _repository_id()
  // gives IDL:CORBA/Internal:1.0 once the ids are filled.
  EXPECT_EQ(text(exception._id()), "IDL:omg.org/CORBA/SystemException:1.0");
  EXPECT_EQ(text(exception._name()), "Vantrel::SystemException");
  ASSERT_EQ(exception._num_members(), 2u);
  EXPECT_EQ(text(exception._member_name(0)), "minor");
  // The type code declares minor as a signed long, while the member itself is read and written as
  // an unsigned long, so a caller must not pick the primitive kind from here.
  EXPECT_EQ(exception._member_tc(0).kind(), TR::tk_long);
  EXPECT_EQ(text(exception._member_name(1)), "completed");
  EXPECT_TRUE(exception._member_tc(1).is_equal(_Vantrel_CompletionStatus::_tc(),
                                               _Vantrel_TypeRef::full_comparison));
  EXPECT_EQ(SE::_tc().kind(), TR::tk_except);
  EXPECT_FALSE(SE::_tc().is_counted());
}

TEST(SystemException, MemberReadsGiveTheMinorAsUnsignedLongAndTheStatus) {
  SE exception(41u, Vantrel::YES, SE::Transient);
  _Vantrel_AnyConstRef minor = exception._member_value(0);
  auto const* minor_value = static_cast<Vantrel::ULong const*>(
      _Vantrel_Primitive1::_down_cast_const_prim(minor, TR::tk_ulong));
  ASSERT_NE(minor_value, nullptr);
  EXPECT_EQ(*minor_value, 41u);
  _Vantrel_CompletionStatus const* status =
      _Vantrel_CompletionStatus::_down_cast_const(exception._member_value(1));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->_value(), Vantrel::YES);
  EXPECT_TRUE(exception._member_value(2).is_null());

  // The non-const reference leads to the exception's own storage, so writing 42 through it changes
  // minor_num() from 41 without a setter call.
  auto* writable = static_cast<Vantrel::ULong*>(
      _Vantrel_Primitive1::_down_cast_prim(exception._member_value_nc(0), TR::tk_ulong));
  ASSERT_NE(writable, nullptr);
  *writable = 42;
  EXPECT_EQ(exception.minor_num(), 42u);
  EXPECT_NE(_Vantrel_CompletionStatus::_down_cast(exception._member_value_nc(1)), nullptr);
  EXPECT_TRUE(exception._member_value_nc(2).is_null());
}

// Adopted values are destroyed whether they were taken or not.
TEST(SystemException, MemberWritesAcceptOnlyTheirTypesAndAlwaysFreeAdoptedValues) {
  enum Given { ulong_value, long_value, status_value, string_value };
  struct Case {
    Vantrel::ULong index;
    Given given;
    _Vantrel_Boolean result;
  };
  // Only index 0 with an unsigned long and index 1 with a status are accepted. A signed long at
  // index 0 is refused rather than converted, and indexes 2 and 99 are past the end.
  Case const cases[] = {
      {0, ulong_value, 1},  {0, long_value, 0},   {0, status_value, 0},
      {1, status_value, 1}, {1, ulong_value, 0},  {2, ulong_value, 0},
      {2, status_value, 0}, {0, string_value, 0}, {99, string_value, 0},
  };
  auto make = [](Given given) -> _Vantrel_AnyRef {
    // The values 77 and NO differ from the 5 and YES the exception starts with, so a write that
    // was taken can be seen in the checks below.
    switch (given) {
    case ulong_value: {
      _Vantrel_AnyRef v = _Vantrel_Primitive1::_create_prim(
          _Vantrel_Primitive1::_prim_rep(TR::tk_ulong), TR::tk_ulong);
      *static_cast<Vantrel::ULong*>(_Vantrel_Primitive1::_down_cast_prim(v, TR::tk_ulong)) = 77;
      return v;
    }
    case long_value: {
      _Vantrel_AnyRef v = _Vantrel_Primitive1::_create_prim(
          _Vantrel_Primitive1::_prim_rep(TR::tk_long), TR::tk_long);
      *static_cast<Vantrel::Long*>(_Vantrel_Primitive1::_down_cast_prim(v, TR::tk_long)) = 77;
      return v;
    }
    case status_value:
      return *new _Vantrel_CompletionStatus(Vantrel::NO);
    case string_value:
      return *new _Vantrel_String("text");
    }
    return _Vantrel_AnyRef();
  };

  build_static_types();
  for (Case const& c : cases) {
    // A new check per case ties a leak to its index and type, and the inner block ends the
    // exception's life before the count is read.
    vantrel_test::LeakCheck leaks;
    {
      SE exception(5u, Vantrel::YES, SE::Internal);
      _Vantrel_AnyRef value = make(c.given);
      // Ownership passes with the call even when it returns 0, so value must be neither used nor
      // destroyed afterwards.
      EXPECT_EQ(bool(exception._member_value(c.index, value, Vantrel::adopt)), bool(c.result))
          << "index " << c.index << " given " << c.given;
      bool minor_taken = c.result && c.index == 0;
      bool status_taken = c.result && c.index == 1;
      EXPECT_EQ(exception.minor_num(), minor_taken ? 77u : 5u);
      EXPECT_EQ(static_cast<Vantrel::ULong>(exception.completed()),
                status_taken ? Vantrel::NO : Vantrel::YES);
    }
    EXPECT_EQ(leaks.gained(), 0) << "index " << c.index << " given " << c.given;
  }
}

TEST(SystemException, MemberWritesByCopyLeaveTheValueToTheCaller) {
  SE exception(SE::Internal);
  Vantrel::ULong minor = 12;
  _Vantrel_CompletionStatus status(Vantrel::NO);
  // The caller's values are on the stack here, where an attempt to free them would be an error.
  // Neither copy nor borrow hands over ownership, so both must be unchanged and usable afterwards.
  EXPECT_TRUE(exception._member_value(0, minor, Vantrel::copy));
  EXPECT_TRUE(exception._member_value(1, status, Vantrel::borrow));
  EXPECT_EQ(exception.minor_num(), 12u);
  EXPECT_EQ(static_cast<Vantrel::ULong>(exception.completed()), Vantrel::NO);
  EXPECT_EQ(minor, 12u);
  EXPECT_EQ(status._value(), Vantrel::NO);
}

TEST(SystemException, MarshalsMinorThenCompleted) {
  SE exception(0x01020304u, Vantrel::NO, SE::CommunicationFailure);
  vantrel_test::RecordingOutStream out;
  ASSERT_TRUE(exception._marshal(out));
  // Two unsigned longs and nothing else: NO goes out as its ordinal 1, and neither the kind nor
  // the repository id is written, so a sender has to convey the kind separately.
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::ulong(0x01020304u), Call::ulong(1)}));

  vantrel_test::RecordingOutStream failing(2);
  EXPECT_FALSE(exception._marshal(failing));
}

TEST(SystemException, DemarshalsMinorThenCompletedInPlace) {
  SE exception(SE::Transient);
  // The stream supplies 99 and then 0, the ordinal of YES. The kind is not in the data, so the
  // object must already have the right one, and Transient is left as it was.
  vantrel_test::ScriptedInStream in({Call::ulong(99), Call::ulong(0)});
  ASSERT_TRUE(exception._demarshal(in));
  EXPECT_TRUE(in.finished());
  EXPECT_EQ(exception.minor_num(), 99u);
  EXPECT_EQ(static_cast<Vantrel::ULong>(exception.completed()), Vantrel::YES);
  EXPECT_EQ(exception.exception_kind(), SE::Transient);

  // A minor with no status after it makes the whole read fail, so callers must check the result
  // before using the exception.
  vantrel_test::ScriptedInStream truncated({Call::ulong(5)});
  EXPECT_FALSE(exception._demarshal(truncated));
}

TEST(SystemException, CloneAndCastsThroughTheValueModel) {
  build_static_types();
  vantrel_test::LeakCheck leaks;
  {
    SE exception(3u, Vantrel::NO, SE::NoPermission);
    _Vantrel_AnyRef clone = exception._clone();
    SE const* copy = SE::_down_cast_const(clone);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &exception);
    EXPECT_EQ(copy->minor_num(), 3u);
    EXPECT_EQ(copy->exception_kind(), SE::NoPermission);
    EXPECT_EQ(SE::_down_cast(clone), copy);

    _Vantrel_ExceptionBase const* base = copy;
    EXPECT_EQ(SE::_cast(base), copy);
    EXPECT_EQ(SE::_cast(nullptr), nullptr);
    EXPECT_EQ(_Vantrel_ExceptionBase::_down_cast_const(clone), base);
    EXPECT_EQ(&copy->_get_representation(), &SE::_rep());
    // Both copy and base point into the clone, so this has to come after their last use and before
    // the leak count.
    clone.destroy();

    OtherException other;
    // Another exception type shares the base but has a representation of its own, so the cast
    // gives null; so do a status and an empty reference.
    EXPECT_EQ(SE::_cast(&other), nullptr);
    EXPECT_EQ(SE::_down_cast_const(other), nullptr);
    _Vantrel_CompletionStatus status;
    EXPECT_EQ(SE::_down_cast_const(status), nullptr);
    EXPECT_EQ(SE::_down_cast_const(_Vantrel_AnyConstRef()), nullptr);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(SystemException, RaiseReportsThroughPerrorAndFailsAnAssertion) {
  SE exception(SE::BadParameter);
  // perror adds the system's error text after the colon, which varies, so the pattern accepts the
  // rest of that line before looking for the assertion.
  EXPECT_DEATH(exception._raise(),
               "\\*thisraised, but not compiled \\+eh: [^\n]*\n.*failed assertion `0'");
}

// ---- completion status ----

TEST(CompletionStatus, DefaultIsMaybeAndAnyOrdinalIsKept) {
  _Vantrel_CompletionStatus status;
  EXPECT_EQ(status._value(), 2u);
  EXPECT_EQ(_Vantrel_CompletionStatus(Vantrel::YES)._value(), 0u);
  EXPECT_EQ(_Vantrel_CompletionStatus(Vantrel::NO)._value(), 1u);
  // Only 0, 1 and 2 have names, but the setter keeps 99 as well, so a reader cannot rely on
  // getting one of those three.
  status._value(99);
  EXPECT_EQ(static_cast<Vantrel::ULong>(status), 99u);

  _Vantrel_CompletionStatus copy(status);
  EXPECT_EQ(copy._value(), 99u);
  copy = _Vantrel_CompletionStatus(Vantrel::NO);
  EXPECT_EQ(copy._value(), 1u);
  _Vantrel_CompletionStatus& self = copy;
  copy = self;
  EXPECT_EQ(copy._value(), 1u);

  auto* in_place = static_cast<Vantrel::ULong*>(
      _Vantrel_Primitive1::_down_cast_prim(copy._value_nc(), TR::tk_ulong));
  ASSERT_NE(in_place, nullptr);
  *in_place = 0;
  EXPECT_EQ(copy._value(), Vantrel::YES);
}

TEST(CompletionStatus, TypeCodeAndRepresentation) {
  _Vantrel_CompletionStatus status;
  EXPECT_EQ(text(status._id()), "IDL:CORBA/completion_status/1.0");
  EXPECT_EQ(text(status._name()), "completion_status");
  ASSERT_EQ(status._num_values(), 3u);
  EXPECT_EQ(text(status._value_name(0)), "YES");
  EXPECT_EQ(text(status._value_name(1)), "NO");
  EXPECT_EQ(text(status._value_name(2)), "MAYBE");
  EXPECT_FALSE(_Vantrel_CompletionStatus::_tc().is_counted());

  build_static_types();
  vantrel_test::LeakCheck leaks;
  // create_val() gives a new value in the default state, MAYBE. The clone is a second one, so each
  // needs its own destroy() before the count.
  _Vantrel_AnyRef made = _Vantrel_CompletionStatus::_rep().create_val();
  _Vantrel_CompletionStatus const* fresh = _Vantrel_CompletionStatus::_down_cast_const(made);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->_value(), Vantrel::MAYBE);
  _Vantrel_AnyRef clone = fresh->_clone();
  EXPECT_NE(_Vantrel_CompletionStatus::_down_cast(clone), nullptr);
  EXPECT_NE(_Vantrel_AddressableEnum::_down_cast_const(clone), nullptr);
  clone.destroy();
  made.destroy();
  EXPECT_EQ(leaks.gained(), 0);

  SE exception(SE::Unknown);
  EXPECT_EQ(_Vantrel_CompletionStatus::_down_cast_const(exception), nullptr);
}

TEST(CompletionStatus, TravelsAsAnUnsignedLong) {
  _Vantrel_CompletionStatus status(Vantrel::NO);
  vantrel_test::RecordingOutStream out;
  ASSERT_TRUE(status._marshal(out));
  EXPECT_EQ(out.calls(), std::vector<Call>{Call::ulong(1)});

  // The ordinal 7 has no name, yet reading succeeds and keeps it, so code that branches on a
  // received status needs a default case.
  vantrel_test::ScriptedInStream in({Call::ulong(7)});
  ASSERT_TRUE(status._demarshal(in));
  EXPECT_EQ(status._value(), 7u);
}

} // namespace
