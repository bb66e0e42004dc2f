#include "analyser/devices/tests/nic/NicTestEnv.h"

#include <gtest/gtest.h>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Lock.h"
#include "tests/support/TestEnv.h"

namespace nictest {

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_install = std::make_unique<kzr::test::TempDir>("kzr-nic-install");
    kzr::test::WriteFile(m_install->File("VDXLog.txt"), "");
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" +
        m_install->Path() + "\n");
    m_simulator = std::make_unique<kzr::test::SnmpSimulator>();
    m_db = kzr::test::DbFixture::Create(kzr::test::CurrentEngine());
    const std::string source = kzr::test::SourceDir();
    for (const char* script : {"/data/catalogue/nic.sql", "/data/lang/en/nic.sql"}) {
      ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, source + script), "");
    }
    LockHolder hold(KZRDatabase::ModuleLock());
    KZRDatabase::SetSharedConnectionString(
        kzr::test::DbFixture::ConnectionString(kzr::test::DbFixture::kOwnDsn));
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

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) {
  auto session = std::make_unique<SnmpSession>();
  session->SetAgent(Simulator().Address());
  session->SetCommunity(community);
  session->OpenSession();
  return session;
}

std::string ReadLog() { return kzr::test::ReadFile(g_env->m_install->File("VDXLog.txt")); }

}  // namespace nictest

// The network devices read the catalogue through ODBC, so the program runs
// once per database engine, each run in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still finds the frames to match the leak suppressions.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
