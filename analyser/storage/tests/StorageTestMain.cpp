#include "tests/support/DbFixture.h"

// The message tests run once per engine, each in a process of its own (the
// ODBC driver manager reads its data sources only once).
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
