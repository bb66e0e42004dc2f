#include "tests/support/DbFixture.h"

// Once per database engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
