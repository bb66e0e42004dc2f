/*
 * Holds the database fixture and installation folder that the manager's tests share, and resets
 * both before each test. The environment's SetUp must have run before a ManagerTest is
 * constructed, since its m_dir member binds to the folder then.
 */
#include "analyser/engine/tests/manager/ManagerTestSupport.h"

#include <filesystem>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"

namespace kzr::test {

namespace {
std::unique_ptr<DbFixture> g_db;
std::unique_ptr<TempDir> g_install;
}  // namespace

void ManagerEnvironment::SetUp() {
  g_install = std::make_unique<TempDir>("kzr-manager");
  g_db = DbFixture::Create(CurrentEngine());
}

void ManagerEnvironment::TearDown() {
  g_db.reset();
  g_install.reset();
}

// Valid only between SetUp and TearDown; outside them the pointer is empty.
DbFixture& ManagerEnvironment::Db() { return *g_db; }

TempDir& ManagerEnvironment::InstallFolder() { return *g_install; }

void ManagerTest::SetUp() {
  DbFixture& db = ManagerEnvironment::Db();
  db.Activate();
  db.ClearTables();
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  // Status-change events go nowhere: a closed loopback port refuses at once.
  m_reg = std::make_unique<ScopedRegistry>(
      "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" + m_dir.Path() +
      "\nWebAgentUrl=http://127.0.0.1:9/tlvevent\n");
  // The folder outlives each test, so pages and log lines of the previous one would otherwise
  // still be found.
  std::filesystem::remove_all(m_dir.File("htm"));
  std::filesystem::remove(m_dir.File("VDXLog.txt"));
  std::filesystem::create_directories(m_dir.File("htm"));
}

void ManagerTest::Run(const std::string& dsn, const std::string& sql) {
  auto c = DbFixture::Connect(dsn);
  kzr::db::Error e = c->Execute(sql);
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_FALSE(e.Failed()) << sql << ": " << e.description;
}

}  // namespace kzr::test
