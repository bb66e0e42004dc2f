/*
 * Reads the server list and one server's sessions from the database into plain text rows. Both
 * loaders clear their list, run the statement through QueryRows, then step through the record set
 * until AtEnd, taking columns with FieldText. A failed query leaves the list empty and the reason
 * in `error`.
 */
#include "tools/common/RecordedSessions.h"

#include <optional>

#include "platform/text/AsciiText.h"
#include "tools/common/ToolSettings.h"

namespace kzr::tools {
using kzr::db::Error;
using kzr::db::Param;
using kzr::db::Recordset;

std::string FieldText(const Recordset& rs, int32_t index) {
  std::optional<std::string> v;
  if (rs.GetValue(index, v).Failed() || !v) return {};
  return *v;
}

bool AtEnd(const Recordset& rs) {
  bool eof = true;
  if (rs.IsEOF(eof)) return true;  // a closed record set has no rows to read
  return eof;
}

Error QueryRows(kzr::db::Connection& db, const std::string& sql, const std::vector<Param>& params,
                std::unique_ptr<Recordset>& rs) {
  Error err = db.Execute(sql, params, &rs);
  // A success without a record set becomes an error, so callers may dereference `rs` once Failed()
  // is false.
  if (!err.Failed() && !rs) err = Error::Make(kzr::db::kErrInvalidArgument, "no result: " + sql);
  return err;
}

bool LoadServers(kzr::db::Connection& db, std::vector<ServerEntry>& servers, Error& error) {
  servers.clear();
  std::unique_ptr<Recordset> rs;
  error = QueryRows(
      db, "select server_id, server_name from server_cfg group by server_id, server_name order by server_name", {}, rs);
  if (error.Failed()) return false;
  for (; !AtEnd(*rs); static_cast<void>(rs->MoveNext())) {  // a failed move is the end
    // Upper-casing comes after the database has grouped and sorted, so the order is that of the
    // stored names.
    ServerEntry e{FieldText(*rs, 0), kzr::text::UpperCase(FieldText(*rs, 1))};
    servers.push_back(std::move(e));
  }
  return true;
}

bool LoadSessionRows(kzr::db::Connection& db, const std::string& serverId, std::vector<SessionRow>& sessions,
                     Error& error) {
  sessions.clear();
  std::unique_ptr<Recordset> rs;
  error = QueryRows(db,
                    "Select session_start, session_end, Cfg_Time, Sample_Seconds from recorded_session "
                    "where server_id = ? order by session_start",
                    {Param(TrimBlanks(serverId))}, rs);
  if (error.Failed()) return false;
  for (; !AtEnd(*rs); static_cast<void>(rs->MoveNext())) {  // a failed move is the end
    // Columns are read by position, so the select list and the fields of SessionRow must keep the
    // same order.
    sessions.push_back(SessionRow{FieldText(*rs, 0), FieldText(*rs, 1), FieldText(*rs, 2), FieldText(*rs, 3)});
  }
  return true;
}

}  // namespace kzr::tools
