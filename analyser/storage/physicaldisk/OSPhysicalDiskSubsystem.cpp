/*
 * Discovers the Windows physical disks over SNMP, binds their metrics for polling and turns the
 * results into SQL rows and storage page lines. Discover creates the disks, SetupMetrics then
 * registers pointers to their metrics, and ComputeMetrics derives the queue lengths once new
 * samples are in. Other code may set a disk's controller between discovery and output; the
 * configuration rows, the detail lines and the mapped count reflect that link. ReleaseConfig ends
 * the life of the disks, and with it that of every pointer into them.
 */
#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageRows.h"
#include "analyser/storage/StorageTags.h"

namespace {

// Gives a column's identifier without a row: the caller adds "." and the disk index.
std::string Column(int32_t column) { return std::string(OSPhysicalDiskSubsystem::kTable) + "." + IntToString(column); }

}  // namespace

OSPhysicalDiskSubsystem::OSPhysicalDiskSubsystem() : MonitoredDevice("OS Physical Disk System") { SetPresent(false); }

// Names its own class, as a virtual call made in a destructor would not reach a derived override
// anyway.
OSPhysicalDiskSubsystem::~OSPhysicalDiskSubsystem() { OSPhysicalDiskSubsystem::ReleaseConfig(); }

// The storage root shows the disks through AppendDiskListDetails.
std::vector<std::string> OSPhysicalDiskSubsystem::GetConfigDetails() { return {}; }

bool OSPhysicalDiskSubsystem::BuildCounterList() { return true; }

void OSPhysicalDiskSubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  // Reaches the disks that exist now; a disk created by a later Discover is not covered by this
  // call.
  for (const auto& disk : m_Disks) disk->SetHistoryLength(samples);
}

bool OSPhysicalDiskSubsystem::ComputeMetrics() {
  // Works on the current values of the polled metrics, so it belongs after they have been sampled;
  // run earlier, it would combine the previous sample's rates and times.
  for (const auto& disk : m_Disks) disk->ComputeQueueLength();
  return true;
}

bool OSPhysicalDiskSubsystem::AnalyzePerformance() { return true; }

std::vector<std::string> OSPhysicalDiskSubsystem::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> OSPhysicalDiskSubsystem::GetMetricsSQL(const std::string&, const std::string&,
                                                                const std::string&) {
  return {};
}

bool OSPhysicalDiskSubsystem::Discover(SnmpSession& session, HostAgentVersion* context) {
  // A configuration that is still valid gives false as well, and the present disks stay untouched.
  if (!m_bConfigInvalid) return false;
  // Without this, a walk after a failed one would add the same disks again. It also empties the
  // metric list, so SetupMetrics must run again after a discovery.
  ReleaseConfig();
  m_pContext = context;
  try {
    session.WalkColumn(kIndexColumn, [&](const SnmpOid&, const SnmpValue& value) {
      const int32_t index = value.AsInteger();
      const std::string name = session.SNMPGetString(Column(2) + "." + IntToString(index));
      // The total row is skipped because it would count as one more disk, and one that has no
      // controller, so AllDisksMapped could not become true. A new disk starts without a
      // controller.
      if (name != kTotalInstance) m_Disks.push_back(std::make_unique<OSPhysicalDisk>(index, name));
      return true;
    });
  } catch (const CKZRException&) {
    // The flag stays invalid, which lets the next call walk the table again.
    return false;
  }
  SetConfigInvalid(false);
  return true;
}

// A change of the disks is never detected here.
bool OSPhysicalDiskSubsystem::InValidateConfig(SnmpSession&) { return false; }

bool OSPhysicalDiskSubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool OSPhysicalDiskSubsystem::SetupMetrics() {
  // Emptied first so that a repeated call does not list a metric twice.
  ClearMetricList();
  for (const auto& disk : m_Disks) {
    const std::string row = "." + IntToString(disk->GetIndex());
    // Sampled in this order; the queue length is computed.
    const std::pair<Metric*, int32_t> polled[] = {
        {&disk->ReadsPerSec(), 8},  {&disk->ReadBytesPerSec(), 10},  {&disk->SecPerRead(), 12},
        {&disk->WritesPerSec(), 9}, {&disk->WriteBytesPerSec(), 11}, {&disk->SecPerWrite(), 13},
    };
    for (const auto& [metric, column] : polled) {
      // The reads per second of the disk with index 3 get kTable followed by ".8.3".
      metric->SetOid(Column(column) + row);
      // The list keeps the metric's address. It stays good while m_Disks grows, because each disk
      // is a separate heap object, and ends when the disk is released.
      AddMetric(metric);
    }
  }
  return true;
}

void OSPhysicalDiskSubsystem::ReleaseConfig() {
  // The sampled list points into the disks: emptied first.
  ClearMetricList();
  // Pointers handed out by GetDisk end here, and the controller links go with the disks, so drives
  // must be matched anew after the next discovery.
  m_Disks.clear();
  m_Children.clear();
  SetConfigInvalid(true);
}

void OSPhysicalDiskSubsystem::BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                                             std::vector<std::string>& statements) {
  // A disk without a controller still gets its row, with 0 as the controller type.
  for (const auto& disk : m_Disks) {
    statements.push_back("INSERT INTO OS_Physical_Disk_Cfg (Server_Id,Cfg_Time,OS_Physical_Disk,Cntlr_Type,"
                         "Cntlr_Id,Cntlr_Drive_Id) VALUES (" +
                         QuoteSqlColumn(serverId, storage_rows::kServerIdChars) + "," + QuoteSqlText(cfgTime) + "," +
                         IntToString(disk->GetIndex()) + "," + IntToString(disk->GetControllerType()) + "," +
                         IntToString(disk->GetControllerId()) + "," + IntToString(disk->GetControllerDriveId()) + ")");
  }
}

void OSPhysicalDiskSubsystem::BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                              const std::string& sampleTime, std::vector<std::string>& statements) {
  for (const auto& disk : m_Disks) {
    std::string values;
    // This order must match the last seven columns of the statement below. Each value brings its
    // own leading comma, so the text can follow the condition directly.
    for (const Metric* metric :
         {&disk->ReadsPerSec(), &disk->WritesPerSec(), &disk->ReadBytesPerSec(), &disk->WriteBytesPerSec(),
          &disk->SecPerRead(), &disk->SecPerWrite(), &disk->QueueLength()}) {
      values += "," + FormatNumber(metric->GetValue());
    }
    // The sample time comes before the disk index and the configuration time after it, unlike in
    // the configuration row; the values below keep to that order.
    statements.push_back("INSERT INTO OS_Physical_Disk_Metrics (Server_Id,Sample_Time,OS_Physical_Disk,Cfg_Time,"
                         "Condition,Reads_Per_Sec,Writes_Per_Sec,Read_Bytes_Per_Sec,Write_Bytes_Per_Sec,"
                         "Sec_Per_Read,Sec_Per_Write,Queue_Length) VALUES (" +
                         QuoteSqlColumn(serverId, storage_rows::kServerIdChars) + "," + QuoteSqlText(sampleTime) + "," +
                         IntToString(disk->GetIndex()) + "," + QuoteSqlText(cfgTime) + "," +
                         IntToString(disk->GetCondition()) + values + ")");
  }
}

void OSPhysicalDiskSubsystem::AppendDiskListDetails(std::vector<std::string>& lines) {
  // Added even when there are no disks, with a count of 0.
  lines.push_back(StorageMsg("OSDSST_Windows_Physical_Disks", "*Windows Physical Disks (") +
                  IntToString(GetDiskCount()) + ")");
  for (const auto& disk : m_Disks) lines.push_back(disk->GetDetailText());
}

int32_t OSPhysicalDiskSubsystem::GetDiskCount() const { return static_cast<int32_t>(m_Disks.size()); }

OSPhysicalDisk* OSPhysicalDiskSubsystem::GetDisk(int32_t position) const {
  // The position is the place in the list, not the agent's index; skipping the total row leaves no
  // gap, because that row is not stored.
  if (position < 0 || position >= GetDiskCount()) return nullptr;
  return m_Disks[static_cast<size_t>(position)].get();
}

int32_t OSPhysicalDiskSubsystem::CountMappedDisks() const {
  int32_t mapped = 0;
  for (const auto& disk : m_Disks) {
    // SetBackingDrive leaves the pointer null for a controller kind it does not accept, so such a
    // disk counts as unmapped.
    if (disk->GetController() != nullptr) ++mapped;
  }
  return mapped;
}

bool OSPhysicalDiskSubsystem::AllDisksMapped() const { return CountMappedDisks() == GetDiskCount(); }
