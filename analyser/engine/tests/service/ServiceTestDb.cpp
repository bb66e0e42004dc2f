/*
 * Builds the test fixture inside a function-local static, so only the first call loads data and
 * later calls just reactivate it.
 */
#include "analyser/engine/tests/service/ServiceTestDb.h"

#include <gtest/gtest.h>

#include <memory>

namespace kzr::test {

DbFixture& ServiceTestDb() {
  static const std::unique_ptr<DbFixture> db = [] {
    std::unique_ptr<DbFixture> made = DbFixture::Create(Engine::kSqlite);
    EXPECT_EQ(made->LoadData("en"), "");
    return made;
  }();
  db->Activate();
  return *db;
}

}  // namespace kzr::test
