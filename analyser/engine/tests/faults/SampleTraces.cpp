/*
 * Keeps simulated servers supplied with changing data from a background thread, and gathers what
 * became of each sample second. The SampleTraces constructor sorts log lines and Server_Metrics
 * rows into stored, notStored and skipped; Seconds then works on those three alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "analyser/engine/tests/faults/FaultTests.h"
#include "tests/support/TestEnv.h"

NewDataTicker::NewDataTicker(kzr::test::SnmpSimulator& sim) {
  // The thread keeps a reference to the simulator, which must therefore outlive this object.
  m_thread = std::thread([this, &sim] {
    for (int n = 2000; !m_stop.load(); ++n) {
      for (const RecordedServer& s : kRecordedServers) {
        sim.SetOctets(s.name, "1.3.6.1.4.1.232.19.2.2.2.0", std::to_string(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
}

NewDataTicker::~NewDataTicker() {
  // The flag must be set before the join, or the loop would never end; the join may wait out one
  // 250 ms sleep.
  m_stop = true;
  m_thread.join();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

SampleTraces::SampleTraces(const std::string& log, const RecordedServer& server) {
  const std::string name = server.name;
  const std::regex notStoredLine(": " + name + R"( - Sample of (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) not stored(.*)$)");
  const std::regex skippedLine(
      ": " + name + R"( - (?:Sample due at|(\d+) samples due from) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) skipped: )");
  for (const std::string& l : Lines(log)) {
    std::smatch m;
    if (std::regex_search(l, m, notStoredLine)) {
      notStored[kzr::test::LocalSeconds(m[1])] = m[2];
    } else if (std::regex_search(l, m, skippedLine)) {
      const int count = m[1].matched ? std::stoi(m[1]) : 1;
      // Consecutive samples are taken as one second apart: "3 samples due from" T gives T, T+1 and
      // T+2.
      for (int i = 0; i < count; ++i) skipped.push_back(kzr::test::LocalSeconds(m[2]) + i);
    }
  }
  std::unique_ptr<kzr::db::Recordset> rows;
  if (kzr::db::Error e = kzr::test::DbFixture::Connect(kzr::test::DbFixture::kOwnDsn)
                             ->Execute("SELECT Sample_Time FROM Server_Metrics WHERE Server_Id = ?",
                                       {kzr::db::Param(std::string(server.serial))}, &rows)) {
    ADD_FAILURE() << e.description;
    return;
  }
  for (bool eof = false; !rows->IsEOF(eof) && !eof; static_cast<void>(rows->MoveNext())) {
    std::optional<std::string> value;
    if (!rows->GetValue(0, value) && value) stored.push_back(kzr::test::LocalSeconds(*value));
  }
}

std::string SampleTraces::Seconds(time_t from, time_t to, int count) const {
  std::map<time_t, int> traces;
  for (time_t t : stored) ++traces[t];
  for (const auto& entry : notStored) ++traces[entry.first];
  for (time_t t : skipped) ++traces[t];
  std::string found;
  for (time_t t = from; t <= to; ++t) {
    // A count of 0 lists seconds without a trace, any other count those with several. With stored
    // {5} and skipped {5, 6}, the range 5 to 7 gives " 7" for 0 and " 5" for 1.
    if (count == 0 ? traces[t] == 0 : traces[t] > 1) found += " " + std::to_string(t);
  }
  return found;
}
