/*
 * Runs the web tests against databases that a global test environment creates before the first
 * test and releases after the last.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/web/tests/WebTestDb.h"

using kzr::test::DbFixture;

namespace {

std::unique_ptr<DbFixture> g_db;

class WebDbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_db = DbFixture::Create(kzr::test::CurrentEngine());
    KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
    QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  }
  void TearDown() override { g_db.reset(); }
};

}  // namespace

// Valid only between the environment's SetUp and TearDown; outside them the pointer is null.
DbFixture& WebTestDb() { return *g_db; }

// The front-end start opens both databases: run once per engine, each run
// with its databases made once.
int main(int argc, char** argv) {
  // Without this variable no environment is registered here, so g_db stays empty. GoogleTest
  // deletes the environment itself, hence the release().
  if (std::getenv("KZR_TEST_DB_ENGINE") != nullptr) {
    ::testing::AddGlobalTestEnvironment(std::make_unique<WebDbEnvironment>().release());
  }
  return kzr::test::RunTestsPerEngine(argc, argv);
}
