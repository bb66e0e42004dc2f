// The three server-list pages: discovered servers, monitored servers (with
// start, stop and refresh), and the modify page.
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/web/ActionSupport.h"
#include "analyser/web/Actions.h"
#include "analyser/web/Discovery.h"
#include "analyser/web/MonitoredServers.h"
#include "analyser/web/QueryString.h"
#include "analyser/foundation/ScriptText.h"
#include "analyser/web/ServerLists.h"
#include "platform/text/AsciiText.h"

namespace {

using kzr::db::Param;

bool IsPost(const PexoControlBlock* ecb) {
  // A request without a method counts as not posted, so its parameters come from the query string.
  return ecb->lpszMethod != nullptr && kzr::text::SameNoCase(ecb->lpszMethod, "post");
}

// "ORDER BY" text of a list. Column and direction come only from fixed
// texts. Nulls come first in ascending order (as the original database
// sorted them) on every engine; the serial number breaks ties.
std::string OrderBy(const std::string& column, int32_t sortOrder) {
  // Only 1 sorts descending; 0, a missing parameter or another number sorts ascending.
  const std::string dir = sortOrder == 1 ? "DESC" : "ASC";
  // The direction is repeated on all three terms, so descending order is the exact reverse of
  // ascending and puts the nulls last. The serial number as last term keeps rows with equal values
  // in a steady order from one request to the next, which paging relies on.
  return " ORDER BY CASE WHEN " + column + " IS NULL THEN 0 ELSE 1 END " + dir + ", " + column + " " + dir +
         ", Server_Serial_No " + dir;
}

// Sets the record set's page size; false when it is refused.
bool PreparePaging(RecordSet& rs) {
  // False also covers a record set that never opened. The loaders then skip the move to a page,
  // and their read loop decides by itself whether there is a row to read.
  try {
    return rs.IsOpen() && rs.SetPageSize(kListPageSize) && rs.SetCacheSize(kListPageSize);
  } catch (const kzr::db::Error&) {
    return false;
  }
}

int32_t PageCount(RecordSet& rs) {
  try {
    // A failed count becomes -1, which callers must allow for along with 0 for an empty list.
    return rs.GetPageCount();
  } catch (const kzr::db::Error&) {
    return -1;
  }
}

void WritePageLines(PexoControlBlock* ecb, PexoWriter write, int32_t page, int32_t total, int32_t sortColumn,
                    int32_t sortOrder) {
  // Both pairs are script assignments for the page. The total is -1 when the loader could not open
  // the database.
  write(ecb, "page_no = %d;\n total_servers= %d; ", page, total);
  write(ecb, "sort_column = %d;\n sort_order= %d; ", sortColumn, sortOrder);
}

// The page state that every list request carries.
struct PageRequest {
  // These defaults match what LeadingNumber gives for a missing parameter: no page chosen, sorted
  // by IP number, ascending.
  int32_t page = 0;
  int32_t sortColumn = 0;
  int32_t sortOrder = 0;
};

PageRequest ReadPageRequest(const QueryString& query) {
  PageRequest r;
  r.page = LeadingNumber(query.GetValue("page_no"));
  r.sortColumn = LeadingNumber(query.GetValue("sort_column"));
  r.sortOrder = LeadingNumber(query.GetValue("sort_order"));
  return r;
}

// The request's parameters: the posted form for a post, else the query string.
QueryString RequestParameters(const PexoControlBlock* ecb) {
  // Only one source is read, so parameters in the URL of a post are ignored. A missing body reads
  // as empty text.
  return IsPost(ecb) ? QueryString(ecb->lpbData) : QueryString(ecb->lpszQueryString);
}

// Refreshes both tables from the management database and asks the running
// servers to re-read their rows.
void RefreshServerLists() {
  try {
    // The tables are brought up to date before the running servers are told to re-read them. When
    // this step throws, the marking is skipped too, and the caller goes on to list the rows as
    // they stand.
    SyncDiscoveredServers();
    MarkMonitoredServersForReload();
  } catch (const CKZRException&) {
    LogMessage("The server list could not be refreshed");
  }
}

}  // namespace

Lock& ListPageLock() {
  // Built on the first call, which the language makes thread-safe, and shared by the three list
  // handlers, so their database work and answers run one at a time.
  static Lock lock;
  return lock;
}

std::string ModeOfOperationLabelHtml(int32_t mode) {
  switch (mode) {
    case 0: return "<!=OrvanCT_Monitor=KZRMSG>Monitor<!/OrvanCT_Monitor>";
    case 1: return "<!=OrvanCT_Monitor_Log=KZRMSG>Monitor & Log<!/OrvanCT_Monitor_Log>";
    case 2: return "<!=OrvanCT_Monitor_Alert=KZRMSG>Monitor & Alert<!/OrvanCT_Monitor_Alert>";
    case 3: return "<!=OrvanCT_Monitor_Log_Alert=KZRMSG>Monitor, Log & Alert<!/OrvanCT_Monitor_Log_Alert>";
    // An unknown mode gives an empty label, so the row is still listed.
    default: return "";
  }
}

// ---- discovered servers ----

int32_t LoadDiscoveredServerList(int32_t page, int32_t sortColumn, int32_t sortOrder,
                                 std::vector<DiscoveredServerEntry>& list) {
  KZRDatabase db;
  RecordSet rs;
  if (!db.OpenConnection()) return -1;  // logged; no rows, as a failed query gives
  // Any sort column other than 1 falls back to the IP number.
  const std::string column = sortColumn == 1 ? "Server_Name" : "Server_IP_Number";
  rs = db.ExeGetRecordSet("SELECT Server_Serial_No, Server_Name, Server_IP FROM KZR_Discovered_Servers" +
                          OrderBy(column, sortOrder));
  // Counts the whole result, not one page, because the page needs the total for its own paging.
  const int32_t total = rs.GetRecordCount();
  if (PreparePaging(rs)) {
    const int32_t pages = PageCount(rs);
    // Clamps the request to the existing pages: with 3 pages, 0 becomes 1, 2 stays 2 and 7 becomes
    // 3. With no rows, a request for page 1 becomes 0.
    const int32_t target = page < 1 ? 1 : (page > pages ? pages : page);
    try {
      rs.SetAbsolutePage(target);  // refused without rows; then nothing is read
    } catch (const kzr::db::Error&) {
    }
  }
  // Reads one page at most. IsOpen is tested before IsEOF, so a query that gave no open record set
  // ends the loop before the first read.
  for (int32_t read = 0; read < kListPageSize && rs.IsOpen() && !rs.IsEOF(); ++read) {
    DiscoveredServerEntry entry(rs.GetFieldString("Server_Serial_No"));
    entry.name = rs.GetFieldString("Server_Name");
    entry.ipAddress = rs.GetFieldString("Server_IP");
    list.push_back(std::move(entry));
    rs.MoveNext();
  }
  db.CloseConnection();
  return total;
}

int GetDiscoveredServerListAction(PexoControlBlock* ecb, PexoWriter write) {
  static const char* const kName = "GetDiscoveredServerListAction";
  LogEnter(kName);
  {
    LockHolder hold(ListPageLock());
    const QueryString query = RequestParameters(ecb);
    // The refresh runs before the list is loaded, so the answer shows its result. The command is
    // compared after decoding: "Update+Server+List" in the form matches here.
    if (IsPost(ecb) && query.GetValue("postfunction") == "Update Server List") RefreshServerLists();
    const PageRequest r = ReadPageRequest(query);

    std::vector<DiscoveredServerEntry> list;
    const int32_t total = LoadDiscoveredServerList(r.page, r.sortColumn, r.sortOrder, list);
    for (size_t i = 0; i < list.size(); ++i) {
      // The index counts from 0 within this page, not within the whole table. The temporary
      // strings behind the c_str() calls live until the write call has returned.
      write(ecb, "Server[%d] = new DiscoveredServer('%s', '%s', '%s' )\n", static_cast<int>(i),
            ScriptText(list[i].serialNumber).c_str(), ScriptText(list[i].name).c_str(),
            ScriptText(list[i].ipAddress).c_str());
    }
    // Echoes the page as requested, before the loader's clamping.
    WritePageLines(ecb, write, r.page, total, r.sortColumn, r.sortOrder);
  }
  LogMessage(std::string("Leave ") + kName);
  return 0;
}

// ---- monitored servers ----

int32_t LoadMonitoredServerList(int32_t page, int32_t sortColumn, int32_t sortOrder,
                                std::vector<MonitoredServerEntry>& list) {
  KZRDatabase db;
  RecordSet rs;
  if (!db.OpenConnection()) return -1;  // logged; no rows, as a failed query gives
  // Accepts one more column than the discovered list: 3 sorts by the monitored flag, so ascending
  // order puts unmonitored servers first.
  const std::string column = sortColumn == 1 ? "Server_Name" : (sortColumn == 3 ? "Is_Monitored" : "Server_IP_Number");
  rs = db.ExeGetRecordSet(
      "SELECT Device_Key, Server_Serial_No, Server_Name, Server_IP, Community_String, Mode_Of_Operation, "
      "Sample_Seconds , Analysis_Samples, Is_Monitored FROM KZR_Monitored_Servers" +
      OrderBy(column, sortOrder));
  const int32_t total = rs.GetRecordCount();
  // An empty or uncountable result is not positioned at all. Unlike the discovered list, the page
  // number is passed on without clamping.
  if (PreparePaging(rs) && PageCount(rs) > 0) {
    try {
      rs.SetAbsolutePage(page);  // a page that does not exist leaves the first row current
    } catch (const kzr::db::Error&) {
    }
  }
  for (int32_t read = 0; read < kListPageSize && rs.IsOpen() && !rs.IsEOF(); ++read) {
    MonitoredServerEntry entry(rs.GetFieldString("Server_Serial_No"));
    entry.deviceKey = rs.GetFieldInt("Device_Key");
    entry.name = rs.GetFieldString("Server_Name");
    entry.ipAddress = rs.GetFieldString("Server_IP");
    entry.monitored = rs.GetFieldInt("Is_Monitored") != 0;
    entry.mode = rs.GetFieldInt("Mode_Of_Operation");
    entry.sampleSeconds = rs.GetFieldInt("Sample_Seconds");
    entry.analysisSamples = rs.GetFieldInt("Analysis_Samples");
    list.push_back(std::move(entry));
    rs.MoveNext();
  }
  db.CloseConnection();
  return total;
}

int GetLicensedServerListAction(PexoControlBlock* ecb, PexoWriter write) {
  static const char* const kName = "GetLicensedServerListAction";
  LogEnter(kName);
  {
    LockHolder hold(ListPageLock());
    const QueryString query = RequestParameters(ecb);
    if (IsPost(ecb)) {
      const std::string command = query.GetValue("postfunction");
      // Commands run before the list is loaded, so the rows written below show their effect. An
      // exception from a command is logged and the current list is still answered.
      try {
        if (command == "Update Server List") {
          RefreshServerLists();
        } else if (command == "Stop Selected") {
          // The form repeats "monitor" once for each chosen row, with its serial number as value;
          // with none chosen the list is empty.
          StopMonitoringSelected(query.GetList("monitor"));
        } else if (command == "Start Selected") {
          StartMonitoringSelected(query.GetList("monitor"));
        }
        // "Modify Selected" changes nothing here: the modify page applies it.
      } catch (const CKZRException&) {
        LogMessage("GetLicensedServerListAction: " + command + " failed");
      }
    }
    const PageRequest r = ReadPageRequest(query);

    std::vector<MonitoredServerEntry> list;
    const int32_t total = LoadMonitoredServerList(r.page, r.sortColumn, r.sortOrder, list);
    for (size_t i = 0; i < list.size(); ++i) {
      const MonitoredServerEntry& e = list[i];
      // The mode goes out as its label, not its number, and the monitored flag as 1 or 0, in the
      // argument order of the page's LicensedServer constructor.
      write(ecb, "Server[%d] = new LicensedServer(%d, '%s', '%s', '%s', %d, '%s', %d, %d )\n", static_cast<int>(i),
            e.deviceKey, ScriptText(e.serialNumber).c_str(), ScriptText(e.name).c_str(),
            ScriptText(e.ipAddress).c_str(), e.monitored ? 1 : 0, ScriptText(ModeOfOperationLabelHtml(e.mode)).c_str(),
            e.sampleSeconds, e.analysisSamples);
    }
    WritePageLines(ecb, write, r.page, total, r.sortColumn, r.sortOrder);
  }
  LogMessage(std::string("Leave ") + kName);
  return 0;
}

// ---- modify page ----

void LoadModifyServerList(const std::vector<std::string>& deviceKeys, std::vector<MonitoredServerEntry>& list) {
  KZRDatabase db;
  if (!db.OpenConnection()) return;  // logged by the database class
  for (const std::string& text : deviceKeys) {
    // A text without leading digits becomes key 0, which is looked up like any other.
    const int32_t key = LeadingNumber(text);
    RecordSet rs;
    rs = db.ExeGetRecordSet("SELECT Device_Key, Server_Serial_No, Server_Name, Server_IP FROM KZR_Monitored_Servers "
                            "WHERE Device_Key = ?",
                            {Param(key)});
    // A key without exactly one row is left out, so the list can be shorter than the request. The
    // rows keep the order of the requested keys.
    if (rs.GetRecordCount() == 1) {
      MonitoredServerEntry entry(rs.GetFieldString("Server_Serial_No"));
      entry.name = rs.GetFieldString("Server_Name");
      entry.ipAddress = rs.GetFieldString("Server_IP");
      entry.deviceKey = key;
      list.push_back(std::move(entry));
    }
  }
  db.CloseConnection();
}

int GetModifyServerListAction(PexoControlBlock* ecb, PexoWriter write) {
  static const char* const kName = "GetModifyServerListAction";
  LogEnter(kName);
  {
    LockHolder hold(ListPageLock());
    const QueryString query = RequestParameters(ecb);
    // Despite the parameter's name, these values are device keys, not serial numbers.
    const std::vector<std::string> keys = query.GetList("sno");
    // A post applies the changes and answers only the outcome; any other request answers the rows
    // to be modified.
    if (IsPost(ecb)) {
      // A field missing from the form reads as 0, which for the mode means plain monitoring and
      // for "bringonline" means not bringing servers online.
      const int32_t mode = LeadingNumber(query.GetValue("mode_of_operation"));
      const int32_t samples = LeadingNumber(query.GetValue("analysis_samples"));
      const int32_t bringOnline = LeadingNumber(query.GetValue("bringonline"));
      bool done = false;
      try {
        // False does not mean that nothing changed: some keys may have been updated before or
        // after the one that failed. An exception is reported to the page in the same way.
        done = ModifyMonitoredServers(keys, mode, samples, bringOnline);
      } catch (const CKZRException&) {
        done = false;
      }
      write(ecb, "%s", done ? "done = 'success';" : "done = 'failure';");
    } else {
      std::vector<MonitoredServerEntry> list;
      LoadModifyServerList(keys, list);
      for (size_t i = 0; i < list.size(); ++i) {
        write(ecb, "Server[%d] = new ModifyServer(%d, '%s', '%s', '%s')\n", static_cast<int>(i), list[i].deviceKey,
              ScriptText(list[i].serialNumber).c_str(), ScriptText(list[i].name).c_str(),
              ScriptText(list[i].ipAddress).c_str());
      }
    }
    const PageRequest r = ReadPageRequest(query);
    // Written directly rather than through WritePageLines, because this handler has no total to
    // report. The values carry the list's page and sorting through the modify page.
    write(ecb, "page_no = %d;\n ", r.page);
    write(ecb, "sort_column = %d;\n sort_order= %d; ", r.sortColumn, r.sortOrder);
  }
  LogMessage(std::string("Leave ") + kName);
  return 0;
}
