// The service's body as the service entry runs it: refusals first, then one
// whole start against the real databases, requests, and the stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "analyser/engine/HttpServerHandle.h"
#include "analyser/engine/ServerManager.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/web/HttpFrontEnd.h"
#include "analyser/web/tests/WebTestDb.h"
#include "tests/support/TestEnv.h"

namespace {

constexpr const char* kSection = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n";

int FreeTcpPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

class RunHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WebTestDb().Activate();
    WebTestDb().ClearTables();
    kzr::test::WriteFile(m_dir.File("install/htm/Home.htm"), "<html>home</html>");
    kzr::test::WriteFile(m_dir.File("install/htm/AdminHome.htm"), "<html>admin</html>");
    kzr::test::WriteFile(m_dir.File("install/htm/img/Dot.gif"), "GIF89a");
    kzr::test::WriteFile(m_dir.File("install/VDXLog.txt"), "");
    kzr::test::WriteFile(m_dir.File("mgmt/config/database.props"),
                         kzr::test::ReadFile(kzr::test::SourceDir() + "/data/mgmt/config/database.props"));
  }
  std::string Settings(const std::string& extra) const {
    return std::string(kSection) + "ExtensionBase=" + m_dir.File("install") +
           "\nWebAgentUrl=http://127.0.0.1:1/tlvevent\n" + extra +
           "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + m_dir.File("mgmt") + "\n";
  }
  std::string Log() const { return kzr::test::ReadFile(m_dir.File("install/VDXLog.txt")); }

  kzr::test::TempDir m_dir{"kzr-web-run"};
};

TEST_F(RunHttpServerTest, RefusesThenRunsUntilStopped) {
  // Settings that the server cannot serve with (an address that other
  // machines reach, without HTTPS and logins; a port that is none): the
  // service does not start, says why, never says it started, and ends with
  // a failure.
  struct Refused {
    std::string settings;
    std::string why;
  } const refusals[] = {
      {"HttpAddress=0.0.0.0\nHttpPort=" + std::to_string(FreeTcpPort()) + "\n", "refusing to listen on 0.0.0.0"},
      {"HttpPort=70000\n", "HttpPort=70000 is not a port"},
  };
  for (const Refused& r : refusals) {
    SCOPED_TRACE(r.settings);
    kzr::test::WriteFile(m_dir.File("install/VDXLog.txt"), "");
    kzr::test::ScopedRegistry registry(Settings(r.settings));
    EXPECT_NE(RunHttpServer(), 0);
    EXPECT_EQ(GetHttpServerHandle(), 0u);
    const std::string log = Log();
    EXPECT_EQ(log.find("started"), std::string::npos) << log;
    EXPECT_NE(log.find("The HTTP server did not start - " + r.why), std::string::npos) << log;
  }
  kzr::test::WriteFile(m_dir.File("install/VDXLog.txt"), "");

  const int port = FreeTcpPort();
  kzr::test::ScopedRegistry registry(Settings("HttpPort=" + std::to_string(port) + "\n"));
  GetServerManager()->SetWorkerCountForStart(1);
  std::future<int> run = std::async(std::launch::async, [] { return RunHttpServer(); });

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  // The server listens before the extension is registered: wait for the page.
  httplib::Result res = client.Get("/KZR/Home.htm");
  for (int i = 0; i < 600 && (!res || res->status != 200); ++i) {
    ASSERT_NE(run.wait_for(std::chrono::milliseconds(50)), std::future_status::ready) << Log();
    res = client.Get("/KZR/Home.htm");
  }
  ASSERT_TRUE(res) << Log();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<html>home</html>");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(res->get_header_value("Expires"), "0");
  res = client.Get("/kzr/IMG/dot.GIF");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/gif");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "max-age=7200, must-revalidate");
  // Every tag of the action table answers (the page's own script decides
  // what to make of an empty answer).
  res = client.Get("/KZR/IsDeviceActive?device_key=NONE");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  EXPECT_NE(GetHttpServerHandle(), 0u);
  const std::string log = Log();
  const size_t started = log.find("Tamso HTTP Server started");
  EXPECT_NE(started, std::string::npos) << log;
  const size_t listening = log.find("Listening on http://127.0.0.1:" + std::to_string(port) + "/KZR/");
  EXPECT_NE(listening, std::string::npos) << log;
  EXPECT_LT(started, listening) << log;
  // The address that the start line names, the folder's, and "/" lead a
  // browser to the home page.
  for (const char* folder : {"/KZR/", "/KZR", "/"}) {
    SCOPED_TRACE(folder);
    res = client.Get(folder);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"), "/KZR/AdminHome.htm");
  }
  httplib::Client browser("127.0.0.1", port);
  browser.set_follow_location(true);
  res = browser.Get("/KZR/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<html>admin</html>");

  // The service's stop: the manager first, then the server.
  GetServerManager()->Destroy();
  SignalHttpShutdown();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_FALSE(client.Get("/KZR/Home.htm"));
  SignalHttpShutdown();  // again: nothing left to stop
}

// A bad installation is named and stops the start, before any port is taken:
// a setting that is not usable with where it lives.
TEST_F(RunHttpServerTest, RefusesABadInstallation) {
  kzr::test::WriteFile(m_dir.File("nohtm/VDXLog.txt"), "");
  kzr::test::WriteFile(m_dir.File("afile"), "");
  struct Case {
    std::string settings;
    std::string problem;  // the sentence up to where the setting lives
    std::string place;    // "the installation folder is the setting ExtensionBase", ...
  };
  const std::string folder = "the installation folder is the setting ExtensionBase";
  const std::string version = "the SNMP version is the setting SnmpVersion (1 when not set)";
  const std::vector<Case> cases = {
      {std::string(kSection) + "HttpPort=1\n", "The installation folder is not set (ExtensionBase is missing or empty)",
       folder},
      {std::string(kSection) + "ExtensionBase=" + m_dir.File("missing") + "\n",
       "The installation folder " + m_dir.File("missing") + " does not exist or is not a folder", folder},
      {std::string(kSection) + "ExtensionBase=" + m_dir.File("afile") + "\n",
       "The installation folder " + m_dir.File("afile") + " does not exist or is not a folder", folder},
      {std::string(kSection) + "ExtensionBase=" + m_dir.File("nohtm") + "\n",
       "The page folder " + m_dir.File("nohtm") + "/htm does not exist or is not a folder", folder},
      {Settings("SnmpVersion=3\n"), "SnmpVersion=3 is neither 1 nor 2c", version},
      {Settings("SnmpVersion= V2C\n"), "SnmpVersion=v2c is neither 1 nor 2c", version},
  };
  for (const Case& c : cases) {
    kzr::test::ScopedRegistry registry(c.settings);
    std::vector<std::string> problems, warnings;
    EXPECT_FALSE(CheckInstallation(&problems, &warnings)) << c.problem;
    ASSERT_EQ(problems.size(), 1u) << c.problem;
    EXPECT_EQ(problems[0], c.problem + "; " + c.place +
                               " under [HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer] in " +
                               registry.Path() + ".");
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(RunHttpServer(), 1) << c.problem;
  }
  // Both versions that the sessions speak pass, in any case and with blanks.
  for (const char* good : {"1", "2c", " 2C "}) {
    kzr::test::ScopedRegistry registry(Settings(std::string("SnmpVersion=") + good + "\n"));
    std::vector<std::string> problems, warnings;
    EXPECT_TRUE(CheckInstallation(&problems, &warnings)) << good << (problems.empty() ? "" : problems[0]);
  }

  // A settings file without the analyser's section: one warning naming it.
  {
    kzr::test::ScopedRegistry registry("[HKEY_LOCAL_MACHINE\\software\\Other]\nx=1\n");
    std::vector<std::string> problems, warnings;
    EXPECT_FALSE(CheckInstallation(&problems, &warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("has no section [HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]"),
              std::string::npos)
        << warnings[0];
  }
  // The installation of the other tests passes.
  kzr::test::ScopedRegistry registry(Settings(""));
  std::vector<std::string> problems, warnings;
  EXPECT_TRUE(CheckInstallation(&problems, &warnings)) << (problems.empty() ? "" : problems[0]);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
