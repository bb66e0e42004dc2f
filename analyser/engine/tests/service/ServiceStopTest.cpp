// The service program's stop as a process sees it: a stop signal at any
// moment of the start, SIGHUP, and the uninstall command beside a service
// that runs outside its unit.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyser/engine/tests/service/ServiceTestDb.h"
#include "tests/support/DbFixture.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using kzr::test::LinesWith;
using kzr::test::ServiceInstallation;
using kzr::test::WaitExit;
using kzr::test::WaitFor;

namespace {

class ServiceStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No monitored server: runs against agents that are gone would write
    // failures of their own.
    kzr::test::DbFixture& db = kzr::test::ServiceTestDb();
    db.ClearTables();
    ASSERT_EQ(db.LoadData("en"), "");
    m_install = std::make_unique<ServiceInstallation>();
    // Never the machine's own unit folder.
    m_units = m_install->Dir().File("units");
    m_install->Registry().Rewrite(kzr::test::ReadFile(m_install->Registry().Path()) +
                                  "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                  "ServiceUnitFolder=" +
                                  m_units + "\nServiceUser=nobody\n");
  }

  // The program run with `argument` to its end: status, standard output.
  std::pair<int, std::string> Run(const char* argument) {
    const std::string out = m_install->Dir().File("out.txt");
    const pid_t pid = m_install->Start("", argument, m_install->Dir().File("err.txt"), out);
    const int status = WaitExit(pid, 60);
    return {status, kzr::test::ReadFile(out)};
  }

  std::unique_ptr<ServiceInstallation> m_install;
  std::string m_units;
};

// SIGHUP set to be ignored while the object lives, as nohup leaves it for
// the programs it starts.
class HangUpIgnored {
 public:
  HangUpIgnored() { sigaction(SIGHUP, &m_ignore, &m_before); }
  ~HangUpIgnored() { sigaction(SIGHUP, &m_before, nullptr); }
  HangUpIgnored(const HangUpIgnored&) = delete;
  HangUpIgnored& operator=(const HangUpIgnored&) = delete;

 private:
  struct sigaction m_ignore = [] {
    struct sigaction a {};
    a.sa_handler = SIG_IGN;
    sigemptyset(&a.sa_mask);
    return a;
  }();
  struct sigaction m_before {};
};

}  // namespace

// A stop signal at any moment of the start abandons it: the service stops
// once, says no failure, starts nothing after "Destroy() called" and ends
// with status 0, whether the signal comes as its start has only begun, a
// few milliseconds into it, as each line of its start appears, or once it
// runs. (A signal before the program has blocked it, ahead of its first
// line, ends it by the signal's own action, before it has done anything.)
TEST_F(ServiceStopTest, AStopAtAnyMomentOfTheStartAbandonsIt) {
  struct Moment {
    std::string line;  // sent once the log holds it,
    int delayMs;       // and this long after
  };
  std::vector<Moment> moments;
  for (int ms : {0, 1, 2, 3, 5, 8, 12, 20, 30}) moments.push_back({"Service Started", ms});
  for (const char* line : {"Tamso HTTP Server started", "Listening on ", "Open files: ", " loaders) created"}) {
    moments.push_back({line, 0});
  }
  // What the start writes as it goes: none of it may follow the stop.
  const char* const started[] = {"Tamso HTTP Server started", "Listening on ", "Open files: ", " loaders) created"};
  const std::string errors = m_install->Dir().File("stderr.txt");
  for (const Moment& m : moments) {
    SCOPED_TRACE(std::to_string(m.delayMs) + " ms after \"" + m.line + "\"");
    kzr::test::WriteFile(m_install->Folder() + "/VDXLog.txt", "");
    const pid_t pid = m_install->Start("", nullptr, errors);
    ASSERT_GT(pid, 0);
    kzr::test::StopAtEnd stopAtEnd(pid);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_install->Log().find(m.line) == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m.delayMs));
    ASSERT_NE(m_install->Log().find(m.line), std::string::npos) << m_install->Log();
    stopAtEnd.Release();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = WaitExit(pid, 60);
    const std::string log = m_install->Log();
    const std::string err = kzr::test::ReadFile(errors);
    EXPECT_EQ(status, 0) << log << err;
    EXPECT_EQ(LinesWith(log, "Destroy() called").size(), 1u) << log;
    EXPECT_TRUE(LinesWith(log, "failed").empty()) << log;
    EXPECT_TRUE(LinesWith(log, "Failed").empty()) << log;
    const size_t stop = log.find("Destroy() called");
    for (const char* line : started) {
      EXPECT_EQ(log.find(line, stop == std::string::npos ? log.size() : stop), std::string::npos) << line << "\n"
                                                                                                  << log;
    }
    EXPECT_NE(log.find("Destroy() - ServerList cleared"), std::string::npos) << log;
    // A web server that had started has stopped, once.
    const size_t servers = log.find("Tamso HTTP Server started") == std::string::npos ? 0 : 1;
    EXPECT_EQ(LinesWith(err, "HTTP server: stopped; ").size(), servers) << err;
    EXPECT_EQ(kill(pid, 0), -1);  // ended and reaped
  }
}

// SIGHUP (the terminal it runs on closed) stops the service as SIGTERM
// does; started with SIGHUP ignored (nohup), it goes on serving.
TEST_F(ServiceStopTest, SighupStopsItAsSigtermDoesUnlessItWasIgnored) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGHUP ignored" : "SIGHUP at its default");
    kzr::test::WriteFile(m_install->Folder() + "/VDXLog.txt", "");
    const std::string errors = m_install->Dir().File("stderr.txt");
    pid_t pid;
    {
      std::unique_ptr<HangUpIgnored> nohup(ignored ? new HangUpIgnored : nullptr);
      pid = m_install->Start("", nullptr, errors);
    }
    kzr::test::StopAtEnd stop(pid);
    ASSERT_TRUE(WaitFor([&] { return m_install->Log().find(" loaders) created") != std::string::npos; }, 60))
        << m_install->Log();
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    if (ignored) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      httplib::Client client("127.0.0.1", m_install->HttpPort());
      EXPECT_TRUE(client.Get("/KZR/")) << m_install->Log();
      EXPECT_EQ(m_install->Log().find("Destroy() called"), std::string::npos) << m_install->Log();
      continue;  // SIGTERM at the end stops it
    }
    stop.Release();
    EXPECT_EQ(WaitExit(pid, 60), 0) << m_install->Log();
    const std::string log = m_install->Log();
    EXPECT_EQ(LinesWith(log, "Destroy() called").size(), 1u) << log;
    EXPECT_NE(log.find("Destroy() - ServerList cleared"), std::string::npos) << log;
    EXPECT_EQ(LinesWith(kzr::test::ReadFile(errors), "HTTP server: stopped; ").size(), 1u)
        << kzr::test::ReadFile(errors);
  }
}

// `kzr uninstall` beside a service of the same installation that runs in
// the foreground, not as the unit: it leaves the service running and its log
// as it was, and says so, and that there was no unit to remove. Without a
// service it removes the unit it finds, saying so.
TEST_F(ServiceStopTest, UninstallSaysWhatItDidAndLeavesAForegroundServicesLogAlone) {
  const pid_t pid = m_install->Start();
  kzr::test::StopAtEnd stop(pid);
  ASSERT_TRUE(WaitFor([&] { return m_install->Log().find(" loaders) created") != std::string::npos; }, 60))
      << m_install->Log();
  const std::string before = m_install->Log();
  const auto [status, out] = Run("uninstall");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "KZR: the service of the installation folder " + m_install->Folder() + " runs as process " +
                     std::to_string(pid) +
                     ", not as the unit kzr.service: it is left running (stop it with Ctrl-C or SIGTERM)\n"
                     "KZR: no unit kzr.service is installed (no file " +
                     m_units + "/kzr.service): nothing to remove\n");
  EXPECT_EQ(m_install->Log(), before);
  httplib::Client client("127.0.0.1", m_install->HttpPort());
  EXPECT_TRUE(client.Get("/KZR/"));
  stop.Release();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid, 60), 0);
  EXPECT_EQ(LinesWith(m_install->Log(), "Destroy() called").size(), 1u) << m_install->Log();

  // No service: the unit installed is removed.
  ASSERT_EQ(Run("install").first, 0);
  ASSERT_TRUE(fs::exists(m_units + "/kzr.service"));
  const auto [removed, said] = Run("uninstall");
  EXPECT_EQ(removed, 0) << said;
  EXPECT_EQ(said, "KZR: removed the unit file " + m_units + "/kzr.service\n");
  EXPECT_FALSE(fs::exists(m_units + "/kzr.service"));
  const auto [again, nothing] = Run("uninstall");
  EXPECT_EQ(again, 0);
  EXPECT_NE(nothing.find("nothing to remove"), std::string::npos) << nothing;
}
