/*
 * Brings the status levels of one device into the kzrstatus table and raises events for its
 * subsystems. A publication first looks the device up: a missing device is removed from
 * monitoring, a failed lookup changes nothing, and an existing one gets its row inserted the first
 * time and updated later. Record 0 carries the overall level that goes into the row, and the
 * records after it are the subsystems that may cause a StatusEvent. SetIdentity has to come first,
 * since the statements and events use the key, address and mode it stores.
 */
#include "analyser/engine/StatusPublisher.h"

#include <cerrno>
#include <cstdlib>

#include "analyser/engine/StatusEvent.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/foundation/Utilities.h"

namespace {

// A key text that holds exactly a decimal integer; nothing else may reach a
// statement.
bool ParseDecimalKey(const std::string& text, int32_t* key) {
  if (text.empty()) return false;
  // One leading sign is skipped, and a sign alone is refused. "+5" gives 5, while " 5", "5a" and
  // "-" fail.
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return false;
  }
  // strtoll reports overflow through errno but never clears it, so an older error would otherwise
  // refuse a good key. A value such as 2147483648 parses without error and is refused by the range
  // test.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *key = static_cast<int32_t>(v);
  return true;
}

// The C library's reading: leading digits, 0 when there are none.
int32_t LeadingInteger(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

// Sets the key to the value it already has: for device 7 the row is updated but its content stays
// the same.
std::string TouchDevice(int32_t deviceKey) {
  return "Update devices set devicekey = " + IntToString(deviceKey) + " where devicekey = " + IntToString(deviceKey);
}

}  // namespace

void StatusPublisher::SetIdentity(int32_t deviceKey, const std::string& serverName, const std::string& ipAddress,
                                  int32_t mode) {
  m_iDeviceKey = deviceKey;
  m_sServerName = serverName;
  m_sIpAddress = ipAddress;
  m_iMode = mode;
}

// Levels 0 and 1 are stored unchanged, 2 becomes 3 and 3 becomes 4, so the levels 0 to 3 never
// yield a stored 2.
int32_t StatusPublisher::PerformanceStatus(int32_t level) { return level >= 2 ? level + 1 : level; }

// Levels 0 and 1 count alike as a starting point, so 0 to 1 is no event but 0 to 2 is. From 2 or
// 3, a move to another level within 1 to 3 is an event, and a drop to 0 is not.
bool StatusPublisher::IsEventTransition(int32_t prev, int32_t level) {
  switch (prev) {
    case 0:
    case 1: return level == 2 || level == 3;
    case 2: return level == 1 || level == 3;
    case 3: return level == 1 || level == 2;
    default: return false;
  }
}

// A kzrstatus write is always followed by the touch of the device's row.
std::vector<std::string> StatusPublisher::StatusWrite(const std::string& statement, int32_t deviceKey) const {
  return {statement, TouchDevice(deviceKey)};
}

bool StatusPublisher::ClearAllStatus() {
  QX7Database db;
  for (const std::string& key : db.ExecuteForFieldValue("Select devicekey from kzrstatus", "devicekey")) {
    // A key that fails to parse or delete does not stop the loop, and the result stays true.
    DeleteStatusRows(key);
  }
  return true;
}

bool StatusPublisher::DeleteStatusRows(const std::string& deviceKey) {
  int32_t key = 0;
  if (!ParseDecimalKey(deviceKey, &key)) return false;
  QX7Database db;
  // The statement is built from the parsed number, not from the text that came in.
  return db.ExecuteSQLQuery(StatusWrite("delete from kzrstatus where devicekey = " + IntToString(key), key));
}

bool StatusPublisher::DeleteOwnStatusRows() { return DeleteStatusRows(IntToString(m_iDeviceKey)); }

StatusPublisher::DeviceLookup StatusPublisher::LookUpDevice() {
  QX7Database db;
  const std::vector<std::string> keys = db.ExecuteForFieldValue(
      "Select devicekey, name from devices where devicekey = " + IntToString(m_iDeviceKey), "devicekey");
  // The error is tested before the result: a failed query taken for an empty one would report the
  // device as missing, and the publication would then delete the monitored server.
  if (db.GetErrorCode() != 0) return DeviceLookup::kFailed;
  if (!keys.empty() && LeadingInteger(keys.front()) == m_iDeviceKey) return DeviceLookup::kExists;
  return DeviceLookup::kMissing;
}

// A failed lookup counts as existing; only a query that succeeded without finding the key gives
// false.
bool StatusPublisher::DeviceExists() { return LookUpDevice() != DeviceLookup::kMissing; }

bool StatusPublisher::InsertStatus() {
  if (m_Records.empty()) return false;
  QX7Database db;
  return db.ExecuteSQLQuery(StatusWrite("Insert into kzrstatus(devicekey, perfstatus) values(" +
                                            IntToString(m_iDeviceKey) + "," +
                                            IntToString(PerformanceStatus(m_Records[0].m_iLevel)) + ")",
                                        m_iDeviceKey));
}

bool StatusPublisher::UpdateStatus(int32_t deviceKey, int32_t level) {
  QX7Database db;
  return db.ExecuteSQLQuery(StatusWrite("update kzrstatus set perfstatus = " + IntToString(PerformanceStatus(level)) +
                                            " where devicekey = " + IntToString(deviceKey),
                                        deviceKey));
}

bool StatusPublisher::UpdateServerStatus() {
  if (m_Records.empty()) return false;
  return UpdateStatus(m_iDeviceKey, m_Records[0].m_iLevel);
}

bool StatusPublisher::DeleteMonitoredServer() {
  KZRDatabase db;
  // Every step is attempted; the result tells whether all succeeded.
  const bool opened = db.OpenConnection();
  // Both deletes belong together: the entry in the product's own database and the status rows,
  // which go through a QX7Database connection.
  const bool deleted =
      db.ExecuteQuery("Delete from KZR_Monitored_Servers where Device_Key = " + IntToString(m_iDeviceKey));
  const bool statusDeleted = DeleteOwnStatusRows();
  const bool closed = db.CloseConnection();
  return opened && deleted && statusDeleted && closed;
}

bool StatusPublisher::PublishStatusChanges(const std::vector<StatusRecord>& records) {
  if (records.empty()) {
    m_Records.clear();
    return false;
  }
  // The lookup is made only for a non-empty list, so an empty publication costs no query.
  return PublishStatusChanges(records, LookUpDevice());
}

bool StatusPublisher::PublishStatusChanges(const std::vector<StatusRecord>& records, DeviceLookup lookup) {
  // Stored before anything else, because the insert, the update and the events below read the
  // records from the member.
  m_Records = records;
  if (m_Records.empty()) return false;
  switch (lookup) {
    case DeviceLookup::kMissing: DeleteMonitoredServer(); return false;
    case DeviceLookup::kFailed: return false;  // the next publication tries again
    case DeviceLookup::kExists: break;
  }
  if (m_bFirstPublication) {
    // The flag is cleared only after the insert succeeded, so a failed one is tried again at the
    // next publication. The first publication sends no events.
    if (!InsertStatus()) return false;
    m_bFirstPublication = false;
    return true;
  }
  if (m_Records[0].m_iLevel != m_Records[0].m_iPrevLevel) UpdateServerStatus();
  if (m_iMode == 2 || m_iMode == 3) {
    // Starts at 1 because record 0 is the overall status, which each event carries along but which
    // raises none itself.
    for (size_t i = 1; i < m_Records.size(); ++i) {
      if (IsEventTransition(m_Records[i].m_iPrevLevel, m_Records[i].m_iLevel)) SendStatusEvent(i);
    }
  }
  return true;
}

bool StatusPublisher::SendStatusEvent(size_t index) {
  if (index >= m_Records.size()) return false;
  const StatusRecord& record = m_Records[index];
  StatusEvent event;
  event.SetSourceIp(m_sIpAddress);
  event.SetSubsystemName(record.m_sNodeName);
  // Events carry the levels as they are, without the shift that PerformanceStatus applies for the
  // table.
  event.SetSeverity(record.m_iLevel);
  event.SetPrevStatus(record.m_iPrevLevel);
  event.SetOverallStatus(m_Records[0].m_iLevel);
  // Texts are UTF-8 already, so the Japanese explanation needs no conversion.
  KZRDatabase db;
  event.SetExplanation(db.ExecuteForFieldValue(
      "select message from Analysis_Message where Message_Id = " + IntToString(record.m_iAnalysisMsg), "Message"));
  return event.Post();
}
