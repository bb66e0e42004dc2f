/*
 * Copies the counters of the Windows disk bound to a SCSI drive into the drive's own metrics,
 * rates the drive by its average queue length and describes it in text. The bound disk decides
 * what is possible: without it performance stays unknown, ComputeMetrics takes no sample and
 * AnalyzePerformance leaves the drive unrated. The disk must therefore be bound before performance
 * is marked as known.
 */
#include "analyser/storage/scsi/SCSIDrive.h"

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/scsi/SCSIBus.h"

SCSIDrive::SCSIDrive() {
  // The rows must stand in the order of the Counter values, since the loop below pairs names and
  // counters by index.
  const std::pair<const char*, const char*> names[kCounterCount] = {
      {"SDT_Disk_Reads_Sec", "Disk Reads/Sec"},
      {"SDT_Disk_Writes_Sec", "Disk Writes/Sec"},
      {"SDT_Disk_Read_Bytes_Sec", "Disk Read Bytes/Sec"},
      {"SDT_Disk_Write_Bytes_Sec", "Disk Write Bytes/Sec"},
      {"SDT_Disk_Sec_Read", "Disk Sec/Read"},
      {"SDT_Disk_Sec_Write", "Disk Sec/Write"},
      {"SDT_Disk_Queue_Length", "Disk Queue Length"},
  };
  for (size_t i = 0; i < kCounterCount; ++i) {
    m_Counters[i].SetDisplayName(StorageMsg(names[i].first, names[i].second));
  }
  SetPresent(true);
  // A virtual call in a constructor cannot reach an override in a derived class; the qualified
  // name makes that plain.
  SCSIDrive::SetPerformanceKnown(false);
}

SCSIDrive::~SCSIDrive() = default;

std::string SCSIDrive::GetTreeLabel() {
  if (m_pOSDisk != nullptr) {
    return StorageMsg("SDT_Disk", "Disk ") + m_pOSDisk->GetInstanceName() + " (ID " + IntToString(m_iScsiId) + ")";
  }
  return "ID " + IntToString(m_iScsiId) + ": " + GetDisplayName();
}

// A request for true is turned into false while no Windows disk is bound, so callers have to use
// the returned value and not assume success.
bool SCSIDrive::SetPerformanceKnown(bool known) {
  return HardDrive::SetPerformanceKnown(known && m_pOSDisk != nullptr);
}

bool SCSIDrive::MarkPerformanceKnown() { return SetPerformanceKnown(true); }

std::vector<std::string> SCSIDrive::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back(StorageMsg("SDT_Disk_Drive_Information", "*Drive Information"));
  lines.push_back(GetModelName());
  lines.push_back(StorageMsg("SDT_Part_Number", "Part Number: ") + GetPartNumber());
  lines.push_back(StorageMsg("SDT_Drive_Model", "Drive Model: ") + GetModelNumber());
  if (m_iCapacityMb >= 1) {
    lines.push_back(StorageMsg("SDT_Drive_Size", "Drive Size:  ") + IntToString(m_iCapacityMb) +
                    StorageMsg("SDT_Mb", " MB"));
  } else {
    lines.push_back(StorageMsg("SDT_Drive_Size_Unknown", "Drive Size:  Unknown"));
  }
  lines.push_back("<br>");
  // The tag is spelled so in the message tables.
  lines.push_back(StorageMsg("SDT_Configuraion_Information", "*Configuration Information"));
  AppendLocationLines(lines);
  // A failed drive ends with its location lines, and no speed is claimed for it.
  if (IsFailed()) return lines;
  const std::string protocol = m_Protocol.GetName();
  // The protocol is judged as reduced or maximum only for an identified drive; for others the text
  // just names the current protocol.
  if (IsIdentified() && IsAtReducedSpeed()) {
    lines.push_back(StorageMsg("SDT_Reduced_SCSI_Speed", "Drive is operating at a reduced SCSI speed: ") + protocol +
                    StorageMsg("SDT_Period_1", "."));
  } else if (IsIdentified()) {
    lines.push_back(
        StorageMsg("SDT_Max_Supported_SCSI_Speed", "Drive is operating at its maximum supported SCSI speed."));
  } else {
    lines.push_back(StorageMsg("SDT_Drv_Is_Operating_At", "Drive is operating at ") + protocol +
                    StorageMsg("SDT_Period_2", "."));
  }
  return lines;
}

void SCSIDrive::AppendLocationLines(std::vector<std::string>& lines) {
  if (m_pBus != nullptr) m_pBus->AppendDriveLocation(lines, m_iScsiId);
}

bool SCSIDrive::BuildCounterList() {
  ClearCounters();
  // Stores the addresses of the array's elements, so the drive must stay in place while the list
  // is in use.
  for (Metric& counter : m_Counters) m_GraphMetrics.push_back(&counter);
  return true;
}

void SCSIDrive::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  for (Metric& counter : m_Counters) counter.SetHistoryLength(samples);
}

bool SCSIDrive::ComputeMetrics() {
  // On this path no sample is added and both totals keep their previous values.
  if (!IsPerformanceKnown() || m_pOSDisk == nullptr) return false;
  const OSPhysicalDisk& disk = *m_pOSDisk;
  // Same order as the Counter values: the sums pick entries by name, while the loop copies them by
  // index.
  const double values[kCounterCount] = {
      disk.ReadsPerSec().GetValue(),      disk.WritesPerSec().GetValue(), disk.ReadBytesPerSec().GetValue(),
      disk.WriteBytesPerSec().GetValue(), disk.SecPerRead().GetValue(),   disk.SecPerWrite().GetValue(),
      disk.QueueLength().GetValue(),
  };
  // Reads and writes are joined into one rate: 120 reads/s and 30 writes/s give 150 transfers/s.
  m_dTransfersPerSec = values[kReadsPerSec] + values[kWritesPerSec];
  m_dBytesPerSec = values[kReadBytesPerSec] + values[kWriteBytesPerSec];
  for (size_t i = 0; i < kCounterCount; ++i) m_Counters[i].AddSample(values[i]);
  return true;
}

bool SCSIDrive::AnalyzePerformance() {
  const Metric& queue = m_Counters[kQueueLength];
  // The order of the tests matters: unknown performance comes before a history that is still
  // filling, and the average is used only once the history is full. Both limits are strict, so an
  // average equal to kBottleneckQueue is not yet a bottleneck.
  if (!IsPerformanceKnown()) {
    SetStatusMessage(kStatusNotAnalysed, m_pOSDisk == nullptr ? kMsgNoWindowsDisk : kMsgUnknownWithDisk);
  } else if (queue.GetCount() < queue.GetHistoryLength()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgCollecting);
  } else if (queue.GetAverage() > kBottleneckQueue) {
    SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
  } else if (queue.GetAverage() > kWarningQueue) {
    SetStatusMessage(kStatusWarning, kMsgWarning);
  } else {
    SetStatusMessage(kStatusNormal, kMsgNormal);
  }
  return true;
}

std::vector<std::string> SCSIDrive::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> SCSIDrive::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

bool SCSIDrive::InValidateConfig(SnmpSession& session) {
  try {
    // True means that the status read now differs from the kept one; the controller's check stops
    // at the first drive that says so.
    return session.SNMPGetInt(m_sStatusOid) != m_iStatus;
  } catch (const CKZRException&) {
    // A drive that no longer answers has changed.
    return true;
  }
}
