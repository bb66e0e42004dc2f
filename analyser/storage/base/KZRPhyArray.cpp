/*
 * Gathers the load, status and configuration findings of one drive array from the drives and
 * logical drives it points to. For each sample, ComputeMetrics lets the logical drives refresh
 * their per-drive estimates and sums these into seven metrics; AnalyzePerformance then turns the
 * average of the queue metric into a status and copies it to the member drives. The sums are taken
 * only if MarkPerformanceKnown has found the performance known. BuildCounterList hands the same
 * seven metric objects to the member drives, so array and drives share them. The lists must be
 * filled before these calls, and the letter set before drives are added.
 */
#include "analyser/storage/base/KZRPhyArray.h"

#include "analyser/foundation/Log.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/ArrayController.h"
#include "analyser/storage/base/ArrayPhysicalDrive.h"
#include "analyser/storage/base/LogicalDrive.h"

namespace {

std::string Msg(const char* tag, const char* text) { return StorageMsg(tag, text); }

}  // namespace

// Index 6 and every index outside 0-5 give the queue length name. The constructor binds the
// indexes to the metrics in the same order as DiskMetrics() lists them.
std::string KZRPhyArray::DiskMetricName(int32_t i) {
  switch (i) {
    case 0: return Msg("KZRT_Disk_Reads_Sec", "Disk Reads/Sec");
    case 1: return Msg("KZRT_Disk_Writes_Sec", "Disk Writes/Sec");
    case 2: return Msg("KZRT_Disk_Read_Bytes_Sec", "Disk Read Bytes/Sec");
    case 3: return Msg("KZRT_Disk_Write_Sec", "Disk Write Bytes/Sec");
    case 4: return Msg("KZRT_Disk_Sec_Read", "Disk Sec/Read");
    case 5: return Msg("KZRT_Disk_Sec_Write", "Disk Sec/Write");
    default: return Msg("KZRT_Disk_Queue_Length", "Disk Queue Length");
  }
}

KZRPhyArray::KZRPhyArray()
    : Device("DriveArray"),
      m_DiskReadsPerSec(DiskMetricName(0)),
      m_DiskWritesPerSec(DiskMetricName(1)),
      m_DiskReadBytesPerSec(DiskMetricName(2)),
      m_DiskWriteBytesPerSec(DiskMetricName(3)),
      m_DiskSecPerRead(DiskMetricName(4)),
      m_DiskSecPerWrite(DiskMetricName(5)),
      m_DiskQueueLength(DiskMetricName(6)) {
  SetPresent(true);
}

KZRPhyArray::~KZRPhyArray() = default;

// The pointers lead into this object, so whoever receives them, such as the member drives in
// BuildCounterList(), can use them only while the array lives.
std::vector<Metric*> KZRPhyArray::DiskMetrics() {
  return {&m_DiskReadsPerSec, &m_DiskWritesPerSec, &m_DiskReadBytesPerSec, &m_DiskWriteBytesPerSec,
          &m_DiskSecPerRead,  &m_DiskSecPerWrite,  &m_DiskQueueLength};
}

std::string KZRPhyArray::GetTreeLabel() {
  return Msg("KZRT_Array", "Array ") + std::string(1, m_cLetter) + Msg("KZRT_Space_Bracket", " (") +
         IntToString(GetDriveCount()) + Msg("KZRT_Drives", " drives)");
}

bool KZRPhyArray::WriteTreeRecord(std::FILE* file) {
  for (size_t i = 0; i < m_LogicalDrives.size(); ++i) {
    LogicalDrive& drive = *m_LogicalDrives[i];
    // The keys are set first because the record below reads them back from the drive. With an
    // array key of "K" the second logical drive gets "K-LD-1", so node keys depend on the list
    // order.
    drive.SetParentKey(m_sKey);
    drive.SetNodeKey(m_sKey + "-LD-" + std::to_string(i));
    if (file == nullptr) return false;
    const std::string line = FormatTreeRecordOneBlank(drive.GetParentKey(), drive.GetColumnCode(), drive.GetNodeKey(),
                                                      drive.GetTreeLabel(), drive.GetStatusKey());
    if (std::fputs(line.c_str(), file) < 0) return false;
  }
  return true;
}

bool KZRPhyArray::MarkPerformanceKnown() {
  bool known = true;
  for (LogicalDrive* drive : m_LogicalDrives) {
    // The loop goes on after a failure so that the remaining logical drives are still marked.
    // Without logical drives `known` stays true and the member drives alone decide.
    if (!drive->MarkPerformanceKnown()) known = false;
  }
  bool drivesKnown = true;
  for (ArrayPhysicalDrive* drive : m_Drives) {
    if (!drive->SetPerformanceKnown(known)) drivesKnown = false;
  }
  // One refusing drive takes the mark back from the whole set, so the members agree with the
  // array. If a logical drive had already failed, the first pass handed out false and no second
  // one is needed.
  if (known && !drivesKnown) {
    for (ArrayPhysicalDrive* drive : m_Drives) drive->SetPerformanceKnown(false);
  }
  m_bPerformanceKnown = known && drivesKnown;
  return m_bPerformanceKnown;
}

int32_t KZRPhyArray::GetConfigIssues() {
  // The mask is worked out once and reused, so a drive added while m_bIssuesComputed is set does
  // not change it.
  if (m_bIssuesComputed) return m_iConfigIssues;
  int32_t mask = 0;
  int32_t capacity = 0;
  int32_t rpm = 0;
  SCSIProtocol protocol(SCSIProtocol::kUnknown);
  for (ArrayPhysicalDrive* drive : m_Drives) {
    // A zero (not reported) is only remembered, never compared.
    if (capacity == 0) {
      // The first nonzero capacity becomes the reference for the drives after it: capacities 0,
      // 100, 100, 200 set the bit at the fourth drive. The rpm test below works the same way.
      capacity = drive->GetCapacityMb();
    } else if (drive->GetCapacityMb() != capacity) {
      mask |= kIssueCapacities;
    }
    if (rpm == 0) {
      rpm = drive->GetRpm();
    } else if (drive->GetRpm() != rpm) {
      mask |= kIssueRpm;
    }
    const SCSIProtocol supported = drive->GetSupportedProtocol();
    // An unknown protocol is no reference, so the next drive's value replaces it. The bits
    // combine: different capacities and different protocols give 1 + 4 = 5.
    if (protocol.Is(SCSIProtocol::kUnknown)) {
      protocol = supported;
    } else if (supported.Compare(protocol) != 0) {
      mask |= kIssueProtocols;
    }
  }
  m_iConfigIssues = mask;
  m_bIssuesComputed = true;
  return m_iConfigIssues;
}

// Appends one line per set bit and keeps what `lines` already holds, which lets GetConfigDetails()
// push its heading first.
bool KZRPhyArray::GetConfigIssueTexts(std::vector<std::string>& lines) {
  const int32_t mask = GetConfigIssues();
  const std::string suffix =
      Msg("KZRT_Detected_In_Array", " detected in Array ") + std::string(1, m_cLetter) + Msg("KZRT_Period", ".");
  if ((mask & kIssueCapacities) != 0) {
    lines.push_back(Msg("KZRT_Drv_Diff_Capacities", "Drives with different capacities") + suffix);
  }
  if ((mask & kIssueRpm) != 0) {
    lines.push_back(Msg("KZRT_Drv_Diff_Performance", "Drives with different performance (rpm)") + suffix);
  }
  if ((mask & kIssueProtocols) != 0) {
    lines.push_back(Msg("KZRT_Drv_Diff_SCSI_Protocols", "Drives supporting different SCSI protocols") + suffix);
  }
  return true;
}

std::vector<std::string> KZRPhyArray::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back(Msg("KZRT_Array_Configuration", "*Array Configuration"));
  AppendDefinedOnLine(lines);
  if (GetLogicalDriveCount() == 1) {
    lines.push_back(Msg("KZRT_1_Logical_Drive", "1 Logical Drive (Windows Physical Disk)"));
  } else {
    lines.push_back(IntToString(GetLogicalDriveCount()) +
                    Msg("KZRT_Logical_Drive", " Logical Drives (Windows Physical Disks)"));
  }
  lines.push_back("<br>");
  lines.push_back(Msg("KZRT_HARD_DRIVES", "*Hard Drives (") + IntToString(GetDriveCount()) + ")");
  for (ArrayPhysicalDrive* drive : m_Drives) {
    lines.push_back(Msg("KZRT_Port_nbsp", "Port&nbsp;") + IntToString(drive->GetBusNumber()) +
                    Msg("KZRT_Comma_Id_Space", ", Id&nbsp;") + IntToString(drive->GetScsiId()) + ":&nbsp;" +
                    drive->GetModelName());
  }
  if (!m_Spares.empty()) {
    lines.push_back("<br>");
    lines.push_back(Msg("KZRT_Spare_Drives", "*Spare Drives (") + IntToString(GetSpareCount()) + ")");
    for (ArrayPhysicalDrive* drive : m_Spares) {
      lines.push_back(Msg("KZRT_Port_Space", "Port ") + IntToString(drive->GetBusNumber()) +
                      Msg("KZRT_Comma_Id_Space", ", Id&nbsp;") + IntToString(drive->GetScsiId()) +
                      Msg("KZRT_Colon_Space", ":&nbsp;") + drive->GetModelName());
    }
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back(Msg("KZRT_Configuration_Issues", "*Configuration Issues"));
    GetConfigIssueTexts(lines);
  }
  return lines;
}

bool KZRPhyArray::BuildCounterList() {
  ClearCounters();
  for (LogicalDrive* drive : m_LogicalDrives) drive->BuildCounterList();
  const std::vector<Metric*> metrics = DiskMetrics();
  // Member drives get the array's own metrics, so a sample added to the array shows on each of
  // them without copying.
  for (ArrayPhysicalDrive* drive : m_Drives) {
    for (Metric* metric : metrics) drive->AddGraphMetric(metric);
  }
  for (Metric* metric : metrics) m_GraphMetrics.push_back(metric);
  return true;
}

void KZRPhyArray::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  // The length set here also decides when rating starts, as AnalyzePerformance() waits until the
  // queue history is full.
  for (Metric* metric : DiskMetrics()) metric->SetHistoryLength(samples);
}

bool KZRPhyArray::ComputeMetrics() {
  // This must run first, since the sums below read the estimates that it refreshes.
  for (LogicalDrive* drive : m_LogicalDrives) drive->ComputeMetrics();
  double reads = 0;
  double writes = 0;
  double readBytes = 0;
  double writeBytes = 0;
  double queue = 0;
  double busyRead = 0;
  double busyWrite = 0;
  // With unknown performance the sums stay 0, and these zeros are still added as samples.
  if (IsPerformanceKnown()) {
    for (LogicalDrive* drive : m_LogicalDrives) {
      const LogicalDrive::DriveLoad& load = drive->GetPerDriveLoad();
      reads += load.readsPerSec;
      writes += load.writesPerSec;
      readBytes += load.readBytesPerSec;
      writeBytes += load.writeBytesPerSec;
      queue += load.queueLength;
      // Times are weighted by rate, because a plain average would let a nearly idle logical drive
      // count as much as a busy one. Reads of 100/s at 0.01 s and 300/s at 0.02 s give 1 + 6 = 7,
      // and 7 / 400 = 0.0175 s per read.
      busyRead += load.secPerRead * load.readsPerSec;
      busyWrite += load.secPerWrite * load.writesPerSec;
    }
  }
  const double transfers = reads + writes;
  m_DiskReadsPerSec.AddSample(reads);
  m_DiskWritesPerSec.AddSample(writes);
  m_DiskReadBytesPerSec.AddSample(readBytes);
  m_DiskWriteBytesPerSec.AddSample(writeBytes);
  m_DiskSecPerRead.AddSample(reads > 0 ? busyRead / reads : 0);
  m_DiskSecPerWrite.AddSample(writes > 0 ? busyWrite / writes : 0);
  // Rate times seconds per transfer is the average number of transfers in progress (Little's law),
  // so the 7 from the example above, with no writes, is the queue length itself.
  m_DiskQueueLength.AddSample(transfers > 0 ? busyRead + busyWrite : queue);
  for (ArrayPhysicalDrive* drive : m_Drives) {
    drive->SetTransfersPerSec(transfers);
    drive->SetBytesPerSec(readBytes + writeBytes);
  }
  return true;
}

bool KZRPhyArray::AnalyzePerformance() {
  if (!IsPerformanceKnown()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgUnknown);
  } else if (m_DiskQueueLength.GetCount() < m_DiskQueueLength.GetHistoryLength()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgCollecting);
  } else {
    // The lower bound of each band belongs to it: an average of 1.9 is normal, 2.0 a warning and
    // 4.0 a bottleneck.
    const double average = m_DiskQueueLength.GetAverage();
    if (average < kWarningQueue) {
      SetStatusMessage(kStatusNormal, kMsgNormal);
    } else if (average < kBottleneckQueue) {
      SetStatusMessage(kStatusWarning, kMsgWarning);
    } else {
      SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
    }
  }
  // Runs after the status is settled in one of the branches above. Spares are left out.
  for (ArrayPhysicalDrive* drive : m_Drives) {
    drive->SetStatusMessage(m_iStatus, m_iAnalysisMsgId);
  }
  return true;
}

std::vector<std::string> KZRPhyArray::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> KZRPhyArray::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

// Relies on ASCII codes: 1 + 64 = 65 is 'A', 26 + 64 = 90 is 'Z', and 27 + 22 = 49 is '1'.
void KZRPhyArray::SetLetter(int32_t n) { m_cLetter = static_cast<char>(n <= 26 ? n + 64 : n + 22); }

void KZRPhyArray::AddDrive(ArrayPhysicalDrive* drive) {
  if (drive == nullptr) return;
  drive->SetArray(this);
  // The letter is copied at this moment, so a later SetLetter() does not reach drives already
  // added.
  drive->SetArrayLetter(m_cLetter);
  m_Drives.push_back(drive);
}

// Unlike AddDrive(), this sets neither array nor letter on the drive.
void KZRPhyArray::AddSpare(ArrayPhysicalDrive* drive) {
  if (drive != nullptr) m_Spares.push_back(drive);
}

// Sets no link back to this array. Duplicates are not filtered, and a logical drive added twice
// would be summed twice in ComputeMetrics().
void KZRPhyArray::AddLogicalDrive(LogicalDrive* logicalDrive) {
  if (logicalDrive != nullptr) m_LogicalDrives.push_back(logicalDrive);
}

ArrayPhysicalDrive* KZRPhyArray::GetDrive(int32_t index) const {
  if (index < 0 || index >= GetDriveCount()) return nullptr;
  return m_Drives[static_cast<size_t>(index)];
}

ArrayPhysicalDrive* KZRPhyArray::GetSpare(int32_t index) const {
  if (index < 0 || index >= GetSpareCount()) return nullptr;
  return m_Spares[static_cast<size_t>(index)];
}

LogicalDrive* KZRPhyArray::GetLogicalDrive(int32_t index) const {
  if (index < 0 || index >= GetLogicalDriveCount()) return nullptr;
  return m_LogicalDrives[static_cast<size_t>(index)];
}

void KZRPhyArray::RegisterChildren() {
  for (LogicalDrive* drive : m_LogicalDrives) AddChild(drive);
}

bool KZRPhyArray::InValidateConfig(SnmpSession& session) {
  for (LogicalDrive* drive : m_LogicalDrives) {
    // The first changed logical drive settles the answer; those after it are not asked.
    if (drive->InValidateConfig(session)) {
      LogSubjectMessage(session.GetAgent(), "KZRPhyArray InValidateConfig(logical drive) returning true");
      return true;
    }
  }
  return false;
}

void KZRPhyArray::AppendDefinedOnLine(std::vector<std::string>& lines) {
  // Without a controller the line is still written, with nothing after "Defined on".
  lines.push_back(Msg("KZRT_Defined_On", "Defined on ") +
                  (m_pController != nullptr ? m_pController->GetTreeLabel() : std::string()));
}
