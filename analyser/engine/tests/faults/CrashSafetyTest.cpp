// The service killed outright (SIGKILL) at random moments while it samples
// two simulated servers, and started again each time: the database stays
// whole (no sample without its session, no partial sample), the service
// records again after each restart, and a final orderly stop leaves no tree
// file or status row behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/engine/tests/faults/FaultTests.h"
#include "tests/support/DbFixture.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/SnmpSimulator.h"

namespace fs = std::filesystem;
using kzr::test::CountRows;
using kzr::test::DbFixture;
using kzr::test::ServiceInstallation;

namespace {

constexpr const char* kOwn = DbFixture::kOwnDsn;
constexpr int kKills = 20;

// The per-sample tables of the shared servers, each keyed by server and
// sample time.
const char* const kSampleTables[] = {"PCI_Bus_Metrics", "NIC_Metrics", "NIC_Port_Metrics"};

int Samples() { return CountRows(kOwn, "SELECT COUNT(*) AS n FROM Server_Metrics"); }

// What must hold after any kill; "" when it all does, else what broke.
std::string Inconsistency() {
  struct Check {
    const char* what;
    std::string query;
  };
  std::vector<Check> checks = {
      {"a sample without its recorded session",
       "SELECT COUNT(*) AS n FROM Server_Metrics m WHERE NOT EXISTS (SELECT 1 FROM Recorded_Session r "
       "WHERE r.Server_Id = m.Server_Id AND r.Cfg_Time = m.Cfg_Time)"},
      {"a sample without its configuration rows",
       "SELECT COUNT(*) AS n FROM Server_Metrics m WHERE NOT EXISTS (SELECT 1 FROM Node_Cfg c "
       "WHERE c.Server_Id = m.Server_Id AND c.Cfg_Time = m.Cfg_Time)"},
  };
  for (const char* table : kSampleTables) {
    const std::string t = table;
    checks.push_back(
        {"a device row without its sample", "SELECT COUNT(*) AS n FROM " + t +
                                                " t WHERE NOT EXISTS (SELECT 1 FROM Server_Metrics m "
                                                "WHERE m.Server_Id = t.Server_Id AND m.Sample_Time = t.Sample_Time)"});
    // Within one session every sample has the same number of rows here.
    checks.push_back(
        {"a partial sample", "SELECT COUNT(*) AS n FROM (SELECT Server_Id, Cfg_Time, COUNT(DISTINCT c) AS d FROM "
                             "(SELECT m.Server_Id, m.Cfg_Time, (SELECT COUNT(*) FROM " +
                                 t +
                                 " t WHERE t.Server_Id = "
                                 "m.Server_Id AND t.Sample_Time = m.Sample_Time) AS c FROM Server_Metrics m) x "
                                 "GROUP BY Server_Id, Cfg_Time) y WHERE d > 1"});
  }
  for (const Check& c : checks) {
    const int n = CountRows(kOwn, c.query);
    if (n != 0) return std::string(c.what) + " (" + std::to_string(n) + "): " + c.query;
  }
  if (kzr::test::CurrentEngine() == kzr::test::Engine::kSqlite) {
    const std::string result = KZRDatabase().ExecuteForFieldValue("PRAGMA integrity_check", "integrity_check");
    if (result != "ok") return "SQLite integrity check: " + result;
  }
  return "";
}

TEST(CrashSafety, KilledAtRandomTheServiceKeepsEverySampleWholeAndRecordsAgain) {
  FreshDatabase();
  ServiceInstallation install;
  kzr::test::TempDir agents;
  kzr::test::SnmpSimulator sim(kzr::test::FastAgents(agents));
  ServiceInstallation::AddServer(1, "KZRTEST0001", "testsrv", "testsrv", sim.Address());
  ServiceInstallation::AddServer(2, "KZRTEST0002", "testsrv2", "testsrv2", sim.Address());

  // The agents report new data every second, so that every due sample runs.
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    for (int i = 2000; !stop.load(); ++i) {
      for (const char* community : {"testsrv", "testsrv2"}) {
        sim.SetOctets(community, "1.3.6.1.4.1.232.19.2.2.2.0", std::to_string(i));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  });

  std::mt19937 random(20261214u);
  std::uniform_int_distribution<int> delayMs(300, 4000);
  for (int kill = 0; kill < kKills; ++kill) {
    const int before = Samples();
    const pid_t pid = install.Start();
    ASSERT_GT(pid, 0);
    // Every other run waits for a new sample first, so that kills land in
    // the middle of stores as well as of loads and start-up.
    if (kill % 2 == 0) kzr::test::WaitFor([&] { return Samples() > before; }, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(kzr::test::WaitExit(pid, 30), 128);
    const std::string broken = Inconsistency();
    ASSERT_EQ(broken, "") << "after kill " << kill << "\n" << install.Log();
  }

  // Started once more, it records again, and an orderly stop cleans up.
  const int before = Samples();
  const pid_t pid = install.Start();
  const bool recorded = kzr::test::WaitFor([&] { return Samples() >= before + 2; }, 60);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(kzr::test::WaitExit(pid, 60), 0);
  stop = true;
  ticker.join();
  EXPECT_TRUE(recorded) << install.Log();
  EXPECT_EQ(Inconsistency(), "");
  EXPECT_GT(CountRows(kOwn, "SELECT COUNT(*) AS n FROM Recorded_Session"), 0);
  EXPECT_FALSE(fs::exists(install.Htm() + "/testsrv.txt"));
  EXPECT_FALSE(fs::exists(install.Htm() + "/testsrv2.txt"));
  EXPECT_EQ(CountRows(DbFixture::kMgmtDsn, "SELECT COUNT(*) AS n FROM kzrstatus"), 0);
}

}  // namespace
