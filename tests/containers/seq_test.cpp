/*
 * Tests MS_Seq, a sequence that keeps its elements in a chain of blocks and grows by adding blocks
 * rather than by reallocating. Tests change the length, append or remove, and a recorder shows
 * which array blocks were requested, so the growth rules are checked in bytes as well as in
 * contents. The fixture checks that blocks and probes balance afterwards. Failure tests rely on
 * the rule that a sequence which cannot grow keeps its old length and elements, and the death
 * tests cover index and chain assertions.
 */
#include "vantrel_core/include/ms/seq.h"

#include "tests/containers/container_probe.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using probe::Probe;
using Vantrel::ULong;

// Larger than 512 bytes, so a growth block has room for a single element.
struct Wide {
  unsigned char bytes[600];
};

// At 4096 bytes an element, the largest length comes to about 16 TiB.
struct Huge {
  unsigned char bytes[4096];
};

// States the expected growth rule separately from the code under test: as many elements as fit in
// 512 bytes, but at least one. That gives 128 for ULong, 256 for UShort and 1 for Wide.
template <typename T> constexpr std::size_t growth_slots() {
  return sizeof(T) >= 512 ? 1 : 512 / sizeof(T);
}

// Converts slot counts to the byte sizes the recorder reports: for ULong, 300 and 128 slots become
// 1200 and 512 bytes.
template <typename T> std::vector<std::size_t> blocks_of(std::initializer_list<std::size_t> n) {
  std::vector<std::size_t> sizes;
  for (std::size_t slots : n) {
    sizes.push_back(slots * sizeof(T));
  }
  return sizes;
}

// Every test leaves no block and no probe behind, and no probe destroyed twice.
class SeqTest : public ::testing::Test {
protected:
  void SetUp() override {
    live_before = vantrel_test::live_blocks();
    probe::tally() = probe::Tally{};
  }
  void TearDown() override {
    EXPECT_EQ(vantrel_test::live_blocks(), live_before);
    EXPECT_EQ(probe::tally().alive(), 0);
    EXPECT_EQ(probe::tally().destroyed_twice, 0);
  }
  std::int64_t live_before = 0;
};

template <typename T> class SeqGrowthTest : public SeqTest {};
using ElementTypes = ::testing::Types<ULong, Vantrel::UShort, Probe, Wide>;
TYPED_TEST_SUITE(SeqGrowthTest, ElementTypes);

TYPED_TEST(SeqGrowthTest, FirstElementMakesAGrowthBlockThatFillsBeforeTheNextIsChained) {
  const std::size_t slots = growth_slots<TypeParam>();
  MS_Seq<TypeParam> seq;
  vantrel_test::ArrayBlockRecorder rec;
  seq.length(1);
  EXPECT_EQ(rec.sizes(), blocks_of<TypeParam>({slots}));
  // The element from length(1) holds slot 0, so slots - 1 appends fill the block, each returning
  // the index of the new element. For Wide the loop does not run, and the next append chains a
  // block at once.
  for (std::size_t i = 1; i < slots; ++i) {
    EXPECT_EQ(seq.append(TypeParam()), i);
  }
  EXPECT_EQ(rec.sizes().size(), 1u);
  EXPECT_EQ(seq.append(TypeParam()), slots);
  EXPECT_EQ(rec.sizes(), blocks_of<TypeParam>({slots, slots}));
  EXPECT_EQ(seq.length(), slots + 1);
}

TEST_F(SeqTest, FirstSizeAboveOneGetsABlockOfExactlyThatSize) {
  MS_Seq<ULong> seq;
  vantrel_test::ArrayBlockRecorder rec;
  seq.length(300);
  EXPECT_EQ(rec.sizes(), blocks_of<ULong>({300}));
  // The first block has exactly 300 slots and is full, so index 300 is the first slot of a new
  // growth block.
  EXPECT_EQ(seq.append(7), 300u);
  EXPECT_EQ(rec.sizes(), blocks_of<ULong>({300, 128}));
  EXPECT_EQ(seq[300], 7u);
}

TEST_F(SeqTest, GrowthFillsTheTailThenChainsOneBlockForTheRestZeroed) {
  MS_Seq<ULong> seq;
  seq.length(1);
  seq.length(125); // 3 free slots left in the 128-slot block
  for (ULong i = 0; i < 125; ++i) {
    seq[i] = i + 1;
  }
  vantrel_test::ArrayBlockRecorder rec;
  seq.length(325);
  // Going from 125 to 325 needs 200 more elements: 3 go into the free slots of the tail and the
  // other 197 get one block of that size.
  EXPECT_EQ(rec.sizes(), blocks_of<ULong>({197}));
  for (ULong i = 0; i < 125; ++i) {
    ASSERT_EQ(seq[i], i + 1);
  }
  for (ULong i = 125; i < 325; ++i) {
    ASSERT_EQ(seq[i], 0u) << i;
  }
}

TEST_F(SeqTest, LargeGrowthAddsOneBlockOfTheWholeRemainder) {
  MS_Seq<ULong> seq;
  seq.length(1);
  vantrel_test::ArrayBlockRecorder rec;
  // One element is present, 127 fill the rest of the 128 slots, and the remaining 5000 share a
  // single block instead of many growth blocks.
  seq.length(1 + 127 + 5000);
  EXPECT_EQ(rec.sizes(), blocks_of<ULong>({5000}));
}

TEST_F(SeqTest, RemovalNearTheFrontThenGrowthMovesElementsToTheFrontInOrder) {
  MS_Seq<ULong> seq;
  for (ULong i = 0; i < 128; ++i) {
    seq.append(i);
  }
  seq.remove(1); // frees the block's first slot
  vantrel_test::ArrayBlockRecorder rec;
  // The last slot is taken, so the free one at the front can be used only by moving the 127
  // elements down first. The new element then gets index 127 without a new block.
  EXPECT_EQ(seq.append(1000), 127u);
  EXPECT_TRUE(rec.sizes().empty());
  std::vector<ULong> expected{0};
  for (ULong i = 2; i < 128; ++i) {
    expected.push_back(i);
  }
  expected.push_back(1000);
  ASSERT_EQ(seq.length(), expected.size());
  for (ULong i = 0; i < seq.length(); ++i) {
    ASSERT_EQ(seq[i], expected[i]) << i;
  }
}

TEST_F(SeqTest, MovingProbesToTheFrontNeitherLeaksNorDestroysTwice) {
  MS_Seq<Probe> seq;
  const ULong slots = growth_slots<Probe>();
  for (ULong i = 0; i < slots; ++i) {
    seq.append(Probe(static_cast<int>(i)));
  }
  seq.remove(0);
  seq.remove(0);
  // The two removals freed the first two slots, so the block has room for this length again, but
  // not at its end. The probes tell whether moving them constructs and destroys in balance.
  seq.length(slots); // fits once moved to the front
  for (ULong i = 0; i + 2 < slots; ++i) {
    ASSERT_EQ(seq[i].value(), static_cast<int>(i + 2));
  }
}

TEST_F(SeqTest, RemovalKeepsOrderOnBothSidesOfABlock) {
  MS_Seq<ULong> seq;
  for (ULong i = 0; i < 10; ++i) {
    seq.append(i);
  }
  // Index 8 has one element behind it and index 2 has two in front, so each removal shifts the
  // shorter side. The order must come out the same either way.
  seq.remove(8); // moves the back down
  seq.remove(2); // moves the front up
  const std::vector<ULong> expected{0, 1, 3, 4, 5, 6, 7, 9};
  ASSERT_EQ(seq.length(), expected.size());
  for (ULong i = 0; i < seq.length(); ++i) {
    EXPECT_EQ(seq[i], expected[i]);
  }
}

TEST_F(SeqTest, RemovingSingleElementBlocksUnlinksThemAnywhereInTheChain) {
  MS_Seq<Probe> seq;
  seq.length(2);                         // block A: exactly 2
  seq.length(2 + growth_slots<Probe>()); // block B: a full growth block
  seq.append(Probe(-1));                 // block C: one element
  for (ULong i = 0; i < seq.length(); ++i) {
    seq[i] = Probe(static_cast<int>(i));
  }
  const ULong last = seq.length() - 1;
  // A keeps its two elements, so index 3 is the second element of B until B is down to one. At
  // length 4 the chain holds 2, 1 and 1 elements.
  while (seq.length() > 4) {
    seq.remove(3); // empties B down to its first element
  }
  seq.remove(2); // B holds one element: the block in the middle goes
  ASSERT_EQ(seq.length(), 3u);
  EXPECT_EQ(seq[0].value(), 0);
  EXPECT_EQ(seq[1].value(), 1);
  EXPECT_EQ(seq[2].value(), static_cast<int>(last));
  seq.remove(2); // C, the tail, goes: A is the tail again
  // A is full with two elements, so this chains a new block behind it. If the tail still referred
  // to C, the new block would hang on freed memory.
  EXPECT_EQ(seq.append(Probe(50)), 2u);
  EXPECT_EQ(seq[2].value(), 50);
  seq.remove(0);
  seq.remove(0);
  seq.remove(0);
  EXPECT_EQ(seq.length(), 0u);
  EXPECT_EQ(seq.append(Probe(9)), 0u);
  EXPECT_EQ(seq[0].value(), 9);
}

TEST_F(SeqTest, LengthZeroFreesEveryBlockAndTheNextSizeStartsAFreshBlock) {
  MS_Seq<ULong> seq;
  seq.length(300);
  seq.append(1);
  seq.length(0);
  EXPECT_EQ(vantrel_test::live_blocks(), live_before);
  EXPECT_EQ(seq.length(), 0u);
  vantrel_test::ArrayBlockRecorder rec;
  seq.length(5);
  // An emptied sequence starts over with an exact block of 5 slots; the growth size is not
  // remembered.
  EXPECT_EQ(rec.sizes(), blocks_of<ULong>({5}));
}

TEST_F(SeqTest, ShrinkingFreesTrailingBlocksAndRegrowingInsideABlockShowsOldValues) {
  MS_Seq<ULong> seq;
  seq.length(10);
  for (ULong i = 0; i < 10; ++i) {
    seq[i] = 100 + i;
  }
  seq.length(11); // chains a growth block
  seq.length(4);
  EXPECT_EQ(vantrel_test::live_blocks(), live_before + 2); // one block object and its storage
  // Shrinking within a block does not reset the elements dropped, so slots 4 to 9 come back with
  // their old values. Code that needs zeros after regrowing has to write them itself.
  seq.length(10);
  for (ULong i = 0; i < 10; ++i) {
    EXPECT_EQ(seq[i], 100 + i);
  }
}

TEST_F(SeqTest, IndexingFindsEveryElementInAnyOrderAndFromConstAccess) {
  MS_Seq<ULong> seq;
  seq.length(3);
  for (ULong i = 3; i < 1000; ++i) {
    seq.append(0);
  }
  for (ULong i = 0; i < 1000; ++i) {
    seq[i] = i * 3;
  }
  MS_Seq<ULong> const& view = seq;
  for (ULong i = 1000; i > 0; --i) {
    ASSERT_EQ(view[i - 1], (i - 1) * 3);
    // 7919 shares no factor with 1000, so the index visits each element once while jumping between
    // blocks, in turn with the backward walk through the const view. A lookup that assumed
    // neighbouring accesses would fail.
    ASSERT_EQ(seq[(i * 7919) % 1000], ((i * 7919) % 1000) * 3);
  }
}

TEST_F(SeqTest, CopiesAndAssignmentCopyEveryElement) {
  MS_Seq<Probe> a;
  for (int i = 0; i < 200; ++i) {
    a.append(Probe(i));
  }
  MS_Seq<Probe> b(a);
  ASSERT_EQ(b.length(), 200u);
  MS_Seq<Probe> c;
  c.length(500);
  c = a;
  ASSERT_EQ(c.length(), 200u);
  // Assigning to itself must not free the elements before they are copied.
  c = c;
  for (ULong i = 0; i < 200; ++i) {
    ASSERT_EQ(b[i].value(), static_cast<int>(i));
    ASSERT_EQ(c[i].value(), static_cast<int>(i));
  }
  b[0] = Probe(-5);
  EXPECT_EQ(a[0].value(), 0);
}

TEST_F(SeqTest, FailedGrowthLeavesTheSequenceUnchanged) {
  MS_Seq<ULong> seq;
  {
    vantrel_test::FailAfter none(0);
    seq.length(5);
    // Growth failure is not reported by length(n) itself; a caller has to read the length back and
    // compare.
    EXPECT_EQ(seq.length(), 0u);
    EXPECT_EQ(seq.append(1), 0u); // == length(): no element was added
    EXPECT_EQ(seq.length(), 0u);
  }
  for (ULong i = 0; i < 128; ++i) {
    seq.append(i);
  }
  {
    vantrel_test::FailAfter none(0);
    seq.length(1000);
    EXPECT_EQ(seq.length(), 128u);
    EXPECT_EQ(seq.append(7), 128u);
    EXPECT_EQ(seq.length(), 128u);
    // A copy that gets no memory comes out empty rather than partly filled, and the source keeps
    // its 128 elements.
    MS_Seq<ULong> copy(seq);
    EXPECT_EQ(copy.length(), 0u);
  }
  {
    // The storage comes but its block object does not: the storage is given back.
    vantrel_test::FailAfter one(1);
    EXPECT_EQ(seq.append(7), 128u);
  }
  for (ULong i = 0; i < 128; ++i) {
    ASSERT_EQ(seq[i], i);
  }
  EXPECT_EQ(seq.append(7), 128u);
  EXPECT_EQ(seq[128], 7u);
}

TEST_F(SeqTest, FailedAssignmentLeavesTheTargetAsItWas) {
  MS_Seq<ULong> big;
  big.length(400);
  MS_Seq<ULong> small;
  small.append(42);
  vantrel_test::FailAfter none(0);
  // The new contents need more room than the target has, so the old element may not be given up
  // until that memory has been obtained.
  small = big;
  ASSERT_EQ(small.length(), 1u);
  EXPECT_EQ(small[0], 42u);
}

TEST_F(SeqTest, ASizeBeyondMemoryIsRefused) {
  MS_Seq<Huge> seq;
  seq.length(0xFFFFFFFFu);
  EXPECT_EQ(seq.length(), 0u);
  seq.length(1);
  // The refusal must also hold when a block already exists: the one element stays and the length
  // is not changed.
  seq.length(0xFFFFFFFFu);
  EXPECT_EQ(seq.length(), 1u);
}

TEST(SeqBlock, GrowthBlocksHoldAtLeastOneElement) {
  EXPECT_EQ(MS_Seq_Block<Wide>::min_slots, 1u);
  EXPECT_EQ(MS_Seq_Block<ULong>::min_slots, 128u);
  EXPECT_EQ(MS_Seq_Block<Vantrel::UShort>::min_slots, 256u);
}

using SeqDeathTest = SeqTest;

TEST_F(SeqDeathTest, IndexAtTheLengthIsFatalForBothForms) {
  MS_Seq<ULong> seq;
  seq.length(3);
  MS_Seq<ULong> const& view = seq;
  // The part after seq matches any file name that starts so, which lets the assertion stand in a
  // file beside the header.
  const char* message =
      "^vantrel_core/include/ms/seq[^:]*:[0-9]+: failed assertion `i < pd_length'";
  EXPECT_DEATH(seq[3] = 1, message);
  EXPECT_DEATH(static_cast<void>(view[3]), message);
  EXPECT_DEATH(seq.remove(3), message);
  MS_Seq<ULong> empty;
  // The cast selects the const form. With no elements, even index 0 fails the check before any
  // block is looked up.
  EXPECT_DEATH(static_cast<void>(static_cast<MS_Seq<ULong> const&>(empty)[0]), message);
}

TEST(SeqBlockDeathTest, ChainChecksAreFatal) {
  // The first argument is the number of slots and the second the number in use, so this block is
  // full and has no successor. Index 4 and a trim to 5 both reach past its end and need a next
  // block.
  MS_Seq_Block<ULong>* block = MS_Seq_Block<ULong>::make(4, 4);
  ASSERT_NE(block, nullptr);
  ULong base = 0;
  EXPECT_DEATH(block->_index(4, base), "failed assertion `pd_next != NULL'");
  EXPECT_DEATH(block->trim_to(0), "failed assertion `size > 0'");
  EXPECT_DEATH(block->trim_to(5), "failed assertion `pd_next != NULL'");
  MS_Seq_Block<ULong>* single = MS_Seq_Block<ULong>::make(4, 1);
  ASSERT_NE(single, nullptr);
  // A block may not remove its last element itself; whoever holds the chain has to unlink the
  // whole block instead.
  EXPECT_DEATH(single->remove(0), "failed assertion `pd_last > pd_first'");
  EXPECT_DEATH(block->cut(single), "failed assertion `pd_next != NULL'");
  // The assertions above ended child processes, so both blocks are still intact in the parent and
  // must be deleted here.
  delete single;
  delete block;
}

} // namespace
