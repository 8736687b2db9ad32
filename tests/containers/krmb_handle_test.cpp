/*
 * Checks how KRMB_Handle counts references on a body derived from KRMB_Body. A test makes a body
 * with new, passes it to handles and reads two things: the body's own count while it lives, and a
 * counter in the fixture that its destructor raises. The fixture also compares the live blocks
 * before and after, so a body that outlives its last handle fails the test.
 */
#include "vantrel_core/include/jacl/krmb_body.h"
#include "vantrel_core/include/jacl/krmb_handle.h"

#include "tests/containers/container_probe.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

namespace {

class Shared : public KRMB_Body {
public:
  // Keeps a reference to the fixture's counter, which outlives the body, so the test can still
  // read it after the delete.
  explicit Shared(int& destroyed) : pd_destroyed(destroyed) {}
  ~Shared() override { ++pd_destroyed; }
  Vantrel::ULong refcount() const { return pd_count; }

private:
  int& pd_destroyed;
};

class Handle : public KRMB_Handle<Shared> {
public:
  Handle() = default;
  // The base's assignment from a body pointer takes the reference. It needs the using declaration
  // below, since the implicit copy assignment of this class would hide it.
  explicit Handle(Shared* body) { *this = body; }
  using KRMB_Handle<Shared>::operator=;
  Shared* body() const { return Body; }
};

class HandleTest : public ::testing::Test {
protected:
  void SetUp() override { live_before = vantrel_test::live_blocks(); }
  void TearDown() override { EXPECT_EQ(vantrel_test::live_blocks(), live_before); }
  std::int64_t live_before = 0;
  int destroyed = 0;
};

TEST_F(HandleTest, ABodyStartsUncountedAndGoesWithItsLastHandle) {
  Shared* body = new Shared(destroyed);
  EXPECT_EQ(body->refcount(), 0u);
  {
    Handle a(body);
    EXPECT_EQ(body->refcount(), 1u);
    {
      Handle b(a);
      EXPECT_EQ(body->refcount(), 2u);
    }
    EXPECT_EQ(body->refcount(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST_F(HandleTest, AssignmentMovesTheReferenceFromTheOldBodyToTheNew) {
  Shared* first = new Shared(destroyed);
  Shared* second = new Shared(destroyed);
  Handle a(first);
  Handle b(second);
  Handle keep(second);
  a = b;
  EXPECT_EQ(destroyed, 1); // first had no other handle
  EXPECT_EQ(a.body(), second);
  EXPECT_EQ(second->refcount(), 3u);
  // The cast gives the null the type Shared*, which selects assignment from a body pointer. The
  // count of second falls from 3 to 2.
  a = static_cast<Shared*>(nullptr);
  EXPECT_EQ(a.body(), nullptr);
  EXPECT_EQ(second->refcount(), 2u);
  Handle empty;
  b = empty;
  EXPECT_EQ(second->refcount(), 1u);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(HandleTest, AssigningAHandleToItsOwnBodyKeepsTheBody) {
  Shared* body = new Shared(destroyed);
  Handle a(body);
  Handle& alias = a;
  // The count is 1 here, so dropping the old reference before taking the new one would delete the
  // body in the middle of the assignment.
  a = alias;
  a = body;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(body->refcount(), 1u);
  EXPECT_EQ(a.body(), body);
}

} // namespace
