// The service program as a process: started against two simulated servers
// and the SQLite default, stopped by SIGTERM as the service manager would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "tests/support/DbFixture.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using kzr::test::DbFixture;
using kzr::test::SnmpSimulator;

namespace {

using kzr::test::CountRows;
using kzr::test::FastAgents;
using kzr::test::ServiceInstallation;
using kzr::test::WaitExit;
using kzr::test::WaitFor;

class ServiceProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_db = DbFixture::Create(kzr::test::Engine::kSqlite).release();
    ASSERT_EQ(s_db->LoadData("en"), "");
  }
  static void TearDownTestSuite() { delete s_db; }

  void SetUp() override {
    s_db->Activate();
    m_install = std::make_unique<ServiceInstallation>();
  }

  static int Count(const std::string& dsn, const std::string& query) { return CountRows(dsn, query); }
  static void AddServer(int key, const std::string& serial, const std::string& name, const std::string& community,
                        const std::string& agent) {
    ServiceInstallation::AddServer(key, serial, name, community, agent);
  }
  pid_t StartService(const std::string& odbcIni = "") { return m_install->Start(odbcIni); }

  static DbFixture* s_db;
  std::unique_ptr<ServiceInstallation> m_install;
};
DbFixture* ServiceProcessTest::s_db = nullptr;

}  // namespace

TEST_F(ServiceProcessTest, MonitorsTwoServersAndStopsInOrderOnSigterm) {
  s_db->ClearTables();
  ASSERT_EQ(s_db->LoadData("en"), "");
  kzr::test::TempDir agentsDir;
  SnmpSimulator sim(FastAgents(agentsDir));
  AddServer(1, "KZRTEST0001", "testsrv", "testsrv", sim.Address());
  AddServer(2, "KZRTEST0002", "testsrv2", "testsrv2", sim.Address());

  const pid_t pid = StartService();
  const std::string htm = m_install->Htm();
  const bool running = WaitFor(
      [&] {
        return fs::exists(htm + "/testsrv.txt") && fs::exists(htm + "/testsrv2.txt") &&
               Count(DbFixture::kMgmtDsn, "select count(*) as n from kzrstatus") == 2 &&
               Count(DbFixture::kOwnDsn, "select count(distinct Server_Id) as n from Server_Metrics") == 2;
      },
      60);
  // A second sample of the first server: its agent reports new data.
  ASSERT_TRUE(sim.SetOctets("testsrv", "1.3.6.1.4.1.232.19.2.2.2.0", "1001"));
  WaitFor([&] { return Count(DbFixture::kOwnDsn, "select count(*) as n from Server_Metrics") >= 3; }, 20);
  const std::string tree = fs::exists(htm + "/testsrv.txt") ? kzr::test::ReadFile(htm + "/testsrv.txt") : "";

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int exitCode = WaitExit(pid, 60);
  ASSERT_TRUE(running) << m_install->Log();
  EXPECT_EQ(exitCode, 0) << m_install->Log();

  // Stopped: tree files and status rows gone, sessions and samples kept.
  EXPECT_FALSE(fs::exists(htm + "/testsrv.txt"));
  EXPECT_FALSE(fs::exists(htm + "/testsrv2.txt"));
  EXPECT_EQ(Count(DbFixture::kMgmtDsn, "select count(*) as n from kzrstatus"), 0);
  EXPECT_EQ(Count(DbFixture::kOwnDsn, "select count(*) as n from Recorded_Session"), 2);
  EXPECT_GE(Count(DbFixture::kOwnDsn, "select count(*) as n from Server_Metrics"), 3);
  EXPECT_GT(Count(DbFixture::kOwnDsn, "select count(*) as n from Node_Cfg"), 0);
  // The storage branch of the first server: its families' nodes in the tree
  // file and their rows (two host bus adapters, one box, one logical drive).
  for (const char* node : {"\"Storage-IC-0\",  \"Integrated IDE Controller\"", "\"Rack 4 Storage (FC2000)\"", "-FCSB-",
                           "-LD-0\"", "-HBA-"}) {
    EXPECT_NE(tree.find(node), std::string::npos) << node << "\n" << tree;
  }
  const std::string first = " where Server_Id = 'KZRTEST0001'";
  EXPECT_EQ(Count(DbFixture::kOwnDsn, "select count(*) as n from FC_HBA_Cfg" + first), 2);
  EXPECT_EQ(Count(DbFixture::kOwnDsn, "select count(*) as n from FC_Logical_Drive_Cfg" + first), 1);
  EXPECT_GE(Count(DbFixture::kOwnDsn, "select count(*) as n from FC_Enclosure_Metrics" + first), 1);
  EXPECT_GE(Count(DbFixture::kOwnDsn, "select count(*) as n from ATA_Disk_Metrics" + first), 2);
  const std::string log = m_install->Log();
  EXPECT_NE(log.find("Destroy() - ServerList cleared"), std::string::npos) << log;
  EXPECT_EQ(kill(pid, 0), -1);  // reaped: no process left
}

TEST_F(ServiceProcessTest, EndsWithAFailureWhenItsDatabaseIsUnreachable) {
  // The own data source points where nothing answers; the rest is intact.
  std::string ini = kzr::test::ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini");
  ini = std::regex_replace(ini, std::regex(R"(\[KZR_DB_V2\])"), "[KZR_DB_V2_ORIGINAL]");
  ini = std::regex_replace(ini, std::regex(R"(\[KZR_UNREACHABLE\])"), "[KZR_DB_V2]");
  const std::string broken = m_install->Dir().File("odbc-broken.ini");
  kzr::test::WriteFile(broken, ini);

  const pid_t pid = StartService(broken);
  const int exitCode = WaitExit(pid, 60);
  EXPECT_NE(exitCode, 0);
  EXPECT_NE(exitCode, -1);  // it ended by itself
  EXPECT_NE(m_install->Log().find("ServerManager::Start() failed"), std::string::npos);
}

TEST_F(ServiceProcessTest, InstallAndUninstallTheUnit) {
  const std::string units = m_install->Dir().File("units");
  m_install->Registry().Rewrite(kzr::test::ReadFile(m_install->Registry().Path()) +
                                "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                "ServiceUnitFolder=" +
                                units + "\nServiceUser=nobody\nManagementServiceUnit=caldervz\n");
  const char* binary = std::getenv("KZR_SERVICE_BINARY");
  ASSERT_NE(binary, nullptr);
  auto run = [&](const char* word) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(binary, binary, word, static_cast<char*>(nullptr));
      _exit(127);
    }
    return WaitExit(pid, 60);
  };
  ASSERT_EQ(run("INSTALL"), 0);  // the command word in any case
  const std::string unit = kzr::test::ReadFile(units + "/kzr.service");
  EXPECT_NE(unit.find("Description=Brenmar Performance Analyzer"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical(binary).string() + "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("User=nobody"), std::string::npos);
  EXPECT_NE(unit.find("After=caldervz.service"), std::string::npos);
  EXPECT_NE(unit.find("Environment=\"KZR_REGISTRY_FILE="), std::string::npos);
  ASSERT_EQ(run("uninstall"), 0);
  EXPECT_FALSE(fs::exists(units + "/kzr.service"));
}
