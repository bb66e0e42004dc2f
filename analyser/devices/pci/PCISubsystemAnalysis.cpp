// The PCI subsystem after a load: counters, analysis, issue check, pages,
// tree records and database rows.
#include <algorithm>
#include <cmath>

#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Utilities.h"

namespace {

// Width of PCI_Bus_Cfg.Bus_Name and PCI_Device_Cfg.Device_Name.
constexpr size_t kNameChars = 255;

// Analysis message numbers of the subsystem.
constexpr int32_t kMsgNotEnoughSamples = 6000;
constexpr int32_t kMsgNormal = 6011;
constexpr int32_t kMsgBusy = 6022;
constexpr int32_t kMsgBottleneck = 6030;

}  // namespace

std::string PCISubsystem::GetTreeLabel() { return "<!=PSST_Host_Buses_Tree=KZRMSG>Host Buses<!/PSST_Host_Buses_Tree>"; }

bool PCISubsystem::WriteTreeRecord(std::FILE* file) {
  // The keys are set before the file is tested, so they are in place even when the call returns
  // false.
  m_sParentKey = "Server";
  m_sKey = "PCISubsystem";
  if (file == nullptr) return false;
  WriteRecordLine(file);
  // After a load both lists have the same length and order; the smaller size keeps the index
  // within m_Buses if they ever differ.
  const size_t count = std::min(m_Children.size(), m_Buses.size());
  for (size_t i = 0; i < count; ++i) {
    WriteChildRecord(file, *m_Buses[i], static_cast<int32_t>(i), "-PCI-");
  }
  return true;
}

// Compares each bus with the average device count, rounded down and up, in two passes. Counts of 3
// and 2 average 2.5, giving bounds 2 and 3, so they are even. Counts of 4, 1 and 1 average 2, so
// all three lie outside and the spread is uneven, unless the exceptions below remove some of them.
bool PCISubsystem::DevicesUnevenlyDistributed(const std::vector<PCIBus*>& buses) {
  // Only buses with slots take part.
  std::vector<PCIBus*> taking;
  for (PCIBus* bus : buses) {
    if (bus->GetSlotCount() >= 1) taking.push_back(bus);
  }
  if (taking.empty()) return false;
  auto bounds = [](const std::vector<PCIBus*>& part, double& low, double& high) {
    double total = 0;
    for (PCIBus* bus : part) total += bus->GetDeviceCount();
    const double average = total / static_cast<double>(part.size());
    low = std::floor(average);
    high = std::ceil(average);
  };
  double low = 0;
  double high = 0;
  bounds(taking, low, high);
  // A full bus cannot take more devices, and a bus of embedded devices
  // cannot give any away: neither counts against the spread.
  std::vector<PCIBus*> kept;
  for (PCIBus* bus : taking) {
    const int32_t devices = bus->GetDeviceCount();
    if (devices < low) {
      if (!bus->IsFull()) kept.push_back(bus);
    } else if (devices > high) {
      if (devices > bus->GetIntegratedCount()) kept.push_back(bus);
    } else {
      kept.push_back(bus);
    }
  }
  // With one bus left there is nothing to compare. The test also covers an empty list, for which
  // bounds would divide by zero.
  if (kept.size() <= 1) return false;
  // The average is taken again without the buses left out. Take 5, 1 and 1 where the 5 are all
  // embedded: the first bounds are 2 and 3, the bus with 5 goes, and the other two average 1, so
  // the result is even.
  bounds(kept, low, high);
  for (PCIBus* bus : kept) {
    const int32_t devices = bus->GetDeviceCount();
    if (devices < low || devices > high) return true;
  }
  return false;
}

int32_t PCISubsystem::GetConfigIssues() {
  // The first call fixes the mask until ReleaseConfig clears the flag. Ask only after the cards
  // are bound and DropUnboundIntegratedDevices has run, or the mask keeps describing buses that
  // still hold unclaimed chipset functions.
  if (!m_bIssuesComputed) {
    std::vector<PCIBus*> buses;
    for (auto& bus : m_Buses) buses.push_back(bus.get());
    int32_t mask = 0;
    if (DevicesUnevenlyDistributed(buses)) mask |= kIssueUneven;
    for (PCIBus* bus : buses) {
      if (bus->HasUnknownPerformanceDevice()) mask |= kIssueUnknownPerformance;
    }
    m_iConfigIssues = mask;
    m_bIssuesComputed = true;
  }
  return m_iConfigIssues;
}

// The caller's mask chooses the texts, which lets the summary ask for the uneven spread alone.
// Bits without a text are ignored, and the result is then false.
bool PCISubsystem::GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask) {
  const size_t before = lines.size();
  if ((mask & kIssueUneven) != 0) {
    lines.push_back("<!=PSST_PCI_Devices=KZRMSG>PCI Devices are not evenly distributed among the available "
                    "PCI buses. <!/PSST_PCI_Devices><!=PSST_PCI_Devices_Note=KZRMSG>Note that embedded PCI "
                    "devices are also considered.<!/PSST_PCI_Devices_Note>");
  }
  if ((mask & kIssueUnknownPerformance) != 0) {
    lines.push_back("<!=PSST_Unknown_Performance=KZRMSG>The performance of at least one device is "
                    "not considered when analyzing bus performance.<!/PSST_Unknown_Performance>");
  }
  return lines.size() > before;
}

std::vector<std::string> PCISubsystem::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back("<!=PSST_Bus_Configuration=KZRMSG>*Bus Configuration<!/PSST_Bus_Configuration>");
  for (size_t i = 0; i < m_Buses.size(); ++i) {
    if (i > 0) lines.push_back("<br>");
    m_Buses[i]->AppendDetailLines(lines);
  }
  const int32_t mask = GetConfigIssues();
  // Explains the (*) that AppendLineText puts behind a card's name, so it is shown only when a bus
  // reports such a card.
  if ((mask & kIssueUnknownPerformance) != 0) {
    lines.push_back("<br>");
    lines.push_back("<!=PSST_Unknown_Perf_Ind=KZRMSG>Devices with unknown performance are marked "
                    "with (*).<!/PSST_Unknown_Perf_Ind>");
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back("<!=PSST_Configuration_Issues=KZRMSG>*Configuration Issues<!/PSST_Configuration_Issues>");
    GetConfigIssueTexts(lines, mask);
  }
  return lines;
}

bool PCISubsystem::GetConfigSummary(std::vector<std::string>& lines) {
  lines.push_back("<!=PSST_Host_Buses=KZRMSG>*Host Buses<!/PSST_Host_Buses>");
  // The heading and this notice are added even though the result is false, so the caller has lines
  // to show either way.
  if (m_bConfigInvalid) {
    lines.push_back("<!=PSST_PCI_Information=KZRMSG>PCI information could not be collected from "
                    "the Calder Management agent.<!/PSST_PCI_Information>");
    return false;
  }
  // Only the uneven spread concerns the buses as a group; the rest is left to each bus's own
  // lines.
  if ((GetConfigIssues() & kIssueUneven) != 0) GetConfigIssueTexts(lines, kIssueUneven);
  for (auto& bus : m_Buses) bus->GetIssueSummaryLine(lines);
  return true;
}

void PCISubsystem::GetBusCountText(std::vector<std::string>& lines) const {
  // No buses at all takes the plural branch and reads as 0 PCI Buses.
  if (m_Buses.size() == 1) {
    lines.push_back("<!=PSST_1_PCI_Bus=KZRMSG>1 PCI Bus<!/PSST_1_PCI_Bus>");
  } else {
    lines.push_back(IntToString(GetBusCount()) + "<!=PSST_PCI_Buses=KZRMSG> PCI Buses<!/PSST_PCI_Buses>");
  }
}

// The subsystem has no counters of its own to request; SetupMetrics has each bus build its list
// instead.
bool PCISubsystem::BuildCounterList() { return true; }

// LoadConfig calls this once the buses exist, and a reload has to run it again because its buses
// are new objects. The graph list gets the address of a member, which stays valid across reloads.
bool PCISubsystem::SetupMetrics() {
  for (auto& bus : m_Buses) bus->BuildCounterList();
  ClearCounters();
  m_GraphMetrics.push_back(&m_PciBytesPerSec);
  return true;
}

bool PCISubsystem::ComputeMetrics() {
  if (m_bConfigInvalid) return false;
  double bytes = 0;
  for (auto& bus : m_Buses) {
    // Each bus has to compute before its rate is read, or the sum would mix in the previous round.
    // Two buses at 10 and 30 add one sample of 40; without buses the sample is 0, so the history
    // still grows by one for each call.
    bus->ComputeMetrics();
    bytes += bus->BytesPerSec().GetValue();
  }
  m_PciBytesPerSec.AddSample(bytes);
  return true;
}

bool PCISubsystem::AnalyzePerformance() {
  if (m_bConfigInvalid) {
    SetStatusMessage(kStatusNotAnalysed, kMsgConfigNotLoaded);
    return false;
  }
  int32_t worst = kStatusNormal;
  bool allKnown = true;
  for (auto& bus : m_Buses) {
    // The buses are analysed before the sample test below, so each has its own status and message
    // even while the subsystem is still waiting for samples.
    bus->AnalyzePerformance();
    // Taking the maximum needs status values that rise with severity. As worst starts at
    // kStatusNormal, a bus with a lower value does not show in the result.
    worst = std::max(worst, bus->GetStatus());
    if (!bus->IsPerformanceKnown()) allKnown = false;
  }
  // Set ahead of the early return, so it is up to date while samples are still being gathered.
  SetPerformanceKnown(allKnown);
  // With a history length of 10, the ninth sample still ends here and the tenth is the first to be
  // judged. Too few samples is not a failure, hence true.
  if (m_PciBytesPerSec.GetCount() < m_PciBytesPerSec.GetHistoryLength()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgNotEnoughSamples);
    return true;
  }
  switch (worst) {
    case kStatusNormal: SetStatusMessage(kStatusNormal, kMsgNormal); break;
    case kStatusWarning: SetStatusMessage(kStatusWarning, kMsgBusy); break;
    case kStatusBottleneck: SetStatusMessage(kStatusBottleneck, kMsgBottleneck); break;
    default: SetStatusMessage(kStatusNotAnalysed, kMsgConfigNotLoaded); break;
  }
  return true;
}

std::vector<std::string> PCISubsystem::GetConfigSQL(const std::string& serverId, const std::string& cfgTime) {
  std::vector<std::string> statements;
  // Ends in a comma, so each VALUES list goes straight on with the bus number.
  const std::string keys = QuoteSqlText(serverId) + "," + QuoteSqlText(cfgTime) + ",";
  for (auto& bus : m_Buses) {
    statements.push_back("INSERT INTO PCI_Bus_Cfg (Server_Id,Cfg_Time,Bus_Number,Bus_Name) VALUES (" + keys +
                         IntToString(bus->GetBusNumber()) + "," + QuoteSqlColumn(bus->GetName(), kNameChars) + ")");
  }
  // A loop of its own puts all bus rows ahead of the device rows. One bus with three records gives
  // four statements.
  for (auto& bus : m_Buses) {
    // Goes through the buses and not m_Devices, so a record that was never put on a bus, or was
    // dropped from it, gets no row.
    for (const PCIDevice* record : bus->GetDevices()) {
      statements.push_back("INSERT INTO PCI_Device_Cfg (Server_Id,Cfg_Time,Bus_Number,Device_Number,"
                           "PCI_Slot_Number,Device_Name) VALUES (" +
                           keys + IntToString(bus->GetBusNumber()) + "," + IntToString(record->m_iDeviceNumber) + "," +
                           IntToString(record->m_iSlotNumber) + "," + QuoteSqlColumn(record->m_sName, kNameChars) +
                           ")");
    }
  }
  return statements;
}

std::vector<std::string> PCISubsystem::GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                                     const std::string& sampleTime) {
  std::vector<std::string> statements;
  // One row for each bus and none for the subsystem's own metric. The configuration time is
  // written beside the sample time, so a row can be matched to the PCI_Bus_Cfg row of the same
  // server and bus. After ReleaseConfig there are no buses and the list is empty. Columns and
  // values are matched by position alone, so a new column needs its value at the same place.
  for (auto& bus : m_Buses) {
    statements.push_back("INSERT INTO PCI_Bus_Metrics (Server_Id,Sample_Time,PCI_Bus_Number,Cfg_Time,Node_Seq,"
                         "Bus_Performance,Bus_Subtree_Status,Bus_Message,Bus_Action,Bytes_Per_Sec,"
                         "PCI_Bus_Utilization_Pct) VALUES (" +
                         QuoteSqlText(serverId) + "," + QuoteSqlText(sampleTime) + "," +
                         IntToString(bus->GetBusNumber()) + "," + QuoteSqlText(cfgTime) + "," +
                         IntToString(bus->GetNodeSeq()) + "," + IntToString(bus->GetStatus()) + "," +
                         IntToString(bus->GetStoredSubtreeStatus()) + "," + IntToString(bus->GetAnalysisMsgId()) + "," +
                         IntToString(bus->GetActionMsgId()) + "," + FormatNumber(bus->BytesPerSec().GetValue()) + "," +
                         FormatNumber(bus->BusUtilization().GetValue()) + ")");
  }
  return statements;
}
