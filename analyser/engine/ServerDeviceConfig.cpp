// The server object as a device: the configuration load of the whole server,
// the check that the loaded configuration is still current, collection and
// computation of the counters, the server's own analysis, its summary lines,
// its graph metrics and the publication of the statuses.
#include <functional>

#include "analyser/devices/cpu/CPUSubsystem.h"
#include "analyser/devices/memory/MemorySubsystem.h"
#include "analyser/devices/nic/NICSubsystem.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageSubsystem.h"
#include "platform/db/Db.h"

namespace {

// Runs one step of a subsystem. A step that throws (an SNMP read of another
// type, a database failure that a record set lets pass) counts as a step that
// failed, so that the server's failure handling and its delay apply rather
// than an exception that would leave the server due again at once.
bool Guarded(const std::function<bool()>& step) {
  try {
    return step();
  } catch (const CKZRException&) {
    return false;
  } catch (const kzr::db::Error&) {
    return false;
  }
}

}  // namespace

bool ServerDevice::FailLoad(const std::string& text) {
  LogSubjectMessage(GetName(), text);
  SetState(kStateLoadFailed);
  HandleCriticalError(true);
  return false;
}

bool ServerDevice::LoadConfig(SnmpSession& session) {
  if (!IsConfigInvalid()) return false;
  ReleaseConfig();
  if (!Guarded([&] { return m_AgentVersion.UpdateAgentVersion(session); })) {
    return FailLoad("UpdateAgentVersion() returned false");
  }
  if (!LoadServerSection(session)) return false;
  if (!LoadSubsystems(session)) return false;

  AddChild(m_Cpu.get());
  AddChild(m_Memory.get());
  AddChild(m_Nic.get());
  AddChild(m_Storage.get());
  AddChild(m_Pci.get());
  SetHistoryLength(m_iAnalysisSamples);
  NumberNodes(0);
  WriteTreeRecord(nullptr);

  if (!Guarded([&] { return InitializeMetrics(session); })) {
    return FailLoad("LoadConfig - InitializeMetrics returned false");
  }
  SetState(kStateOk);
  SetConfigInvalid(false);
  return true;
}

bool ServerDevice::LoadServerSection(SnmpSession& session) {
  try {
    m_sModel = session.SNMPGetString(kModelOid);
    m_sOsName = session.SNMPGetString(kOsNameOid);
    m_sOsVersion = session.SNMPGetString(kOsVersionOid);
    m_sOsDescription = session.SNMPGetString(kOsDescriptionOid);
    m_sSerialNumber = session.SNMPGetString(kSerialNumberOid);
    m_AgentVersion.SetOsType(session.SNMPGetInt(kOsTypeOid));
    SetupMetrics();
  } catch (const CKZRException&) {
    return FailLoad("In LoadConfig - Server section failed");
  }

  // The enclosure is optional: its first row gives the slot and the name.
  try {
    const SnmpValue value = session.SNMPGetValue(kEnclosureOid);
    const SnmpOid returned = value.GetOid();
    if (value.GetType() != SnmpValue::kNone && SnmpSession::IsUnderColumn(kEnclosureOid, returned.GetText()) &&
        returned.Count() > 0) {
      m_iEnclosureSlot = static_cast<int32_t>(returned.At(static_cast<uint32_t>(returned.Count() - 1)));
      m_sEnclosureName = value.AsText();
    }
  } catch (const CKZRException&) {
    m_iEnclosureSlot = 0;
  }
  return true;
}

bool ServerDevice::LoadSubsystems(SnmpSession& session) {
  m_Cpu->SetModel(m_sModel);
  if (!Guarded([&] { return m_Cpu->LoadConfig(session); })) {
    return FailLoad("LoadConfig - CPU load failed");
  }
  if (!Guarded([&] { return m_Memory->LoadConfig(session); })) {
    return FailLoad("LoadConfig - Memory load failed");
  }
  m_Pci->SetServerModel(m_sModel);
  if (!Guarded([&] { return m_Pci->LoadConfig(session); })) {
    return FailLoad("LoadConfig - PCI load failed");
  }
  m_Nic->SetPciSubsystem(m_Pci.get());
  if (!Guarded([&] { return m_Nic->LoadConfig(session); })) {
    return FailLoad("LoadConfig - NIC load failed");
  }
  m_iOverflowCheckInterval = m_Nic->GetOverflowCheckInterval();
  if (!Guarded([&] { return m_Storage->Discover(session, &m_AgentVersion); })) {
    return FailLoad("LoadConfig - Storage load failed");
  }
  // The storage controllers bind to their PCI slot records before the PCI
  // subsystem drops the integrated devices that nothing bound and settles
  // the bus modes; only an exception makes this step fail.
  const bool bound = Guarded([&] {
    m_Storage->AttachToPciSubsystem(m_Pci.get());
    m_Pci->DropUnboundIntegratedDevices();
    m_Pci->SettleBusModes();
    return true;
  });
  if (!bound) return FailLoad("LoadConfig - PCI load failed");
  return true;
}

bool ServerDevice::InValidateConfig(SnmpSession& session) {
  if (IsConfigInvalid()) return false;
  std::string serial;
  try {
    static const SnmpRequestOid serialNumber(kSerialNumberOid);  // checked at every sample: parsed once
    serial = session.SNMPGetString(serialNumber);
  } catch (const CKZRException&) {
    SetConfigInvalid(true);
    LogSubjectMessage(GetName(), "InValidateConfig - serial number retrival failed");
    return true;
  }
  bool changed = serial != m_sSerialNumber;
  if (!changed) {
    for (MonitoredDevice* subsystem : Subsystems()) {
      // A check that throws cannot vouch for the configuration.
      bool threw = false;
      try {
        changed = subsystem->InValidateConfig(session);
      } catch (const CKZRException&) {
        threw = true;
      } catch (const kzr::db::Error&) {
        threw = true;
      }
      if (threw) changed = true;
      if (changed) break;
    }
  }
  if (!changed) return false;
  SetConfigInvalid(true);
  LogSubjectMessage(GetName(), "Invalidate config - one of the subsystem has invalidated config");
  return true;
}

bool ServerDevice::CollectMetrics(SnmpSession& session) {
  if (IsConfigInvalid()) return false;
  static const char* const kFailures[] = {
      "CollectMetrics - CPU collect failed", "CollectMetrics - memory collect failed",
      "CollectMetrics - NIC collect failed", "CollectMetrics - storage collect failed",
      "CollectMetrics - PCI collect failed"};
  const std::vector<MonitoredDevice*> subsystems = Subsystems();
  for (size_t i = 0; i < subsystems.size(); ++i) {
    MonitoredDevice* subsystem = subsystems[i];
    if (!Guarded([&] { return subsystem->CollectMetrics(session); })) {
      LogSubjectMessage(GetName(), kFailures[i]);
      return false;
    }
  }
  return true;
}

bool ServerDevice::ComputeMetrics() {
  if (IsConfigInvalid()) return false;
  // Storage before PCI: the buses sum their cards' byte rates of this sample.
  for (MonitoredDevice* subsystem : Subsystems()) subsystem->ComputeMetrics();
  return true;
}

bool ServerDevice::InitializeMetrics(SnmpSession& session) { return m_Nic->InitializeMetrics(session); }

bool ServerDevice::CheckMetricOverflow(SnmpSession& session) {
  if (IsConfigInvalid()) return false;
  return m_Nic->CheckMetricOverflow(session);
}

bool ServerDevice::SetupMetrics() {
  if (!IsConfigInvalid()) return false;
  BuildCounterList();
  return true;
}

bool ServerDevice::BuildCounterList() {
  ClearCounters();
  // The graph list only reads the subsystems' metrics.
  m_GraphMetrics.push_back(const_cast<Metric*>(&m_Cpu->GetAvgProcessorBusy()));
  m_GraphMetrics.push_back(const_cast<Metric*>(&m_Memory->GetAvailableKBytes()));
  m_GraphMetrics.push_back(const_cast<Metric*>(&m_Memory->GetPageFaults()));
  m_GraphMetrics.push_back(const_cast<Metric*>(&m_Nic->GetNetworkBytes()));
  m_GraphMetrics.push_back(&m_Storage->BytesPerSec());
  m_GraphMetrics.push_back(&m_Pci->PciBytesPerSec());
  return true;
}

void ServerDevice::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_Cpu->SetHistoryLength(samples);
  m_Memory->SetHistoryLength(samples);
  m_Nic->SetHistoryLength(samples);
  m_Storage->SetHistoryLength(samples);
  m_Pci->SetHistoryLength(samples);
}

bool ServerDevice::AnalyzePerformance() {
  if (IsConfigInvalid()) return false;
  SetAnalysed(true);
  const std::vector<MonitoredDevice*> subsystems = Subsystems();
  for (MonitoredDevice* subsystem : subsystems) subsystem->AnalyzePerformance();

  bool allKnown = true;
  for (MonitoredDevice* subsystem : subsystems) {
    if (!subsystem->IsPerformanceKnown()) allKnown = false;
  }
  bool enoughHistory = true;
  for (const Metric* metric : m_GraphMetrics) {
    if (metric->GetCount() < metric->GetHistoryLength()) enoughHistory = false;
  }

  std::vector<int32_t> levels;
  for (MonitoredDevice* subsystem : subsystems) levels.push_back(subsystem->GetStatus());
  const Rating rating = RateServer(levels, allKnown, enoughHistory);
  if (rating.action != 0) {
    SetStatusMessages(rating.level, rating.analysis, rating.action);
  } else {
    SetStatusMessage(rating.level, rating.analysis);
  }
  GetSubtreeStatus();
  return true;
}

ServerDevice::Rating ServerDevice::RateServer(const std::vector<int32_t>& levels, bool allKnown, bool enoughHistory) {
  if (!enoughHistory) return allKnown ? Rating{kStatusNotAnalysed, 100, 100} : Rating{kStatusNotAnalysed, 101, 120};
  // The highest level and who holds it: processors 130, memory 131, network
  // 132, storage 133, PCI 134; a tie gives 135.
  int32_t highest = levels.empty() ? kStatusNotAnalysed : levels[0];
  int32_t action = 130;
  for (size_t i = 1; i < levels.size(); ++i) {
    if (levels[i] > highest) {
      highest = levels[i];
      action = 130 + static_cast<int32_t>(i);
    } else if (levels[i] == highest) {
      action = 135;
    }
  }
  switch (highest) {
    case kStatusNormal: return {kStatusNormal, allKnown ? 110 : 121, 0};
    case kStatusWarning: return {kStatusWarning, allKnown ? 120 : 122, action};
    case kStatusBottleneck: return {kStatusBottleneck, allKnown ? 130 : 131, action};
    default: return {kStatusNotAnalysed, kMsgConfigNotLoaded, 0};
  }
}

bool ServerDevice::GetConfigSummary(std::vector<std::string>& lines) {
  lines.push_back("<!=OrvanST_Server_Name=KZRMSG>Server Name: <b><!/OrvanST_Server_Name>" + GetName() + "</b>");
  lines.push_back("<!=OrvanST_Server_Ip=KZRMSG>Server IP: <b><!/OrvanST_Server_Ip>" + m_sIpAddress + "</b>");
  lines.push_back("<!=OrvanST_Serial_Number=KZRMSG>Serial Number: <b><!/OrvanST_Serial_Number>" + m_sSerialNumber +
                  "</b>");
  lines.push_back("<br>");
  for (MonitoredDevice* subsystem : Subsystems()) subsystem->GetConfigSummary(lines);
  return true;
}

bool ServerDevice::UpdateMonitoredServersMode() {
  // One look-up serves both the check and the publication.
  const StatusPublisher::DeviceLookup lookup = m_StatusPublisher.LookUpDevice();
  if (lookup != StatusPublisher::DeviceLookup::kMissing) {
    std::vector<StatusRecord> records;
    records.push_back({"Server", m_iPrevStatus, m_iStatus, m_iAnalysisMsgId});
    for (GenericObject* child : m_Children) {
      records.push_back(
          {child->GetObjectName(), child->GetPrevStatus(), child->GetStatus(), child->GetAnalysisMsgId()});
    }
    m_StatusPublisher.PublishStatusChanges(records, lookup);
  } else {
    m_bActive = false;
    m_uNextRunTime = 0;
    LogSubjectMessage(GetName(), "Device does not exist in QX 7 table - setting is monitored flag to false");
    if (!m_StatusPublisher.DeleteMonitoredServer()) {
      LogSubjectMessage(GetName(), "UpdateMonitoredServersMode() returned false");
    }
  }
  return true;
}
