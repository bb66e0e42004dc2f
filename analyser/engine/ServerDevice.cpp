// The server object as a whole: construction and destruction, the clock,
// the run state with failure handling and rescheduling, the SNMP session and
// the reload of the server's own row of KZR_Monitored_Servers.
#include "analyser/engine/ServerDevice.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "analyser/devices/cpu/CPUSubsystem.h"
#include "analyser/devices/memory/MemorySubsystem.h"
#include "analyser/devices/nic/NICSubsystem.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageSubsystem.h"

ServerDevice::ServerDevice(const std::string& key)
    : MonitoredDevice("Server"),
      m_sServerId(key),
      m_sServerKey(key),
      m_sSerialNumber(key),
      m_Cpu(std::make_unique<CPUSubsystem>()),
      m_Memory(std::make_unique<MemorySubsystem>()),
      m_Storage(std::make_unique<StorageSubsystem>()),
      m_Nic(std::make_unique<NICSubsystem>()),
      m_Pci(std::make_unique<PCISubsystem>()) {
  m_sKey = "Server";
  m_sParentKey.clear();
  m_iColumnCode = 0;
}

ServerDevice::ServerDevice(const std::string& key, const std::string& ipAddress, const std::string& community)
    : ServerDevice(key) {
  m_sIpAddress = ipAddress;
  m_sCommunity = community;
}

ServerDevice::~ServerDevice() { ReleaseConfig(); }

std::vector<MonitoredDevice*> ServerDevice::Subsystems() const {
  return {m_Cpu.get(), m_Memory.get(), m_Nic.get(), m_Storage.get(), m_Pci.get()};
}

// ---- clock ----

void ServerDevice::SetClock(Clock clock) { m_Clock = std::move(clock); }

uint32_t ServerDevice::CurrentTime() const { return m_Clock ? m_Clock() : Now(); }

std::string ServerDevice::FormatTime(uint32_t t, std::string& sortable) {
  const std::time_t when = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&when, &tm);
  const std::string year = IntToString(tm.tm_year + 1900);
  const std::string month = IntToString2(tm.tm_mon + 1);
  const std::string day = IntToString2(tm.tm_mday);
  const std::string clock = IntToString2(tm.tm_hour) + ":" + IntToString2(tm.tm_min) + ":" + IntToString2(tm.tm_sec);
  sortable = year + "-" + month + "-" + day + " " + clock;
  return month + "/" + day + "/" + year + " " + clock;
}

// ---- run state, failures, schedule ----

bool ServerDevice::SetState(int32_t state) {
  m_iPrevState = m_iState;
  m_iState = state;
  const bool changed = m_iPrevState != m_iState;
  if (changed && IsLoggingEnabled()) {
    LogSubjectMessage(GetName(), "State changed from " + IntToString(m_iPrevState) + " to " + IntToString(m_iState));
  }
  return changed;
}

bool ServerDevice::HandleCriticalError(bool force) {
  bool critical = false;
  if (force || m_iErrorClass == kErrorNoRunYet || m_iErrorClass == kErrorHandled) {
    SetStatusMessage(kStatusCritical, kMsgConfigNotLoaded);
    critical = true;
    ReleaseConfig();
    Reschedule(kCriticalErrorDelay);
    LogSubjectMessage(GetName(), "Critical Error");
    // No sample until the configuration loads again: the due times up to
    // now are named here, the later ones by that load.
    const uint32_t now = CurrentTime();
    LogSkippedSamples(now, [&] { return "a critical error at " + SortableTime(now) + " released the configuration"; });
  } else if (m_iErrorClass == kErrorLastRunOk) {
    // The first failure after a good run only marks the server not analysed.
    SetStatusMessage(kStatusNotAnalysed, kMsgConfigNotLoaded);
  }
  m_iErrorClass = kErrorHandled;
  UpdateMonitoredServersMode();
  return critical;
}

void ServerDevice::Reschedule(uint32_t seconds) {
  m_uNextRunTime = CurrentTime() + seconds;
  if (IsLoggingEnabled()) {
    LogSubjectMessage(GetName(), "Reschedule in " + IntToString(static_cast<int32_t>(seconds)) + " seconds");
  }
}

void ServerDevice::ScheduleSample(bool log) {
  m_uNextRunTime = m_uNextOverflowCheck < m_uNextSample ? m_uNextOverflowCheck : m_uNextSample;
  if (log && IsLoggingEnabled()) {
    const int32_t in = static_cast<int32_t>(m_uNextRunTime - CurrentTime());
    LogSubjectMessage(GetName(), "ScheduleSample in " + IntToString(in) + " seconds.");
  }
}

uint32_t ServerDevice::NextRunTime() { return m_uNextRunTime; }

bool ServerDevice::IsSampleDue(uint32_t now) { return !IsConfigInvalid() && m_uNextRunTime <= now; }

bool ServerDevice::IsConfigDue(uint32_t now) { return IsConfigInvalid() && m_uNextRunTime <= now; }

// ---- SNMP session ----

bool ServerDevice::OpenSNMP() {
  // A failure below publishes the server's status: the publisher must know
  // the server already, or the look-up of device 0 would drop the server
  // from monitoring when its very first session does not open.
  m_StatusPublisher.SetIdentity(m_iDeviceKey, GetName(), m_sIpAddress, m_iModeOfOperation);
  try {
    m_Session.CloseSession();
  } catch (const CKZRException&) {
    // A session that does not close is opened anew below.
  }
  m_Session.SetAgent(m_sIpAddress.size() >= 5 ? m_sIpAddress : GetName());
  m_Session.SetCommunity(m_sCommunity);
  uint32_t error = 0;
  try {
    if (m_Session.OpenSession()) return true;
  } catch (const CKZRException& e) {
    // Handled below, as a session that did not open.
    error = e.OsError();
  }
  SetState(kStateSnmpOpenFailed);
  const std::string reason = error != 0 ? std::strerror(static_cast<int>(error)) : std::string();
  LogSubjectMessage(GetName(), "Open SNMP Session failed" + (reason.empty() ? std::string() : ": " + reason));
  // Out of descriptors or memory: the process is short, not the agent.
  // Counted as the server's failure, two in a row would release its
  // configuration for 300 s, long after the shortage is over.
  if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
    RunWithoutSession(reason);
    return false;
  }
  if (!HandleCriticalError(false)) Reschedule(kSnmpOpenRetryDelay);
  return false;
}

bool ServerDevice::CloseSession() {
  try {
    m_Session.CloseSession();
    return true;
  } catch (const CKZRException&) {
    return false;
  }
}

// ---- the server's row ----

bool ServerDevice::ReloadMonitoredServerRow() {
  KZRDatabase db;
  // A failed open is logged; the query then finds no row and the server
  // keeps its parameters until the next reload request.
  static_cast<void>(db.OpenConnection());
  RecordSet rows(
      db.ExeGetRecordSet("SELECT Device_Key, Community_String, Server_Serial_No, Server_Name, Server_Ip, "
                         "Mode_Of_Operation, Analysis_Samples FROM KZR_Monitored_Servers WHERE Server_Serial_No = ?",
                         {kzr::db::Param(m_sServerKey)}));
  if (rows.GetRecordCount() == 1) {
    const int32_t deviceKey = rows.GetFieldInt("Device_Key");
    const int32_t mode = rows.GetFieldInt("Mode_Of_Operation");
    const int32_t samples = rows.GetFieldInt("Analysis_Samples");
    const std::string name = rows.GetFieldString("Server_Name");
    const std::string ip = rows.GetFieldString("Server_Ip");
    const std::string community = rows.GetFieldString("Community_String");
    if (ParametersChanged(deviceKey, name, ip, community, mode, samples)) {
      m_iDeviceKey = deviceKey;
      m_sCommunity = community;
      SetName(name);
      m_sIpAddress = ip;
      SetMode(mode);
      m_iAnalysisSamples = samples;
      SetHistoryLength(samples);
      m_bNewSession = true;
      LogSubjectMessage(GetName(), "Need to update parameter flag set - modifying operating parameters");
    }
  }
  if (rows.IsOpen()) rows.Close();
  m_bReloadRequested = false;
  db.CloseConnection();
  return true;
}

bool ServerDevice::ParametersChanged(int32_t deviceKey, const std::string& name, const std::string& ipAddress,
                                     const std::string& community, int32_t mode, int32_t analysisSamples) {
  if (deviceKey == m_iDeviceKey) {
    return !(name == GetName() && ipAddress == m_sIpAddress && community == m_sCommunity &&
             mode == m_iModeOfOperation && analysisSamples == m_iAnalysisSamples);
  }
  // Another device: its status rows are inserted anew at the next publication.
  m_StatusPublisher.SetFirstPublication();
  return true;
}
