/*
 * Checks a union whose shape is known only from a type code: the discriminator picks a branch, and
 * the branch value is created, read, written or destroyed to match. UnionTc builds such type codes
 * and makes unions through the ZEL mapping; it has to outlive them, and unions from make are given
 * back with _release. Scripted streams check the typed calls, while the chunked ones check octets,
 * padding and byte order. Discriminators are held as 32-bit unsigned values, so a label of -1
 * appears as 0xFFFFFFFF.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/chunked_streams.h"
#include "tests/support/stream_fakes.h"
#include "vantrel_core/mappings/common/generic_union.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/plax/vantrel/primitive.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;
typedef _Vantrel_TypeRef TR;

namespace {

// CDR over fixed octets, and a CDR writer that keeps what it wrote.
class CDR_BytesIn : public vantrel_test::ChunkedInStream {
public:
  // The octets are copied into a vector, so the array passed in need not outlive the stream.
  CDR_BytesIn(Vantrel::Octet const* octets, std::size_t n)
      : ChunkedInStream(std::vector<std::uint8_t>(octets, octets + n), 8) {}
};

class CDR_BytesOut : public vantrel_test::ChunkedOutStream {
public:
  CDR_BytesOut() : ChunkedOutStream(16) {}
};

_Vantrel_TypeRef const& prim(TR::_ENUM_TCKind kind) {
  return _Vantrel_Primitive1::_tc(kind);
}

// A static union type code of up to three branches, all of type `branch`.
struct UnionTc {
  // names and types must stay declared before tc, because its initializer uses both and members
  // are initialized in order of declaration.
  _Vantrel_String names[3] = {"a", "b", "c"};
  _Vantrel_TypeRef const* types[3];
  _Vantrel_IDL_UnionType tc;
  // The number of labels sets the number of branches; with two labels the third name and type go
  // unused. The branch handle is kept by address, so it has to outlive this object.
  UnionTc(TR::_ENUM_TCKind switch_kind, Vantrel::Long default_index,
          std::vector<Vantrel::Long> const& labels,
          _Vantrel_TypeRef const& branch = prim(TR::tk_long))
      : types{&branch, &branch, &branch},
        tc("IDL:U:1.0", "U", prim(switch_kind), default_index,
           static_cast<Vantrel::ULong>(labels.size()), labels_copy(labels), names, types, 0, 0) {}
  // The type code keeps the pointer it is given, while the caller's vector is often a temporary,
  // so a copy is kept for the whole run. When kept grows, its inner vectors are moved and their
  // data stays where it is, so earlier pointers remain valid.
  static Vantrel::Long const* labels_copy(std::vector<Vantrel::Long> const& labels) {
    static std::vector<std::vector<Vantrel::Long>> kept;
    kept.push_back(labels);
    return kept.back().data();
  }
  // The caller owns the result and has to call _release on it.
  _Vantrel_GenericUnion* make() {
    _Vantrel_AnyRef made = ZEL::mapping().create_rep(&tc, 0, nullptr).create_val();
    return _Vantrel_GenericUnion::_down_cast(made);
  }
};

TEST(GenericUnion, StartsOnTheFirstBranchThatIsNotTheDefault) {
  UnionTc with_default(TR::tk_long, 0, {0, 1, 2});
  UnionTc without_default(TR::tk_long, -1, {5, 6});
  UnionTc only_default(TR::tk_long, 0, {0});
  struct Case {
    UnionTc* tc;
    Vantrel::Long branch;
    Vantrel::ULong discriminator;
  } const cases[] = {{&with_default, 1, 1}, {&without_default, 0, 5}, {&only_default, -1, 0}};
  // With default index 0 the union starts on branch 1 and label 1. Without a default it starts on
  // branch 0 and label 5. If the default is the only branch, none is selected and the value is
  // null.
  for (Case const& c : cases) {
    _Vantrel_GenericUnion* u = c.tc->make();
    EXPECT_EQ(u->_current_branch(), c.branch);
    EXPECT_EQ(u->_discriminator(), c.discriminator);
    EXPECT_EQ(u->_value().is_null(), c.branch < 0);
    u->_release();
  }
  static _Vantrel_IDL_EnumType enum_tc("IDL:E:1.0", "E", 0, nullptr, 0, 0);
  // A representation over an enum type code has no branches, so none is selected.
  _Vantrel_GenericUnion not_a_union(_Vantrel_Representation(&enum_tc, ZEL::mapping(), 0, nullptr));
  EXPECT_EQ(not_a_union._current_branch(), -1);
}

TEST(GenericUnion, ReadingSelectsTheBranchOfTheDiscriminator) {
  UnionTc tc(TR::tk_long, -1, {5, 6});
  _Vantrel_GenericUnion* u = tc.make();
  // The address is remembered to show that reading 5 again, which is branch 0 as before, fills the
  // existing value and does not replace it.
  void const* held = u->_value()._safe_cast(_Vantrel_Primitive1::_prim_rep(TR::tk_long));
  ScriptedInStream same({Call::long_(5), Call::long_(40)}, ZEL::mapping());
  ASSERT_TRUE(u->_demarshal(same));
  EXPECT_EQ(u->_value()._safe_cast(_Vantrel_Primitive1::_prim_rep(TR::tk_long)), held)
      << "the same branch reads into the value it holds";
  EXPECT_EQ(*static_cast<Vantrel::Long const*>(held), 40);

  ScriptedInStream other({Call::long_(6), Call::long_(41)}, ZEL::mapping());
  ASSERT_TRUE(u->_demarshal(other));
  EXPECT_EQ(u->_current_branch(), 1);
  // Started while the value of branch 1 is alive, so destroying that value brings the count to -1.
  // Discriminator 9 matches neither 5 nor 6, and there is no default.
  LeakCheck leaks;
  ScriptedInStream none({Call::long_(9)}, ZEL::mapping());
  EXPECT_TRUE(u->_demarshal(none)) << "no branch, and nothing more to read";
  EXPECT_EQ(u->_current_branch(), -1);
  EXPECT_EQ(leaks.gained(), -1) << "the old branch value was destroyed";
  RecordingOutStream out;
  EXPECT_TRUE(u->_marshal(out));
  // Without a branch, the discriminator is all that is written.
  EXPECT_EQ(out.calls(), std::vector<Call>{Call::long_(9)});
  u->_release();
}

TEST(GenericUnion, DiscriminatorWidthsAndKinds) {
  UnionTc by_short(TR::tk_short, -1, {-1});
  _Vantrel_GenericUnion* u = by_short.make();
  // The short label -1 is sign-extended to 32 bits, and it goes out again as the short -1.
  EXPECT_EQ(u->_discriminator(), 0xFFFFFFFFu);
  RecordingOutStream out;
  ASSERT_TRUE(u->_marshal(out));
  EXPECT_EQ(out.calls(), (std::vector<Call>{Call::short_(-1), Call::long_(0)}));
  u->_release();

  UnionTc by_octet(TR::tk_octet, -1, {255});
  u = by_octet.make();
  ScriptedInStream in({Call::octet(0xFF), Call::long_(3)}, ZEL::mapping());
  ASSERT_TRUE(u->_demarshal(in));
  // An octet is not sign-extended: 0xFF stays 255 and so finds label 255.
  EXPECT_EQ(u->_discriminator(), 255u);
  EXPECT_EQ(u->_current_branch(), 0);
  u->_release();

  // A string cannot serve as discriminator, so both writing and reading have to fail.
  static _Vantrel_IDL_UnionType string_switch("IDL:S:1.0", "S", _Vantrel_String::_tc(), -1, 0,
                                              nullptr, nullptr,
                                              static_cast<_Vantrel_TypeRef const*>(nullptr), 0, 0);
  _Vantrel_GenericUnion s(_Vantrel_Representation(&string_switch, ZEL::mapping(), 0, nullptr));
  RecordingOutStream unused;
  EXPECT_FALSE(s._marshal(unused));
  ScriptedInStream any({Call::long_(1)}, ZEL::mapping());
  EXPECT_FALSE(s._demarshal(any));
}

TEST(GenericUnion, BranchAccessOutsideTheBranches) {
  UnionTc tc(TR::tk_long, -1, {5, 6});
  _Vantrel_GenericUnion* u = tc.make();
  // Only branches 0 and 1 exist; asking for a third gives null and leaves the selection alone.
  EXPECT_TRUE(u->_value_nc(2).is_null());
  EXPECT_EQ(u->_current_branch(), 0);
  LeakCheck leaks;
  Vantrel::Long seven = 7;
  _Vantrel_AnyRef adopted = _Vantrel_AnyConstRef(seven)._clone();
  // No branch has label 99, so the call fails, but with adopt it has already taken charge of the
  // clone and destroys it.
  EXPECT_FALSE(u->_set(99, adopted, Vantrel::adopt));
  EXPECT_EQ(leaks.gained(), 0) << "an adopted value without a branch is destroyed";
  // Asking for branch 1 also selects it, which sets the discriminator to its label, 6.
  EXPECT_FALSE(u->_value_nc(1).is_null());
  EXPECT_EQ(u->_discriminator(), 6u);
  u->_release();
}

// A branch whose value could not be made is never written as if it were empty.
TEST(GenericUnion, SelectedBranchWithoutValueDoesNotMarshal) {
  static _Vantrel_IDL_AliasType alias_tc("IDL:L:1.0", "L", prim(TR::tk_long), 0);
  static _Vantrel_TypeRef alias(&alias_tc);
  static _Vantrel_String const names[] = {"ok", "odd"};
  static Vantrel::Long const labels[] = {1, 2};
  // The second branch has an alias as its type, and no value is made for it under this mapping.
  static _Vantrel_TypeRef const* types[] = {&prim(TR::tk_long), &alias};
  static _Vantrel_IDL_UnionType tc("IDL:U:1.0", "U", prim(TR::tk_long), -1, 2, labels, names, types,
                                   0, 0);
  _Vantrel_GenericUnion u(_Vantrel_Representation(&tc, ZEL::mapping(), 0, nullptr));
  // Label 2 exists, yet selecting it fails because its value cannot be made. Branch 0 and
  // discriminator 1 are still reported, but marshalling must refuse too and not send a
  // discriminator with no value after it.
  EXPECT_FALSE(u._discriminator(2));
  EXPECT_EQ(u._current_branch(), 0);
  EXPECT_EQ(u._discriminator(), 1u);
  RecordingOutStream out;
  EXPECT_FALSE(u._marshal(out));
}

TEST(GenericUnion, BooleanDiscriminatorKeepsTheValueItWasReadWith) {
  UnionTc by_boolean(TR::tk_boolean, -1, {0, 1});
  _Vantrel_GenericUnion* u = by_boolean.make();
  Vantrel::Octet raw[] = {7}; // the discriminator octet
  CDR_BytesIn in(raw, sizeof raw);
  ASSERT_TRUE(u->_demarshal_discriminator(in));
  EXPECT_EQ(u->_discriminator(), 7u) << "held as read";
  EXPECT_EQ(u->_current_branch(), -1) << "7 is neither label 0 nor label 1";
  RecordingOutStream out;
  ASSERT_TRUE(u->_marshal_discriminator(out));
  // The odd value 7 is kept for comparison with the labels, but on the wire it becomes a plain
  // true.
  EXPECT_EQ(out.calls(), std::vector<Call>{Call::boolean(true)});
  u->_release();
}

TEST(GenericUnion, CloneIsDeepAndKeepsDiscriminatorAndBranch) {
  UnionTc tc(TR::tk_long, -1, {5, 6});
  _Vantrel_GenericUnion* u = tc.make();
  ASSERT_FALSE(u->_value_nc(1).is_null());
  Vantrel::Long nine = 9;
  // nine lives on the stack, so it must be passed with copy; adopt would hand over memory the
  // union cannot free.
  ASSERT_TRUE(u->_value(1, nine, Vantrel::copy));
  LeakCheck leaks;
  _Vantrel_AnyRef clone = u->_clone();
  _Vantrel_GenericUnion* c = _Vantrel_GenericUnion::_down_cast(clone);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->_discriminator(), 6u);
  EXPECT_EQ(c->_current_branch(), 1);
  // The two values are different objects, and the check for 9 below shows that the content was
  // copied.
  EXPECT_FALSE(c->_value().eq(u->_value()));
  EXPECT_TRUE(c->_get_representation() == u->_get_representation());
  EXPECT_EQ(*static_cast<Vantrel::Long const*>(
                _Vantrel_Primitive1::_down_cast_const_prim(c->_value(), TR::tk_long)),
            9);
  clone.destroy();
  EXPECT_EQ(leaks.gained(), 0);
  u->_release();
}

TEST(GenericUnion, DefaultBranchByValueNcKeepsTheDiscriminator) {
  // Branch 0 is the default; branch 1 carries label 4.
  UnionTc tc(TR::tk_long, 0, {0, 4});
  _Vantrel_GenericUnion* u = tc.make();
  EXPECT_EQ(u->_current_branch(), 1);
  EXPECT_EQ(u->_discriminator(), 4u);
  // The default branch has no label of its own to put into the discriminator, so selecting it
  // leaves the 4 in place. The 0 listed for it in the type code is not used.
  EXPECT_FALSE(u->_value_nc(0).is_null());
  EXPECT_EQ(u->_current_branch(), 0);
  EXPECT_EQ(u->_discriminator(), 4u) << "left as it was, though it selects branch 1";
  u->_release();
}

TEST(GenericUnion, MismatchedValueIsRefusedAndStaysTheCallers) {
  UnionTc tc(TR::tk_long, -1, {5, 6});
  _Vantrel_GenericUnion* u = tc.make();
  void const* held = u->_value()._safe_cast(_Vantrel_Primitive1::_prim_rep(TR::tk_long));
  LeakCheck leaks;
  _Vantrel_AnyRef text = _Vantrel_String::_rep().create_val();
  // A value of the wrong type is refused before adopt takes effect, so text still belongs to the
  // test and is destroyed below. This differs from _set with an unmatched discriminator, which
  // destroys what it was given.
  EXPECT_FALSE(u->_value(0, text, Vantrel::adopt));
  EXPECT_FALSE(u->_value(-1, text, Vantrel::copy));
  EXPECT_EQ(u->_value()._safe_cast(_Vantrel_Primitive1::_prim_rep(TR::tk_long)), held);
  text.destroy();
  EXPECT_EQ(leaks.gained(), 0);
  u->_release();
}

TEST(GenericUnion, RoundTripThroughCdrInBothByteOrders) {
  // The discriminator takes two octets and the unsigned long is aligned to four, so two octets of
  // padding lie between them and the whole makes 8.
  UnionTc tc(TR::tk_short, -1, {-2, 3}, prim(TR::tk_ulong));
  Vantrel::Octet const little[] = {
      0xFE, 0xFF,             // discriminator -2
      0,    0,                // padding
      0x78, 0x56, 0x34, 0x12, // branch a: unsigned long
  };
  Vantrel::Octet const big[] = {0xFF, 0xFE, 0, 0, 0x12, 0x34, 0x56, 0x78};
  for (bool is_big : {false, true}) {
    _Vantrel_GenericUnion* u = tc.make();
    Vantrel::Octet copy[8];
    std::memcpy(copy, is_big ? big : little, 8);
    CDR_BytesIn in(copy, 8);
    // Byte order 0 is big-endian and 1 is little-endian, as in the CDR flag.
    in.set_byte_order(is_big ? 0 : 1);
    ASSERT_TRUE(u->_demarshal(in));
    EXPECT_EQ(u->_discriminator(), 0xFFFFFFFEu);
    EXPECT_EQ(u->_current_branch(), 0);
    CDR_BytesOut out;
    ASSERT_TRUE(u->_marshal(out));
    // The writer produces little-endian octets with zeroed padding, whichever order the input had.
    EXPECT_EQ(out.octets(), std::vector<Vantrel::Octet>(little, little + 8));
    u->_release();
  }
}

} // namespace
