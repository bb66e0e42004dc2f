#pragma once
#include "tests/support/DbFixture.h"

// The program's database of the current engine, made on first use and kept
// for the process (the driver manager reads its data sources once), cleared
// and loaded with the English rows for the calling test.
kzr::test::DbFixture& FreshDatabase();

// What must hold of the own database after any fault: every sample has its
// session and configuration rows, every device row its sample, the samples
// of one session the same rows, and a SQLite file passes its integrity
// check. "" when it all holds, else what broke.
std::string Inconsistency();
