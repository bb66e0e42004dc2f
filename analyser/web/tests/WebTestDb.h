#pragma once
// The databases of the web tests: one fixture per run, made before the first
// test (see WebTestMain.cpp).
#include "tests/support/DbFixture.h"

kzr::test::DbFixture& WebTestDb();
