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
#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using kzr::test::DbFixture;
using kzr::test::SnmpSimulator;

namespace {

// The shared servers, with the agent's sample interval cut to 2 s so that a
// sample follows the load quickly.
std::string FastAgents(const kzr::test::TempDir& dir) {
  const std::string out = dir.File("agents");
  for (const char* server : {"testsrv.d", "testsrv2.d"}) {
    fs::create_directories(out + "/" + server);
    for (const auto& f : fs::directory_iterator(SnmpSimulator::AgentsFolder() + "/" + server)) {
      std::string text = kzr::test::ReadFile(f.path().string());
      text = std::regex_replace(text, std::regex(R"(1\.3\.6\.1\.4\.1\.232\.19\.2\.1\.4\.1\.0\|2\|\d+)"),
                                "1.3.6.1.4.1.232.19.2.1.4.1.0|2|2");
      kzr::test::WriteFile(out + "/" + server + "/" + f.path().filename().string(), text);
    }
  }
  return out;
}

int FreeTcpPort() {
  // Ask the kernel for a free port, then release it for the service.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_db = DbFixture::Create(kzr::test::Engine::kSqlite).release();
    ASSERT_EQ(s_db->LoadData("en"), "");
  }
  static void TearDownTestSuite() { delete s_db; }

  void SetUp() override {
    s_db->Activate();
    KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
    QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
    const std::string install = m_dir.File("install");
    fs::create_directories(install + "/htm");
    kzr::test::WriteFile(install + "/VDXLog.txt", "");
    const std::string mgmt = m_dir.File("mgmt");
    kzr::test::WriteFile(mgmt + "/config/database.props",
                         kzr::test::ReadFile(kzr::test::SourceDir() + "/data/mgmt/config/database.props"));
    m_reg = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
        "ExtensionBase=" + install + "\nHttpPort=" + std::to_string(FreeTcpPort()) +
        "\nWebAgentUrl=http://127.0.0.1:1/tlvevent\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + mgmt + "\n");
  }

  static void Own(const std::string& sql) { Run(DbFixture::kOwnDsn, sql); }
  static void Mgmt(const std::string& sql) { Run(DbFixture::kMgmtDsn, sql); }
  static void Run(const std::string& dsn, const std::string& sql) {
    auto c = DbFixture::Connect(dsn);
    kzr::db::Error e = c->Execute(sql);
    ASSERT_FALSE(e.Failed()) << sql << ": " << e.description;
  }
  static int Count(const std::string& dsn, const std::string& query) {
    if (dsn == DbFixture::kMgmtDsn) {
      auto v = QX7Database().ExecuteForFieldValue(query, "n");
      return v.empty() ? -1 : std::atoi(v[0].c_str());
    }
    return std::atoi(KZRDatabase().ExecuteForFieldValue(query, "n").c_str());
  }

  void AddServer(int key, const std::string& serial, const std::string& name, const std::string& community,
                 const std::string& agent) {
    Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Community_String, Server_Serial_No, Server_Name, "
        "Server_IP, Mode_Of_Operation, Sample_Seconds, Analysis_Samples, Is_Monitored) VALUES (" +
        std::to_string(key) + ", '" + community + "', '" + serial + "', '" + name + "', '" + agent +
        "', 1, 2, 5, 1)");
    // The management software lists it, so that discovery at start keeps it.
    const std::string k = std::to_string(key);
    Mgmt("INSERT INTO devices (devicekey, name) VALUES (" + k + ", '" + name + "')");
    Mgmt("INSERT INTO DB_DEVICEINFOEX (DeviceKey, SerialNumber, OSName) VALUES (" + k + ", '" + serial +
         "', 'Microsoft Windows Server 2003')");
    Mgmt("INSERT INTO IPADDRESS (DeviceKey, ipindex, IPAddress, IPAddressNumber) VALUES (" + k + ", 0, '" +
         agent + "', 2130706433)");
    Mgmt("INSERT INTO DEVICESNMPSETTINGS (DeviceKey, monitorCommunity) VALUES (" + k + ", '" + community + "')");
  }

  pid_t StartService(const std::string& odbcIni = "") {
    const char* binary = std::getenv("KZR_SERVICE_BINARY");
    EXPECT_NE(binary, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!odbcIni.empty()) setenv("ODBCINI", odbcIni.c_str(), 1);
      execl(binary, binary, static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  // The exit status, or -1 when the process did not end in time.
  static int WaitExit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  template <typename C>
  static bool WaitFor(C cond, int seconds) {
    for (int i = 0; i < seconds * 10 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return cond();
  }

  static DbFixture* s_db;
  kzr::test::TempDir m_dir;
  std::unique_ptr<kzr::test::ScopedRegistry> m_reg;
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
  const std::string htm = m_dir.File("install/htm");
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

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int exitCode = WaitExit(pid, 60);
  ASSERT_TRUE(running) << kzr::test::ReadFile(m_dir.File("install/VDXLog.txt"));
  EXPECT_EQ(exitCode, 0) << kzr::test::ReadFile(m_dir.File("install/VDXLog.txt"));

  // Stopped: tree files and status rows gone, sessions and samples kept.
  EXPECT_FALSE(fs::exists(htm + "/testsrv.txt"));
  EXPECT_FALSE(fs::exists(htm + "/testsrv2.txt"));
  EXPECT_EQ(Count(DbFixture::kMgmtDsn, "select count(*) as n from kzrstatus"), 0);
  EXPECT_EQ(Count(DbFixture::kOwnDsn, "select count(*) as n from Recorded_Session"), 2);
  EXPECT_GE(Count(DbFixture::kOwnDsn, "select count(*) as n from Server_Metrics"), 3);
  EXPECT_GT(Count(DbFixture::kOwnDsn, "select count(*) as n from Node_Cfg"), 0);
  const std::string log = kzr::test::ReadFile(m_dir.File("install/VDXLog.txt"));
  EXPECT_NE(log.find("Destroy() - ServerList cleared"), std::string::npos) << log;
  EXPECT_EQ(kill(pid, 0), -1);  // reaped: no process left
}

TEST_F(ServiceProcessTest, EndsWithAFailureWhenItsDatabaseIsUnreachable) {
  // The own data source points where nothing answers; the rest is intact.
  std::string ini = kzr::test::ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini");
  ini = std::regex_replace(ini, std::regex(R"(\[KZR_DB_V2\])"), "[KZR_DB_V2_ORIGINAL]");
  ini = std::regex_replace(ini, std::regex(R"(\[KZR_UNREACHABLE\])"), "[KZR_DB_V2]");
  const std::string broken = m_dir.File("odbc-broken.ini");
  kzr::test::WriteFile(broken, ini);

  const pid_t pid = StartService(broken);
  const int exitCode = WaitExit(pid, 60);
  EXPECT_NE(exitCode, 0);
  EXPECT_NE(exitCode, -1);  // it ended by itself
  EXPECT_NE(kzr::test::ReadFile(m_dir.File("install/VDXLog.txt")).find("ServerManager::Start() failed"),
            std::string::npos);
}

TEST_F(ServiceProcessTest, InstallAndUninstallTheUnit) {
  const std::string units = m_dir.File("units");
  m_reg->Rewrite(kzr::test::ReadFile(m_reg->Path()) +
                 "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                 "ServiceUnitFolder=" + units + "\nServiceUser=nobody\nManagementServiceUnit=caldervz\n");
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
