#pragma once
#include <atomic>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"

// The program's database of the current engine, made on first use and kept
// for the process (the driver manager reads its data sources once), cleared
// and loaded with the English rows for the calling test.
kzr::test::DbFixture& FreshDatabase();

// What must hold of the own database after any fault: every sample has its
// session and configuration rows, every device row its sample, the samples
// of one session the same rows, and a SQLite file passes its integrity
// check. "" when it all holds, else what broke.
std::string Inconsistency();

// The two shared servers that the service records in these tests.
struct RecordedServer {
  const char* serial;
  const char* name;
};
inline constexpr RecordedServer kRecordedServers[] = {{"KZRTEST0001", "testsrv"}, {"KZRTEST0002", "testsrv2"}};

// Sets the new-data marker of the recorded servers' agents four times a
// second while it lives, so that every due sample runs.
class NewDataTicker {
 public:
  explicit NewDataTicker(kzr::test::SnmpSimulator& sim);
  ~NewDataTicker();
  NewDataTicker(const NewDataTicker&) = delete;
  NewDataTicker& operator=(const NewDataTicker&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

std::vector<std::string> Lines(const std::string& text);

// What a server left of its due times at one sample a second (every second
// a due time, a sample's time its due time): its samples stored in the own
// database, those the log names as not stored (with the reasons), and the
// due times it names as skipped ("Sample due at <time> skipped: ...", "<n>
// samples due from <time> skipped: ...").
struct SampleTraces {
  SampleTraces(const std::string& log, const RecordedServer& server);
  std::vector<time_t> stored;
  std::map<time_t, std::string> notStored;
  std::vector<time_t> skipped;
  // The seconds from `from` to `to` with no trace (`count` 0) or with more
  // than one (`count` 2), as " <t> <t> ...".
  std::string Seconds(time_t from, time_t to, int count) const;
};
