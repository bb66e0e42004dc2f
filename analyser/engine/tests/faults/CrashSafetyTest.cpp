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

int Samples() { return CountRows(kOwn, "SELECT COUNT(*) AS n FROM Server_Metrics"); }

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
