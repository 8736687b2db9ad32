#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // The broker starts threads; fork-only death tests would inherit locked mutexes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
