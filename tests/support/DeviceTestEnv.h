#pragma once
// What the device-family test programs share, started once per program (and
// engine, see RunTestsPerEngine) as a gtest Environment: an installation
// folder that the analyser's settings file names, the agent simulator, and
// the own database with the program's data scripts loaded, which every
// KZRDatabase then uses.
//
//   kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
//       .installPrefix = "kzr-cpu-install",
//       .dataScripts = {"lang/en/base.sql", "lang/en/cpu.sql"},
//       .startSimulator = StartAgents,
//   });
//
// The environment is defined here, inline: it uses the analyser's
// foundation, which the support library itself does not link.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace kzr::test {

// Points every KZRDatabase at the data source (DbFixture::kOwnDsn, or
// DbFixture::kUnreachableDsn for the failure cases).
inline void UseDataSource(const std::string& dsn) {
  LockHolder hold(KZRDatabase::ModuleLock());
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(dsn));
}

// An open session to the simulator with `community`.
inline std::unique_ptr<SnmpSession> OpenSession(const SnmpSimulator& simulator, const std::string& community) {
  auto session = std::make_unique<SnmpSession>();
  session->SetAgent(simulator.Address());
  session->SetCommunity(community);
  session->OpenSession();
  return session;
}

// Runs one statement on the own database; throws std::runtime_error on failure.
void Execute(const std::string& sql);
// The first field of every row of the query on the own database, as text
// ("<null>" for null); throws std::runtime_error when the query fails.
std::vector<std::string> Column(const std::string& query);

class DeviceTestEnv;

// What differs between the programs.
struct DeviceTestSetup {
  // The installation folder's name prefix.
  std::string installPrefix;
  // Loaded in order into the own database, from the source tree's data/ folder.
  std::vector<std::string> dataScripts;
  // An empty log file in the installation folder, which switches the log on.
  bool withLogFile = false;
  // The engine of the own database; the one of this run when not given.
  std::optional<Engine> engine;
  // The simulator; the agents of tests/agents when not given.
  std::function<std::unique_ptr<SnmpSimulator>()> startSimulator;
  // Runs after the data scripts, before the analyser is pointed at the
  // database: more rows, or a data set of its own.
  std::function<void(DeviceTestEnv&)> loadMoreData;
};

class DeviceTestEnv : public ::testing::Environment {
 public:
  explicit DeviceTestEnv(DeviceTestSetup setup) : m_setup(std::move(setup)) {}

  void SetUp() override {
    m_install = std::make_unique<TempDir>(m_setup.installPrefix);
    if (m_setup.withLogFile) WriteFile(LogFile(), "");
    m_registry = std::make_unique<ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" + m_install->Path() +
        "\n");
    m_simulator = m_setup.startSimulator ? m_setup.startSimulator() : std::make_unique<SnmpSimulator>();
    m_db = DbFixture::Create(m_setup.engine.value_or(CurrentEngine()));
    const std::string source = SourceDir() + "/data/";
    for (const std::string& script : m_setup.dataScripts) {
      ASSERT_EQ(LoadScript(DbFixture::kOwnDsn, source + script), "") << script;
    }
    if (m_setup.loadMoreData) {
      m_setup.loadMoreData(*this);
      if (::testing::Test::HasFatalFailure()) return;
    }
    UseDataSource(DbFixture::kOwnDsn);
  }

  void TearDown() override {
    m_db.reset();
    m_simulator.reset();
    m_registry.reset();
    m_install.reset();
  }

  SnmpSimulator& Simulator() const { return *m_simulator; }
  DbFixture& Database() const { return *m_db; }
  std::unique_ptr<SnmpSession> OpenSession(const std::string& community) const {
    return kzr::test::OpenSession(*m_simulator, community);
  }
  // The analyser's log file in the installation folder.
  std::string LogFile() const { return m_install->File("VDXLog.txt"); }

 private:
  DeviceTestSetup m_setup;
  std::unique_ptr<TempDir> m_install;
  std::unique_ptr<ScopedRegistry> m_registry;
  std::unique_ptr<SnmpSimulator> m_simulator;
  std::unique_ptr<DbFixture> m_db;
};

// Registers the program's environment with gtest, which owns it.
inline DeviceTestEnv* AddDeviceTestEnv(DeviceTestSetup setup) {
  return static_cast<DeviceTestEnv*>(::testing::AddGlobalTestEnvironment(new DeviceTestEnv(std::move(setup))));
}

}  // namespace kzr::test
