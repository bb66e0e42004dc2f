#include "analyser/web/tests/server/ActionTestSupport.h"

// The tests run once per database engine, each in a process of its own (the
// ODBC driver manager reads its data sources only once per process).
int main(int argc, char** argv) {
  ::testing::AddGlobalTestEnvironment(new kzr::test::ActionEnvironment);
  return kzr::test::RunTestsPerEngine(argc, argv);
}
