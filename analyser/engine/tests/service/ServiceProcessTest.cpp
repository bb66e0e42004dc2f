// The service program as a process: started against two simulated servers
// and the SQLite default, stopped by SIGTERM as the service manager would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "analyser/engine/ServerManager.h"
#include "analyser/engine/ServiceEntry.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "platform/pexo/OpenFileLimit.h"
#include "analyser/engine/tests/service/ServiceTestDb.h"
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
using kzr::test::LinesWith;
using kzr::test::ServiceInstallation;
using kzr::test::WaitExit;
using kzr::test::WaitFor;

class ServiceProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_db = &kzr::test::ServiceTestDb(); }

  void SetUp() override {
    kzr::test::ServiceTestDb();  // activated
    m_install = std::make_unique<ServiceInstallation>();
  }

  static int Count(const std::string& dsn, const std::string& query) { return CountRows(dsn, query); }
  static void AddServer(int key, const std::string& serial, const std::string& name, const std::string& community,
                        const std::string& agent) {
    ServiceInstallation::AddServer(key, serial, name, community, agent);
  }
  pid_t StartService(const std::string& odbcIni = "") { return m_install->Start(odbcIni); }

  // Where the service says it listens (the start-up line and the log line),
  // for the address settings of one case.
  struct ListenCase {
    std::string settings;
    std::string url;    // after "KZR: serving " and "Listening on "
    std::string scope;  // between the parentheses, up to the addresses; "" for none
  };

  std::string Port() const { return std::to_string(m_install->HttpPort()); }
  // The settings of HTTPS with logins, on a fresh certificate.
  std::string Guarded() {
    const std::string cert = m_keys.File("cert.pem"), key = m_keys.File("key.pem"), users = m_keys.File("users");
    EXPECT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=kzr -keyout " + key + " -out " +
                           cert + " >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_EQ(std::system(("printf 'admin:%s\\n' \"$(openssl passwd -6 -salt kzrsalt secret)\" > " + users).c_str()),
              0);
    return "HttpsCertificate=" + cert + "\nHttpsKey=" + key + "\nHttpPasswordFile=" + users + "\n";
  }
  // Whether this machine has an IPv6 loopback address to bind.
  static bool HasIpv6Loopback() {
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(probe);
    return bound;
  }
  void CheckListening(const std::vector<ListenCase>& cases) {
    const std::string base = kzr::test::ReadFile(m_install->Registry().Path());
    const std::string errors = m_install->Dir().File("stderr.txt");
    for (const ListenCase& c : cases) {
      SCOPED_TRACE(c.url);
      m_install->Registry().Rewrite(base + "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n" +
                                    c.settings);
      kzr::test::WriteFile(m_install->Folder() + "/VDXLog.txt", "");
      const pid_t pid = m_install->Start("", nullptr, errors);
      const bool listening = WaitFor([&] { return m_install->Log().find("Listening on ") != std::string::npos; }, 60);
      const std::string log = m_install->Log();
      const std::string err = kzr::test::ReadFile(errors);

      // The line on standard error and the log line say the same.
      const size_t at = err.find("KZR: serving ");
      const std::string line = at == std::string::npos ? "" : err.substr(at + 13, err.find('\n', at) - at - 13);
      EXPECT_NE(log.find("Listening on " + line + "\n"), std::string::npos) << log;
      std::vector<std::string> addresses;
      if (c.scope.empty()) {
        EXPECT_EQ(line, c.url) << err;
        addresses.push_back("127.0.0.1");
      } else {
        const std::string head = c.url + " (" + c.scope + ", now ";
        ASSERT_EQ(line.rfind(head, 0), 0u) << err;
        ASSERT_EQ(line.back(), ')') << err;
        std::stringstream list(line.substr(head.size(), line.size() - head.size() - 1));
        for (std::string a; std::getline(list, a, ',');) addresses.push_back(a.substr(a.find_first_not_of(' ')));
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end()) << line;
        if (c.url.find("[::]") != std::string::npos) {
          EXPECT_NE(std::find(addresses.begin(), addresses.end(), "::1"), addresses.end()) << line;
        }
      }
      // Each address said answers.
      for (const std::string& a : addresses) {
        SCOPED_TRACE(a);
        if (c.scope.empty()) {
          httplib::Client client(a, m_install->HttpPort());
          httplib::Result res = client.Get("/KZR/");
          EXPECT_TRUE(res) << httplib::to_string(res.error());
        } else {
          httplib::SSLClient client(a, m_install->HttpPort());
          client.enable_server_certificate_verification(false);
          client.set_connection_timeout(5, 0);
          httplib::Result res = client.Get("/KZR/");
          ASSERT_TRUE(res) << httplib::to_string(res.error());
          EXPECT_EQ(res->status, 401);  // reached; a login is needed
        }
      }
      ASSERT_EQ(kill(pid, SIGTERM), 0);
      EXPECT_EQ(WaitExit(pid, 60), 0) << log;
      ASSERT_TRUE(listening) << log << err;
    }
  }

  static DbFixture* s_db;
  std::unique_ptr<ServiceInstallation> m_install;
  kzr::test::TempDir m_keys;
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
  WaitFor([&] { return Count(DbFixture::kOwnDsn, "select count(*) as n from Server_Metrics") >= 3; }, 60);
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
  // Enough descriptors for every connection of the web server beside the
  // recording's, whatever the soft limit systemd would give.
  EXPECT_NE(unit.find("\nLimitNOFILE=" + std::to_string(kServiceOpenFiles) + "\n"), std::string::npos) << unit;
  const kzr::pexo::OpenFilePlan plan =
      kzr::pexo::PlanOpenFiles(kzr::pexo::GateLimits(), static_cast<size_t>(GetServerManager()->DescriptorReserve()),
                               64, 1024, kServiceOpenFiles);
  EXPECT_LE(plan.wanted, kServiceOpenFiles);
  EXPECT_EQ(plan.connections, plan.most);
  ASSERT_EQ(run("uninstall"), 0);
  EXPECT_FALSE(fs::exists(units + "/kzr.service"));
}

namespace {

// The program of `install` run with `arguments`: its status (-1 when it did
// not end within a minute, and was killed) and what it wrote on standard
// output and standard error.
struct Answered {
  int status;
  std::string out;
  std::string err;
};
Answered RunWith(const std::vector<std::string>& arguments, ServiceInstallation& install) {
  const std::string out = install.Dir().File("out.txt");
  const std::string err = install.Dir().File("err.txt");
  const pid_t pid = install.Start("", arguments, err, out);
  if (pid <= 0) return {-1, "", ""};
  const int status = WaitExit(pid, 60);
  if (status < 0) {
    // It started something and runs on: ended here.
    kill(pid, SIGKILL);
    WaitExit(pid, 60);
  }
  return {status, kzr::test::ReadFile(out), kzr::test::ReadFile(err)};
}

}  // namespace

// `install` ends with status 0 only when the account is there and the unit
// written, and with 1, its lines as they are, when either failed.
TEST_F(ServiceProcessTest, InstallEndsWithAFailureWhenItCouldNotInstall) {
  const std::string original = kzr::test::ReadFile(m_install->Registry().Path());
  const std::string blocker = m_install->Dir().File("a-file");
  kzr::test::WriteFile(blocker, "not a folder\n");
  struct Case {
    std::string folder, user;
    int status;
    std::string line;  // the failure's, when it fails
  };
  const Case cases[] = {
      {m_install->Dir().File("units"), "nobody", 0, ""},
      {blocker + "/units", "nobody", 1, "cannot write " + blocker + "/units/kzr.service"},
      // No account can have this name: useradd refuses it.
      {m_install->Dir().File("units2"), "no such:account", 1, "The service account could not be created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.user);
    m_install->Registry().Rewrite(original +
                                  "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                  "ServiceUnitFolder=" +
                                  c.folder + "\nServiceUser=" + c.user + "\n");
    const Answered a = RunWith({"install"}, *m_install);
    EXPECT_EQ(a.status, c.status) << a.err;
    EXPECT_EQ(a.err.rfind("Pre Create Service\nCreating Service with a dedicated account\n", 0), 0u) << a.err;
    EXPECT_NE(a.err.find("\nEnd InstallService Function\n"), std::string::npos) << a.err;
    const std::string unit = c.folder + "/kzr.service";
    if (c.status == 0) {
      EXPECT_EQ(LinesWith(a.err, "could not").size() + LinesWith(a.err, "cannot").size(), 0u) << a.err;
      EXPECT_NE(kzr::test::ReadFile(unit).find("User=" + c.user + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(LinesWith(a.err, c.line).size(), 1u) << a.err;
      // Without the account the unit is still written, as the line says.
      EXPECT_EQ(fs::exists(unit), c.user != "nobody");
    }
  }
}

// --help and --version are answered on standard output, and any other word
// but install and uninstall, or any word after the first, is refused with
// status 2 in a line that names it, escaped (a long one cut, with its
// length and digest), before anything starts: no unit is written, no lock
// is taken and nothing is logged.
TEST_F(ServiceProcessTest, ItsCommandLineIsAnsweredBeforeAnythingStarts) {
  // Only the account writes the installation folder: the lock lies there.
  ASSERT_EQ(chmod(m_install->Folder().c_str(), 0700), 0);
  const std::string lock = m_install->Folder() + "/.Brenmar_Performance_Analyzer.lock";
  // Where an install would write its unit, for an account that exists.
  const std::string units = m_install->Dir().File("units");
  m_install->Registry().Rewrite(kzr::test::ReadFile(m_install->Registry().Path()) +
                                "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                "ServiceUnitFolder=" +
                                units + "\nServiceUser=nobody\n");
  const std::string usage = "Usage: kzr [install | uninstall | --help | --version]\n";
  const std::string takes =
      ": kzr takes install, uninstall, --help or --version, or no argument; nothing was started\n";
  const std::string refused = "\"" + takes;
  // A word of 131,000 bytes: its start and its length, not all of it.
  const std::string huge(131000, 'x');
  const std::string hugeShown = "\"" + std::string(64, 'x') + "\"... (131000 bytes, SHA-256 675606126866ae17)";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // all of it, or for the usage its first line
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, "KZR version 2.1\nBrenmar Performance Analyzer version 2.1\n", ""},
      {{"bogus"}, 2, "", "KZR: unknown argument \"bogus" + refused},
      {{"--HELP"}, 2, "", "KZR: unknown argument \"--HELP" + refused},
      // Only the whole word, in any case, installs.
      {{"installer"}, 2, "", "KZR: unknown argument \"installer" + refused},
      {{"/install"}, 2, "", "KZR: unknown argument \"/install" + refused},
      {{""}, 2, "", "KZR: unknown argument \"" + refused},
      {{"\x1b[2J\"a\\b\n"}, 2, "", "KZR: unknown argument \"\\x1b[2J\\x22a\\x5cb\\x0a" + refused},
      {{huge}, 2, "", "KZR: unknown argument " + hugeShown + takes},
      // One word at most: a second one is refused before the first acts.
      {{"INSTALL", "extra"}, 2, "", "KZR: unknown argument \"extra\" after \"INSTALL" + refused},
      {{"uninstall", "extra"}, 2, "", "KZR: unknown argument \"extra\" after \"uninstall" + refused},
      {{"--help", "extra"}, 2, "", "KZR: unknown argument \"extra\" after \"--help" + refused},
      {{"--version", ""}, 2, "", "KZR: unknown argument \"\" after \"--version" + refused},
      {{"install", huge}, 2, "", "KZR: unknown argument " + hugeShown + " after \"install" + refused},
      {{"bogus", "extra"}, 2, "", "KZR: unknown argument \"bogus" + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front().substr(0, 20) + (c.arguments.size() > 1 ? " ..." : ""));
    const Answered answered = RunWith(c.arguments, *m_install);
    EXPECT_EQ(answered.status, c.status) << answered.out << answered.err;
    if (c.out == usage) {
      EXPECT_EQ(answered.out.rfind(usage, 0), 0u) << answered.out;
      for (const char* said : {"install", "uninstall", "-h, --help", "--version", "KZR_REGISTRY_FILE"}) {
        EXPECT_NE(answered.out.find(said), std::string::npos) << said << "\n" << answered.out;
      }
    } else {
      EXPECT_EQ(answered.out, c.out);
    }
    EXPECT_EQ(answered.err, c.err);
    EXPECT_EQ(m_install->Log(), "");
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(units + "/kzr.service"));
  }
  // Without an argument it starts, its lock where it was looked for above.
  const pid_t pid = StartService();
  kzr::test::StopAtEnd stop(pid);
  EXPECT_TRUE(WaitFor([&] { return m_install->Log().find("Listening on ") != std::string::npos; }, 60))
      << m_install->Log();
  EXPECT_TRUE(fs::exists(lock));
}

// A failed login is said on standard error, which is the journal of a
// systemd unit, whether or not the log file exists, and in the log too
// while it does; the failures folded after it come as their second ends,
// with nothing after them, at that second's time.
TEST_F(ServiceProcessTest, FailedLoginsAreOnStandardErrorWithOrWithoutTheLog) {
  const std::string users = m_keys.File("users");
  ASSERT_EQ(std::system(("printf 'admin:%s\\n' \"$(openssl passwd -6 -salt kzrsalt secret)\" > " + users).c_str()), 0);
  m_install->Registry().Rewrite(kzr::test::ReadFile(m_install->Registry().Path()) +
                                "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                "HttpPasswordFile=" +
                                users + "\n");
  const std::string logFile = m_install->Folder() + "/VDXLog.txt";
  for (const bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "with the log file" : "without the log file");
    const std::string errors = m_install->Dir().File(logged ? "stderr-logged.txt" : "stderr.txt");
    if (logged) {
      kzr::test::WriteFile(logFile, "");
    } else {
      fs::remove(logFile);
    }
    const pid_t pid = m_install->Start("", nullptr, errors);
    kzr::test::StopAtEnd stop(pid);
    ASSERT_TRUE(WaitFor([&] { return kzr::test::ReadFile(errors).find("KZR: serving ") != std::string::npos; }, 60))
        << kzr::test::ReadFile(errors);
    httplib::Client client("127.0.0.1", m_install->HttpPort());
    for (int i = 0; i < 5; ++i) {
      client.set_basic_auth("user" + std::to_string(i), "guess");
      httplib::Result res = client.Get("/KZR/");
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, 401);
    }
    // Every failure told, once each second that held one is over: the
    // first of a second in a line, the rest of it in the line after.
    const auto told = [&] {
      int failures = 0;
      for (const std::string& line : LinesWith(kzr::test::ReadFile(errors), "HTTP server: ")) {
        if (line.find("HTTP server: Failed login for user \"user") == 0) ++failures;
        if (line.find("HTTP server: ... and ") == 0) failures += std::atoi(line.c_str() + 21);
      }
      return failures;
    };
    EXPECT_TRUE(WaitFor([&] { return told() == 5; }, 30)) << kzr::test::ReadFile(errors);
    const std::string err = kzr::test::ReadFile(errors);
    EXPECT_NE(err.find("HTTP server: Failed login for user \"user0\" from 127.0.0.1 (1 failure)\n"), std::string::npos)
        << err;
    EXPECT_FALSE(LinesWith(err, "HTTP server: ... and ").empty()) << err;
    if (logged) {
      // The same lines in the log, the folded one stamped its second's end.
      const std::string log = m_install->Log();
      std::vector<std::string> inLog;
      for (const std::string& line : LinesWith(log, "Failed login for user \"user")) inLog.push_back(line);
      for (const std::string& line : LinesWith(log, ": ... and ")) inLog.push_back(line);
      ASSERT_EQ(inLog.size(),
                LinesWith(err, "HTTP server: Failed login").size() + LinesWith(err, "HTTP server: ... and ").size())
          << log << err;
      const long long first = kzr::test::LocalSeconds(inLog.front());
      ASSERT_GE(first, 0) << inLog.front();
      for (const std::string& line : inLog) {
        EXPECT_LE(kzr::test::LocalSeconds(line) - first, 10) << line;  // the due time is a second after the first
      }
    } else {
      EXPECT_FALSE(fs::exists(logFile));
    }
    stop.Release();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(pid, 60), 0) << kzr::test::ReadFile(errors);
  }
}

// A stop signal and then another while it stops (a terminal's Ctrl-C
// reaches the service, then a script's trap sends it SIGTERM): the first
// stops it, the second changes nothing and writes no failure.
TEST_F(ServiceProcessTest, ASecondStopSignalWhileItStopsChangesNothing) {
  const std::string errors = m_install->Dir().File("stderr.txt");
  const pid_t pid = m_install->Start("", nullptr, errors);
  ASSERT_TRUE(WaitFor([&] { return m_install->Log().find(" loaders) created") != std::string::npos; }, 60))
      << m_install->Log();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid, 60), 0) << m_install->Log();
  const std::string log = m_install->Log();
  EXPECT_EQ(LinesWith(log, "Destroy() called").size(), 1u) << log;
  EXPECT_EQ(log.find("Set Event failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Destroy() - ServerList cleared"), std::string::npos) << log;
  EXPECT_EQ(LinesWith(kzr::test::ReadFile(errors), "HTTP server: stopped; ").size(), 1u) << kzr::test::ReadFile(errors);
  // The web server's stop line is in the log as on standard error.
  EXPECT_EQ(LinesWith(log, ": stopped; its connections held at most ").size(), 1u) << log;
}

// A port that another program holds: the service ends with status 1, and
// its standard error and its log name the setting that chose the port and
// the settings file it is in.
TEST_F(ServiceProcessTest, APortInUseIsNamedWithItsSetting) {
  const kzr::test::TakenPort taken(m_install->HttpPort());
  ASSERT_TRUE(taken.Held());
  const std::string errors = m_install->Dir().File("stderr.txt");
  const pid_t pid = m_install->Start("", nullptr, errors);
  EXPECT_EQ(WaitExit(pid, 60), 1);
  const std::string why = "cannot listen on 127.0.0.1:" + Port() +
                          " (is the port in use?); the port is the setting HttpPort (2381 when not set) under "
                          "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer] in " +
                          m_install->Registry().Path();
  EXPECT_NE(kzr::test::ReadFile(errors).find("HTTP server: " + why + "\n"), std::string::npos)
      << kzr::test::ReadFile(errors);
  EXPECT_NE(m_install->Log().find("The HTTP server did not start - " + why + "\n"), std::string::npos)
      << m_install->Log();
}

// A second start on an installation whose service runs ends with status 1,
// says so on its standard error, and writes nothing into the running
// service's log: it checks for the running copy before anything else.
TEST_F(ServiceProcessTest, ASecondStartLeavesTheRunningServicesLogAsItWas) {
  const pid_t first = m_install->Start();
  ASSERT_TRUE(WaitFor([&] { return m_install->Log().find("Listening on ") != std::string::npos; }, 60))
      << m_install->Log();
  const std::string before = m_install->Log();
  const std::string errors = m_install->Dir().File("stderr.txt");
  const pid_t second = m_install->Start("", nullptr, errors);
  EXPECT_EQ(WaitExit(second, 60), 1);
  EXPECT_EQ(kzr::test::ReadFile(errors), "KZR: the service of the installation folder " + m_install->Folder() +
                                             " is running already as process " + std::to_string(first) +
                                             "; stop it first (this start ends and has written nothing into its "
                                             "log)\n");
  const std::string after = m_install->Log();
  ASSERT_EQ(after.substr(0, before.size()), before);
  for (const char* line : {"Service Started", "Tamso HTTP Server started", "did not start"}) {
    EXPECT_EQ(after.find(line, before.size()), std::string::npos) << line << "\n" << after;
  }
  // The running one goes on.
  httplib::Client client("127.0.0.1", m_install->HttpPort());
  EXPECT_TRUE(client.Get("/KZR/"));
  ASSERT_EQ(kill(first, SIGTERM), 0);
  EXPECT_EQ(WaitExit(first, 60), 0) << m_install->Log();
}

// Database settings that cannot be read stop the service, saying on its
// standard error and in its log which file and where the folder that holds
// it is set.
TEST_F(ServiceProcessTest, DatabaseSettingsItCannotReadAreNamedWithTheirSetting) {
  const std::string settings = kzr::test::ReadFile(m_install->Registry().Path());
  const size_t at = settings.find("DestDir=");
  ASSERT_NE(at, std::string::npos) << settings;
  const std::string missing = m_install->Dir().File("nomgmt");
  m_install->Registry().Rewrite(settings.substr(0, at) + "DestDir=" + missing + "\n");
  const std::string errors = m_install->Dir().File("stderr.txt");
  const pid_t pid = m_install->Start("", nullptr, errors);
  EXPECT_EQ(WaitExit(pid, 60), 1);
  const std::string why = "The database settings could not be read: " + missing +
                          "/config/database.props: " + std::strerror(ENOENT) +
                          "; the management folder that holds Config/Database.Props is the setting DestDir under "
                          "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ] in " +
                          m_install->Registry().Path();
  EXPECT_NE(kzr::test::ReadFile(errors).find("KZR: " + why + "\n"), std::string::npos) << kzr::test::ReadFile(errors);
  EXPECT_NE(m_install->Log().find(why + " - stopping the service\n"), std::string::npos) << m_install->Log();
}

// The start-up line and the log say where the service listens: loopback as
// it is set, a wildcard address as such with the addresses of this machine
// it covers, each of which answers.
TEST_F(ServiceProcessTest, SaysWhereItListens) {
  CheckListening({
      {"", "http://127.0.0.1:" + Port() + "/KZR/", ""},
      {"HttpAddress=127.0.0.1\n", "http://127.0.0.1:" + Port() + "/KZR/", ""},
      {"HttpAddress=0.0.0.0\n" + Guarded(), "https://0.0.0.0:" + Port() + "/KZR/",
       "every IPv4 address of this machine"},
  });
}

TEST_F(ServiceProcessTest, SaysWhereItListensOnTheIPv6Wildcard) {
  if (!HasIpv6Loopback()) {
    GTEST_SKIP() << "this machine has no IPv6 loopback (::1 cannot be bound): the IPv6 wildcard's addresses "
                    "cannot all answer";
  }
  // An IPv6 socket of the wildcard takes IPv4 too.
  CheckListening({{"HttpAddress=::\n" + Guarded(), "https://[::]:" + Port() + "/KZR/",
                   "every IPv6 and IPv4 address of this machine"}});
}
