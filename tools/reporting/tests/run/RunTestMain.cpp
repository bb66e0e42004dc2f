#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tools/reporting/tests/run/RunTestSupport.h"

using kzr::test::DbFixture;

namespace {

std::unique_ptr<DbFixture> g_db;

// The engine's databases, made once per run, with the tables that the
// extract's sections read.
class RunDbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_db = DbFixture::Create(kzr::test::CurrentEngine());
    kzr::test::CreateSectionTables(*DbFixture::Connect(DbFixture::kOwnDsn));
  }
  void TearDown() override { g_db.reset(); }
};

}  // namespace

DbFixture& kzr::test::RunTestDb() { return *g_db; }

// Once per database engine, each in a process of its own.
int main(int argc, char** argv) {
  if (std::getenv("KZR_TEST_DB_ENGINE") != nullptr) {
    ::testing::AddGlobalTestEnvironment(std::make_unique<RunDbEnvironment>().release());
  }
  return kzr::test::RunTestsPerEngine(argc, argv);
}
