/*
 * Estimates, from the rates Windows sees on a logical drive, what one member drive of the array
 * has to carry. ComputeMetrics copies the values of the linked Windows disk into the drive's own
 * metrics, packs them with drive count, stripe size and cache state into LoadInputs, and picks a
 * spreading rule by RAID level. The rules are static and depend only on their inputs; they share
 * the helpers at the top and differ in how many extra transfers mirroring or parity costs. The
 * result stays in m_PerDrive until the next computed sample, where the drive array reads it.
 */
#include "analyser/storage/base/LogicalDrive.h"

#include <cmath>

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/ArrayController.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

namespace {

// A byte rate or product as a whole number, truncated; anything that is not
// a positive finite number counts as 0.
int64_t Truncate(double x) {
  // Converting a double beyond the int64_t range is undefined, so large values stop at this cap,
  // below the type's maximum of about 9.22e18. The negated test that follows also catches NaN,
  // which fails every comparison.
  constexpr double kMax = 4.0e18;
  if (!(x > 0)) return 0;
  if (x >= kMax) return static_cast<int64_t>(kMax);
  return static_cast<int64_t>(x);
}

// Average transfer size in whole bytes; 0 when there are no transfers.
int64_t AverageSize(int64_t bytes, double transfers) {
  return transfers > 0 ? Truncate(static_cast<double>(bytes) / transfers) : 0;
}

// Number of stripe units a transfer touches: 100000 bytes over 65536 give 1.53, so 2. The stripe
// must not be 0; the callers' range tests see to that.
double Ceil(int64_t size, int64_t stripe) { return std::ceil(static_cast<double>(size) / static_cast<double>(stripe)); }

// Reads per drive: within one stripe the reads spread over the drives, up
// to the limit each read touches as many drives as it spans stripes, and
// above it every drive sees every read (a mirror: half of them).
double ReadsPerDrive(const LogicalDrive::LoadInputs& in, int64_t limit, double aboveLimit) {
  // With 4 drives, a 65536-byte stripe, a limit of 262144 and 100 reads/s: an average of 32768
  // bytes gives 100 / 4 = 25 per drive, 100000 bytes gives 2 * 100 / 4 = 50, and 300000 bytes
  // gives `aboveLimit`.
  const double n = static_cast<double>(in.drives);
  const int64_t average = AverageSize(in.readBytes, in.reads);
  if (in.reads <= 0 || average <= in.stripeBytes) return in.reads / n;
  if (average <= limit) return Ceil(average, in.stripeBytes) * in.reads / n;
  return aboveLimit;
}

// What every rule shares: read bytes and seconds per read per drive.
void CommonLoad(const LogicalDrive::LoadInputs& in, LogicalDrive::DriveLoad& load) {
  // Clears the whole load, so a rule must call this before it fills in its own fields. The integer
  // division needs a nonzero drive count, which the rules check beforehand.
  load = LogicalDrive::DriveLoad{};
  load.readBytesPerSec = static_cast<double>(in.readBytes / in.drives);
  load.secPerRead = in.secPerRead;
}

// A cached write completes as fast as a read while writes do not swamp the
// reads; otherwise the drive's own write time stands (`factor` of it).
double SecPerWriteOf(const LogicalDrive::LoadInputs& in, double readFactor, double writeFactor) {
  // With 100 reads/s, 200 writes/s and 0.010 s per read, a write time of 0.015 s fails the test at
  // a read factor of 1 but passes at 2, where the result is 0.010 s.
  if (in.writeCacheActive && in.writes <= 3 * in.reads && in.secPerWrite < readFactor * in.secPerRead) {
    return in.secPerRead;
  }
  return writeFactor * in.secPerWrite;
}

}  // namespace

LogicalDrive::LogicalDrive()
    : Device("LogicalDrive"),
      m_ReadsPerSec(StorageMsg("KLDT_Reads_Sec", "Reads/Sec")),
      m_WritesPerSec(StorageMsg("KLDT_Writes_sec", "Writes/Sec")),
      m_ReadBytesPerSec(StorageMsg("KLDT_Read_Bytes_Sec", "Read Bytes/Sec")),
      m_WriteBytesPerSec(StorageMsg("KLDT_Write_Bytes_Sec", "Write Bytes/Sec")),
      m_SecPerRead(StorageMsg("KLDT_Sec_Read", "Sec/Read")),
      m_SecPerWrite(StorageMsg("KLDT_Sec_Write", "Sec/Write")),
      m_QueueLength(StorageMsg("KLDT_Queue_Length", "Queue Length")) {
  SetPresent(false);
  // Until performance is marked known, ComputeMetrics() adds no samples.
  m_bPerformanceKnown = false;
}

LogicalDrive::~LogicalDrive() = default;

std::string LogicalDrive::GetTreeLabel() {
  // A linked disk with a negative index has no usable Windows name here, so the controller's own
  // number is shown alone.
  if (m_pOSPhysicalDisk == nullptr || m_pOSPhysicalDisk->GetIndex() < 0) {
    return StorageMsg("KLDT_Logical_Drive", "Logical Drive ") + IntToString(m_iLogicalDriveNumber);
  }
  return StorageMsg("KLDT_Win_Phy_Disk", "Win Phy Disk ") + m_pOSPhysicalDisk->GetInstanceName() +
         StorageMsg("KLDT_Logical_Drive2", " (Logical Drive ") + IntToString(m_iLogicalDriveNumber) + ")";
}

std::vector<std::string> LogicalDrive::GetConfigDetails() { return {}; }

bool LogicalDrive::BuildCounterList() {
  ClearCounters();
  for (Metric* metric : {&m_ReadsPerSec, &m_WritesPerSec, &m_ReadBytesPerSec, &m_WriteBytesPerSec, &m_SecPerRead,
                         &m_SecPerWrite, &m_QueueLength}) {
    m_GraphMetrics.push_back(metric);
  }
  return true;
}

void LogicalDrive::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  for (Metric* metric : {&m_ReadsPerSec, &m_WritesPerSec, &m_ReadBytesPerSec, &m_WriteBytesPerSec, &m_SecPerRead,
                         &m_SecPerWrite, &m_QueueLength}) {
    metric->SetHistoryLength(samples);
  }
}

bool LogicalDrive::ComputeMetrics() {
  // Leaves both the metrics and m_PerDrive as they were; the array checks its own flag before it
  // reads the estimate.
  if (!IsPerformanceKnown()) return true;
  LoadInputs in;
  double readBytes = 0;
  double writeBytes = 0;
  double queue = 0;
  // Without a linked disk the inputs stay 0 and are still sampled, so the seven histories grow
  // together.
  if (m_pOSPhysicalDisk != nullptr) {
    in.reads = m_pOSPhysicalDisk->ReadsPerSec().GetValue();
    in.writes = m_pOSPhysicalDisk->WritesPerSec().GetValue();
    readBytes = m_pOSPhysicalDisk->ReadBytesPerSec().GetValue();
    writeBytes = m_pOSPhysicalDisk->WriteBytesPerSec().GetValue();
    in.secPerRead = m_pOSPhysicalDisk->SecPerRead().GetValue();
    in.secPerWrite = m_pOSPhysicalDisk->SecPerWrite().GetValue();
    queue = m_pOSPhysicalDisk->QueueLength().GetValue();
  }
  m_ReadsPerSec.AddSample(in.reads);
  m_WritesPerSec.AddSample(in.writes);
  m_ReadBytesPerSec.AddSample(readBytes);
  m_WriteBytesPerSec.AddSample(writeBytes);
  m_SecPerRead.AddSample(in.secPerRead);
  m_SecPerWrite.AddSample(in.secPerWrite);
  m_QueueLength.AddSample(queue);

  // Cleared before the idle test, so that a disk gone quiet does not keep the load of an earlier
  // sample.
  m_PerDrive = DriveLoad{};
  if (in.reads + in.writes <= 0.01) return true;
  in.readBytes = Truncate(readBytes);
  in.writeBytes = Truncate(writeBytes);
  in.drives = m_iMemberDriveCount;
  // Widened before the multiplication, because a product such as 2097152 * 1024 no longer fits in
  // 32 bits.
  in.stripeBytes = static_cast<int64_t>(m_iStripeSizeKb) * 1024;
  in.writeCacheActive = IsWriteCacheActive();
  // The rules' return values are not needed: a rule that fails leaves m_PerDrive at 0. Levels not
  // named here count as plain striping.
  switch (m_RaidLevel.GetLevel()) {
    case RaidLevel::kRaid1: SpreadMirrored(in, m_PerDrive); break;
    case RaidLevel::kRaid4:
    case RaidLevel::kRaid5: SpreadParity(in, m_PerDrive); break;
    case RaidLevel::kTvp: SpreadDoubleParity(in, m_PerDrive); break;
    default: SpreadStriped(in, m_PerDrive); break;
  }
  return true;
}

std::vector<std::string> LogicalDrive::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> LogicalDrive::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

bool LogicalDrive::InValidateConfig(SnmpSession&) { return false; }

std::string LogicalDrive::GetRAIDText() const { return m_RaidLevel.GetDescriptionForDrives(m_iMemberDriveCount); }

bool LogicalDrive::IsWriteCacheActive() const {
  return m_iCacheStatus == kCacheEnabled && m_pController != nullptr && m_pController->HasWriteCache();
}

bool LogicalDrive::SpreadStriped(const LoadInputs& in, DriveLoad& load) {
  load = DriveLoad{};
  // Has to precede CommonLoad(), which divides by the drive count.
  if (in.drives <= 0) return false;
  CommonLoad(in, load);
  const double n = static_cast<double>(in.drives);
  const int64_t limit = in.drives * in.stripeBytes;
  load.readsPerSec = ReadsPerDrive(in, limit, in.reads);
  const int64_t average = AverageSize(in.writeBytes, in.writes);
  // Writes follow the same three bands as ReadsPerDrive(), as striping adds no extra transfers: on
  // 4 drives 100 writes/s spanning 2 stripe units each cost 50 per drive.
  if (in.writes <= 0 || average <= in.stripeBytes) {
    load.writesPerSec = in.writes / n;
  } else if (average <= limit) {
    load.writesPerSec = Ceil(average, in.stripeBytes) * in.writes / n;
  } else {
    load.writesPerSec = in.writes;
  }
  load.writeBytesPerSec = static_cast<double>(in.writeBytes / in.drives);
  load.secPerWrite = SecPerWriteOf(in, 1.0, 1.0);
  return true;
}

bool LogicalDrive::SpreadMirrored(const LoadInputs& in, DriveLoad& load) {
  load = DriveLoad{};
  if (in.drives <= 0) return false;
  CommonLoad(in, load);
  load.secPerWrite = SecPerWriteOf(in, 1.0, 1.0);
  if (in.drives == 2) {
    // Each read goes to one side of the pair; each write to both.
    load.readsPerSec = 0.5 * in.reads;
    load.writesPerSec = in.writes;
    load.writeBytesPerSec = static_cast<double>(in.writeBytes);
    return true;
  }
  const double n = static_cast<double>(in.drives);
  // Half the drives hold copies, so a full stripe carries data for only half of them: 8 drives
  // with 65536-byte units give 262144.
  const int64_t limit = (in.drives * in.stripeBytes) / 2;
  load.readsPerSec = ReadsPerDrive(in, limit, 0.5 * in.reads);
  const int64_t average = AverageSize(in.writeBytes, in.writes);
  // The factor 2 stands for the second copy. On those 8 drives 100 small writes/s give 2 * 100 / 8
  // = 25 per drive, and writes spanning 2 units give 50. Above the limit every drive takes part in
  // each write.
  if (in.writes <= 0 || average <= in.stripeBytes) {
    load.writesPerSec = 2 * in.writes / n;
  } else if (average <= limit) {
    load.writesPerSec = 2 * Ceil(average, in.stripeBytes) * in.writes / n;
  } else {
    load.writesPerSec = in.writes;
  }
  load.writeBytesPerSec = static_cast<double>(2 * (in.writeBytes / in.drives));
  return true;
}

bool LogicalDrive::SpreadParity(const LoadInputs& in, DriveLoad& load) {
  load = DriveLoad{};
  // One unit per stripe holds parity, so 5 drives with 65536-byte units carry 262144 bytes of
  // data.
  const int64_t limit = (in.drives - 1) * in.stripeBytes;
  // One drive, or no stripe, leaves no data drive to spread over.
  if (in.drives <= 0 || limit <= 0) return false;
  CommonLoad(in, load);
  const double n = static_cast<double>(in.drives);
  const double s = static_cast<double>(in.stripeBytes);
  load.readsPerSec = ReadsPerDrive(in, limit, in.reads);
  const int64_t average = AverageSize(in.writeBytes, in.writes);
  if (in.writes <= 0 || average <= in.stripeBytes) {
    // Read data and parity, write data and parity.
    load.writesPerSec = 4 * in.writes / n;
    load.writeBytesPerSec = static_cast<double>(4 * (in.writeBytes / in.drives));
  } else if (average <= limit) {
    // A write touching k data units also touches one parity unit, and the factor 2 counts each as
    // read and written. On 5 drives 100 writes/s with k = 2 give 2 * 3 * 100 / 5 = 120 per drive;
    // the byte formula adds one stripe unit of parity per write.
    const double k = Ceil(average, in.stripeBytes);
    load.writesPerSec = 2 * (k + 1) * in.writes / n;
    load.writeBytesPerSec = static_cast<double>(2 * ((in.writeBytes + Truncate(s * in.writes)) / in.drives));
  } else {
    // Number of full stripes the write spans, each adding one parity unit: 300000 bytes over a
    // limit of 262144 give m = 2, so 131072 parity bytes per write.
    const int64_t m = static_cast<int64_t>(Ceil(average, limit));
    load.writesPerSec = 2 * in.writes;
    load.writeBytesPerSec = static_cast<double>(
        2 * ((in.writeBytes + Truncate(static_cast<double>(m * in.stripeBytes) * in.writes)) / in.drives));
  }
  // Accepts the cached case up to twice the read time; otherwise half the write time is used, so
  // 0.030 s becomes 0.015 s.
  load.secPerWrite = SecPerWriteOf(in, 2.0, 0.5);
  return true;
}

bool LogicalDrive::SpreadDoubleParity(const LoadInputs& in, DriveLoad& load) {
  load = DriveLoad{};
  const int64_t limit = (in.drives - 2) * in.stripeBytes;
  // Two drives or fewer, or no stripe, leave no data drive to spread over.
  if (in.drives <= 0 || limit <= 0) return false;
  CommonLoad(in, load);
  const double n = static_cast<double>(in.drives);
  const double s = static_cast<double>(in.stripeBytes);
  load.readsPerSec = ReadsPerDrive(in, limit, in.reads);
  const int64_t average = AverageSize(in.writeBytes, in.writes);
  if (in.writes <= 0 || average <= in.stripeBytes) {
    // Data and two parity units are each read and written, which makes 6 transfers: 100 small
    // writes/s on 6 drives give 100 per drive.
    load.writesPerSec = 6 * in.writes / n;
    load.writeBytesPerSec = static_cast<double>(6 * (in.writeBytes / in.drives));
  } else if (average <= limit) {
    const double k = Ceil(average, in.stripeBytes);
    load.writesPerSec = 2 * (k + 2) * in.writes / n;
    // Two parity units per write are added. The doubling comes before the integer division, while
    // SpreadParity() doubles afterwards; for a sum of 5 over 3 drives that gives 3 instead of 2,
    // so the order affects rounding.
    load.writeBytesPerSec = static_cast<double>((2 * (in.writeBytes + Truncate(2 * s * in.writes))) / in.drives);
  } else {
    // As in SpreadParity(), but each of the m stripes adds two parity units: m = 2 with 65536-byte
    // units means 262144 parity bytes per write.
    const int64_t m = static_cast<int64_t>(Ceil(average, limit));
    load.writesPerSec = 2 * in.writes;
    load.writeBytesPerSec = static_cast<double>(
        (2 * (in.writeBytes + Truncate(static_cast<double>(2 * m * in.stripeBytes) * in.writes))) / in.drives);
  }
  load.secPerWrite = SecPerWriteOf(in, 2.0, 0.5);
  return true;
}
