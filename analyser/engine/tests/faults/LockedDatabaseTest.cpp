// Another connection keeps the own database locked for 25 s while the
// service samples two simulated servers (SQLite: BEGIN EXCLUSIVE; PostgreSQL:
// the metrics table locked), with data sources that name long lock waits of
// their own. No store waits for the lock longer than a few seconds, every
// sample due during the lock is taken and logged as not stored with the
// reason or logged as skipped, recording resumes once the lock goes, and the
// database stays whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyser/engine/tests/faults/FaultTests.h"
#include "platform/db/DataSource.h"
#include "tests/support/DbFixture.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/SnmpSimulator.h"

using kzr::test::DbFixture;
using kzr::test::ServiceInstallation;

namespace {

constexpr int kLockSeconds = 25;
// The agents' sample interval: every second is a due time, and a sample's
// time is its due time.
constexpr time_t kSampleSeconds = 1;

int Samples(const std::string& serial) {
  return kzr::test::CountRows(DbFixture::kOwnDsn,
                              "SELECT COUNT(*) AS n FROM Server_Metrics WHERE Server_Id = '" + serial + "'");
}

// Holds the own database locked from another process (SQLite: the sqlite3
// shell in BEGIN EXCLUSIVE) or connection (PostgreSQL: the metrics table
// locked) until Release.
class ForeignLock {
 public:
  ForeignLock() {
    if (kzr::test::CurrentEngine() == kzr::test::Engine::kSqlite) {
      const std::optional<std::string> file = kzr::db::ReadSystemDataSource(DbFixture::kOwnDsn, "Database");
      if (!file) return;
      const std::string said = m_dir.File("shell.txt");
      m_shell = ::popen(("sqlite3 -bail -batch '" + *file + "' > '" + said + "' 2>&1").c_str(), "w");
      if (m_shell == nullptr) return;
      // A store in progress has the lock for a moment: the shell waits for it.
      std::fputs(".timeout 20000\nBEGIN EXCLUSIVE;\nSELECT 'locked';\n", m_shell);
      std::fflush(m_shell);
      m_held = kzr::test::WaitFor([&] { return kzr::test::ReadFile(said).find("locked") != std::string::npos; }, 30);
      return;
    }
    m_connection = DbFixture::Connect(DbFixture::kOwnDsn);
    m_held = kzr::test::WaitFor(
        [&] {
          if (m_held) return true;
          if (m_connection->BeginTrans()) return false;
          m_held = !m_connection->Execute("LOCK TABLE Server_Metrics IN ACCESS EXCLUSIVE MODE");
          if (!m_held) static_cast<void>(m_connection->RollbackTrans());  // tried again
          return m_held;
        },
        30);
  }
  bool Held() const { return m_held; }
  void Release() {
    if (m_shell != nullptr) {
      std::fputs("COMMIT;\n.quit\n", m_shell);
      EXPECT_EQ(::pclose(m_shell), 0);
      m_shell = nullptr;
    }
    if (m_connection && m_held) {
      kzr::db::Error e = m_connection->RollbackTrans();
      EXPECT_FALSE(e) << e.description;
    }
    m_held = false;
  }
  ~ForeignLock() { Release(); }

 private:
  kzr::test::TempDir m_dir;
  FILE* m_shell = nullptr;
  std::unique_ptr<kzr::db::Connection> m_connection;
  bool m_held = false;
};

// A data source that names a lock wait of its own.
struct DataSourceCase {
  const char* name;
  kzr::db::DataSourceAttributes changes;  // an empty value leaves the attribute out
  bool sqliteOnly;                        // PostgreSQL's driver reads no Timeout
};

class LockedDatabase : public ::testing::TestWithParam<DataSourceCase> {};

TEST_P(LockedDatabase, StoresGiveUpWithinSecondsTheLockedSamplesAreLoggedAndRecordingResumes) {
  if (GetParam().sqliteOnly && kzr::test::CurrentEngine() != kzr::test::Engine::kSqlite) {
    GTEST_SKIP() << "the same data source as another case for this engine";
  }
  kzr::test::DbFixture& db = FreshDatabase();
  // What the service reads at its start: the SQLite driver's Timeout (ms;
  // without one, 100 s), PostgreSQL settings run at each connect.
  kzr::test::ChangedOwnDataSource source(db, GetParam().changes);
  ASSERT_EQ(source.Failure(), "");
  ServiceInstallation install;
  kzr::test::TempDir agents;
  kzr::test::SnmpSimulator sim(kzr::test::FastAgents(agents, kSampleSeconds));
  for (size_t i = 0; i < std::size(kRecordedServers); ++i) {
    ServiceInstallation::AddServer(static_cast<int>(i + 1), kRecordedServers[i].serial, kRecordedServers[i].name,
                                   kRecordedServers[i].name, sim.Address());
  }
  auto ticker = std::make_unique<NewDataTicker>(sim);

  const pid_t pid = install.Start();
  const bool recording = kzr::test::WaitFor(
      [] { return Samples(kRecordedServers[0].serial) >= 2 && Samples(kRecordedServers[1].serial) >= 2; }, 120);

  const time_t lockStart = std::time(nullptr);
  auto lock = std::make_unique<ForeignLock>();
  const bool held = lock->Held();
  std::this_thread::sleep_for(std::chrono::seconds(kLockSeconds));
  const time_t lockEnd = std::time(nullptr);
  lock.reset();

  // Recording resumes: a sample of each server stored after the lock.
  const bool resumed = kzr::test::WaitFor(
      [&] {
        for (const RecordedServer& s : kRecordedServers) {
          const std::vector<time_t> stored = SampleTraces("", s).stored;
          if (std::none_of(stored.begin(), stored.end(), [&](time_t t) { return t >= lockEnd; })) return false;
        }
        return true;
      },
      60);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const int exitStatus = kzr::test::WaitExit(pid, 90);
  ticker.reset();

  const std::string log = install.Log();
  EXPECT_EQ(exitStatus, 0) << log;
  ASSERT_TRUE(recording) << log;
  ASSERT_TRUE(held);
  EXPECT_TRUE(resumed) << log;
  EXPECT_EQ(Inconsistency(), "");

  // No store waited for the lock longer than a few seconds.
  const std::regex timing(R"(Sample run took [\d.]+ ms, store ([\d.]+) ms)");
  int timings = 0;
  double longest = 0;
  for (const std::string& l : Lines(log)) {
    std::smatch m;
    if (!std::regex_search(l, m, timing)) continue;
    ++timings;
    longest = std::max(longest, std::stod(m[1]));
    // A store that waited on the data source's own lock wait would wait
    // for most of the lock's 25 s.
    EXPECT_LT(std::stod(m[1]), 15000.0) << l;
  }
  EXPECT_GT(timings, 0);
  std::printf("%s, %s: longest store %.0f ms\n", kzr::test::EngineName(kzr::test::CurrentEngine()), GetParam().name,
              longest);

  for (const RecordedServer& s : kRecordedServers) {
    SCOPED_TRACE(s.name);
    const SampleTraces traces(log, s);
    // The samples of the lock are logged as not stored, with the reason. How
    // many depends on how long each waits before it gives up (on a busy
    // machine the due times between are skipped, as checked below).
    const std::map<time_t, std::string>& lost = traces.notStored;
    int duringLock = 0;
    for (const auto& [t, reason] : lost) {
      if (t < lockStart || t > lockEnd) continue;
      ++duringLock;
      EXPECT_NE(reason.find("lock"), std::string::npos) << reason;
    }
    EXPECT_GE(duringLock, 1) << log;
    EXPECT_NE(log.find(std::string(s.name) + " - Logging suspended"), std::string::npos);
    EXPECT_NE(log.find(std::string(s.name) + " - Logging resumed"), std::string::npos);
    // No silent due time from the last sample stored before the lock to the
    // first stored after it: each second has its sample (stored, or logged
    // as not stored) or a line that names it as skipped, and only one of
    // them, however long the runs took.
    const std::vector<time_t>& stored = traces.stored;
    time_t lastBefore = 0;
    time_t firstAfter = std::numeric_limits<time_t>::max();
    for (time_t t : stored) {
      if (t < lockStart) lastBefore = std::max(lastBefore, t);
      if (t >= lockEnd) firstAfter = std::min(firstAfter, t);
    }
    ASSERT_GT(lastBefore, 0);
    ASSERT_LT(firstAfter, std::numeric_limits<time_t>::max());
    const std::vector<time_t>& skipped = traces.skipped;
    const std::string silent = traces.Seconds(lastBefore, firstAfter, 0);
    const std::string twice = traces.Seconds(lastBefore, firstAfter, 2);
    EXPECT_EQ(silent, "") << "nothing stored or logged of the samples due at these times\n" << log;
    EXPECT_EQ(twice, "") << "more than one trace of the samples due at these times\n" << log;
    const auto inLock = [&](time_t t) { return t >= lockStart && t <= lockEnd; };
    std::printf("%s: %d s lock, a sample due every %d s: %d stored, %d logged as not stored, %d logged as skipped; "
                "%d due times from %d s before the lock to %d s after it, %d without a trace\n",
                s.name, static_cast<int>(lockEnd - lockStart), static_cast<int>(kSampleSeconds),
                static_cast<int>(std::count_if(stored.begin(), stored.end(), inLock)), duringLock,
                static_cast<int>(std::count_if(skipped.begin(), skipped.end(), inLock)),
                static_cast<int>(firstAfter - lastBefore + 1), static_cast<int>(lockStart - lastBefore),
                static_cast<int>(firstAfter - lockEnd),
                static_cast<int>(std::count(silent.begin(), silent.end(), ' ')));
  }
}

INSTANTIATE_TEST_SUITE_P(
    DataSources, LockedDatabase,
    ::testing::Values(
        // On PostgreSQL the data source lifts the lock wait at each connect
        // (lock_timeout 0: as long as the lock lasts).
        DataSourceCase{"Timeout30000", {{"Timeout", "30000"}, {"ConnSettings", "SET lock_timeout TO 0"}}, false},
        DataSourceCase{"NoTimeout", {{"Timeout", ""}}, true}),
    [](const ::testing::TestParamInfo<DataSourceCase>& p) { return std::string(p.param.name); });

}  // namespace
