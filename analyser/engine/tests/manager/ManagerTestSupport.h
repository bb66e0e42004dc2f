#pragma once
// What the manager's tests share: one database fixture per engine (both
// databases, schema only) and one installation folder for the program (the
// log file's path is taken once per process), the settings that point at
// it, and the helpers that write rows, read the log and wait for workers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

namespace kzr::test {

class ManagerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static DbFixture& Db();
  static TempDir& InstallFolder();
};

class ManagerTest : public ::testing::Test {
 protected:
  // Empty databases, the settings, an empty htm folder; no log file.
  void SetUp() override;
  void TearDown() override { m_reg.reset(); }

  static void Own(const std::string& sql) { Run(DbFixture::kOwnDsn, sql); }
  static void Mgmt(const std::string& sql) { Run(DbFixture::kMgmtDsn, sql); }
  static void Run(const std::string& dsn, const std::string& sql);
  // Creates an empty log file, so that lines land from now on.
  void StartLog() const { WriteFile(m_dir.File("VDXLog.txt"), ""); }
  std::string LogText() const { return ReadFile(m_dir.File("VDXLog.txt")); }

  // Waits until `cond` holds; false when it still does not after a minute
  // (a stuck worker, not a slow one).
  template <typename C>
  static bool WaitFor(C cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  TempDir& m_dir = ManagerEnvironment::InstallFolder();
  std::unique_ptr<ScopedRegistry> m_reg;
};

}  // namespace kzr::test
