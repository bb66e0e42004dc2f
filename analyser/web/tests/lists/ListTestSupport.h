#pragma once
// What the list-page tests share: one database fixture per engine with the
// catalogue loaded, a simulator serving two whole servers that sample every
// two seconds, the HTTP server exporting the action table on a free port,
// and the process-wide ServerManager running with three workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyser/engine/ServerDevice.h"
#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace kzr::test {

class ListEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static DbFixture& Db();
  // Communities "listsrv1" (serial KZRTEST0001) and "listsrv2" (KZRTEST0002).
  static SnmpSimulator& Sim();
  static int Port();
  static const std::string& InstallFolder();
};

// One device of the management stand-in; a missing value is not written
// (no row at all for the address, the SNMP settings and the inventory).
struct StandInDevice {
  int32_t key = 0;
  std::string name;
  std::optional<std::string> serial;
  std::optional<std::string> os = std::string("Microsoft Windows Server 2003");
  std::optional<std::string> ip;  // the address of index 0
  std::optional<int64_t> ipNumber;
  std::optional<std::string> community;
  std::optional<std::string> agentVersion;  // inventory row of the agent's host program
  int32_t productType = 1;
  int32_t ipIndex = 0;
};

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static void Own(const std::string& sql, const std::vector<kzr::db::Param>& params = {});
  static void Mgmt(const std::string& sql, const std::vector<kzr::db::Param>& params = {});
  static void AddDevice(const StandInDevice& d);
  // Every row of the query, its columns joined by "|" (nulls as "<null>").
  static std::vector<std::string> Rows(const std::string& dsn, const std::string& query);
  static std::vector<std::string> OwnRows(const std::string& query) { return Rows(DbFixture::kOwnDsn, query); }
  // A monitored row as a test writes it.
  static void AddMonitoredRow(int32_t deviceKey, const std::string& serial, const std::string& name, int64_t ipNumber,
                              int32_t monitored, int32_t mode = 2);

  // The answer of a GET or a form post to /KZR/<action>; fails the test on
  // an HTTP error.
  static std::string Get(const std::string& target);
  static std::string Post(const std::string& action, const std::string& form);
  // The lines of an answer that begin with "Server[".
  static std::vector<std::string> ServerLines(const std::string& answer);

  // Stops every running server and waits until the workers dropped them.
  static void StopAllServers();
  // Waits (up to a minute) until the condition holds.
  static bool WaitFor(const std::function<bool()>& condition);
  // Runs `use` on the running server of that key while holding it; false
  // when there is none.
  static bool WithServer(const std::string& key, const std::function<void(ServerDevice&)>& use);
  static bool IsRunning(const std::string& key);
};

}  // namespace kzr::test
