#pragma once
#include "tests/support/DbFixture.h"

// The program's database of the current engine, made on first use and kept
// for the process (the driver manager reads its data sources once), cleared
// and loaded with the English rows for the calling test.
kzr::test::DbFixture& FreshDatabase();
