#include "analyser/devices/tests/nicsubsystem/NicSubsystemTestEnv.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Lock.h"
#include "tests/support/TestEnv.h"

namespace nicsubtest {

namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_install = std::make_unique<kzr::test::TempDir>("kzr-nicsub-install");
    kzr::test::WriteFile(m_install->File("VDXLog.txt"), "");
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" +
        m_install->Path() + "\n");
    m_simulator = std::make_unique<kzr::test::SnmpSimulator>();
    m_db = kzr::test::DbFixture::Create(kzr::test::CurrentEngine());
    const std::string source = kzr::test::SourceDir() + "/data/";
    for (const char* script :
         {"catalogue/nic.sql", "lang/en/base.sql", "lang/en/nicsubsystem.sql"}) {
      ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, source + script), "")
          << script;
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

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) {
  auto session = std::make_unique<SnmpSession>();
  session->SetAgent(Simulator().Address());
  session->SetCommunity(community);
  session->OpenSession();
  return session;
}

std::string LogText() { return kzr::test::ReadFile(g_env->m_install->File("VDXLog.txt")); }

void Execute(const std::string& sql) {
  auto c = kzr::test::DbFixture::Connect(kzr::test::DbFixture::kOwnDsn);
  if (kzr::db::Error e = c->Execute(sql)) throw std::runtime_error(sql + ": " + e.description);
}

std::vector<std::string> Column(const std::string& query) {
  auto c = kzr::test::DbFixture::Connect(kzr::test::DbFixture::kOwnDsn);
  std::unique_ptr<kzr::db::Recordset> rows;
  if (kzr::db::Error e = c->Execute(query, {}, &rows)) {
    throw std::runtime_error(query + ": " + e.description);
  }
  std::vector<std::string> out;
  bool eof = false;
  while (!rows->IsEOF(eof) && !eof) {
    std::optional<std::string> v;
    rows->GetValue(0, v);
    out.push_back(v ? *v : "<null>");
    rows->MoveNext();
  }
  return out;
}

void SetUpTime(uint32_t ticks) {
  ASSERT_TRUE(Simulator().SetUnsigned(kSmall, kUpTime, 0x43, ticks));
}

void SetOctets(uint32_t in, uint32_t out) {
  ASSERT_TRUE(Simulator().SetUnsigned(kSmall, kInOctets, 0x41, in));
  ASSERT_TRUE(Simulator().SetUnsigned(kSmall, kOutOctets, 0x41, out));
}

void SetTeamSpeed(uint32_t bitsPerSecond) {
  ASSERT_TRUE(Simulator().SetUnsigned(kSmall, kTeamSpeed, 0x42, bitsPerSecond));
}

void SetInteger(const char* oid, int32_t value) {
  ASSERT_TRUE(Simulator().SetInteger(kSmall, oid, value)) << oid;
}

void ResetSmallAgent() {
  SetUpTime(10000);
  SetOctets(1000, 2000);
  SetTeamSpeed(1000000000);
  SetInteger(kTeamType, 2);
  SetInteger(kTeamPorts, 1);
  SetInteger(kPortRole, 2);
  SetInteger(kPortDuplex, 3);
  SetInteger(kPortLink, 2);
}

LoadedServer LoadServer(const std::string& community) {
  LoadedServer server;
  server.session = OpenSession(community);
  server.pci = std::make_unique<PCISubsystem>();
  server.nic = std::make_unique<NICSubsystem>();
  if (!server.pci->LoadConfig(*server.session)) return server;
  server.nic->SetPciSubsystem(server.pci.get());
  server.loaded = server.nic->LoadConfig(*server.session);
  return server;
}

}  // namespace nicsubtest

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
