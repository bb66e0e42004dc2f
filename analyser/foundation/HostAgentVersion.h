#pragma once
// Which version of the management agent's host process runs on a monitored
// server, and whether it is recent enough for ATA storage and for storage
// analysis as a whole. Each server object holds one; its configuration load
// refreshes it.
#include <cstdint>
#include <string>

class SnmpSession;

// The agent host's process name in the agent's running-software table.
extern const char* const kAgentHostProcessName;

class HostAgentVersion {
 public:
  // Name and version columns of the agent's running-software table.
  static constexpr const char* kNameColumn = ".1.3.6.1.4.1.232.11.2.7.2.1.4";
  static constexpr const char* kVersionColumnPrefix = ".1.3.6.1.4.1.232.11.2.7.2.1.8.";

  HostAgentVersion() = default;

  // Finds the agent's row when needed and reads its version. False when no
  // row names the process, the agent does not answer, the version text holds
  // anything but digits and dots, or the version changed since the first read
  // (the first version stays for the life of this object).
  bool UpdateAgentVersion(SnmpSession& session);
  bool MeetsStorageAgentMinimum();
  bool MeetsArrayAgentMinimum();

  void SetOsType(int32_t osType) { m_iOsType = osType; }
  int32_t GetOsType() const { return m_iOsType; }
  int32_t GetVersion() const { return m_iVersion; }
  const std::string& GetVersionText() const { return m_sVersion; }

  int32_t m_iOsType = 0;
  int32_t m_iVersion = 0;
  std::string m_sVersion;
  std::string m_sAtaRequiredVersion;
  std::string m_sStorageRequiredVersion;
  std::string m_sAgentRowOid;
  std::string m_sVersionOid;
};
