/*
 * Reads the agent's file system table over SNMP into a list of records, then serves that list as
 * configuration INSERT statements and as lines of the storage page. Discover fills the list and
 * ReleaseConfig empties it; the invalid flag that both of them set decides whether a new walk may
 * run. The counter, metrics and analysis operations report success or return nothing, since the
 * sizes are read once at discovery and not sampled.
 */
#include "analyser/storage/filesystem/FileSystemSubsystem.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageRows.h"
#include "analyser/storage/StorageTags.h"

FileSystemSubsystem::FileSystemSubsystem() : MonitoredDevice("File System") { SetPresent(false); }

// The class name is spelled out because a destructor cannot dispatch to an override in a derived
// class.
FileSystemSubsystem::~FileSystemSubsystem() { FileSystemSubsystem::ReleaseConfig(); }

// The storage root shows the file systems through AppendDiskListDetails.
std::vector<std::string> FileSystemSubsystem::GetConfigDetails() { return {}; }

bool FileSystemSubsystem::BuildCounterList() { return true; }

void FileSystemSubsystem::SetHistoryLength(int32_t samples) { Device::SetHistoryLength(samples); }

bool FileSystemSubsystem::ComputeMetrics() { return true; }

bool FileSystemSubsystem::AnalyzePerformance() { return true; }

std::vector<std::string> FileSystemSubsystem::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> FileSystemSubsystem::GetMetricsSQL(const std::string&, const std::string&,
                                                            const std::string&) {
  return {};
}

bool FileSystemSubsystem::Discover(SnmpSession& session, HostAgentVersion* context) {
  // False also means that the present configuration is still valid, so a caller cannot take it as
  // a read error alone.
  if (!m_bConfigInvalid) return false;
  // Drops rows left by an earlier failed walk, which would otherwise be listed twice, and leaves
  // the flag invalid while this walk runs.
  ReleaseConfig();
  m_pContext = context;
  // Builds the identifier of one cell: column 3 with row ".2" gives kTable followed by ".3.2".
  const auto column = [](int32_t number, const std::string& row) {
    return std::string(kTable) + "." + IntToString(number) + row;
  };
  try {
    session.WalkColumn(kIndexColumn, [&](const SnmpOid&, const SnmpValue& value) {
      auto fs = std::make_unique<FileSystem>();
      fs->SetIndex(value.AsInteger());
      const std::string row = "." + IntToString(fs->GetIndex());
      // Read in this order; a failure leaves the record out.
      fs->SetTotalMB(session.SNMPGetInt(column(3, row)));
      fs->SetDescription(session.SNMPGetString(column(2, row)));
      fs->SetUsedMB(session.SNMPGetInt(column(4, row)));
      fs->SetTotalAllocUnits(session.SNMPGetInt(column(6, row)));
      fs->SetUsedAllocUnits(session.SNMPGetInt(column(7, row)));
      // Reached once all five reads have succeeded, so a record in the list is always complete.
      m_FileSystems.push_back(std::move(fs));
      return true;
    });
  } catch (const CKZRException&) {
    // The flag is still invalid here, so the next call starts over with an empty list.
    return false;
  }
  // Set after the whole walk, as a valid flag makes later calls return at once.
  SetConfigInvalid(false);
  return true;
}

// A change of the file systems is never reported as a configuration change.
bool FileSystemSubsystem::InValidateConfig(SnmpSession&) { return false; }

bool FileSystemSubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool FileSystemSubsystem::SetupMetrics() { return true; }

void FileSystemSubsystem::ReleaseConfig() {
  // Destroys the records, so pointers obtained from GetFileSystem must not be used after this.
  m_FileSystems.clear();
  m_Children.clear();
  SetConfigInvalid(true);
}

void FileSystemSubsystem::BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                                         std::vector<std::string>& statements) {
  // One statement for each disk; with an empty list nothing is appended. Values must stay in the
  // order of the column names, where the description comes last.
  for (const auto& fs : m_FileSystems) {
    statements.push_back("INSERT INTO File_System_Cfg (Server_Id,Cfg_Time,File_System,Total_MB,Used_MB,"
                         "Total_Alloc_Units,Used_Alloc_Units,Description) VALUES (" +
                         QuoteSqlColumn(serverId, storage_rows::kServerIdChars) + "," + QuoteSqlText(cfgTime) + "," +
                         IntToString(fs->GetIndex()) + "," + IntToString(fs->GetTotalMB()) + "," +
                         IntToString(fs->GetUsedMB()) + "," + IntToString(fs->GetTotalAllocUnits()) + "," +
                         IntToString(fs->GetUsedAllocUnits()) + "," +
                         QuoteSqlColumn(fs->GetDescription(), storage_rows::kDescriptionChars) + ")");
  }
}

// No metrics rows.
void FileSystemSubsystem::BuildMetricsSQL(const std::string&, const std::string&, const std::string&,
                                          std::vector<std::string>&) {}

void FileSystemSubsystem::AppendDiskListDetails(std::vector<std::string>& lines) {
  // The heading is added even without disks and then shows a count of 0.
  lines.push_back(StorageMsg("FSSST_Windows_Logical_Disks", "*Windows Logical Disks (") +
                  IntToString(GetFileSystemCount()) + ")");
  for (const auto& fs : m_FileSystems) lines.push_back(fs->GetDetailText());
}

int32_t FileSystemSubsystem::GetFileSystemCount() const { return static_cast<int32_t>(m_FileSystems.size()); }

const FileSystem* FileSystemSubsystem::GetFileSystem(int32_t position) const {
  // Positions count from 0 in walk order and are not the agent's index: disks with indexes 1 and 2
  // are at positions 0 and 1.
  if (position < 0 || position >= GetFileSystemCount()) return nullptr;
  return m_FileSystems[static_cast<size_t>(position)].get();
}
