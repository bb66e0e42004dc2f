#include "analyser/web/Discovery.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/ServerCatalogue.h"
#include "analyser/foundation/Utilities.h"
#include "platform/text/AsciiText.h"

namespace {

using kzr::db::Param;

// The servers of the management database with their first address. The
// supported operating systems are kept in the own database, so that filter
// is applied here rather than in the statement.
constexpr const char* kCandidateQuery =
    "SELECT a.DeviceKey AS Device_Key, a.GUID AS Server_GUID, b.SerialNumber AS Server_Serial_No, "
    "COALESCE(d.monitorCommunity, ' ') AS Community_String, a.Name AS Server_Name, "
    "c.IPAddress AS Server_IP, c.IPAddressNumber AS Server_IP_Number, b.OSName AS OS_Name, "
    "b.OSVersion AS OS_Version, b.OSDescription AS OS_Description, "
    "COALESCE(e.swversion, ' ') AS CIM_Agent_Version, b.ProductName AS Product_Name "
    "FROM DEVICES a "
    "LEFT OUTER JOIN DB_DEVICEINFOEX b ON a.DeviceKey = b.DeviceKey "
    "INNER JOIN IPADDRESS c ON a.DeviceKey = c.DeviceKey AND c.ipindex = 0 "
    "LEFT OUTER JOIN DEVICESNMPSETTINGS d ON a.DeviceKey = d.DeviceKey "
    "LEFT OUTER JOIN DC_SWINVENTORY e ON a.DeviceKey = e.devicekey AND LOWER(e.keyfilename) = 'tvmghost.exe' "
    "WHERE a.ProductType = 1 "
    "ORDER BY a.DeviceKey";

constexpr const char* kDiscoveredColumns[] = {"Device_Key",  "Server_GUID",    "Server_Serial_No",  "Community_String",
                                              "Server_Name", "Server_IP",      "Server_IP_Number",  "OS_Name",
                                              "OS_Version",  "OS_Description", "CIM_Agent_Version", "Product_Name"};

bool IsBlank(const std::string& text) { return kzr::text::Trimmed(text).empty(); }

// The text as a whole number; nullopt when it is not one (a null reads " ").
std::optional<int64_t> ParseNumber(std::string text) {
  TrimRight(text);
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  const char* begin = text.c_str() + start;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || *end != '\0' || errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(value);
}

// The field of the current row as stored; nullopt for a database null.
std::optional<std::string> Field(const kzr::db::Recordset& rows, const char* name) {
  std::optional<std::string> value;
  if (rows.GetValue(name, value).Failed()) return std::nullopt;
  return value;
}

Param TextParam(const std::optional<std::string>& value) { return value ? Param(*value) : Param::Null(); }

Param NumberParam(const std::optional<std::string>& value) {
  if (!value) return Param::Null();
  const std::optional<int64_t> number = ParseNumber(*value);
  return number ? Param(*number) : Param::Null();
}

// One candidate as the discovered-server table stores it.
struct Candidate {
  std::vector<Param> values;  // in the order of kDiscoveredColumns
};

// Reads the candidates of the management database; false when it cannot be
// read (logged by the database class).
bool ReadCandidates(const std::set<std::string>& supported, std::vector<Candidate>& candidates) {
  QX7Database management;
  if (!management.OpenConnection()) return false;
  std::unique_ptr<kzr::db::Recordset> rows = management.ExeGetRecordSet(kCandidateQuery);
  management.CloseConnection();
  if (!rows || !rows->IsOpen()) return false;
  for (bool eof = false; !rows->IsEOF(eof).Failed() && !eof;
       static_cast<void>(rows->MoveNext())) {  // a failed move is the end
    const std::optional<std::string> os = Field(*rows, "OS_Name");
    if (!os || supported.count(ComparableName(*os)) == 0) continue;
    std::optional<std::string> serial = Field(*rows, "Server_Serial_No");
    // The serial number is the key of a monitored row: a server without one
    // cannot be monitored, and blank ones would all fall into one row.
    if (!serial || IsBlank(*serial)) continue;
    // Stored as the monitored rows store it (trimmed), so that the two match.
    TrimRight(*serial);
    Candidate c;
    for (const char* column : kDiscoveredColumns) {
      const std::string name = column;
      const std::optional<std::string> value = name == "Server_Serial_No" ? serial : Field(*rows, column);
      if (name == "Device_Key" || name == "Server_IP_Number") {
        c.values.push_back(NumberParam(value));
      } else {
        c.values.push_back(TextParam(value));
      }
    }
    candidates.push_back(std::move(c));
  }
  return true;
}

std::string InsertDiscoveredStatement() {
  std::string columns, marks;
  for (const char* column : kDiscoveredColumns) {
    if (!columns.empty()) {
      columns += ", ";
      marks += ", ";
    }
    columns += column;
    marks += "?";
  }
  return "INSERT INTO KZR_Discovered_Servers (" + columns + ") VALUES (" + marks + ")";
}

}  // namespace

bool SyncDiscoveredServers() {
  KZRDatabase db;
  if (!db.OpenConnection()) return false;

  std::set<std::string> supported;
  if (!ReadSupportedSystems(db, supported)) {
    db.CloseConnection();
    return false;
  }

  // The management database is read before the own tables are touched, so
  // that a failed read leaves the previous result in place.
  std::vector<Candidate> candidates;
  if (!ReadCandidates(supported, candidates)) {
    LogMessage("SyncDiscoveredServers: the management database could not be read");
    db.CloseConnection();
    return false;
  }

  auto fail = [&db] {
    db.RollBackTransaction();
    db.CloseConnection();
    return false;
  };
  if (!db.BeginTransaction()) {
    db.CloseConnection();
    return false;
  }
  if (!db.ExecuteQuery("DELETE FROM KZR_Discovered_Servers")) return fail();
  const std::string insert = InsertDiscoveredStatement();
  for (const Candidate& c : candidates) {
    if (!db.ExecuteQuery(insert, c.values)) return fail();
  }
  // NOT EXISTS rather than NOT IN: a null in the subquery would make NOT IN
  // delete nothing.
  if (!db.ExecuteQuery("DELETE FROM KZR_Monitored_Servers WHERE NOT EXISTS (SELECT 1 FROM "
                       "KZR_Discovered_Servers d WHERE d.Server_Serial_No = "
                       "KZR_Monitored_Servers.Server_Serial_No)")) {
    return fail();
  }
  if (!db.CommitTransation()) return fail();
  db.CloseConnection();

  GetDiscoveredServerDetails("");
  return true;
}

void GetDiscoveredServerDetails(const std::string& serialNumber) {
  KZRDatabase db;
  if (!db.OpenConnection()) return;
  std::string query = "SELECT Device_Key, Server_GUID, Server_Serial_No, Community_String, Server_Name, Server_IP, "
                      "Server_IP_Number, OS_Name, OS_Version, OS_Description, CIM_Agent_Version, Product_Name "
                      "FROM KZR_Discovered_Servers";
  std::vector<Param> params;
  if (!serialNumber.empty()) {
    query += " WHERE Server_Serial_No = ?";
    params.emplace_back(serialNumber);
  }
  RecordSet rs;
  rs = db.ExeGetRecordSet(query, params);
  const int32_t count = rs.GetRecordCount();
  for (int32_t i = 0; i < count; ++i, rs.MoveNext()) {
    const std::string serial = rs.GetFieldString("Server_Serial_No");
    if (IsBlank(serial)) continue;
    AddOrUpdateMonitoredServer(rs.GetFieldInt("Device_Key"), rs.GetFieldString("Server_IP_Number"),
                               rs.GetFieldString("Server_GUID"), serial, rs.GetFieldString("Server_Name"),
                               rs.GetFieldString("Server_IP"), rs.GetFieldString("Community_String"));
  }
  db.CloseConnection();
}

void AddOrUpdateMonitoredServer(int32_t deviceKey, const std::string& ipNumber, const std::string& guid,
                                const std::string& serial, const std::string& name, const std::string& ip,
                                const std::string& community) {
  KZRDatabase db;
  if (!db.OpenConnection()) return;
  RecordSet rs;
  rs = db.ExeGetRecordSet("SELECT Server_Serial_No FROM KZR_Monitored_Servers WHERE Server_Serial_No = ?",
                          {Param(serial)});
  const int32_t rows = rs.GetRecordCount();
  // The address number is bound as a number: a missing one becomes null
  // instead of breaking the statement.
  const std::optional<int64_t> number = ParseNumber(ipNumber);
  const Param ipParam = number ? Param(*number) : Param::Null();
  // Failures are logged by the database class; the next discovery tries again.
  if (rows == 1) {
    static_cast<void>(
        db.ExecuteQuery("UPDATE KZR_Monitored_Servers SET Device_Key = ?, Server_Name = ?, Server_IP = ?, "
                        "Server_IP_Number = ?, Community_String = ? WHERE Server_Serial_No = ?",
                        {Param(deviceKey), Param(name), Param(ip), ipParam, Param(community), Param(serial)}));
  } else if (rows == 0) {
    static_cast<void>(db.ExecuteQuery(
        "INSERT INTO KZR_Monitored_Servers (Device_Key, Server_GUID, Server_Serial_No, Server_Name, "
        "Server_IP, Server_IP_Number, Community_String, Mode_Of_Operation, Sample_Seconds, "
        "Analysis_Samples) VALUES (?, ?, ?, ?, ?, ?, ?, 2, 0, 5)",
        {Param(deviceKey), Param(guid), Param(serial), Param(name), Param(ip), ipParam, Param(community)}));
  }
  db.CloseConnection();
}
