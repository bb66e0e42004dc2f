#include "analyser/storage/filesystem/FileSystemSubsystem.h"

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"

FileSystemSubsystem::FileSystemSubsystem() : MonitoredDevice("File System") { SetPresent(false); }

FileSystemSubsystem::~FileSystemSubsystem() { FileSystemSubsystem::ReleaseConfig(); }

// The storage root shows the file systems through AppendDiskListDetails.
std::vector<std::string> FileSystemSubsystem::GetConfigDetails() { return {}; }

bool FileSystemSubsystem::BuildCounterList() { return true; }

void FileSystemSubsystem::SetHistoryLength(int32_t samples) { Device::SetHistoryLength(samples); }

bool FileSystemSubsystem::ComputeMetrics() { return true; }

bool FileSystemSubsystem::AnalyzePerformance() { return true; }

std::vector<std::string> FileSystemSubsystem::GetConfigSQL(const std::string&, const std::string&) {
  return {};
}

std::vector<std::string> FileSystemSubsystem::GetMetricsSQL(const std::string&, const std::string&,
                                                            const std::string&) {
  return {};
}

bool FileSystemSubsystem::Discover(SnmpSession&, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  m_pContext = context;
  SetConfigInvalid(false);
  return true;
}

// A change of the file systems is never reported as a configuration change.
bool FileSystemSubsystem::InValidateConfig(SnmpSession&) { return false; }

bool FileSystemSubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool FileSystemSubsystem::SetupMetrics() { return true; }

void FileSystemSubsystem::ReleaseConfig() {
  m_Children.clear();
  SetConfigInvalid(true);
}

void FileSystemSubsystem::BuildConfigSQL(const std::string&, const std::string&,
                                         std::vector<std::string>&) {}

void FileSystemSubsystem::BuildMetricsSQL(const std::string&, const std::string&,
                                          const std::string&, std::vector<std::string>&) {}

void FileSystemSubsystem::AppendDiskListDetails(std::vector<std::string>& lines) {
  lines.push_back(StorageMsg("FSSST_Windows_Logical_Disks", "*Windows Logical Disks (") +
                  IntToString(GetFileSystemCount()) + ")");
}

int32_t FileSystemSubsystem::GetFileSystemCount() const { return 0; }
