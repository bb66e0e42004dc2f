/*
 * Returns the result of RunTestsPerEngine as the process's exit code.
 */
#include "tests/support/DbFixture.h"

int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
