/*
 * Turns Windows physical disk counters into samples and a rating for one ATA disk. The links to
 * controller, channel, array and Windows disk must be set first, because MarkPerformanceKnown and
 * IsMapped judge the disk by them. The disk's MarkPerformanceKnown has to run before its array's,
 * which may add a degraded mark that the disk's own pass would erase. At each sample the array
 * must compute before its members, since ComputeMetrics here copies the shares the array has just
 * worked out. AnalyzePerformance then rates the average of the collected queue lengths.
 */
#include "analyser/storage/ata/AtaDisk.h"

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/ata/AtaLogicalDrive.h"
#include "analyser/storage/ata/IDECntlr.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

AtaDisk::AtaDisk()
    : Device("HardDrive"),
      m_ReadsPerSec(StorageMsg("ADST_Reads_Sec", "Reads/Sec")),
      m_WritesPerSec(StorageMsg("ADST_Writes_Sec", "Writes/Sec")),
      m_ReadBytesPerSec(StorageMsg("ADST_Read_Bytes_Sec", "Read Bytes/Sec")),
      m_WriteBytesPerSec(StorageMsg("ADST_Write_Bytes_Sec", "Write Bytes/Sec")),
      m_SecPerRead(StorageMsg("ADST_Sec_Read", "Sec/Read")),
      m_SecPerWrite(StorageMsg("ADST_Sec_Write", "Sec/Write")),
      m_QueueLength(StorageMsg("ADST_Queue_Length", "Queue Length")) {
  SetPresent(true);
  // Unknown until MarkPerformanceKnown has checked the links, so no mapped disk is sampled before
  // that.
  m_bPerformanceKnown = false;
}

AtaDisk::~AtaDisk() = default;

// A Windows disk of its own names the disk first, then the array's; with neither, only the
// location is left.
std::string AtaDisk::GetTreeLabel() {
  if (m_pOSDisk != nullptr) {
    return StorageMsg("ADST_Disk_1", "Disk ") + m_pOSDisk->GetInstanceName() + StorageMsg("ADST_Bracket_1", " (") +
           m_sLocation + StorageMsg("ADST_Bracket_2", ")");
  }
  if (m_pArray != nullptr && m_pArray->m_pOSDisk != nullptr) {
    const std::string place = StorageMsg("ADST_Bracket_3", " (") + m_sLocation + StorageMsg("ADST_Bracket_4", ")");
    if (IsSpare()) return StorageMsg("ADST_Spare", "Spare ") + place;
    return StorageMsg("ADST_Disk_2", "Disk ") + m_pArray->m_pOSDisk->GetInstanceName() + place;
  }
  return m_sLocation;
}

// Returns the flag just stored, not success, so MarkPerformanceKnown can pass it straight on. The
// reason bits are the caller's to keep in step.
bool AtaDisk::SetPerformanceKnown(bool known) {
  m_bPerformanceKnown = known;
  return known;
}

bool AtaDisk::MarkPerformanceKnown() {
  int32_t reasons = 0;
  if (m_pController == nullptr) reasons = kNoPlace;
  if (m_pChannel == nullptr) reasons |= kNoPlace;
  if (m_pController != nullptr) {
    if (m_pController->HasArrays()) {
      if (m_pArray == nullptr) {
        reasons |= kNoPlace;
      } else if (m_pArray->m_pOSDisk == nullptr) {
        // A message set later replaces this one: the failed state below wins over a missing
        // Windows disk.
        SetStatusMessage(kStatusNotAnalysed, kMsgNotMapped);
        reasons |= kNoWindowsDisk;
      }
    } else if (!IsMapped()) {
      // No message here; AnalyzePerformance sets it for a disk without an array.
      reasons |= kNoWindowsDisk;
    }
  }
  if (m_iAgentStatus == 1 || m_iAgentStatus == 4) {
    SetStatusMessage(kStatusNotAnalysed, kMsgFailed);
    reasons |= kFailed;
  }
  // Overwrites all bits, including kArrayDegraded from an earlier pass, so the array has to mark
  // its members again afterwards.
  m_iUnknownReasons = reasons;
  return SetPerformanceKnown(reasons == 0);
}

void AtaDisk::MarkArrayDegraded() {
  // A failed disk keeps its own, more precise message, and a spare carries none of the array's
  // load, so its zeros stay valid.
  if ((m_iUnknownReasons & kFailed) != 0 || IsSpare()) return;
  m_iUnknownReasons |= kArrayDegraded;
  SetStatusMessage(kStatusNotAnalysed, kMsgArrayDegraded);
  SetPerformanceKnown(false);
}

bool AtaDisk::IsMapped() const {
  // For an array member only the array's Windows disk counts, even if the disk has a link of its
  // own.
  if (m_pArray != nullptr) return m_pArray->m_pOSDisk != nullptr;
  return m_pOSDisk != nullptr;
}

void AtaDisk::AppendLocation(std::vector<std::string>& lines) const { lines.push_back(m_sLocation); }

std::vector<std::string> AtaDisk::GetConfigDetails() {
  std::vector<std::string> lines = {
      StorageMsg("ADST_Drive_Information", "*Drive Information"),
      StorageMsg("ADST_Drive_Model", "Drive Model: ") + m_sModel,
      StorageMsg("ADST_Drive_Size", "Drive Size: ") + IntToString(m_iSizeMB) + StorageMsg("ADST_Mb", " MB"),
      "<br>",
      StorageMsg("ADST_Configuration_Information", "*Configuratioin Information"),
      StorageMsg("ADST_Attached_To", "Attached to ") +
          (m_pController != nullptr ? m_pController->GetTreeLabel() : std::string()),
  };
  // An array of one disk is not mentioned, as it groups nothing.
  if (m_pArray != nullptr && m_pArray->GetMemberCount() >= 2) {
    lines.push_back((IsSpare() ? StorageMsg("ADST_Spare_For", "Spare for ") : StorageMsg("ADST_Part_Of", "Part of ")) +
                    m_pArray->GetTreeLabel());
  }
  return lines;
}

bool AtaDisk::BuildCounterList() {
  ClearCounters();
  for (Metric* metric : {&m_ReadsPerSec, &m_WritesPerSec, &m_ReadBytesPerSec, &m_WriteBytesPerSec, &m_SecPerRead,
                         &m_SecPerWrite, &m_QueueLength}) {
    // The list points at this object's own metrics, so it is valid only as long as the disk lives.
    m_GraphMetrics.push_back(metric);
  }
  return true;
}

// AnalyzePerformance waits for a full queue length history, so a longer one delays the first
// rating.
void AtaDisk::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  for (Metric* metric : {&m_ReadsPerSec, &m_WritesPerSec, &m_ReadBytesPerSec, &m_WriteBytesPerSec, &m_SecPerRead,
                         &m_SecPerWrite, &m_QueueLength}) {
    metric->SetHistoryLength(samples);
  }
}

bool AtaDisk::ComputeMetrics() {
  AtaShares v;
  if (IsMapped()) {
    // A failed or degraded disk gets no sample at all, whereas an unmapped one records zeros
    // below.
    if (!m_bPerformanceKnown) return false;
    if (m_pArray != nullptr) {
      // A spare keeps the zeros of `v`: the array's share belongs to its working members.
      if (!IsSpare()) v = m_pArray->GetShares();
    } else {
      v.reads = m_pOSDisk->ReadsPerSec().GetValue();
      v.writes = m_pOSDisk->WritesPerSec().GetValue();
      v.readBytes = m_pOSDisk->ReadBytesPerSec().GetValue();
      v.writeBytes = m_pOSDisk->WriteBytesPerSec().GetValue();
      v.secPerRead = m_pOSDisk->SecPerRead().GetValue();
      v.secPerWrite = m_pOSDisk->SecPerWrite().GetValue();
      v.queue = m_pOSDisk->QueueLength().GetValue();
    }
  }
  m_ReadsPerSec.AddSample(v.reads);
  m_WritesPerSec.AddSample(v.writes);
  m_ReadBytesPerSec.AddSample(v.readBytes);
  m_WriteBytesPerSec.AddSample(v.writeBytes);
  m_SecPerRead.AddSample(v.secPerRead);
  m_SecPerWrite.AddSample(v.secPerWrite);
  m_QueueLength.AddSample(v.queue);
  m_dTransfersPerSec = v.writes + v.reads;
  m_dBytesPerSec = v.writeBytes + v.readBytes;
  // Mean time weighted by rate: 30 reads/s at 0.01 s and 10 writes/s at 0.02 s give (0.2 + 0.3) /
  // 40 = 0.0125 s. An idle disk gives 0 instead of dividing by zero.
  m_dSecPerTransfer =
      m_dTransfersPerSec > 0 ? (v.writes * v.secPerWrite + v.reads * v.secPerRead) / m_dTransfersPerSec : 0;
  return true;
}

bool AtaDisk::AnalyzePerformance() {
  const bool enough = m_QueueLength.GetCount() >= m_QueueLength.GetHistoryLength();
  if (m_bPerformanceKnown) {
    if (IsSpare()) {
      SetStatusMessage(enough ? kStatusNormal : kStatusNotAnalysed, kMsgSpare);
    } else if (!enough) {
      SetStatusMessage(kStatusNotAnalysed, kMsgCollecting);
    } else {
      const double average = m_QueueLength.GetAverage();
      // An average of exactly 2 is still normal and exactly 4 still a warning; 4.1 is a
      // bottleneck.
      if (average <= 2) {
        SetStatusMessage(kStatusNormal, kMsgNormal);
      } else if (average > 4) {
        SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
      } else {
        SetStatusMessage(kStatusWarning, kMsgWarning);
      }
    }
  } else if (m_pArray == nullptr && !IsMapped()) {
    // Other unknown disks keep the message that MarkPerformanceKnown or MarkArrayDegraded gave
    // them.
    SetStatusMessage(kStatusNotAnalysed, kMsgNotMapped);
  }
  return true;
}

// The ATA subsystem writes the disk's rows.
std::vector<std::string> AtaDisk::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> AtaDisk::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}
