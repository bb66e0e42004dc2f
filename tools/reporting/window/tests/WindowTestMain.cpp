#include "analyser/engine/tests/server/ServerTestSupport.h"

// Once per database engine, each in a process of its own.
int main(int argc, char** argv) {
  ::testing::AddGlobalTestEnvironment(new kzr::test::ServerEnvironment);
  return kzr::test::RunTestsPerEngine(argc, argv);
}
