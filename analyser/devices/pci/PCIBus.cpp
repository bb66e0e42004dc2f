/*
 * Gathers the device records of one PCI bus, settles the mode the bus and its bound cards run at,
 * and turns the cards' byte rates into a bus load that is judged against two limits. SettleModes
 * has to come before sampling and analysis, since ComputeMetrics needs the cards' operating modes
 * and AnalyzePerformance needs that of the bus. The issue mask and the device counts are computed
 * on first demand and then kept, so they should be asked for only after devices are added and
 * bound and modes are settled. Device records are held by plain pointer and not deleted here.
 */
#include "analyser/devices/pci/PCIBus.h"

#include <bit>
#include <utility>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/Utilities.h"

namespace {

// Analysis message numbers of a bus.
constexpr int32_t kMsgNotEnoughSamples = 6200;
constexpr int32_t kMsgSpeedUnknown = 6201;
constexpr int32_t kMsgNormal = 6210;
constexpr int32_t kMsgNormalUnknownPerf = 6211;
constexpr int32_t kMsgBusy = 6220;
constexpr int32_t kMsgBusyUnknownPerf = 6221;
constexpr int32_t kMsgBottleneck = 6230;

constexpr double kBusyPercent = 60.0;
constexpr double kBottleneckPercent = 75.0;

const char kSpeedUnknownText[] =
    "<!=KPBT_PCI_Speed=KZRMSG>The operating PCI speed cannot be determined.<!/KPBT_PCI_Speed>";
const char kOperatingAtText[] = "<!=KPBT_Operationg_At=KZRMSG>Operating at <!/KPBT_Operationg_At>";

// A PCI-X mode with an unknown clock counts as undetermined as well, so it leads to the same issue
// bit, texts and skipped analysis as a wholly unknown mode.
bool Undetermined(const PCIBusMode& mode) {
  const int32_t code = mode.GetModeCode();
  return code == PCIBusMode::kUnknown || code == PCIBusMode::kPciXUnknownClock;
}

}  // namespace

PCIBus::PCIBus(int32_t busNumber)
    : Device("PCI"),
      m_iBusNumber(busNumber),
      m_BusUtilization("<!=KPBT_Bus_Utilization=KZRMSG>Bus Utilization%<!/KPBT_Bus_Utilization>"),
      m_BytesPerSec("<!=KPBT_Bytes_sec=KZRMSG>Bytes/Sec<!/KPBT_Bytes_sec>") {
  SetPresent(true);
}

PCIBus::~PCIBus() = default;

std::string PCIBus::GetTreeLabel() { return m_sBusName; }

bool PCIBus::WriteTreeRecord(std::FILE* file) {
  for (size_t i = 0; i < m_Children.size(); ++i) {
    WriteChildRecord(file, *m_Children[i], static_cast<int32_t>(i), "-AC-");
  }
  return file != nullptr;
}

int32_t PCIBus::GetConfigIssues() {
  if (!m_bIssuesComputed) {
    int32_t mask = 0;
    // This call also fills the cached device counts if they are not there yet, so asking for
    // issues fixes the counts too.
    if (HasUnknownPerformanceDevice()) mask |= kIssueUnknownPerformance;
    if (Undetermined(m_OperatingMode)) mask |= kIssueSpeedUnknown;
    for (const PCIDevice* record : m_Devices) {
      if (record->Is64BitCardIn32BitSlot()) {
        mask |= kIssue64BitIn32BitSlot;
        break;
      }
    }
    m_iConfigIssues = mask;
    m_bIssuesComputed = true;
  }
  return m_iConfigIssues;
}

std::vector<std::string> PCIBus::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back("<!=KPBT_PCI_Support=KZRMSG>*PCI Support<!/KPBT_PCI_Support>");
  const bool supported = !Undetermined(m_SupportedMode);
  const bool operating = !Undetermined(m_OperatingMode);
  if (supported && operating) {
    std::string line = kOperatingAtText + m_OperatingMode.GetShortDescription();
    // Equal mode codes read "(maximum)"; otherwise the supported mode follows in brackets, to show
    // that the bus could run faster or differently.
    if (m_SupportedMode.GetModeCode() == m_OperatingMode.GetModeCode()) {
      line += "<!=KPBT_Maximum=KZRMSG> (maximum).<!/KPBT_Maximum>";
    } else {
      line += "<!=KPBT_Parenthetic=KZRMSG> (<!/KPBT_Parenthetic>" + m_SupportedMode.GetShortDescription() +
              "<!=KPBT_Supported=KZRMSG> supported).<!/KPBT_Supported>";
    }
    lines.push_back(line);
  } else if (supported) {
    lines.push_back("<!=KPBT_This_Bus_Supports=KZRMSG>This Bus supports <!/KPBT_This_Bus_Supports>" +
                    m_SupportedMode.GetShortDescription() +
                    "<!=KPBT_But_PCI_Speed=KZRMSG>, but the operating PCI speed cannot be "
                    "determined.<!/KPBT_But_PCI_Speed>");
  } else if (operating) {
    lines.push_back(kOperatingAtText + m_OperatingMode.GetLongDescription() + "<!=KPBT_Period=KZRMSG>.<!/KPBT_Period>");
  } else {
    lines.push_back(kSpeedUnknownText);
  }
  if (!m_Devices.empty()) {
    lines.push_back("<br>");
    lines.push_back("<!=KPBT_PCI_Device=KZRMSG>*PCI Devices<!/KPBT_PCI_Device>");
    for (const PCIDevice* record : m_Devices) record->AppendLineText(lines);
  }
  const int32_t mask = GetConfigIssues();
  if ((mask & kIssueUnknownPerformance) != 0) {
    lines.push_back("<br>");
    lines.push_back("<!=KPBT_Unknown_Perf_Ind=KZRMSG>Devices with unknown performance are marked "
                    "with (*).<!/KPBT_Unknown_Perf_Ind>");
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back("<!=KPBT_Configuration_Issues=KZRMSG>*Configuration Issues<!/KPBT_Configuration_Issues>");
    GetConfigIssueTexts(lines, mask);
  }
  return lines;
}

bool PCIBus::BuildCounterList() {
  ClearCounters();
  m_GraphMetrics.push_back(&m_BytesPerSec);
  m_GraphMetrics.push_back(&m_BusUtilization);
  return true;
}

void PCIBus::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  // AnalyzePerformance waits until the utilization series holds this many samples, so a longer
  // history also delays the first verdict.
  m_BusUtilization.SetHistoryLength(samples);
  m_BytesPerSec.SetHistoryLength(samples);
}

// Adds up the rates the bound cards hold at this moment, so the cards must have computed theirs
// for the current sample first.
bool PCIBus::ComputeMetrics() {
  double bytes = 0;
  double utilization = 0;
  for (const PCIDevice* record : m_Devices) {
    KZRController* card = record->m_pBoundDevice;
    if (card == nullptr) continue;
    const double rate = card->BytesPerSec().GetValue();
    bytes += rate;
    // Each card's share is measured against its own operating mode.
    if (card->GetOperatingMode().IsKnown()) {
      utilization += card->GetOperatingMode().UtilizationPercent(rate);
    }
  }
  m_BytesPerSec.AddSample(bytes);
  m_BusUtilization.AddSample(utilization);
  return true;
}

bool PCIBus::AnalyzePerformance() {
  // Without a bus speed the load cannot be judged, so the performance is marked as not known and
  // the samples are not looked at.
  if (Undetermined(m_OperatingMode)) {
    SetStatusMessage(kStatusNotAnalysed, kMsgSpeedUnknown);
    SetPerformanceKnown(false);
    return true;
  }
  SetPerformanceKnown(true);
  // The average is judged only over a full history: with a length of 10 and 4 samples the bus
  // stays not analysed.
  if (m_BusUtilization.GetCount() < m_BusUtilization.GetHistoryLength()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgNotEnoughSamples);
    return true;
  }
  const double average = m_BusUtilization.GetAverage();
  const bool unknown = HasUnknownPerformanceDevice();
  // Both limits belong to the higher band: 59.9 is normal, 60.0 busy and 75.0 a bottleneck.
  if (average < kBusyPercent) {
    SetStatusMessage(kStatusNormal, unknown ? kMsgNormalUnknownPerf : kMsgNormal);
  } else if (average < kBottleneckPercent) {
    // A bus whose load is only partly known is not called busy.
    if (unknown) {
      SetStatusMessage(kStatusNormal, kMsgBusyUnknownPerf);
    } else {
      SetStatusMessage(kStatusWarning, kMsgBusy);
    }
  } else {
    // No distinction for unknown devices here: their load could only raise an average that is
    // already over the limit.
    SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
  }
  return true;
}

std::vector<std::string> PCIBus::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> PCIBus::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

bool PCIBus::GetIssueSummaryLine(std::vector<std::string>& lines) {
  std::string line = "<b>" + m_sBusName + ":</b>";
  const int32_t mask = GetConfigIssues();
  // With issues the bus name stands on its own line above the texts; without any, name and message
  // share one line.
  if (mask != 0) {
    lines.push_back(line);
    GetConfigIssueTexts(lines, mask);
  } else {
    line += "<!=KPBT_No_Configuration_Issue=KZRMSG> No configuration issues "
            "identified.<!/KPBT_No_Configuration_Issue>";
    lines.push_back(line);
  }
  return true;
}

// Appends one text for each known bit that is set and answers whether lines were added; a mask of
// 0 leaves the list as it was.
bool PCIBus::GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask) {
  const size_t before = lines.size();
  if ((mask & kIssueUnknownPerformance) != 0) {
    lines.push_back("<!=KPBT_Unknown_Perf=KZRMSG>The performance of at least one device is not "
                    "considered when analyzing bus performance.<!/KPBT_Unknown_Perf>");
  }
  if ((mask & kIssueSpeedUnknown) != 0) lines.push_back(kSpeedUnknownText);
  if ((mask & kIssue64BitIn32BitSlot) != 0) {
    lines.push_back("<!=KPBT_64_Bit_Into_32_Bit_Slot=KZRMSG>A 64 bit device is inserted into a "
                    "32 bit slot.<!/KPBT_64_Bit_Into_32_Bit_Slot>");
  }
  return lines.size() > before;
}

void PCIBus::Configure(const std::string& name, const PCIBusMode& supported, int32_t sortOrder) {
  m_sBusName = name;
  m_SupportedMode = supported;
  m_iSortOrder = sortOrder;
}

void PCIBus::AddDevice(PCIDevice* record) {
  // Null is ignored, which lets the loops over the list dereference each record unchecked. Adding
  // does not reset counts that are already cached.
  if (record != nullptr) m_Devices.push_back(record);
}

// Exchange sort, ascending, with slot 0 first: 3, 1, 0 becomes 0, 1, 3. Records with equal slot
// numbers may change their order: 2a, 2b, 1 ends as 1, 2b, 2a.
void PCIBus::SortDevicesBySlot() {
  for (size_t i = 0; i < m_Devices.size(); ++i) {
    for (size_t j = i + 1; j < m_Devices.size(); ++j) {
      if (m_Devices[j]->m_iSlotNumber < m_Devices[i]->m_iSlotNumber) {
        std::swap(m_Devices[i], m_Devices[j]);
      }
    }
  }
}

// Takes a record off the list only when all three hold: slot number 0, no bound device and the ISA
// bridge class bit. The record itself lives on, with its name marked for whoever still refers to
// it.
void PCIBus::DropUnboundIntegratedDevices() {
  std::vector<PCIDevice*> kept;
  kept.reserve(m_Devices.size());
  for (PCIDevice* record : m_Devices) {
    if (record->m_iSlotNumber == 0 && record->m_pBoundDevice == nullptr &&
        (record->m_iClassBits & PCIDevice::kClassIsaBridge) != 0) {
      record->m_sName += " - REMOVE";
    } else {
      kept.push_back(record);
    }
  }
  m_Devices.swap(kept);
}

void PCIBus::SettleModes() {
  PCIBusMode operating{PCIBusMode::kUnknown};
  bool found = false;
  // The first bound record with a known mode decides for the whole bus, so list order matters when
  // records disagree. Unbound records have no say.
  for (const PCIDevice* record : m_Devices) {
    if (record->m_pBoundDevice == nullptr) continue;
    const PCIBusMode slotMode(record->GetModeCode());
    if (slotMode.IsKnown()) {
      operating = slotMode;
      found = true;
      break;
    }
  }
  if (!found) {
    // Nothing to start from: the operating modes of the bus and its cards stay as they were.
    if (!m_SupportedMode.IsKnown()) return;
    // No record reported a mode, so it is worked out from the bus's supported mode, negotiated in
    // turn with what each bound card supports.
    operating = m_SupportedMode;
    for (const PCIDevice* record : m_Devices) {
      if (record->m_pBoundDevice != nullptr) {
        operating.Negotiate(record->m_pBoundDevice->GetSupportedMode());
      }
    }
    if (!operating.IsKnown()) return;
  }
  m_OperatingMode = operating;
  for (const PCIDevice* record : m_Devices) {
    KZRController* card = record->m_pBoundDevice;
    if (card == nullptr) continue;
    // Works on a copy, so the card's supported mode stays intact while the copy is fitted to the
    // bus mode.
    PCIBusMode mode = card->GetSupportedMode();
    // The slot width counts only for a card that sits in a slot; for slot 0, or a width that is
    // neither 32 nor 64, the bus mode is adopted without a width.
    if (card->GetPCISlot() != 0) {
      if (record->m_iSlotWidth == PCIDevice::kWidth32) {
        mode.AdoptBusModeForSlot(operating, 32);
      } else if (record->m_iSlotWidth == PCIDevice::kWidth64) {
        mode.AdoptBusModeForSlot(operating, 64);
      } else {
        mode.AdoptBusMode(operating);
      }
    } else {
      mode.AdoptBusMode(operating);
    }
    // Stored in the card itself, where ComputeMetrics reads it to work out the card's share.
    card->OperatingMode() = mode;
  }
}

void PCIBus::ComputeStatistics() {
  // Each set bit among the low 16 is one slot: 0x000E gives 3. The mask drops higher bits, so a
  // sign-extended value cannot inflate the count.
  m_iSlotCount = std::popcount(static_cast<uint32_t>(m_iSlotMask) & 0xFFFFu);
  m_iDeviceCount = 0;
  m_iOccupiedSlots = 0;
  m_iIntegratedDevices = 0;
  m_bHasUnknownPerfDevice = false;
  for (const PCIDevice* record : m_Devices) {
    if (!record->IsEmptySlot()) ++m_iDeviceCount;
    if (record->IsOccupiedSlot()) ++m_iOccupiedSlots;
    if (record->IsIntegrated()) ++m_iIntegratedDevices;
    if (record->m_pBoundDevice != nullptr && record->m_pBoundDevice->HasUnknownPerformance()) {
      m_bHasUnknownPerfDevice = true;
    }
  }
  m_bStatsValid = true;
}

int32_t PCIBus::GetSlotCount() {
  if (m_bStatsValid) return m_iSlotCount;
  // Counts from the mask directly rather than calling ComputeStatistics, so asking for slots early
  // does not fix the device counts.
  return std::popcount(static_cast<uint32_t>(m_iSlotMask) & 0xFFFFu);
}

int32_t PCIBus::GetDeviceCount() {
  if (!m_bStatsValid) ComputeStatistics();
  return m_iDeviceCount;
}

int32_t PCIBus::GetOccupiedSlotCount() {
  if (!m_bStatsValid) ComputeStatistics();
  return m_iOccupiedSlots;
}

int32_t PCIBus::GetIntegratedCount() {
  if (!m_bStatsValid) ComputeStatistics();
  return m_iIntegratedDevices;
}

// A bus without slots counts as full, since 0 occupied is not less than 0 slots.
bool PCIBus::IsFull() { return GetOccupiedSlotCount() >= GetSlotCount(); }

bool PCIBus::HasUnknownPerformanceDevice() {
  if (!m_bStatsValid) ComputeStatistics();
  return m_bHasUnknownPerfDevice;
}

void PCIBus::AppendDetailLines(std::vector<std::string>& lines) {
  lines.push_back("<b>" + m_sBusName + "</b>");
  // An empty bus gets an explicit message, so its heading never stands alone.
  if (m_Devices.empty()) {
    lines.push_back("<!=KPBT_No_Monitored_Devices=KZRMSG>No monitored devices on this "
                    "bus.<!/KPBT_No_Monitored_Devices>");
    return;
  }
  for (const PCIDevice* record : m_Devices) record->AppendLineText(lines);
}
