#pragma once
// The lists the window tools start from: the servers with recorded
// configurations, and the recorded sessions of one server.
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Db.h"

namespace kzr::tools {

// Reading a result: a column's text ("" for NULL or a failed read), whether
// the rows are over, and a query that always gives rows or an error.
std::string FieldText(const kzr::db::Recordset& rs, int32_t index);
bool AtEnd(const kzr::db::Recordset& rs);
kzr::db::Error QueryRows(kzr::db::Connection& db, const std::string& sql, const std::vector<kzr::db::Param>& params,
                         std::unique_ptr<kzr::db::Recordset>& rs);

struct ServerEntry {
  std::string id;
  std::string name;  // upper-cased for the list
};

// Every distinct id and name of Server_Cfg, by name (a server recorded under
// two names is listed twice); false (and `error`) when the query failed.
bool LoadServers(kzr::db::Connection& db, std::vector<ServerEntry>& servers, kzr::db::Error& error);

// One Recorded_Session row as the database gives its texts.
struct SessionRow {
  std::string start, end, cfgTime, sampleSeconds;
};

// The sessions of one server (id compared with its blanks trimmed, bound),
// by start.
bool LoadSessionRows(kzr::db::Connection& db, const std::string& serverId, std::vector<SessionRow>& sessions,
                     kzr::db::Error& error);

}  // namespace kzr::tools
