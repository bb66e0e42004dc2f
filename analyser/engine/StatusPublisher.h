#pragma once
// Tells the management software how each monitored server performs: one
// kzrstatus row per server, a check that the server still exists in its
// devices table (a server that is gone is dropped from monitoring), and, in
// the alerting modes, a status-change event whenever a subsystem's level
// crosses between normal, warning and bottleneck.
#include <cstdint>
#include <string>
#include <vector>

struct StatusRecord {
  std::string m_sNodeName;  // "Server", or a subsystem's name
  int32_t m_iPrevLevel = 0;
  int32_t m_iLevel = 0;
  int32_t m_iAnalysisMsg = 0;
};

class StatusPublisher {
 public:
  StatusPublisher() = default;

  void SetIdentity(int32_t deviceKey, const std::string& serverName, const std::string& ipAddress, int32_t mode);
  int32_t GetDeviceKey() const { return m_iDeviceKey; }
  std::string GetIpAddress() const { return m_sIpAddress; }
  void SetFirstPublication() { m_bFirstPublication = true; }

  // Deletes every kzrstatus row (service start and stop).
  bool ClearAllStatus();
  // Deletes the kzrstatus row of the key (a decimal integer text).
  bool DeleteStatusRows(const std::string& deviceKey);
  bool DeleteOwnStatusRows();
  // What the management database says of this server's device.
  enum class DeviceLookup { kExists, kMissing, kFailed };
  DeviceLookup LookUpDevice();
  // False only when the management database answered and no longer holds
  // this server's key; a look-up that failed does not count as a missing
  // device, since that would drop the server from monitoring.
  bool DeviceExists();
  bool InsertStatus();
  bool UpdateStatus(int32_t deviceKey, int32_t level);
  bool UpdateServerStatus();
  // Deletes the server's monitored row and its status row.
  bool DeleteMonitoredServer();
  // Publishes the records (the server first). False when the server is gone
  // from the management database (then dropped), the look-up failed (nothing
  // published this time) or its first insert failed.
  bool PublishStatusChanges(const std::vector<StatusRecord>& records);
  // The same with the look-up that the caller has just made, so that one
  // sample asks the management database once.
  bool PublishStatusChanges(const std::vector<StatusRecord>& records, DeviceLookup lookup);
  bool SendStatusEvent(size_t index);

  // The value written to perfstatus for a status level.
  static int32_t PerformanceStatus(int32_t level);
  // True when a change from `prev` to `level` is told by an event.
  static bool IsEventTransition(int32_t prev, int32_t level);

 private:
  std::vector<std::string> StatusWrite(const std::string& statement, int32_t deviceKey) const;

  int32_t m_iDeviceKey = 0;
  int32_t m_iMode = 0;
  std::string m_sServerName;
  std::string m_sIpAddress;
  std::vector<StatusRecord> m_Records;
  bool m_bFirstPublication = true;
};
