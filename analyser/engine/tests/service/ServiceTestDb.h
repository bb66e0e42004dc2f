#pragma once
// The databases of the service program's tests: one SQLite fixture for the
// whole test program, made at its first use (the driver manager reads the
// data-source files once per process, so no second fixture could be made).
#include "tests/support/DbFixture.h"

namespace kzr::test {

// The fixture, with the English data loaded; activated at each call.
DbFixture& ServiceTestDb();

}  // namespace kzr::test
