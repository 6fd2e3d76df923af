// main() of the test programs: loopback DDS configuration first, then GoogleTest.
#include <gtest/gtest.h>

#include "test_support.h"

int main(int argc, char **argv) {
  rnr::test::UseLoopback();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
