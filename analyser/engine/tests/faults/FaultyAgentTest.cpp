// Agents that misbehave, beside a sound one, under the service program: an
// agent that goes silent in the middle of the configuration load, one that
// answers with values of the wrong type, one that sends a 60 KiB text. The
// service keeps recording the sound server, gives up on each faulty one
// within its time-outs and says why in its log, and records the long text
// cut to its column.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "analyser/engine/tests/faults/FaultTests.h"
#include "tests/support/DbFixture.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/UdpRelay.h"

namespace fs = std::filesystem;
using kzr::test::CountRows;
using kzr::test::DbFixture;
using kzr::test::ServiceInstallation;

namespace {

// A copy of the fast testsrv.d under another community and serial number,
// with `change` applied to each fragment's text.
void CopyServer(const std::string& agents, const std::string& community, const std::string& serial,
                const std::function<std::string(const std::string& file, std::string text)>& change) {
  const std::string to = agents + "/" + community + ".d";
  fs::create_directories(to);
  for (const auto& f : fs::directory_iterator(agents + "/testsrv.d")) {
    std::string text = kzr::test::ReadFile(f.path().string());
    text = std::regex_replace(text, std::regex("KZRTEST0001"), serial);
    kzr::test::WriteFile(to + "/" + f.path().filename().string(), change(f.path().filename().string(), text));
  }
}

int Samples(const std::string& server) {
  return CountRows(DbFixture::kOwnDsn, "SELECT COUNT(*) AS n FROM Server_Metrics WHERE Server_Id = '" + server + "'");
}

// The log lines whose subject is the server's name.
std::string LinesOf(const std::string& log, const std::string& name) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.find(": " + name + " - ") != std::string::npos) out += line + "\n";
  }
  return out;
}

TEST(FaultyAgents, TheSoundServerKeepsRecordingAndEachFaultIsLogged) {
  FreshDatabase();
  ServiceInstallation install;
  kzr::test::TempDir dir;
  const std::string agents = kzr::test::FastAgents(dir);
  CopyServer(agents, "wrongtype", "KZRFAULT0003", [](const std::string& file, std::string text) {
    // Every integer of the processor table comes as a text.
    if (file == "cpu.snmprec") text = std::regex_replace(text, std::regex(R"(\|2\|[-0-9]+)"), "|4|not a number");
    return text;
  });
  CopyServer(agents, "longtext", "KZRFAULT0004", [](const std::string& file, std::string text) {
    if (file == "cpu.snmprec") {
      text = std::regex_replace(text, std::regex(R"(\|4\|Telvar Z4 Processor)"), "|4|" + std::string(60 * 1024, 'A'));
    }
    return text;
  });
  CopyServer(agents, "silent", "KZRFAULT0005", [](const std::string&, std::string text) { return text; });
  kzr::test::SnmpSimulator sim(agents);
  // The silent agent answers its first requests only: the load starts, then
  // nothing comes back.
  kzr::test::UdpRelay relay(sim.Port(), 12);

  ServiceInstallation::AddServer(1, "KZRTEST0001", "testsrv", "testsrv", sim.Address());
  ServiceInstallation::AddServer(3, "KZRFAULT0003", "wrongtype", "wrongtype", sim.Address());
  ServiceInstallation::AddServer(4, "KZRFAULT0004", "longtext", "longtext", sim.Address());
  ServiceInstallation::AddServer(5, "KZRFAULT0005", "silent", "silent", relay.Address());

  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    for (int i = 2000; !stop.load(); ++i) {
      for (const char* community : {"testsrv", "wrongtype", "longtext", "silent"}) {
        sim.SetOctets(community, "1.3.6.1.4.1.232.19.2.2.2.0", std::to_string(i));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  });

  const pid_t pid = install.Start();
  const bool recorded = kzr::test::WaitFor([] { return Samples("KZRTEST0001") >= 4; }, 90);
  // Long enough for the silent agent's load to run out of time-outs.
  kzr::test::WaitFor([&] { return install.Log().find("silent load configuration failed") != std::string::npos; }, 120);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(kzr::test::WaitExit(pid, 90), 0);
  stop = true;
  ticker.join();

  const std::string log = install.Log();
  EXPECT_TRUE(recorded) << log;
  // The faulty loads fail with their reason, and store nothing.
  EXPECT_NE(LinesOf(log, "wrongtype").find("LoadConfig - CPU load failed"), std::string::npos) << log;
  EXPECT_NE(log.find("silent load configuration failed"), std::string::npos) << log;
  EXPECT_GT(relay.Requests(), 12);
  EXPECT_EQ(Samples("KZRFAULT0003"), 0);
  EXPECT_EQ(Samples("KZRFAULT0005"), 0);
  // The long text is no fault: that server records, its text cut to the column.
  EXPECT_GT(Samples("KZRFAULT0004"), 0) << log;
  EXPECT_EQ(CountRows(DbFixture::kOwnDsn, "SELECT COUNT(*) AS n FROM Processor_Cfg WHERE Server_Id = "
                                          "'KZRFAULT0004' AND LENGTH(Name) > 255"),
            0);
  EXPECT_GT(CountRows(DbFixture::kOwnDsn, "SELECT COUNT(*) AS n FROM Processor_Cfg WHERE Server_Id = 'KZRFAULT0004'"),
            0);
}

}  // namespace
