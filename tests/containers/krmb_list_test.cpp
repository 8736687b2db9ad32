/*
 * Tests the linked list, its iterator and the pointer-list variant. Most tests build a list,
 * change it at an end or by value, and compare its contents, read through an iterator, with a
 * vector. Probe elements and the block counter let the fixture catch leaked nodes, leaked values
 * and double destruction after each test. Handles to counted bodies show that stored values are
 * copied and released properly, and the pointer list shows the opposite case, where the pointees
 * are left alone.
 */
#include "vantrel_core/include/jacl/krmb_body.h"
#include "vantrel_core/include/jacl/krmb_handle.h"
#include "vantrel_core/include/jacl/krmb_list.h"

#include "tests/containers/container_probe.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using probe::Probe;

// Reads through an iterator and copies the values out, so the list under test stays unchanged and
// can be checked repeatedly.
std::vector<int> values_of(KRMB_List<Probe> const& list) {
  std::vector<int> out;
  KRMB_ListIter<Probe> it(list);
  Probe p;
  while (it.current(p)) {
    out.push_back(p.value());
    it.next();
  }
  return out;
}

// Appends in the order given, so the first value is the head. The results of append are not
// checked, so call it before any guard that makes allocations fail.
KRMB_ListNC<Probe> list_of(std::initializer_list<int> values) {
  KRMB_ListNC<Probe> list;
  for (int v : values) {
    list.append(Probe(v));
  }
  return list;
}

// Every test leaves no node and no probe behind, and no probe destroyed twice.
class ListTest : public ::testing::Test {
protected:
  void SetUp() override {
    live_before = vantrel_test::live_blocks();
    // The tally is one static object shared by the tests in the process; without the reset, one
    // test's counts would carry over into the next.
    probe::tally() = probe::Tally{};
  }
  // Runs after the test body has returned and its local lists and probes are destroyed, which is
  // why zero probes alive can be demanded here.
  void TearDown() override {
    EXPECT_EQ(vantrel_test::live_blocks(), live_before);
    EXPECT_EQ(probe::tally().alive(), 0);
    EXPECT_EQ(probe::tally().destroyed_twice, 0);
  }
  std::int64_t live_before = 0;
};

TEST_F(ListTest, InsertGoesToTheFrontAndAppendToTheBack) {
  KRMB_ListNC<Probe> list;
  EXPECT_EQ(list.append(Probe(2)), 1);
  EXPECT_EQ(list.insert(Probe(1)), 1);
  EXPECT_EQ(list.append(Probe(3)), 1);
  EXPECT_EQ(values_of(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.count(), 3u);
  Probe p;
  EXPECT_EQ(list.head(p), 1);
  EXPECT_EQ(p.value(), 1);
  EXPECT_EQ(list.tail(p), 1);
  EXPECT_EQ(p.value(), 3);
}

TEST_F(ListTest, EmptyListAnswersZeroAndLeavesTheArgumentAlone) {
  KRMB_ListNC<Probe> list;
  // A value no list here holds, so any write to the argument by a failing call would show at the
  // end.
  Probe p(77);
  EXPECT_EQ(list.head(p), 0);
  EXPECT_EQ(list.tail(p), 0);
  EXPECT_EQ(list.remove_head(&p), 0);
  EXPECT_EQ(list.remove_tail(&p), 0);
  EXPECT_EQ(list.remove(p), 0);
  EXPECT_EQ(list.contains(p), 0);
  EXPECT_EQ(p.value(), 77);
  EXPECT_EQ(list.count(), 0u);
}

TEST_F(ListTest, RemovingAtEitherEndHandsTheValueOut) {
  KRMB_ListNC<Probe> list = list_of({1, 2, 3, 4});
  Probe p;
  EXPECT_EQ(list.remove_head(&p), 1);
  EXPECT_EQ(p.value(), 1);
  EXPECT_EQ(list.remove_tail(&p), 1);
  EXPECT_EQ(p.value(), 4);
  // A null argument discards the value; the node is removed all the same.
  EXPECT_EQ(list.remove_head(nullptr), 1);
  EXPECT_EQ(values_of(list), (std::vector<int>{3}));
}

TEST_F(ListTest, RemovingTheOnlyNodeLeavesAnEmptyListThatWorksAgain) {
  using Remove = int (KRMB_List<Probe>::*)(Probe*);
  // Runs the same steps for removal at the head and at the tail. Taking out the single node must
  // reset both ends: the append afterwards depends on the tail and the insert on the head, and a
  // stale one would lead to the freed node.
  for (Remove remove : {&KRMB_List<Probe>::remove_head, &KRMB_List<Probe>::remove_tail}) {
    KRMB_ListNC<Probe> list = list_of({5});
    EXPECT_EQ((list.*remove)(nullptr), 1);
    EXPECT_EQ(list.count(), 0u);
    Probe p(-1);
    EXPECT_EQ(list.head(p), 0);
    EXPECT_EQ(list.tail(p), 0);
    list.append(Probe(6));
    list.insert(Probe(7));
    EXPECT_EQ(values_of(list), (std::vector<int>{7, 6}));
  }
  KRMB_ListNC<Probe> list = list_of({5});
  // Removal by value can also take the last node, and must leave both ends reset in the same way.
  EXPECT_EQ(list.remove(Probe(5)), 1);
  EXPECT_EQ(list.count(), 0u);
  list.append(Probe(8));
  EXPECT_EQ(values_of(list), (std::vector<int>{8}));
}

TEST_F(ListTest, RemoveTakesOnlyTheMatchNearestTheHead) {
  KRMB_ListNC<Probe> list = list_of({1, 2, 3, 2, 4});
  EXPECT_EQ(list.remove(Probe(2)), 1);
  EXPECT_EQ(values_of(list), (std::vector<int>{1, 3, 2, 4}));
  EXPECT_EQ(list.contains(Probe(2)), 1);
  EXPECT_EQ(list.remove(Probe(9)), 0);
  EXPECT_EQ(list.count(), 4u);
  EXPECT_EQ(list.remove(Probe(4)), 1); // the tail
  EXPECT_EQ(list.remove(Probe(1)), 1); // the head
  EXPECT_EQ(values_of(list), (std::vector<int>{3, 2}));
  Probe p;
  // Removing 4 has to move the tail back to 2, and removing 1 the head on to 3. Walking forward
  // alone would not reveal a stale tail.
  EXPECT_EQ(list.tail(p), 1);
  EXPECT_EQ(p.value(), 2);
  EXPECT_EQ(list.head(p), 1);
  EXPECT_EQ(p.value(), 3);
}

TEST_F(ListTest, ListWideInsertAndAppendKeepTheOtherListsOrder) {
  const KRMB_ListNC<Probe> bc = list_of({2, 3});
  KRMB_ListNC<Probe> d1 = list_of({4});
  // The other list goes in front as a whole: 2, 3, 4. Inserting its values one by one at the front
  // would give 3, 2, 4.
  EXPECT_EQ(d1.insert(bc), 1);
  EXPECT_EQ(values_of(d1), (std::vector<int>{2, 3, 4}));
  KRMB_ListNC<Probe> d2 = list_of({4});
  EXPECT_EQ(d2.append(bc), 1);
  EXPECT_EQ(values_of(d2), (std::vector<int>{4, 2, 3}));
  EXPECT_EQ(d2.count(), 3u);
  EXPECT_EQ(values_of(bc), (std::vector<int>{2, 3}));

  KRMB_ListNC<Probe> empty;
  EXPECT_EQ(empty.insert(bc), 1);
  EXPECT_EQ(empty.append(bc), 1);
  EXPECT_EQ(values_of(empty), (std::vector<int>{2, 3, 2, 3}));
  // Adding an empty list counts as success, so 0 is left to mean failure.
  EXPECT_EQ(d1.append(KRMB_ListNC<Probe>()), 1);
  EXPECT_EQ(d1.count(), 3u);
}

TEST_F(ListTest, AListCanTakeCopiesOfItself) {
  KRMB_ListNC<Probe> list = list_of({1, 2});
  // The source grows while it is read, so the copying has to stop at the elements present at the
  // start; following the growing tail would not end. The length goes from 2 to 4 here and to 8
  // with the insert.
  EXPECT_EQ(list.append(list), 1);
  EXPECT_EQ(list.insert(list), 1);
  EXPECT_EQ(values_of(list), (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));
}

TEST_F(ListTest, FailedNodeAllocationChangesNothing) {
  KRMB_ListNC<Probe> list = list_of({1});
  const KRMB_ListNC<Probe> other = list_of({2, 3, 4});
  // The other list needs three nodes: this allowance fails at the third and the next guard at the
  // second. The nodes already made must be given back, so the list shows either the whole addition
  // or none of it.
  vantrel_test::FailAfter two(2);
  EXPECT_EQ(list.append(other), 0);
  vantrel_test::FailAfter one(1);
  EXPECT_EQ(list.insert(other), 0);
  vantrel_test::FailAfter none(0);
  EXPECT_EQ(list.insert(Probe(0)), 0);
  EXPECT_EQ(list.append(Probe(0)), 0);
  EXPECT_EQ(values_of(list), (std::vector<int>{1}));
  EXPECT_EQ(list.count(), 1u);
}

TEST_F(ListTest, CopiesHoldTheirOwnValuesInOrder) {
  KRMB_ListNC<Probe> a = list_of({1, 2, 3});
  KRMB_ListNC<Probe> b(a);
  // Changing the source after the copy shows that the two lists share no nodes.
  a.remove_head(nullptr);
  EXPECT_EQ(values_of(b), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(values_of(a), (std::vector<int>{2, 3}));
}

// The cursor has one extra position, off the list, between the tail and the head. With two values,
// next goes 1, 2, off, 1. A step returns 1 if it left a node and 0 if it started off the list, so
// a 0 does not mean that the cursor is off now; ask current for that.
TEST_F(ListTest, CursorWrapsAroundAtBothEnds) {
  KRMB_ListNC<Probe> list = list_of({1, 2});
  KRMB_ListIter<Probe> it(list);
  Probe p;
  ASSERT_EQ(it.current(p), 1);
  EXPECT_EQ(p.value(), 1);
  EXPECT_EQ(it.next(), 1);
  EXPECT_EQ(it.next(), 1); // off the tail
  EXPECT_EQ(it.current(p), 0);
  EXPECT_EQ(it.next(), 0); // back on the head
  ASSERT_EQ(it.current(p), 1);
  EXPECT_EQ(p.value(), 1);
  EXPECT_EQ(it.prev(), 1); // off the head
  EXPECT_EQ(it.current(p), 0);
  EXPECT_EQ(it.prev(), 0); // onto the tail
  ASSERT_EQ(it.current(p), 1);
  EXPECT_EQ(p.value(), 2);

  KRMB_ListNC<Probe> empty;
  KRMB_ListIter<Probe> none(empty);
  EXPECT_EQ(none.current(p), 0);
  EXPECT_EQ(none.next(), 0);
  EXPECT_EQ(none.prev(), 0);
  EXPECT_EQ(none.current(p), 0);
}

TEST_F(ListTest, CursorGivesTheAddressOfTheValueInsideTheNode) {
  KRMB_ListNC<Probe> list = list_of({1, 2});
  KRMB_ListIter<Probe> it(list);
  it.next();
  Probe* slot = nullptr;
  // Passing a pointer selects the form that gives the address of the stored value, so the
  // assignment below changes the list itself. The address is good while the node stays in the
  // list.
  ASSERT_EQ(it.current(slot), 1);
  *slot = Probe(20);
  EXPECT_EQ(values_of(list), (std::vector<int>{1, 20}));
  it.next();
  EXPECT_EQ(it.current(slot), 0);
}

// A counted body, as the profile and octet-sequence bodies are.
class Counted : public KRMB_Body {
public:
  // Refers to the test's local counter, which must therefore be declared before the handles and
  // outlive the body.
  explicit Counted(int& destroyed) : pd_destroyed(destroyed) {}
  ~Counted() override { ++pd_destroyed; }
  Vantrel::ULong refcount() const { return pd_count; }

private:
  int& pd_destroyed;
};

class CountedHandle : public KRMB_Handle<Counted> {
public:
  CountedHandle() = default;
  // Names the base's operator explicitly, because the implicit copy assignment of this class hides
  // the one that takes a body pointer.
  explicit CountedHandle(Counted* body) { KRMB_Handle<Counted>::operator=(body); }
  // The list's remove and contains need equality on its values. Two handles are equal when they
  // share a body, whatever the body holds.
  friend bool operator==(CountedHandle const& a, CountedHandle const& b) {
    return a.Body == b.Body;
  }
};

TEST_F(ListTest, ValuesThatCountTheirBodyAreReleasedExactlyOnce) {
  int destroyed = 0;
  Counted* body = new Counted(destroyed);
  {
    CountedHandle h(body);
    {
      KRMB_ListNC<CountedHandle> list;
      list.append(h);
      list.append(h);
      list.insert(h);
      // One reference for h and one for each of the three copies in the list. Removing one node
      // gives 3, and destroying the list leaves just h.
      EXPECT_EQ(body->refcount(), 4u);
      EXPECT_EQ(list.remove(h), 1);
      EXPECT_EQ(body->refcount(), 3u);
      EXPECT_EQ(list.contains(h), 1);
    }
    EXPECT_EQ(body->refcount(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

struct Item {
  int id;
};

TEST_F(ListTest, PointerListsKeepTypedPointersAndNeverOwnThem) {
  Item a{1}, b{2}, c{3};
  {
    KRMB_PtrListNC<Item*> list;
    list.append(&b);
    list.insert(&a);
    list.append(&c);
    EXPECT_EQ(list.count(), 3u);
    EXPECT_EQ(list.contains(&b), 1);
    Item* p = nullptr;
    ASSERT_EQ(list.head(p), 1);
    EXPECT_EQ(p, &a);
    ASSERT_EQ(list.tail(p), 1);
    EXPECT_EQ(p, &c);

    std::vector<int> seen;
    KRMB_PtrListIterNC<Item*> it(list);
    while (it.current(p)) {
      seen.push_back(p->id);
      it.next();
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    // Pointers are compared by address, and removal drops the node while b itself stays as it was.
    EXPECT_EQ(list.remove(&b), 1);
    EXPECT_EQ(list.contains(&b), 0);
    ASSERT_EQ(list.remove_tail(&p), 1);
    EXPECT_EQ(p, &c);
    ASSERT_EQ(list.remove_head(nullptr), 1);
    EXPECT_EQ(list.count(), 0u);
    list.append(&a);
    KRMB_PtrListNC<Item*> copy(list);
    ASSERT_EQ(copy.head(p), 1);
    EXPECT_EQ(p, &a);
  }
  // The items live on the stack and are read after both lists are gone: 1 + 2 + 3 is 6. A list
  // that deleted its pointers would break here.
  EXPECT_EQ(a.id + b.id + c.id, 6);
}

} // namespace
