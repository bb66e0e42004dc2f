#include "tests/support/DbFixture.h"

// The catalogue look-ups of the storage bases run once per engine, each in a
// process of its own (the ODBC driver manager reads its data sources once).
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
