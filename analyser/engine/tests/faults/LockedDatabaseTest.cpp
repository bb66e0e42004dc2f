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

struct Server {
  const char* serial;
  const char* name;
};
const Server kServers[] = {{"KZRTEST0001", "testsrv"}, {"KZRTEST0002", "testsrv2"}};

int Samples(const std::string& serial) {
  return kzr::test::CountRows(DbFixture::kOwnDsn,
                              "SELECT COUNT(*) AS n FROM Server_Metrics WHERE Server_Id = '" + serial + "'");
}

// Seconds since 1970 of a sortable local time ("2026-12-14 10:00:00").
time_t Seconds(const std::string& sortable) {
  std::tm tm{};
  std::istringstream in(sortable);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sample times a server's log lines name as not stored, with the reasons.
std::map<time_t, std::string> NotStored(const std::string& log, const std::string& name) {
  const std::regex line(": " + name + R"( - Sample of (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) not stored(.*)$)");
  std::map<time_t, std::string> samples;
  for (const std::string& l : Lines(log)) {
    std::smatch m;
    if (std::regex_search(l, m, line)) samples[Seconds(m[1])] = m[2];
  }
  return samples;
}

// The due times of a server's samples that its log lines name as skipped
// ("Sample due at <time> skipped: ...", "<n> samples due from <time>
// skipped: ...").
std::vector<time_t> Skipped(const std::string& log, const std::string& name) {
  const std::regex line(": " + name +
                        R"( - (?:Sample due at|(\d+) samples due from) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) skipped: )");
  std::vector<time_t> due;
  for (const std::string& l : Lines(log)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    const int count = m[1].matched ? std::stoi(m[1]) : 1;
    for (int i = 0; i < count; ++i) due.push_back(Seconds(m[2]) + i * kSampleSeconds);
  }
  return due;
}

// The stored sample times of a server.
std::vector<time_t> Stored(const std::string& serial) {
  std::unique_ptr<kzr::db::Recordset> rows;
  std::vector<time_t> times;
  if (kzr::db::Error e = DbFixture::Connect(DbFixture::kOwnDsn)
                             ->Execute("SELECT Sample_Time FROM Server_Metrics WHERE Server_Id = ?",
                                       {kzr::db::Param(std::string(serial))}, &rows)) {
    ADD_FAILURE() << e.description;
    return times;
  }
  for (bool eof = false; !rows->IsEOF(eof) && !eof; static_cast<void>(rows->MoveNext())) {
    std::optional<std::string> value;
    if (!rows->GetValue(0, value) && value) times.push_back(Seconds(*value));
  }
  return times;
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
  for (size_t i = 0; i < std::size(kServers); ++i) {
    ServiceInstallation::AddServer(static_cast<int>(i + 1), kServers[i].serial, kServers[i].name, kServers[i].name,
                                   sim.Address());
  }
  // The agents report new data four times a second, so that every due
  // sample runs.
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    for (int n = 2000; !stop.load(); ++n) {
      for (const Server& s : kServers) sim.SetOctets(s.name, "1.3.6.1.4.1.232.19.2.2.2.0", std::to_string(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });

  const pid_t pid = install.Start();
  const bool recording =
      kzr::test::WaitFor([] { return Samples(kServers[0].serial) >= 2 && Samples(kServers[1].serial) >= 2; }, 120);

  const time_t lockStart = std::time(nullptr);
  auto lock = std::make_unique<ForeignLock>();
  const bool held = lock->Held();
  std::this_thread::sleep_for(std::chrono::seconds(kLockSeconds));
  const time_t lockEnd = std::time(nullptr);
  lock.reset();

  // Recording resumes: a sample of each server stored after the lock.
  const bool resumed = kzr::test::WaitFor(
      [&] {
        for (const Server& s : kServers) {
          const std::vector<time_t> stored = Stored(s.serial);
          if (std::none_of(stored.begin(), stored.end(), [&](time_t t) { return t >= lockEnd; })) return false;
        }
        return true;
      },
      60);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const int exitStatus = kzr::test::WaitExit(pid, 90);
  stop = true;
  ticker.join();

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

  for (const Server& s : kServers) {
    SCOPED_TRACE(s.name);
    // The samples of the lock are logged as not stored, with the reason. How
    // many depends on how long each waits before it gives up (on a busy
    // machine the due times between are skipped, as checked below).
    const std::map<time_t, std::string> lost = NotStored(log, s.name);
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
    const std::vector<time_t> stored = Stored(s.serial);
    time_t lastBefore = 0;
    time_t firstAfter = std::numeric_limits<time_t>::max();
    for (time_t t : stored) {
      if (t < lockStart) lastBefore = std::max(lastBefore, t);
      if (t >= lockEnd) firstAfter = std::min(firstAfter, t);
    }
    ASSERT_GT(lastBefore, 0);
    ASSERT_LT(firstAfter, std::numeric_limits<time_t>::max());
    const std::vector<time_t> skipped = Skipped(log, s.name);
    std::map<time_t, int> traces;
    for (time_t t : stored) ++traces[t];
    for (const auto& entry : lost) ++traces[entry.first];
    for (time_t t : skipped) ++traces[t];
    std::string silent, twice;
    for (time_t t = lastBefore; t <= firstAfter; ++t) {
      if (traces[t] == 0) silent += " " + std::to_string(t);
      if (traces[t] > 1) twice += " " + std::to_string(t);
    }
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
