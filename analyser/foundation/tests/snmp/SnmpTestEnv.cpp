/*
 * Builds what the SNMP tests share: a temporary folder, a settings file that names it, and a
 * simulated agent, made once before the first test and released after the last. The free functions
 * reach them through g_env, so they are usable only between SetUp and TearDown.
 */
#include "analyser/foundation/tests/snmp/SnmpTestEnv.h"

#include <gtest/gtest.h>

namespace snmptest {

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come first: Settings() writes this folder's path into the settings text. TearDown
    // releases in reverse order.
    m_install = std::make_unique<kzr::test::TempDir>("kzr-snmp-install");
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(Settings("1"));
    m_simulator = std::make_unique<kzr::test::SnmpSimulator>();
  }
  void TearDown() override {
    m_simulator.reset();
    m_registry.reset();
    m_install.reset();
  }
  std::string Settings(const std::string& version) const {
    return "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" + m_install->Path() +
           "\nSnmpVersion=" + version + "\n";
  }

  std::unique_ptr<kzr::test::TempDir> m_install;
  std::unique_ptr<kzr::test::ScopedRegistry> m_registry;
  std::unique_ptr<kzr::test::SnmpSimulator> m_simulator;
};

// Runs during static initialisation, since gtest needs environments registered before
// RUN_ALL_TESTS.
Environment* g_env = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));  // gtest owns it

}  // namespace

kzr::test::SnmpSimulator& Simulator() { return *g_env->m_simulator; }

const std::string& InstallDir() { return g_env->m_install->Path(); }

void UseSnmpVersion(const std::string& version) { g_env->m_registry->Rewrite(g_env->Settings(version)); }

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) {
  auto session = std::make_unique<SnmpSession>();
  session->SetAgent(Simulator().Address());
  session->SetCommunity(community);
  session->OpenSession();
  return session;
}

}  // namespace snmptest
