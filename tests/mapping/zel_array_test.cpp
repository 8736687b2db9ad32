/*
 * Checks arrays of fixed length with primitive elements: their zeroed start, independent copies,
 * element access by kind, streaming and type information. Recording and scripted streams take the
 * place of real ones, so the tests compare the sequence of calls, one per element, rather than
 * encoded bytes. Two of the tests depend on the state of the heap, which they prepare just before
 * the array is made.
 */
#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"
#include "vantrel_core/mappings/zel_orb/zel_array.h"
#include "vantrel_core/mappings/zel_orb/zel_sequence.h"
#include "vantrel_core/plax/vantrel/primitive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;
typedef _Vantrel_TypeRef TR;
typedef _ZEL_Array<4, char> Magic;
typedef _ZEL_Array<256, Vantrel::Octet> Gamma;

namespace {

// Leaves a freed block of stale bytes behind, which the next allocation of that size may get.
void dirty_heap(std::size_t size) {
  void* block = MSD_array_new(size);
  std::memset(block, 0xA5, size);
  MSD_array_delete(block);
}

TEST(ZelArray, DefaultElementsAreZero) {
  // The freed block is as large as the 256 octets of Gamma, so the array may get it back. Elements
  // left unset would then read 0xA5, which is 165.
  dirty_heap(256);
  Gamma gamma;
  for (Vantrel::ULong i = 0; i < 256; ++i) {
    ASSERT_EQ(gamma[i], 0) << i;
  }
  dirty_heap(4);
  Magic magic;
  RecordingOutStream out;
  ASSERT_TRUE(magic._marshal(out));
  // Four elements give exactly four character calls, with no length written ahead of them.
  EXPECT_EQ(out.calls(), std::vector<Call>(4, Call::character('\0')));
}

TEST(ZelArray, CopiesAreIndependent) {
  Magic* source = new Magic;
  // This fills all four elements and leaves no room for a terminating NUL, which is why the
  // contents are compared with memcmp over 4 bytes.
  std::memcpy(&(*source)[0], "QKMB", 4);
  Magic copy(*source);
  Magic assigned;
  assigned = *source;
  assigned = assigned;
  // The source goes before the copies are read, so a copy that shared its block would be found
  // out.
  source->_release();
  EXPECT_EQ(std::memcmp(copy.elements(), "QKMB", 4), 0);
  EXPECT_EQ(std::memcmp(assigned.elements(), "QKMB", 4), 0);
  copy[0] = 'X';
  EXPECT_EQ(assigned[0], 'Q');

  _Vantrel_AnyRef clone = copy._clone();
  Magic const* cloned = Magic::_down_cast_const(clone);
  ASSERT_NE(cloned, nullptr);
  EXPECT_NE(cloned->elements(), copy.elements());
  EXPECT_EQ((*cloned)[0], 'X');
  clone.destroy();
}

TEST(ZelArray, IndexSetterTakesOnlyItsElementKind) {
  Magic magic;
  // One value is made and destroyed before counting starts, so that anything built on first use is
  // not taken for a leak.
  _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_char), TR::tk_char)
      .destroy();
  LeakCheck leaks;
  _Vantrel_AnyRef given =
      _Vantrel_Primitive1::_create_prim(_Vantrel_Primitive1::_prim_rep(TR::tk_char), TR::tk_char);
  *static_cast<char*>(_Vantrel_Primitive1::_down_cast_prim(given, TR::tk_char)) = 'k';
  EXPECT_TRUE(magic._index(2, given, Vantrel::adopt));
  EXPECT_EQ(magic[2], 'k');
  EXPECT_EQ(leaks.gained(), 0) << "the adopted char is freed";

  Vantrel::Octet octet = 'o';
  // An octet has the size of a char and would fit the slot, but the kind decides, and the refused
  // element keeps its zero.
  EXPECT_FALSE(magic._index(1, octet, Vantrel::copy)) << "char and octet are different kinds";
  EXPECT_EQ(magic[1], '\0');
  char const* read = _ZEL_Type<char>::_down_cast_const(magic._index(2));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(*read, 'k');
}

TEST(ZelArray, DemarshalConsumesExactlyTheElements) {
  Magic magic;
  // The script holds one character more than the array has elements; the '!' must stay unread.
  ScriptedInStream in({Call::character('V'), Call::character('N'), Call::character('T'),
                       Call::character('R'), Call::character('!')});
  ASSERT_TRUE(magic._demarshal(in));
  EXPECT_EQ(in.consumed(), 4u);
  EXPECT_EQ(std::memcmp(magic.elements(), "VNTR", 4), 0);
}

TEST(ZelArray, TypeCodeRepresentationAndCasts) {
  struct Case {
    _Vantrel_TypeRef const& tc;
    _Vantrel_Representation const& rep;
    Vantrel::ULong length;
    _Vantrel_TypeRef const& element;
  } const cases[] = {{Magic::_tc(), Magic::_rep(), 4, ZEL::_tc_Char},
                     {Gamma::_tc(), Gamma::_rep(), 256, ZEL::_tc_Octet}};
  for (Case const& c : cases) {
    auto array = _Vantrel_IDL_ArrayType::narrow(*c.tc.type());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->length(), c.length);
    // The element types are compared by the address of their type object, not by structure.
    EXPECT_EQ(array->content_type().type(), c.element.type());
    EXPECT_EQ(&c.rep.mapping(), &ZEL::mapping());
    EXPECT_EQ(c.rep.format(), 1u);
    _Vantrel_AnyRef made = c.rep.create_val();
    ASSERT_FALSE(made.is_null());
    EXPECT_TRUE(made._get_representation() == c.rep);
    made.destroy();
  }
  Gamma gamma;
  EXPECT_NE(gamma._safe_cast(_ZEL_Sequence<Vantrel::Octet>::_rep()), &gamma);
  EXPECT_EQ(Gamma::_down_cast_const(gamma), &gamma);
  // Length and element kind belong to the type, so an array of 256 octets is no Magic, though the
  // general array class below accepts it.
  EXPECT_EQ(Magic::_down_cast_const(gamma), nullptr);
  EXPECT_NE(_Vantrel_AddressableArray::_down_cast_const(gamma), nullptr);
}

TEST(ZelArray, WithoutMemoryForTheBlockMarshallingFails) {
  // The type code is built first, so the allocation that fails next is the one for the array's
  // block.
  Magic::_tc();
  vantrel_test::fail_nth_allocation(1);
  Magic magic;
  vantrel_test::fail_nth_allocation(0);
  ASSERT_EQ(magic.elements(), nullptr);
  RecordingOutStream out;
  // Without a block both directions have to report failure. The input stream holds all four
  // characters, so a lack of input cannot be the cause.
  EXPECT_FALSE(magic._marshal(out));
  ScriptedInStream in(std::vector<Call>(4, Call::character('a')));
  EXPECT_FALSE(magic._demarshal(in));
}

TEST(ZelArrayDeathTest, IndexAtOrPastTheLengthStops) {
  Magic magic;
  // Valid indexes are 0 to 3, so 4 is the first one refused. The pattern contains the text of the
  // assertion, and rewording that condition means changing it here as well.
  EXPECT_DEATH(magic._index(4), "zel_array.h:[0-9]+: failed assertion `index < N'");
}

} // namespace
