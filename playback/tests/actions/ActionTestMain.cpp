#include <gtest/gtest.h>

#include "playback/tests/actions/ActionTestSupport.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new playback_test::ActionEnvironment);
  return RUN_ALL_TESTS();
}
