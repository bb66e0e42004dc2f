/*
 * Splits the load that Windows sees on one array into the share each member disk carries.
 * ComputeMetrics copies the counters of the Windows physical disk into the array's own metrics,
 * then Spread divides them by RAID level, member count and stripe size. The members read the
 * result in their own ComputeMetrics, so the array has to go first at each sample.
 * MarkPerformanceKnown decides beforehand whether any of this runs, and passes a bad array state
 * on to the members. The array gets messages but no rating of its own.
 */
#include "analyser/storage/ata/AtaLogicalDrive.h"

#include <cmath>

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/ata/AtaDisk.h"
#include "analyser/storage/ata/IDECntlr.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

namespace {

// Reads and writes together at or below this rate spread nothing.
constexpr double kIdleTransfers = 0.01;

// The average transfer size in whole bytes (0 for a rate of 0).
int64_t AverageSize(double bytes, double rate) {
  // Written as a negation so that a NaN rate also gives 0.
  if (!(rate > 0)) return 0;
  const double size = bytes / rate;
  // Infinity and NaN have no integer value, so they are caught before the cast, which drops the
  // fraction.
  return std::isfinite(size) ? static_cast<int64_t>(size) : 0;
}

// How many stripes of `stripe` bytes a transfer of `size` bytes spans.
double Stripes(int64_t size, int64_t stripe) {
  // Rounds up, as a partly used stripe still costs its disk a transfer: 100 KB over 64 KB stripes
  // spans 2. The fallback of 1 avoids a division by zero.
  return stripe > 0 ? std::ceil(static_cast<double>(size) / static_cast<double>(stripe)) : 1;
}

// RAID 0 and unknown levels: a transfer within one stripe lands on one member;
// a larger one on as many members as it spans; one larger than a whole row
// on every member.
double StripedRate(double rate, int64_t size, int64_t stripe, int64_t row, int32_t n) {
  // With 4 members, 64 KB stripes and 100 transfers/s, 32 KB transfers give each member 25/s, 100
  // KB ones 100 * 2 / 4 = 50/s, and 300 KB ones, larger than the 256 KB row, the full 100/s. The
  // row limit keeps the middle case from exceeding the array's own rate.
  if (size <= stripe) return rate / n;
  if (size <= row) return rate * Stripes(size, stripe) / n;
  return rate;
}

}  // namespace

AtaLogicalDrive::AtaLogicalDrive()
    : Device("DriveArray"),
      m_ReadsPerSec(StorageMsg("ALDT_Reads_Sec", "Reads/Sec")),
      m_WritesPerSec(StorageMsg("ALDT_Writes_Sec", "Writes/Sec")),
      m_ReadBytesPerSec(StorageMsg("ALDT_Read_Bytes_Sec", "Read Bytes/Sec")),
      m_WriteBytesPerSec(StorageMsg("ALDT_Write_Bytes_Sec", "Write Bytes/Sec")),
      m_SecPerRead(StorageMsg("ALDT_Sec_Read", "Sec/Read")),
      m_SecPerWrite(StorageMsg("ALDT_Sec_Write", "Sec/Write")),
      m_QueueLength(StorageMsg("ALDT_Queue_Length", "Queue Length")) {
  // Never rated itself: its status key reads -1.
  SetPresent(false);
}

AtaLogicalDrive::~AtaLogicalDrive() = default;

std::string AtaLogicalDrive::GetTreeLabel() {
  std::string label;
  // Without a Windows disk of valid index, the agent's array number identifies the drive.
  if (m_pOSDisk != nullptr && m_pOSDisk->GetIndex() >= 0) {
    label = StorageMsg("ALDT_Disk_Array", "Disk Array ") + m_pOSDisk->GetInstanceName();
  } else {
    label = StorageMsg("ALDT_Logical_Drive", "Logical Drive ") + IntToString(m_iArrayIndex);
  }
  return label + StorageMsg("ALDT_Bracket", " (") + IntToString(GetMemberCount()) + StorageMsg("ALDT_Disks", " disks)");
}

bool AtaLogicalDrive::SetPerformanceKnown(bool known) {
  m_bPerformanceKnown = known;
  return known;
}

// Must run after the members' own MarkPerformanceKnown, which resets their reason bits and would
// wipe the degraded mark set here. If both reasons apply, both bits are kept but the message is
// the one for the bad state.
bool AtaLogicalDrive::MarkPerformanceKnown() {
  int32_t reasons = 0;
  if (m_pOSDisk == nullptr) {
    reasons = kNoWindowsDisk;
    SetStatusMessage(kStatusNotAnalysed, kMsgNoWindowsDisk);
  }
  if (m_iAgentStatus != kGoodStatus) {
    reasons |= kNotGood;
    SetStatusMessage(kStatusNotAnalysed, kMsgNotGood);
    for (AtaDisk* member : m_Members) member->MarkArrayDegraded();
  }
  if (reasons == 0) SetStatusMessage(kStatusNotAnalysed, kMsgKnown);
  m_iUnknownReasons = reasons;
  return SetPerformanceKnown(reasons == 0);
}

std::vector<std::string> AtaLogicalDrive::GetConfigDetails() {
  std::string raid = m_RaidLevel.GetDescription();
  if (m_RaidLevel.Is(RaidLevel::kRaid0) || m_RaidLevel.Is(RaidLevel::kRaid01)) {
    raid += StorageMsg("ALDT_With", " with ") + IntToString(m_iStripeKB) +
            StorageMsg("ALDT_KB_Striping_Factor", " KB Striping Factor");
  }
  std::vector<std::string> lines = {
      StorageMsg("ALDT_Array_Configuration", "*Array Configuration"),
      IntToString(m_iCapacityMB) + StorageMsg("ALDT_MB_Capacity", " MB Capacity"),
      StorageMsg("ALDT_Defined_On", "Defined On ") +
          (m_pController != nullptr ? m_pController->GetTreeLabel() : std::string()),
      raid,
      "<br>",
      StorageMsg("ALDT_Hard_Drives", "*Hard Drives"),
  };
  for (const AtaDisk* member : m_Members) member->AppendLocation(lines);
  if (!m_Spares.empty()) {
    lines.push_back("<br>");
    lines.push_back(StorageMsg("ALDT_Spare_Drives", "*Spare Drives"));
    for (const AtaDisk* spare : m_Spares) spare->AppendLocation(lines);
  }
  return lines;
}

bool AtaLogicalDrive::BuildCounterList() {
  ClearCounters();
  m_GraphMetrics = {&m_ReadsPerSec, &m_WritesPerSec, &m_ReadBytesPerSec, &m_WriteBytesPerSec,
                    &m_SecPerRead,  &m_SecPerWrite,  &m_QueueLength};
  return true;
}

void AtaLogicalDrive::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  for (Metric* metric : {&m_ReadsPerSec, &m_WritesPerSec, &m_ReadBytesPerSec, &m_WriteBytesPerSec, &m_SecPerRead,
                         &m_SecPerWrite, &m_QueueLength}) {
    metric->SetHistoryLength(samples);
  }
}

bool AtaLogicalDrive::ComputeMetrics() {
  // Adds no sample and leaves m_Shares as it was. Members do not use those old shares: without a
  // Windows disk they count as unmapped and record zeros, and in a degraded array they take no
  // sample.
  if (!m_bPerformanceKnown || m_pOSDisk == nullptr) return true;
  const double r = m_pOSDisk->ReadsPerSec().GetValue();
  const double w = m_pOSDisk->WritesPerSec().GetValue();
  const double rb = m_pOSDisk->ReadBytesPerSec().GetValue();
  const double wb = m_pOSDisk->WriteBytesPerSec().GetValue();
  const double sr = m_pOSDisk->SecPerRead().GetValue();
  const double sw = m_pOSDisk->SecPerWrite().GetValue();
  const double q = m_pOSDisk->QueueLength().GetValue();
  m_dTransfersPerSec = w + r;
  m_dSecPerTransfer = w + r > 0 ? (sw * w + sr * r) / (w + r) : 0;
  m_dBytesPerSec = wb + rb;
  m_ReadsPerSec.AddSample(r);
  m_WritesPerSec.AddSample(w);
  m_ReadBytesPerSec.AddSample(rb);
  m_WriteBytesPerSec.AddSample(wb);
  m_SecPerRead.AddSample(sr);
  m_SecPerWrite.AddSample(sw);
  m_QueueLength.AddSample(q);
  // Runs on the values just read, so the shares and the array's samples describe the same moment.
  m_Shares = Spread(m_RaidLevel, GetMemberCount(), m_iStripeKB, r, rb, sr, w, wb, sw);
  return true;
}

// Works out one member's load from the array's totals, using the average transfer size to judge
// how many members one transfer touches. Reads and writes are sized separately, since they may
// fall into different cases. It changes no member state, so the result depends on the arguments
// alone.
AtaShares AtaLogicalDrive::Spread(const RaidLevel& level, int32_t members, int32_t stripeKB, double reads,
                                  double readBytes, double secPerRead, double writes, double writeBytes,
                                  double secPerWrite) {
  AtaShares s;
  // Leaves the shares at their defaults for an idle array, and keeps a member count of 0 out of
  // the divisions below.
  if (!(writes + reads > kIdleTransfers) || members <= 0) return s;
  const int32_t n = members;
  // Widened before multiplying, since a large stripe in bytes could overflow 32 bits. Transfer
  // sizes are in bytes too.
  const int64_t stripe = static_cast<int64_t>(stripeKB) * 1024;
  const int64_t m = AverageSize(readBytes, reads);
  const int64_t w = AverageSize(writeBytes, writes);
  s.secPerRead = secPerRead;
  s.secPerWrite = secPerWrite;
  if (level.Is(RaidLevel::kRaid1)) {
    // Either copy can serve a read, but both must take every write: 100 reads/s and 40 writes/s
    // become 50 and 40 per disk.
    s.reads = reads * 0.5;
    s.readBytes = readBytes * 0.5;
    s.writes = writes;
    s.writeBytes = writeBytes;
  } else if (level.Is(RaidLevel::kRaid01)) {
    // Half the members hold the data and half the mirror, so a full row of data is half the
    // stripes: 256 KB for 8 members with 64 KB stripes.
    const int64_t half = stripe * n / 2;
    // For those 8 members and 100 reads/s, 32 KB reads give 12.5/s each, 100 KB reads 100 * 2 / 8
    // = 25/s, and 300 KB reads 50/s, as one mirror half does the whole read.
    if (m <= stripe) {
      s.reads = reads / n;
    } else if (m <= half) {
      s.reads = reads * Stripes(m, stripe) / n;
    } else {
      s.reads = reads * 0.5;
    }
    // Each write is done twice, once per mirror half, hence the factor 2: 100 writes/s of 100 KB
    // give 2 * 2 * 100 / 8 = 50/s each. Beyond a full row every member takes part in each write.
    if (w <= stripe) {
      s.writes = 2 * writes / n;
    } else if (w <= half) {
      s.writes = 2 * Stripes(w, stripe) * writes / n;
    } else {
      s.writes = writes;
    }
    s.readBytes = readBytes / n;
    s.writeBytes = 2 * writeBytes / n;
  } else if (n == 1) {
    s.reads = reads;
    s.writes = writes;
    s.readBytes = readBytes;
    s.writeBytes = writeBytes;
  } else {
    const int64_t row = stripe * n;
    s.reads = StripedRate(reads, m, stripe, row, n);
    s.writes = StripedRate(writes, w, stripe, row, n);
    s.readBytes = readBytes / n;
    s.writeBytes = writeBytes / n;
  }
  // A rate of 0 gives a share of 0.
  if (!(reads > 0)) s.reads = 0;
  if (!(writes > 0)) s.writes = 0;
  // Rate times service time gives the mean number of requests in progress: 50 reads/s at 0.02 s
  // and 25 writes/s at 0.04 s make 1 + 1 = 2. The member rates itself by this figure, not by the
  // Windows queue length of the whole array.
  if (s.reads + s.writes > 0) s.queue = s.secPerWrite * s.writes + s.secPerRead * s.reads;
  return s;
}

bool AtaLogicalDrive::AnalyzePerformance() {
  if (m_bPerformanceKnown) {
    SetStatusMessage(kStatusNotAnalysed, kMsgKnown);
  } else if (m_iUnknownReasons == kNoWindowsDisk) {
    // These tests match a single reason only. With both bits set neither applies, and the message
    // from MarkPerformanceKnown stays.
    SetStatusMessage(kStatusNotAnalysed, kMsgNoWindowsDisk);
  } else if (m_iUnknownReasons == kNotGood) {
    SetStatusMessage(kStatusNotAnalysed, kMsgNotGood);
  }
  return true;
}

// The ATA subsystem writes the array's rows.
std::vector<std::string> AtaLogicalDrive::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> AtaLogicalDrive::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

// Sends the agent no request; the answer is fixed.
bool AtaLogicalDrive::IsConfigChanged(SnmpSession&) { return false; }
