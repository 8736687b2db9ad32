/*
 * Exercises the chained hash table through its pointer map, its iterator and the bare table. Each
 * table gets its bucket count, hash and compare function from the test; integer keys hash to
 * themselves, so a test picks collisions by choosing keys that are equal modulo 101. The fixture
 * checks that the blocks taken are given back, also after insertions and iterators that were made
 * to run out of memory. Values are addresses of the fixture's ints, which the table does not own.
 */
#include "vantrel_core/include/jacl/krmb_hash_table.h"

#include "tests/containers/container_probe.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Vantrel::ULong;

// With the key as its own hash, the bucket is the key modulo 101: 5, 106 and 207 all land in
// bucket 5.
unsigned int tag_hash(ULong const& tag) {
  return tag;
}

// Zero means equal, as with strcmp. The nonzero result carries no order, so the table can use it
// just to tell keys apart.
int tag_compare(ULong const& a, ULong const& b) {
  return a == b ? 0 : 1;
}

// Keys that point at octets held elsewhere, hashed by length and told apart by content.
unsigned int octets_hash(std::string const* const& key) {
  return static_cast<unsigned int>(key->size());
}

// The inequality converts to 0 for equal contents, which keeps the zero-means-equal rule.
// Comparing the pointers instead would make two strings with the same octets different keys.
int octets_compare(std::string const* const& a, std::string const* const& b) {
  return *a != *b;
}

using TagMap = KRMB_PtrMapNC<ULong, int*>;
using TagMapIter = KRMB_PtrMapIterNC<ULong, int*>;

std::vector<ULong> keys_in_order(TagMap const& map) {
  std::vector<ULong> keys;
  TagMapIter it(map);
  ULong key = 0;
  int* value = nullptr;
  // A result of 0 from current ends the walk; key and value are read only after a nonzero result.
  while (it.current(key, value)) {
    keys.push_back(key);
    it.next();
  }
  return keys;
}

// Every test leaves no node, list or bucket array behind.
class HashTableTest : public ::testing::Test {
protected:
  void SetUp() override { live_before = vantrel_test::live_blocks(); }
  void TearDown() override { EXPECT_EQ(vantrel_test::live_blocks(), live_before); }
  std::int64_t live_before = 0;
  int v[8] = {10, 11, 12, 13, 14, 15, 16, 17};
};

TEST_F(HashTableTest, InsertRefusesAKeyThatIsPresentAndKeepsTheFirstValue) {
  TagMap map(101, tag_hash, tag_compare);
  EXPECT_EQ(map.insert(7, &v[0]), 1);
  EXPECT_EQ(map.insert(7, &v[1]), 0);
  int* found = nullptr;
  EXPECT_EQ(map.contains(7, &found), 1);
  EXPECT_EQ(found, &v[0]);
  EXPECT_EQ(map.count(), 1u);
}

TEST_F(HashTableTest, KeysSharingABucketAreAllFoundAndRemovedSeparately) {
  TagMap map(101, tag_hash, tag_compare);
  // Guards the premise of the test: if the keys did not collide, the checks below would say
  // nothing about chains.
  ASSERT_EQ(5u % 101, 106u % 101);
  EXPECT_EQ(map.insert(5, &v[0]), 1);
  EXPECT_EQ(map.insert(106, &v[1]), 1);
  EXPECT_EQ(map.insert(207, &v[2]), 1);
  int* found = nullptr;
  EXPECT_EQ(map.contains(5, &found), 1);
  EXPECT_EQ(found, &v[0]);
  EXPECT_EQ(map.contains(106, &found), 1);
  EXPECT_EQ(found, &v[1]);
  // The newest entry comes first in a bucket, so the chain is 207, 106, 5 and this takes out the
  // middle one. Both neighbours must still be found afterwards.
  EXPECT_EQ(map.remove(106, &found), 1);
  EXPECT_EQ(found, &v[1]);
  EXPECT_EQ(map.contains(106, nullptr), 0);
  EXPECT_EQ(map.contains(5, nullptr), 1);
  EXPECT_EQ(map.contains(207, nullptr), 1);
  EXPECT_EQ(map.count(), 2u);
}

TEST_F(HashTableTest, ReplaceChangesAPresentValueOrInserts) {
  TagMap map(101, tag_hash, tag_compare);
  EXPECT_EQ(map.replace(3, &v[0]), 1); // absent: inserted
  // The result is 1 for an overwrite as for an insertion, so a caller cannot tell from it which
  // one happened; the count stays 1.
  EXPECT_EQ(map.replace(3, &v[1]), 1);
  int* found = nullptr;
  EXPECT_EQ(map.contains(3, &found), 1);
  EXPECT_EQ(found, &v[1]);
  EXPECT_EQ(map.count(), 1u);
  // Success is reported whatever the new value is.
  EXPECT_EQ(map.replace(3, nullptr), 1);
  EXPECT_EQ(map.contains(3, &found), 1);
  // A null value is a legal entry. Presence has to be read from the result of contains, not from
  // the pointer it hands out.
  EXPECT_EQ(found, nullptr);
}

TEST_F(HashTableTest, RemoveOfAnAbsentKeyChangesNothing) {
  TagMap map(101, tag_hash, tag_compare);
  // Starts at an address that is not in the map, so a failed remove that wrote to its argument
  // would show.
  int* found = &v[7];
  EXPECT_EQ(map.remove(4, &found), 0); // no bucket list yet
  map.insert(105, &v[0]);              // same bucket as 4
  EXPECT_EQ(map.remove(4, &found), 0);
  EXPECT_EQ(found, &v[7]);
  EXPECT_EQ(map.count(), 1u);
  EXPECT_EQ(map.remove(105, nullptr), 1);
  EXPECT_EQ(map.count(), 0u);
  EXPECT_EQ(map.insert(4, &v[1]), 1); // the emptied bucket list serves again
  EXPECT_EQ(map.contains(4, nullptr), 1);
}

TEST_F(HashTableTest, ClearEmptiesEveryBucketAndLeavesTheValuesAlone) {
  TagMap map(101, tag_hash, tag_compare);
  for (ULong k = 0; k < 8; ++k) {
    // The keys 0, 50, 100 up to 350 fall into eight different buckets (0, 50, 100, 49, 99, 48, 98,
    // 47), so clear has to visit more than one.
    map.insert(k * 50, &v[k]);
  }
  map.clear();
  EXPECT_EQ(map.count(), 0u);
  for (ULong k = 0; k < 8; ++k) {
    EXPECT_EQ(map.contains(k * 50, nullptr), 0);
  }
  EXPECT_TRUE(keys_in_order(map).empty());
  EXPECT_EQ(v[3], 13);
  EXPECT_EQ(map.insert(50, &v[1]), 1);
  EXPECT_EQ(map.count(), 1u);
}

TEST_F(HashTableTest, OctetKeysOfOneLengthShareABucketAndAreToldApartByContent) {
  KRMB_PtrMapNC<std::string const*, int*> map(101, octets_hash, octets_compare);
  const std::string ab("ab"), cd("cd"), ab_again("ab");
  EXPECT_EQ(map.insert(&ab, &v[0]), 1);
  EXPECT_EQ(map.insert(&cd, &v[1]), 1);
  EXPECT_EQ(map.insert(&ab_again, &v[2]), 0); // same octets at another address
  int* found = nullptr;
  EXPECT_EQ(map.contains(&ab_again, &found), 1);
  EXPECT_EQ(found, &v[0]);
  EXPECT_EQ(map.contains(&cd, &found), 1);
  EXPECT_EQ(found, &v[1]);
}

TEST_F(HashTableTest, IterationGoesByAscendingBucketAndNewestFirstWithinOne) {
  TagMap map(101, tag_hash, tag_compare);
  for (ULong key : {5u, 106u, 3u, 200u, 0u}) {
    map.insert(key, &v[0]);
  }
  // Buckets 0, 3, 5 (106 after 5, so first), 99.
  EXPECT_EQ(keys_in_order(map), (std::vector<ULong>{0, 3, 106, 5, 200}));
}

TEST_F(HashTableTest, IteratorWalksTheSnapshotTakenWhenItWasMade) {
  TagMap map(101, tag_hash, tag_compare);
  map.insert(1, &v[1]);
  map.insert(2, &v[2]);
  map.insert(3, &v[3]);
  TagMapIter it(map);
  // Added after the iterator was made, so the walk does not show key 4, although the map counts
  // it.
  map.insert(4, &v[4]);
  std::vector<std::pair<ULong, int*>> seen;
  ULong key = 0;
  int* value = nullptr;
  while (it.current(key, value)) {
    seen.emplace_back(key, value);
    it.next();
  }
  EXPECT_EQ(seen, (std::vector<std::pair<ULong, int*>>{{1, &v[1]}, {2, &v[2]}, {3, &v[3]}}));
  EXPECT_EQ(map.count(), 4u);
  // Off the end; the cursor steps like a list cursor.
  EXPECT_EQ(it.next(), 0);
  // The step that returned 0 still moved the cursor, from past the end back onto the first entry.
  // The result of a step tells whether the cursor stood on an entry before it, not after.
  ASSERT_EQ(it.current(key, value), 1);
  EXPECT_EQ(key, 1u);
  EXPECT_EQ(it.prev(), 1);
  // The prev above left key 1 and ran off the front; this one starts off the list, so it gives 0,
  // and lands on the last entry, key 3.
  EXPECT_EQ(it.prev(), 0);
  ASSERT_EQ(it.current(key, value), 1);
  EXPECT_EQ(key, 3u);
}

TEST_F(HashTableTest, TheEntryJustVisitedMayBeRemovedDuringIteration) {
  TagMap map(101, tag_hash, tag_compare);
  for (ULong key : {5u, 106u, 7u, 90u}) {
    map.insert(key, &v[0]);
  }
  std::vector<ULong> seen;
  TagMapIter it(map);
  ULong key = 0;
  int* value = nullptr;
  while (it.current(key, value)) {
    seen.push_back(key);
    // The key was copied out by current, and the entry goes before the cursor moves, so the
    // following step must not depend on the removed entry.
    EXPECT_EQ(map.remove(key, nullptr), 1);
    it.next();
  }
  EXPECT_EQ(seen, (std::vector<ULong>{106, 5, 7, 90}));
  EXPECT_EQ(map.count(), 0u);
}

TEST_F(HashTableTest, IterationListIsANewListOwnedByTheCaller) {
  KRMB_HashTableNC<ULong, int*> table(101, tag_hash, tag_compare);
  table.insert(5, &v[0]);
  table.insert(106, &v[1]);
  KRMB_ListNC<KRMB_HashNode<ULong, int*>*>* list = table.iteration_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 2u);
  KRMB_HashNode<ULong, int*>* node = nullptr;
  ASSERT_EQ(list->head(node), 1);
  EXPECT_EQ(node->pd_key, 106u);
  // The list holds pointers to the table's nodes. Deleting it frees the list alone, so the table
  // still has both entries.
  delete list;
  EXPECT_EQ(table.count(), 2u);
  EXPECT_EQ(table.contains(5, nullptr), 1);
}

TEST_F(HashTableTest, ShortMemoryFailsTheInsertionAndLeavesTheTableAsItWas) {
  TagMap map(101, tag_hash, tag_compare);
  map.insert(5, &v[0]);
  // Fail at the node, at a new bucket list, at the node of a new bucket list, and at the list
  // node of a present bucket list.
  for (std::size_t allowed : {0u, 1u, 2u}) {
    // Lets the given number of allocations succeed and fails the later ones until the end of the
    // scope. An insertion into an unused bucket needs three, so allowances of 0, 1 and 2 stop it
    // at each stage, and what was already allocated must be freed again.
    vantrel_test::FailAfter fail(allowed);
    EXPECT_EQ(map.insert(7, &v[1]), 0) << allowed;
  }
  {
    vantrel_test::FailAfter fail(1);
    EXPECT_EQ(map.insert(106, &v[1]), 0);
  }
  EXPECT_EQ(map.count(), 1u);
  EXPECT_EQ(map.contains(7, nullptr), 0);
  EXPECT_EQ(map.contains(106, nullptr), 0);
  // The same key that was refused three times goes in once memory is back, so the failures left
  // its bucket usable.
  EXPECT_EQ(map.insert(7, &v[1]), 1);
}

TEST_F(HashTableTest, AnIteratorWithoutMemoryForItsSnapshotVisitsNothing) {
  TagMap map(101, tag_hash, tag_compare);
  map.insert(1, &v[0]);
  map.insert(2, &v[1]);
  for (std::size_t allowed : {0u, 1u}) {
    // Two entries need more allocations than are allowed, so the snapshot cannot be completed. The
    // iterator then behaves as if the table were empty, and a caller's loop ends at once without
    // an error.
    vantrel_test::FailAfter fail(allowed);
    TagMapIter it(map);
    ULong key = 0;
    int* value = nullptr;
    EXPECT_EQ(it.current(key, value), 0);
    EXPECT_EQ(it.next(), 0);
    EXPECT_EQ(it.current(key, value), 0);
  }
}

TEST(HashTableDeathTest, NoBucketArrayIsFatal) {
  // The guard stands inside the statement so that the failure is confined to the child process.
  // The pattern is anchored at the start, so the message must begin with the header's path and
  // line.
  EXPECT_DEATH(
      {
        vantrel_test::FailAfter none(0);
        TagMap map(101, tag_hash, tag_compare);
      },
      "^vantrel_core/include/jacl/krmb_hash_table\\.h:[0-9]+: failed assertion `Table != NULL'");
}

} // namespace
