#pragma once
// What the report run's tests share: a view that records the progress bar
// and the pointer, and the choices of a session that runs from 9/2/2003
// 10:00:00 PM to 9/4/2003 2:00:00 AM.
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Db.h"
#include "tests/support/DbFixture.h"

#include "tools/reporting/ReportRun.h"

namespace kzr::test {

class RecordingView : public kzr::tools::reporting::RunView {
 public:
  void ShowProgress(int minimum, int maximum) override {
    events.push_back("show " + std::to_string(minimum) + ".." + std::to_string(maximum));
  }
  void SetProgress(int value) override { events.push_back(std::to_string(value)); }
  void HideProgress() override { events.push_back("hide"); }
  void SetBusy(bool busy) override { events.push_back(busy ? "busy" : "default"); }
  std::vector<std::string> events;
};

inline kzr::tools::DateTimeValue At(int month, int day, int hour, int minute, int second = 0) {
  return kzr::tools::DateTimeValue{2003, month, day, hour, minute, second};
}

// A selected session with the whole session as the range and no output.
inline kzr::tools::reporting::ReportChoices SessionChoices(const std::string& serverId = "SRV1") {
  kzr::tools::reporting::ReportChoices c;
  c.SessionSelected = true;
  c.ServerName = "WEB01";
  c.ServerId = serverId;
  c.CfgTime = "2003-09-02 21:59:30";
  c.SessionStartDate = "9/2/2003";
  c.SessionStartTime = "10:00:00 PM ";
  c.SessionEnd = At(9, 4, 2, 0);
  c.Start = At(9, 2, 22, 0);
  c.End = At(9, 4, 2, 0);
  return c;
}

// Runs a statement; fails the test with the driver's text when it fails.
void Exec(kzr::db::Connection& db, const std::string& sql, const std::vector<kzr::db::Param>& params = {});

// Creates, where the schema has none yet, the tables that the extract's
// sections read (each with the columns the section writes), and empties
// them and Server_Cfg.
void ClearSectionTables(kzr::db::Connection& db);

}  // namespace kzr::test
