/*
 * Checks how values are typed, created, referred to and freed. A mapping makes type codes and
 * representations; a representation combines mapping, format and type code and may create a value;
 * an AnyRef or AnyConstRef refers to a value and knows its representation, so casts are checked
 * and marshalling goes by kind. References made from a variable borrow it, while create_val and
 * _clone give heap values that have to be given up with destroy or release. Leak counts therefore
 * start after objects kept for the whole run have been set up.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"
#include "tests/values/sample_types.h"

#include "vantrel_core/plax/vantrel/representation_list.h"

#include <gtest/gtest.h>

#include <cstring>

using sample::TR;
using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;

namespace {

TEST(Mapping, CreateTypeMakesAnEmptyCountedTypeCodePerKind) {
  _Vantrel_Mapping const& core = Vantrel::core_mapping();
  for (Vantrel::ULong k = 0; k <= 24; ++k) {
    auto kind = static_cast<TR::_ENUM_TCKind>(k);
    _Vantrel_IDL_BaseType* tc = core.create_type(kind);
    if (k == TR::tk_Principal || k > TR::tk_except) {
      EXPECT_EQ(tc, nullptr) << k;
      continue;
    }
    ASSERT_NE(tc, nullptr) << k;
    EXPECT_EQ(tc->kind(), kind);
    EXPECT_TRUE(tc->_need_refcount());
    EXPECT_EQ(tc->_refcount(), 0u);
    EXPECT_EQ(_Vantrel_IDL_SimpleType::narrow(*tc) != nullptr, k <= TR::tk_TypeCode) << k;
    // The object comes with a count of 0, so nothing owns it yet and the test deletes it itself.
    delete tc;
  }
  auto* u = _Vantrel_IDL_UnionType::narrow(*core.create_type(TR::tk_union));
  EXPECT_EQ(u->default_branch(), -1);
  delete u;
}

TEST(Mapping, CoreMappingIsOneObjectCallableOnlyFromItsEquals) {
  _Vantrel_CoreMapping const& core = Vantrel::core_mapping();
  EXPECT_EQ(&core, &Vantrel::core_mapping());
  EXPECT_STREQ(core.name().c_str(), "Vantrel Core");
  EXPECT_EQ(core.version(), 1.0);
  EXPECT_TRUE(core.callable_from(core));
  _Vantrel_Mapping language("ZEL", 1.0);
  EXPECT_FALSE(core.callable_from(language));
  // The same name and version in another object are enough for callable_from, whereas ZEL fails on
  // its name alone, as its version matches.
  _Vantrel_Mapping twin("Vantrel Core", 1.0);
  EXPECT_TRUE(core.callable_from(twin));
}

_Vantrel_AnyRef no_value(_Vantrel_Representation const&) {
  return _Vantrel_AnyRef();
}

TEST(Representation, EqualityIsMappingFormatAndStructuralTypeCode) {
  _Vantrel_CoreMapping const& core = Vantrel::core_mapping();
  _Vantrel_Mapping other("ZEL", 1.0);
  // a and b are separate objects of equal structure, so the first row shows that type codes are
  // compared by content. The creator function is left out of the comparison, while mapping, format
  // and type code each make a difference.
  _Vantrel_TypeRef a(new _Vantrel_IDL_SequenceType(sample::ulong_tc(), 0, 1));
  _Vantrel_TypeRef b(new _Vantrel_IDL_SequenceType(sample::ulong_tc(), 0, 1));
  _Vantrel_Representation base = core.create_rep(a, 0, nullptr);
  struct Case {
    char const* what;
    _Vantrel_Representation rep;
    bool equal;
  } const cases[] = {
      {"equal type code in another object", core.create_rep(b, 0, nullptr), true},
      {"another creator", core.create_rep(b, 0, &no_value), true},
      {"another format", core.create_rep(b, 1, nullptr), false},
      {"another mapping", _Vantrel_Representation(b, other, 0, nullptr), false},
      {"another type code", core.create_rep(sample::ulong_tc(), 0, nullptr), false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(base == c.rep, c.equal) << c.what;
    EXPECT_EQ(base != c.rep, !c.equal) << c.what;
    EXPECT_EQ(static_cast<bool>(base.is_equal(c.rep, _Vantrel_TypeRef::full_comparison)), c.equal)
        << c.what;
  }
}

TEST(Representation, DefaultAndCoreCreators) {
  _Vantrel_Representation empty;
  EXPECT_EQ(&empty.mapping(), &Vantrel::core_mapping());
  EXPECT_EQ(empty.format(), 0u);
  EXPECT_TRUE(empty.create_val().is_null());
  EXPECT_EQ(_Vantrel_CoreMapping::null_rep().tc().kind(), TR::tk_null);

  _Vantrel_Mapping plain("plain", 2.0);
  EXPECT_TRUE(plain.create_rep(_Vantrel_String::_tc(), 0, nullptr).create_val().is_null());

  _Vantrel_AnyRef string = _Vantrel_String::_rep().create_val();
  ASSERT_NE(_Vantrel_String::_down_cast(string), nullptr);
  EXPECT_TRUE(_Vantrel_String::_down_cast(string)->is_null());
  string.destroy();
  _Vantrel_AnyRef type = _Vantrel_TypeRef::_rep().create_val();
  ASSERT_NE(_Vantrel_TypeRef::_down_cast(type), nullptr);
  type.destroy();
  // With no creator function given, the core mapping still makes strings and type codes, but
  // nothing for a struct. ScanStatus::_rep is built from the same arguments, so it cannot create a
  // value either.
  _Vantrel_AnyRef none =
      Vantrel::core_mapping().create_rep(sample::ScanStatus::_tc(), 0, nullptr).create_val();
  EXPECT_TRUE(none.is_null());
}

class TwoEntries : public _Vantrel_StdRepList {
public:
  TwoEntries() { fill(); }
  TwoEntries(_Vantrel_RepresentationList const& parent) : _Vantrel_StdRepList(parent, {}) {
    fill();
  }
  // The pointer leads into this object's own array, so it must not be kept longer than the list.
  // From index 2 on there is no entry and the answer is null.
  TaggedRep const* tagged_rep(Vantrel::ULong i) const override {
    return i < 2 ? &entries[i] : nullptr;
  }
  Vantrel::ULong length() const override { return 2; }

private:
  void fill() {
    entries[0] = {"IDL:Str:1.0", _Vantrel_String::_rep()};
    entries[1] = {"IDL:Num:1.0", _Vantrel_Primitive1::_rep(TR::tk_long)};
  }
  TaggedRep entries[2];
};

TEST(RepresentationList, FirstMatchThenParentThenNull) {
  // Called before the leak check so that whatever it sets up once and keeps is not counted as
  // gained.
  Vantrel::core_mapping();
  LeakCheck leaks;
  {
    // The enclosing block ends before the count is taken, so both lists are gone by then. The
    // child looks things up in its parent, which is therefore declared first and destroyed last.
    TwoEntries parent;
    _Vantrel_String const other_id("IDL:Other:1.0");
    class Child : public _Vantrel_StdRepList {
    public:
      Child(_Vantrel_RepresentationList const& p, _Vantrel_String const& id)
          : _Vantrel_StdRepList(p, {}) {
        entry = {id, _Vantrel_TypeRef::_rep()};
      }
      TaggedRep const* tagged_rep(Vantrel::ULong) const override { return &entry; }
      Vantrel::ULong length() const override { return 1; }
      TaggedRep entry;
    } child(parent, other_id);

    // This id is found in the child itself, IDL:Str:1.0 through the parent, and an unknown id
    // gives null. Each created value belongs to the caller and must be destroyed, or the final
    // count would not be 0.
    _Vantrel_AnyRef own = child.create_val("IDL:Other:1.0");
    EXPECT_NE(_Vantrel_TypeRef::_down_cast(own), nullptr);
    own.destroy();
    _Vantrel_AnyRef inherited = child.create_val("IDL:Str:1.0");
    EXPECT_NE(_Vantrel_String::_down_cast(inherited), nullptr);
    inherited.destroy();
    EXPECT_TRUE(parent.create_val("IDL:Missing:1.0").is_null());
    // A value that is not an exception is destroyed, nothing is returned.
    EXPECT_EQ(child.create_exception("IDL:Num:1.0", _Vantrel_ExceptionBase::USER_EXCEPTION),
              nullptr);
    EXPECT_EQ(child.create_exception("IDL:Missing:1.0", _Vantrel_ExceptionBase::USER_EXCEPTION),
              nullptr);
  }
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(Primitive, KindsWidthsAndRepresentations) {
  struct Case {
    TR::_ENUM_TCKind kind;
    std::size_t width;
  } const cases[] = {{TR::tk_short, 2},   {TR::tk_long, 4},  {TR::tk_ushort, 2},
                     {TR::tk_ulong, 4},   {TR::tk_float, 4}, {TR::tk_double, 8},
                     {TR::tk_boolean, 4}, {TR::tk_char, 1},  {TR::tk_octet, 1}};
  for (Case const& c : cases) {
    EXPECT_EQ(_Vantrel_Primitive1::_tc(c.kind).kind(), c.kind);
    EXPECT_FALSE(_Vantrel_Primitive1::_tc(c.kind).is_counted());
    // Each kind has two representations: format 0 for the wrapper object and format 1 for the bare
    // variable. They compare unequal, so a cast can tell the two apart.
    EXPECT_EQ(_Vantrel_Primitive1::_rep(c.kind).format(), 0u);
    EXPECT_EQ(_Vantrel_Primitive1::_prim_rep(c.kind).format(), 1u);
    EXPECT_NE(_Vantrel_Primitive1::_rep(c.kind), _Vantrel_Primitive1::_prim_rep(c.kind));
    EXPECT_EQ(&_Vantrel_Primitive1::_rep(c.kind), &_Vantrel_Primitive1::_rep(c.kind));
    EXPECT_EQ(_Vantrel_Primitive1::_width(c.kind), c.width);
    _Vantrel_AnyRef made = _Vantrel_Primitive1::_rep(c.kind).create_val();
    void const* value = _Vantrel_Primitive1::_down_cast_const_prim(made, c.kind);
    ASSERT_NE(value, nullptr) << c.kind;
    static char const zeros[8] = {};
    EXPECT_EQ(std::memcmp(value, zeros, c.width), 0);
    made.destroy();
  }
  EXPECT_TRUE(_Vantrel_Primitive1::_create_prim(_Vantrel_Representation(), TR::tk_any).is_null());
}

TEST(Primitive, FallbackTypeCodeTakesTheFirstKindAskedFor) {
  // Kinds without a type code of their own share one object that keeps the kind of the first
  // request. Here tk_null comes first, so asking for tk_void gives that object, still with
  // tk_null. No earlier call in the process may ask for another such kind.
  EXPECT_EQ(_Vantrel_Primitive1::_tc(TR::tk_null).kind(), TR::tk_null);
  EXPECT_EQ(&_Vantrel_Primitive1::_tc(TR::tk_void), &_Vantrel_Primitive1::_tc(TR::tk_null));
  EXPECT_EQ(_Vantrel_Primitive1::_tc(TR::tk_void).kind(), TR::tk_null);
}

TEST(Primitive, WrapperSharesItsValueAndMarshalsByKind) {
  double d = 2.5;
  _Vantrel_Primitive1 wrapper(TR::tk_double);
  wrapper.value(&d);
  RecordingOutStream out;
  ASSERT_TRUE(out.marshal(wrapper));
  _Vantrel_Boolean flag = 1;
  _Vantrel_Primitive1 bool_wrapper(TR::tk_boolean);
  bool_wrapper.value(&flag);
  ASSERT_TRUE(out.marshal(bool_wrapper));
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::double_(2.5), Call::boolean(true)}));

  _Vantrel_AnyRef any(wrapper);
  EXPECT_EQ(_Vantrel_Primitive1::_down_cast(any, TR::tk_double), &wrapper);
  EXPECT_EQ(_Vantrel_Primitive1::_down_cast_prim(any, TR::tk_double), &d);
  EXPECT_EQ(_Vantrel_Primitive1::_down_cast(any, TR::tk_float), nullptr);

  // The clone is a new wrapper around the same pointer, so writing 4.0 through it changes d.
  // Destroying the clone leaves d alone, since the wrapper does not own a value set from outside.
  _Vantrel_AnyRef clone = wrapper._clone();
  auto* copy = _Vantrel_Primitive1::_down_cast(clone, TR::tk_double);
  ASSERT_NE(copy, nullptr);
  *static_cast<double*>(copy->value()) = 4.0;
  EXPECT_EQ(d, 4.0);
  clone.destroy();

  // tk_any is not a primitive kind, so marshalling fails although a value is set.
  _Vantrel_Primitive1 outside(TR::tk_any);
  outside.value(&d);
  EXPECT_FALSE(out.marshal(outside));
}

TEST(AnyRef, BarePrimitivesNarrowOnlyByTheirKindsBareRepresentation) {
  Vantrel::ULong ul = 7;
  _Vantrel_AnyConstRef any(ul);
  EXPECT_EQ(_Vantrel_Primitive1::_down_cast_const_prim(any, TR::tk_ulong), &ul);
  EXPECT_EQ(_Vantrel_Primitive1::_down_cast_const(any, TR::tk_ulong), nullptr);
  // tk_long is as wide as tk_ulong, but the kind decides and not the size.
  EXPECT_EQ(_Vantrel_Primitive1::_down_cast_const_prim(any, TR::tk_long), nullptr);
  EXPECT_EQ(any._base_cast(_Vantrel_StructBase::_class_id()), nullptr);
  EXPECT_EQ(any._as_const_txtype(), nullptr);
  EXPECT_EQ(any._get_typeref().kind(), TR::tk_ulong);

  _Vantrel_AnyConstRef null;
  EXPECT_TRUE(null.is_null());
  EXPECT_EQ(&null._get_representation(), &_Vantrel_CoreMapping::null_rep());
  // The representation matches, but there is no object to point at, so the cast still gives null.
  EXPECT_EQ(null._safe_cast(_Vantrel_CoreMapping::null_rep()), nullptr);
}

TEST(AnyRef, MarshalReadsTheVariableNowAndDemarshalWritesIt) {
  Vantrel::ULong ul = 1;
  _Vantrel_AnyRef any(ul);
  // The reference holds the address of ul, not its value, so this later assignment is what gets
  // written.
  ul = 9;
  RecordingOutStream out;
  ASSERT_TRUE(any._marshal(out));
  ASSERT_TRUE(_Vantrel_AnyConstRef()._marshal(out)); // null writes nothing
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::ulong(9)}));
  ScriptedInStream in({Call::ulong(11)});
  ASSERT_TRUE(any._demarshal(in));
  EXPECT_EQ(ul, 11u);
  ScriptedInStream wrong({Call::long_(11)});
  EXPECT_FALSE(any._demarshal(wrong));
}

TEST(AnyRef, CloneCopiesAndDestroyFreesOnlyTheCopy) {
  Vantrel::core_mapping();
  // Builds the function-local statics of ScanStatus ahead of the count, since cloning and casting
  // below would otherwise create them during it.
  sample::ScanStatus::_rep();
  LeakCheck leaks;
  double d = 1.25;
  _Vantrel_AnyConstRef any(d);
  _Vantrel_AnyRef clone = any._clone();
  // Cloning a bare double costs one allocation, which destroy gives back before it leaves the
  // reference null.
  EXPECT_EQ(leaks.gained(), 1);
  double* copy = static_cast<double*>(_Vantrel_Primitive1::_down_cast_prim(clone, TR::tk_double));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &d);
  EXPECT_EQ(*copy, 1.25);
  clone.destroy();
  EXPECT_TRUE(clone.is_null());
  EXPECT_EQ(d, 1.25);

  sample::ScanStatus status;
  status.currentJobId = 4;
  _Vantrel_AnyRef value_clone = _Vantrel_AnyConstRef(status)._clone();
  auto const* cloned = sample::ScanStatus::_down_cast_const(value_clone);
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->currentJobId, 4u);
  value_clone.destroy();
  EXPECT_EQ(leaks.gained(), 0);
}

TEST(AnyRef, EqIsIdentity) {
  // a and b hold the same 5 but are different variables, so comparing contents would wrongly make
  // them equal.
  Vantrel::Long a = 5, b = 5;
  sample::ScanStatus s1, s2;
  EXPECT_TRUE(_Vantrel_AnyConstRef(a).eq(_Vantrel_AnyConstRef(a)));
  EXPECT_FALSE(_Vantrel_AnyConstRef(a).eq(_Vantrel_AnyConstRef(b)));
  EXPECT_TRUE(_Vantrel_AnyConstRef(s1).eq(_Vantrel_AnyConstRef(s1)));
  EXPECT_FALSE(_Vantrel_AnyConstRef(s1).eq(_Vantrel_AnyConstRef(s2)));
  EXPECT_FALSE(_Vantrel_AnyConstRef(a).eq(_Vantrel_AnyConstRef(s1)));
  EXPECT_TRUE(_Vantrel_AnyConstRef().eq(_Vantrel_AnyConstRef()));
}

TEST(TxType, ReleaseOfNullIsHarmless) {
  Vantrel_release(nullptr);
  _Vantrel_AnyRef made = _Vantrel_String::_create(_Vantrel_String::_rep());
  // Releasing the created string through its base pointer takes the place of destroy.
  Vantrel_release(made._as_txtype());
}

} // namespace
