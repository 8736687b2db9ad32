#include "oslayer/qk_semaphore.h"

#include "oslayer/qk_status.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

namespace {

const char* const kNames[] = {"VANTREL_SCAN_SEM0", "VANTREL_SCAN_SEM1", "VANTREL_SCAN_SEM2"};

bool name_exists(const char* name) {
  sem_t* probe = sem_open(name, 0);
  if (probe == SEM_FAILED) {
    return false;
  }
  sem_close(probe);
  return true;
}

// The names are system-wide and outlive a crashed run, so they are removed on both sides. Every
// check that uses them sits in one test: the names are numbered per process, and two processes
// running side by side would otherwise share them.
class QkSemaphore : public testing::Test {
protected:
  void SetUp() override { unlink_all(); }
  void TearDown() override { unlink_all(); }
  static void unlink_all() {
    for (const char* name : kNames) {
      sem_unlink(name);
    }
  }
};

TEST_F(QkSemaphore, NamesCountUpAndLifecycleHolds) {
  qk_semaphore_t* first = nullptr;
  qk_semaphore_t* second = nullptr;
  ASSERT_EQ(qkOSSemCreate(&first, O_CREAT, 1), QK_STATUS_SUCCESS);
  ASSERT_EQ(qkOSSemCreate(&second, O_CREAT, 0), QK_STATUS_SUCCESS);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first->name, "VANTREL_SCAN_SEM0");
  EXPECT_STREQ(second->name, "VANTREL_SCAN_SEM1");
  EXPECT_TRUE(name_exists("VANTREL_SCAN_SEM0"));
  EXPECT_TRUE(name_exists("VANTREL_SCAN_SEM1"));

  // Initial value 1 lets one wait through; a post then lets the next through.
  EXPECT_EQ(qkOSSemWait(first), QK_STATUS_SUCCESS);
  EXPECT_EQ(qkOSSemPost(first), QK_STATUS_SUCCESS);
  EXPECT_EQ(qkOSSemWait(first), QK_STATUS_SUCCESS);
  EXPECT_EQ(qkOSSemPost(second), QK_STATUS_SUCCESS);
  EXPECT_EQ(qkOSSemWait(second), QK_STATUS_SUCCESS);

  // Opening a name that does not exist fails, takes its number all the same and leaves no
  // half-made record behind.
  qk_semaphore_t sentinel{};
  qk_semaphore_t* missing = &sentinel;
  EXPECT_EQ(qkOSSemCreate(&missing, 0, 0), QK_STATUS_FAILURE);
  EXPECT_EQ(missing, nullptr);
  EXPECT_FALSE(name_exists("VANTREL_SCAN_SEM2"));

  EXPECT_EQ(qkOSSemDestroy(first), QK_STATUS_SUCCESS);
  EXPECT_FALSE(name_exists("VANTREL_SCAN_SEM0"));
  EXPECT_EQ(errno, ENOENT);

  // A name removed behind the record's back: the destroy fails and keeps the record usable.
  ASSERT_EQ(sem_unlink("VANTREL_SCAN_SEM1"), 0);
  EXPECT_EQ(qkOSSemDestroy(second), QK_STATUS_FAILURE);
  EXPECT_STREQ(second->name, "VANTREL_SCAN_SEM1");
  EXPECT_EQ(qkOSSemPost(second), QK_STATUS_SUCCESS);
  EXPECT_EQ(qkOSSemWait(second), QK_STATUS_SUCCESS);
  sem_t* again = sem_open("VANTREL_SCAN_SEM1", O_CREAT, 0644, 0);
  ASSERT_NE(again, SEM_FAILED);
  sem_close(again);
  EXPECT_EQ(qkOSSemDestroy(second), QK_STATUS_SUCCESS);
}

} // namespace
