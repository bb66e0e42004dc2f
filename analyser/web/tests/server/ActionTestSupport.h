#pragma once
// What the per-server action tests share: the databases of one engine with
// the catalogue and message data, the shared agent simulator, an
// installation folder with its htm folder and log file, and the service's
// HTTP server with the action table on a free loopback port. Servers are
// real server objects in the process-wide server manager (no workers run:
// each test drives the runs itself, with its own clock).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/engine/ServerDevice.h"
#include "analyser/engine/ServerManager.h"
#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace kzr::test {

class ActionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static DbFixture& Db();
  static SnmpSimulator& Sim();
  static const std::string& InstallFolder();
  static int Port();
};

class ActionTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStart = 1700000000;

  void SetUp() override;
  // Takes every server out of the manager's list.
  void TearDown() override;

  // The answer of "/KZR/<action>?<query>" (the query already encoded);
  // fails the test when the request fails.
  static std::string Get(const std::string& action, const std::string& query);

  // A server in the manager's list, with the test's clock, not yet run.
  ServerPtr AddServer(const std::string& key, const std::string& community, const std::string& name, int32_t deviceKey,
                      int32_t mode = 0);
  // One run as a worker does it (server held, session opened), at `now`.
  void RunAt(ServerDevice& server, uint32_t now);
  // Loads the configuration at the test's clock.
  void Load(ServerDevice& server);
  // Runs the server at its next run times until one more sample is taken
  // (a fresh new-data marker before each run).
  void Sample(ServerDevice& server, const std::string& community);

  // The log file, and whether it holds `line` (time stamp left out).
  static std::string LogText();
  static bool Logged(const std::string& text);
  static void ClearLog();
  static std::string TreeFile(const std::string& serverName);
  // The first column of every row of a query on the own database (nulls as
  // "<null>").
  static std::vector<std::string> OwnRows(const std::string& query, const std::vector<kzr::db::Param>& params = {});

  uint32_t m_now = kStart;
  int m_marker = 0;
};

// Splits an answer after each line break (a last piece without one kept).
std::vector<std::string> AnswerLines(const std::string& answer);
// The lines joined.
std::string Joined(const std::vector<std::string>& lines);

// What a node's answer must hold, written out as the page's script receives
// it (markup escaped), not built by the code under test: its label, and one
// more whole line (an inventory line, an analysis text).
struct WrittenOut {
  const char* key;    // the node's tree key
  const char* label;  // navigation_text
  const char* line;   // a whole line of the answer, without its line break
};
void ExpectWrittenOut(const std::string& answer, const WrittenOut& expected);

}  // namespace kzr::test
