#include "analyser/foundation/tests/tree/TreeTestEnv.h"

#include <gtest/gtest.h>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Lock.h"
#include "tests/support/TestEnv.h"

namespace treetest {

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_install = std::make_unique<kzr::test::TempDir>("kzr-tree-install");
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" +
        m_install->Path() + "\n");
    m_simulator = std::make_unique<kzr::test::SnmpSimulator>();
    m_db = kzr::test::DbFixture::Create(kzr::test::Engine::kSqlite);
    const std::string error = m_db->LoadData("en");
    ASSERT_EQ(error, "");
    UseDataSource(kzr::test::DbFixture::kOwnDsn);
  }
  void TearDown() override {
    m_db.reset();
    m_simulator.reset();
    m_registry.reset();
    m_install.reset();
  }

  std::unique_ptr<kzr::test::TempDir> m_install;
  std::unique_ptr<kzr::test::ScopedRegistry> m_registry;
  std::unique_ptr<kzr::test::SnmpSimulator> m_simulator;
  std::unique_ptr<kzr::test::DbFixture> m_db;
};

Environment* g_env = static_cast<Environment*>(
    ::testing::AddGlobalTestEnvironment(new Environment));  // gtest owns it

}  // namespace

kzr::test::SnmpSimulator& Simulator() { return *g_env->m_simulator; }

kzr::test::DbFixture& Database() { return *g_env->m_db; }

void UseDataSource(const std::string& dsn) {
  LockHolder hold(KZRDatabase::ModuleLock());
  KZRDatabase::SetSharedConnectionString(kzr::test::DbFixture::ConnectionString(dsn));
}

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) {
  auto session = std::make_unique<SnmpSession>();
  session->SetAgent(Simulator().Address());
  session->SetCommunity(community);
  session->OpenSession();
  return session;
}

}  // namespace treetest

// The ODBC driver manager unloads a driver when its last connection goes, and
// the fast unwinder cannot walk through code that is no longer mapped: the
// driver's own leaks then show no library name to suppress. The full unwinder
// still sees the driver manager's frames below them.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
