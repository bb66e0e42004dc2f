#pragma once
// The deletion of one recorded session of one server from the own database,
// without any window: the server and session lists, the check that the
// service no longer logs the session, and the deletes, each committed on
// its own (deleting again completes an interrupted deletion).
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Db.h"
#include "tools/common/RecordedSessions.h"

namespace kzr::tools::cleanup {

// Metrics tables (rows inside the session's range) and configuration tables
// (rows of the session's Cfg_Time), in the order the deletes run. One list
// for the program: every table of the schema keyed by Server_Id and Cfg_Time
// but Recorded_Session is in one of them (a test compares with the schema).
const std::vector<std::string>& DeletedMetricsTables();
const std::vector<std::string>& DeletedConfigTables();
// Statements of one deletion: the tables above and the session row.
int DeleteStatementCount();

// Dates in the display form of FormatDate ("yyyy/mm/dd hh:mm:ss AM").
struct SessionEntry {
  std::string serverId;
  std::string start, end, cfgTime;
  int sampleSeconds = 0;
};

// Servers with configuration rows, by name (the tools' common list).
using kzr::tools::LoadServers;
using kzr::tools::ServerEntry;
// The sessions of one server, by start.
bool LoadSessions(kzr::db::Connection& db, const std::string& serverId, std::vector<SessionEntry>& sessions,
                  kzr::db::Error& error);

// Seconds that must pass after the listed end before a session may go:
// 1.5 sample periods, a half rounded to the even neighbour.
int IdleMargin(int sampleSeconds);

enum class IdleCheck {
  kMayDelete,
  kTooRecent,  // the database's clock has not reached end + margin yet
  kMovedOn,    // the service stored a later sample since the list was read
  kMissing,    // the session's row is gone (the list is out of date)
};

struct IdleResult {
  IdleCheck check = IdleCheck::kTooRecent;
  kzr::db::Error error;   // a failed query (the check then refuses)
  std::string statement;  // the statement that found no row (kMissing)
};

// Whether `session`, as listed, may be deleted now.
IdleResult CheckSessionIdle(kzr::db::Connection& db, const SessionEntry& session);

// Progress: called with the number of statements run so far (0 first) and
// the total.
using DeleteProgress = std::function<void(int value, int maximum)>;

// Runs the deletes of `session` one by one, without a transaction; stops at
// the first failure and returns it (the session row, deleted last, is then
// still there, so the session can be deleted again).
kzr::db::Error DeleteSession(kzr::db::Connection& db, const SessionEntry& session, const DeleteProgress& progress = {});

}  // namespace kzr::tools::cleanup
