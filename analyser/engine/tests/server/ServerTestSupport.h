#pragma once
// What the server object's tests share: one database fixture per engine with
// the catalogue and message data loaded, the shared agent simulator, a second
// simulator for servers derived from the shared test server (one object left
// out), an installation folder with its htm folder and log file, and a clock
// that the tests set.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/engine/ServerDevice.h"
#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace kzr::test {

// A text of 300 characters that an agent of "longtexts" reports: an ASCII
// prefix, then three-byte characters.
struct LongText {
  static constexpr const char* kWide = "\xE5\x9E\x8B";  // U+578B
  std::string oid;
  std::string prefix;
  std::string value;
  // Its first 255 characters: what a VARCHAR(255) column keeps.
  std::string Cut() const;
};
// Server model, OS description and the network card's PCI name, in that order.
const std::vector<LongText>& LongTexts();

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static DbFixture& Db();
  // The shared simulator: testsrv, testsrv2, serverrun and the others.
  static SnmpSimulator& Sim();
  // testsrv without one object each: "nohotplug" (the hot-plug support
  // object), "noagent" (the agent's row of the running-software table); and
  // "longtexts", testsrv with the texts of LongTexts().
  static SnmpSimulator& DerivedSim();
  // The installation folder, one for the program: the log file's path is
  // taken once per process.
  static const std::string& InstallFolder();
};

class ServerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStart = 1700000000;

  void SetUp() override;
  void TearDown() override;

  // A server as the service makes it, with the test's clock.
  template <typename T = ServerDevice>
  std::unique_ptr<T> MakeServer(const std::string& key, const std::string& community, const std::string& name,
                                int32_t deviceKey, int32_t mode, SnmpSimulator& sim = ServerEnvironment::Sim()) {
    auto server = std::make_unique<T>(key, sim.Address(), community);
    server->SetName(name);
    server->SetDeviceKey(deviceKey);
    server->SetMode(mode);
    server->SetAnalysisSamples(3);
    server->SetActive(true);
    server->SetClock([this] { return m_now; });
    return server;
  }
  // OpenSNMP, DoWork at the current clock, CloseSession.
  static void Run(ServerDevice& server, uint32_t now);

  static void Own(const std::string& sql);
  static void Mgmt(const std::string& sql);
  // Every row's value of one column (nulls as "<null>").
  static std::vector<std::string> Rows(const std::string& dsn, const std::string& query);
  static std::vector<std::string> OwnRows(const std::string& query) { return Rows(DbFixture::kOwnDsn, query); }
  static int Count(const std::string& table, const std::string& where = "");

  static std::string TreeFile(const std::string& serverName) {
    return ServerEnvironment::InstallFolder() + "/htm/" + serverName + ".txt";
  }
  static std::string LogText() { return ReadFile(ServerEnvironment::InstallFolder() + "/VDXLog.txt"); }
  static std::string Sortable(uint32_t t);

  uint32_t m_now = kStart;
  std::unique_ptr<ScopedRegistry> m_registry;
};

}  // namespace kzr::test
