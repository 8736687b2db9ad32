#include "oslayer/msd_alloc.h"
#include "oslayer/vantrel_assert.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MsdAlloc, ZeroByteRequestsGiveDistinctValidBlocks) {
  void* a = MSD_array_new(0);
  void* b = MSD_new(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  MSD_array_delete(a);
  MSD_delete(b);
}

TEST(MsdAlloc, ExhaustionIsReportedAsNull) {
  // Far beyond any address space: malloc refuses it, and so must the broker's allocator.
  EXPECT_EQ(MSD_new(static_cast<std::size_t>(-1) / 2), nullptr);
  EXPECT_EQ(MSD_array_new(static_cast<std::size_t>(-1) / 2), nullptr);
}

TEST(MsdAlloc, EitherReleaseFreesEitherBlockAndNullIsAllowed) {
  void* a = MSD_new(16);
  void* b = MSD_array_new(16);
  std::memset(a, 1, 16);
  std::memset(b, 2, 16);
  MSD_array_delete(a);
  MSD_delete(b);
  MSD_delete(nullptr);
  MSD_array_delete(nullptr);
}

struct Counted {
  MSD_ALLOCATION_OPERATORS
  explicit Counted(int v) : value(v) {}
  virtual ~Counted() = default;
  int value;
};

struct Padding {
  char bytes[24];
};

// A second base moves Counted away from the start of the object; delete through the base
// pointer must still free the block that was allocated.
struct Derived : Padding, Counted {
  explicit Derived(int v) : Padding{}, Counted(v) {}
};

TEST(MsdAlloc, ClassOperatorsGoThroughTheBrokerAllocator) {
  Counted* c = new Derived(7);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value, 7);
  delete c;
}

TEST(VantrelAssertDeathTest, PrintsRelativeSourceLineAndExpression) {
  int zero = 0;
  EXPECT_DEATH(VANTREL_ASSERT(zero == 1),
               "^tests/oslayer/msd_alloc_test\\.cpp:[0-9]+: failed assertion `zero == 1'\n");
}

} // namespace
