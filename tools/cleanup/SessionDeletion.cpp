/*
 * Lists a server's recorded sessions, decides whether a listed one has gone idle, and deletes its
 * rows table by table. A SessionEntry carries the dates from LoadSessions to the other two steps
 * in display form, and these turn them into sortable text for their queries. DeleteSession does
 * not check for idleness itself, so the caller has to call CheckSessionIdle first and go on only
 * with kMayDelete. Nothing is remembered between the calls.
 */
#include "tools/cleanup/SessionDeletion.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <optional>

#include "tools/common/DateForms.h"

namespace kzr::tools::cleanup {
namespace {

using kzr::db::Error;
using kzr::db::Param;
using kzr::db::Recordset;

// Seconds since an arbitrary origin of a date-time (calendar arithmetic
// only; no time zone enters).
std::optional<int64_t> Seconds(const std::string& text) {
  std::optional<DateTimeValue> v = ParseDateTime(text);
  if (!v) return std::nullopt;
  std::tm tm{};
  tm.tm_year = v->year - 1900;
  tm.tm_mon = v->month - 1;
  tm.tm_mday = v->day;
  tm.tm_hour = v->hour;
  tm.tm_min = v->minute;
  tm.tm_sec = v->second;
  // timegm takes the fields as UTC, so the gap between two date-times does not depend on the
  // machine's zone or daylight saving.
  return static_cast<int64_t>(timegm(&tm));
}

std::string SortableFromSeconds(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  // The inverse of timegm above; localtime_r here would shift the bounds by the zone's offset.
  gmtime_r(&t, &tm);
  DateTimeValue v;
  v.year = tm.tm_year + 1900;
  v.month = tm.tm_mon + 1;
  v.day = tm.tm_mday;
  v.hour = tm.tm_hour;
  v.minute = tm.tm_min;
  v.second = tm.tm_sec;
  return SortableDate(v);
}

// Text that SortableDate cannot convert goes into the query unchanged.
std::string Sortable(const std::string& text) { return SortableDate(text).value_or(text); }

}  // namespace

const std::vector<std::string>& DeletedMetricsTables() {
  static const std::vector<std::string> tables = {"Server_Metrics",           "NIC_Metrics",
                                                  "NIC_Port_Metrics",         "OS_Physical_Disk_Metrics",
                                                  "SCSI_Adapter_Metrics",     "SCSI_Bus_Metrics",
                                                  "SCSI_Drive_Metrics",       "PCI_Bus_Metrics",
                                                  "IDE_Controller_Metrics",   "ATA_Array_Metrics",
                                                  "ATA_Disk_Metrics",         "IDE_Channel_Metrics",
                                                  "FC_Enclosure_Metrics",     "FC_HBA_Metrics",
                                                  "FC_Logical_Drive_Metrics", "Rampart_Array_Metrics",
                                                  "RA_Drive_Array_Metrics",   "RA_Logical_Drive_Metrics",
                                                  "RA_SCSI_Bus_Metrics",      "RA_Drive_Metrics"};
  return tables;
}

const std::vector<std::string>& DeletedConfigTables() {
  // Server_Cfg last: the tools list a server by its Server_Cfg rows, so a
  // deletion that fails on an earlier table leaves the session listed, and
  // the user can delete it again.
  static const std::vector<std::string> tables = {
      "Cfg_Tree",          "Node_Cfg",           "Processor_Cfg",        "Memory_Module_Cfg",  "NIC_Cfg",
      "NIC_Port_Cfg",      "File_System_Cfg",    "OS_Physical_Disk_Cfg", "SCSI_Adapter_Cfg",   "SCSI_Bus_Cfg",
      "SCSI_Drive_Cfg",    "PCI_Bus_Cfg",        "PCI_Device_Cfg",       "IDE_Controller_Cfg", "ATA_Array_Cfg",
      "ATA_Disk_Cfg",      "IDE_Channel_Cfg",    "FC_Enclosure_Cfg",     "FC_HBA_Cfg",         "FC_Logical_Drive_Cfg",
      "Rampart_Array_Cfg", "RA_Drive_Array_Cfg", "RA_Logical_Drive_Cfg", "RA_SCSI_Bus_Cfg",    "RA_Drive_Cfg",
      "Server_Cfg"};
  return tables;
}

int DeleteStatementCount() {
  // The extra one is the Recorded_Session row: 20 metrics tables, 26 configuration tables and it
  // make 47. DeleteSession uses this as its progress total, so a statement added there must be
  // counted here.
  return static_cast<int>(DeletedMetricsTables().size() + DeletedConfigTables().size()) + 1;
}

bool LoadSessions(kzr::db::Connection& db, const std::string& serverId, std::vector<SessionEntry>& sessions,
                  Error& error) {
  // Cleared first, so a failed load leaves an empty list and not the previous server's sessions.
  sessions.clear();
  std::vector<SessionRow> rows;
  if (!LoadSessionRows(db, serverId, rows, error)) return false;
  for (const SessionRow& row : rows) {
    SessionEntry e;
    e.serverId = serverId;
    e.start = FormatDate(row.start);
    e.end = FormatDate(row.end);
    e.cfgTime = FormatDate(row.cfgTime);
    try {
      e.sampleSeconds = std::stoi(row.sampleSeconds);
    } catch (const std::exception&) {
      // An empty or unreadable period makes stoi throw; it counts as 0, which gives an idle margin
      // of 0, and the session stays in the list.
      e.sampleSeconds = 0;
    }
    sessions.push_back(std::move(e));
  }
  return true;
}

int IdleMargin(int sampleSeconds) {
  // 1.5 * s = 3s / 2; a half appears only for odd s, and goes to the even
  // neighbour.
  const int twice = 3 * sampleSeconds;
  int m = twice / 2;
  // For 5 seconds, twice is 15 and m is 7, odd, so 7.5 becomes 8. For 3 seconds, twice is 9 and m
  // is 4, already even, so 4.5 becomes 4.
  if (twice % 2 != 0 && m % 2 != 0) ++m;
  return m;
}

// Refuses by default: the result starts as kTooRecent, so an early return for a failed query, a
// missing row or an unreadable date never permits the deletion. Permission comes only from the
// last comparison.
IdleResult CheckSessionIdle(kzr::db::Connection& db, const SessionEntry& session) {
  IdleResult result;
  const std::optional<int64_t> end = Seconds(session.end);
  if (!end) return result;  // an end that cannot be read: refused
  // An end of 10:00:00 with samples every 60 seconds gives a margin of 90, so the session may go
  // from 10:01:30 on.
  const int64_t idleLimit = *end + IdleMargin(session.sampleSeconds);

  // The database server's clock decides, as the service stores with it.
  std::unique_ptr<Recordset> rs;
  result.error = QueryRows(db, "Select " + db.GetDialect().Now(), {}, rs);
  if (result.error.Failed() || AtEnd(*rs)) return result;
  const std::optional<int64_t> now = Seconds(FieldText(*rs, 0));
  if (!now || *now < idleLimit) return result;

  const std::string cfgTime = Sortable(session.cfgTime);
  result.error = QueryRows(db,
                           "Select Count(*) from Recorded_Session Where Server_Id = ? And Cfg_Time = ? "
                           "And Session_End Between ? And ?",
                           {Param(session.serverId), Param(cfgTime), Param(SortableFromSeconds(*end + 1)),
                            Param(SortableFromSeconds(idleLimit))},
                           rs);
  if (result.error.Failed()) return result;
  // Count(*) gives a row even when nothing matches, so any answer but "0" is taken as a session
  // that went on.
  if (AtEnd(*rs) || FieldText(*rs, 0) != "0") {
    result.check = IdleCheck::kMovedOn;
    return result;
  }

  const std::string endQuery = "Select Session_End from Recorded_Session Where Server_Id = ? And Cfg_Time = ?";
  result.error = QueryRows(db, endQuery, {Param(session.serverId), Param(cfgTime)}, rs);
  if (result.error.Failed()) return result;
  if (AtEnd(*rs)) {
    result.check = IdleCheck::kMissing;
    result.statement = endQuery;
    return result;
  }
  // Catches an end that moved past idleLimit, which the range query does not see. The stored date
  // goes through FormatDate because session.end was made by it; raw text might differ for the same
  // time.
  result.check = FormatDate(FieldText(*rs, 0)) == session.end ? IdleCheck::kMayDelete : IdleCheck::kMovedOn;
  return result;
}

Error DeleteSession(kzr::db::Connection& db, const SessionEntry& session, const DeleteProgress& progress) {
  const int maximum = DeleteStatementCount();
  int value = 0;
  if (progress) progress(value, maximum);
  const Param serverId(session.serverId), cfgTime(Sortable(session.cfgTime));
  const Param start(Sortable(session.start)), end(Sortable(session.end));
  // Each statement commits by itself and stays short, so that the service's
  // store waits at most one table's delete for the writer lock.
  auto run = [&](const std::string& sql, const std::vector<Param>& params) {
    // The count rises before the statement runs, so 47 of 47 is reported as the last delete
    // starts.
    if (progress) progress(++value, maximum);
    return db.Execute(sql, params, nullptr);
  };
  for (const std::string& table : DeletedMetricsTables()) {
    // Table names cannot be bound as parameters, so they are joined into the text from the fixed
    // lists; values are bound. The range, both ends included, spares samples under the same
    // Cfg_Time that lie outside this session.
    Error err = run("Delete from " + table + " Where Server_Id = ? And Cfg_Time = ? And Sample_Time Between ? And ?",
                    {serverId, cfgTime, start, end});
    if (err.Failed()) return err;
  }
  for (const std::string& table : DeletedConfigTables()) {
    Error err = run("Delete from " + table + " Where Server_Id = ? And Cfg_Time = ?", {serverId, cfgTime});
    if (err.Failed()) return err;
  }
  // Matches the listed start and end as well, so a row whose end has changed since the listing
  // stays.
  return run(
      "Delete from Recorded_Session Where Server_Id = ? And Cfg_Time = ? And Session_Start = ? And Session_End = ?",
      {serverId, cfgTime, start, end});
}

}  // namespace kzr::tools::cleanup
