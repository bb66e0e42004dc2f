#include "analyser/devices/tests/memory/MemoryTestEnv.h"

#include <gtest/gtest.h>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Lock.h"
#include "tests/support/ScratchAgents.h"
#include "tests/support/TestEnv.h"

namespace memtest {

namespace {

const std::string kModules = "1.3.6.1.4.1.232.2.2.4.5.1.";

std::string Int(const std::string& oid, int value) { return oid + "|2|" + std::to_string(value); }
std::string IntSet(const std::string& oid, int value) {
  return oid + "|2:writecache|value=" + std::to_string(value);
}
// The settable objects without their leading dot, as data files write them.
std::string Bare(const char* oid) { return std::string(oid + 1); }

void AddScalars(std::vector<std::string>& r) {
  r.push_back(IntSet(Bare(kSetOsMemory), 2048));
  r.push_back(IntSet(Bare(kSetMode), 5));
  r.push_back(IntSet(Bare(kSetSupported), 5));
  r.push_back(IntSet(Bare(kSetAvailable), 100000));
  r.push_back(IntSet(Bare(kSetPagesInput), 0));
  r.push_back(IntSet(Bare(kSetPageFaults), 0));
  r.push_back(IntSet(Bare(kSetPageReads), 0));
}

void AddModule(std::vector<std::string>& r, int board, int module, bool withType) {
  const std::string x = "." + std::to_string(board) + "." + std::to_string(module);
  r.push_back(Int(kModules + "1" + x, board));
  r.push_back(Int(kModules + "2" + x, module));
  r.push_back(IntSet(kModules + "3" + x, 1048576));
  if (withType) r.push_back(IntSet(kModules + "4" + x, 8));
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_install = std::make_unique<kzr::test::TempDir>("kzr-mem-install");
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" +
        m_install->Path() + "\n");
    kzr::test::ScratchAgents agents;
    std::vector<std::string> set;
    AddScalars(set);
    AddModule(set, 0, 1, true);
    AddModule(set, 0, 2, true);
    AddModule(set, 1, 1, true);
    agents.Add("memset", set);
    std::vector<std::string> none;
    AddScalars(none);
    agents.Add("memnone", none);
    std::vector<std::string> fail;
    AddScalars(fail);
    AddModule(fail, 0, 1, false);
    agents.Add("memfail", fail);
    m_simulator = agents.Start();

    m_db = kzr::test::DbFixture::Create(kzr::test::CurrentEngine());
    const std::string source = kzr::test::SourceDir() + "/data/";
    for (const char* script : {"lang/en/base.sql", "lang/en/memory.sql"}) {
      ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, source + script), "") << script;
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

bool Set(const std::string& oid, int32_t value) { return Simulator().SetInteger("memset", oid, value); }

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

}  // namespace memtest

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
