/*
 * Mirrors the load of one Windows physical disk in the drive's own counters and describes the
 * drive's size, box and RAID level as text. The disk is set from outside, and until then no sample
 * is taken. Analysis only sets one fixed message, whatever the load.
 */
#include "analyser/storage/fca/FCALogicalDrive.h"

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/fca/FCAEnclosure.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

FCALogicalDrive::FCALogicalDrive() { SetPresent(false); }

FCALogicalDrive::~FCALogicalDrive() = default;

std::vector<std::string> FCALogicalDrive::GetConfigDetails() {
  // A drive that no enclosure has taken still gets its four lines, with an empty box name.
  const std::string box = m_pEnclosure != nullptr ? m_pEnclosure->GetTreeLabel() : std::string();
  return {
      StorageMsg("FCALDT_Logical_Drive_Conf", "*Logical Drive Configuration"),
      IntToString(m_iSizeMb) + StorageMsg("FCALDT_MB_Capacity", " MB Capacity"),
      StorageMsg("FCALDT_Defined_On", "Defined on ") + box + StorageMsg("FCALDT_Space", " "),
      GetRAIDText(),
  };
}

bool FCALogicalDrive::ComputeMetrics() {
  // The next line dereferences the disk, so both conditions are checked first. Leaving here adds
  // no sample to any of the seven counters, which keeps their histories in step.
  if (!IsPerformanceKnown() || m_pOSPhysicalDisk == nullptr) return false;
  const OSPhysicalDisk& disk = *m_pOSPhysicalDisk;
  m_ReadsPerSec.AddSample(disk.ReadsPerSec().GetValue());
  m_WritesPerSec.AddSample(disk.WritesPerSec().GetValue());
  m_ReadBytesPerSec.AddSample(disk.ReadBytesPerSec().GetValue());
  m_WriteBytesPerSec.AddSample(disk.WriteBytesPerSec().GetValue());
  m_SecPerRead.AddSample(disk.SecPerRead().GetValue());
  m_SecPerWrite.AddSample(disk.SecPerWrite().GetValue());
  m_QueueLength.AddSample(disk.QueueLength().GetValue());
  return true;
}

bool FCALogicalDrive::AnalyzePerformance() {
  SetStatusMessage(kStatusNotAnalysed, kMsgNotRated);
  return true;
}

// The Fibre Channel subsystem writes the drive's rows.
std::vector<std::string> FCALogicalDrive::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> FCALogicalDrive::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}
