#include <gtest/gtest.h>

#include "analyser/engine/tests/faults/FaultTests.h"

kzr::test::DbFixture& FreshDatabase() {
  static std::unique_ptr<kzr::test::DbFixture> db = kzr::test::DbFixture::Create(kzr::test::CurrentEngine());
  db->Activate();
  db->ClearTables();
  EXPECT_EQ(db->LoadData("en"), "");
  return *db;
}

// Once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
