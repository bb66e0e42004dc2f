#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"

OSPhysicalDiskSubsystem::OSPhysicalDiskSubsystem() : MonitoredDevice("OS Physical Disk System") {
  SetPresent(false);
}

OSPhysicalDiskSubsystem::~OSPhysicalDiskSubsystem() { OSPhysicalDiskSubsystem::ReleaseConfig(); }

// The storage root shows the disks through AppendDiskListDetails.
std::vector<std::string> OSPhysicalDiskSubsystem::GetConfigDetails() { return {}; }

bool OSPhysicalDiskSubsystem::BuildCounterList() { return true; }

void OSPhysicalDiskSubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
}

bool OSPhysicalDiskSubsystem::ComputeMetrics() { return true; }

bool OSPhysicalDiskSubsystem::AnalyzePerformance() { return true; }

std::vector<std::string> OSPhysicalDiskSubsystem::GetConfigSQL(const std::string&,
                                                               const std::string&) {
  return {};
}

std::vector<std::string> OSPhysicalDiskSubsystem::GetMetricsSQL(const std::string&,
                                                                const std::string&,
                                                                const std::string&) {
  return {};
}

bool OSPhysicalDiskSubsystem::Discover(SnmpSession&, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  m_pContext = context;
  SetConfigInvalid(false);
  return true;
}

// A change of the disks is never detected here.
bool OSPhysicalDiskSubsystem::InValidateConfig(SnmpSession&) { return false; }

bool OSPhysicalDiskSubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool OSPhysicalDiskSubsystem::SetupMetrics() {
  ClearMetricList();
  return true;
}

void OSPhysicalDiskSubsystem::ReleaseConfig() {
  ClearMetricList();
  m_Children.clear();
  SetConfigInvalid(true);
}

void OSPhysicalDiskSubsystem::BuildConfigSQL(const std::string&, const std::string&,
                                             std::vector<std::string>&) {}

void OSPhysicalDiskSubsystem::BuildMetricsSQL(const std::string&, const std::string&,
                                              const std::string&, std::vector<std::string>&) {}

void OSPhysicalDiskSubsystem::AppendDiskListDetails(std::vector<std::string>& lines) {
  lines.push_back(StorageMsg("OSDSST_Windows_Physical_Disks", "*Windows Physical Disks (") +
                  IntToString(GetDiskCount()) + ")");
}

int32_t OSPhysicalDiskSubsystem::GetDiskCount() const { return 0; }

OSPhysicalDisk* OSPhysicalDiskSubsystem::GetDisk(int32_t) const { return nullptr; }

int32_t OSPhysicalDiskSubsystem::CountMappedDisks() const { return 0; }

bool OSPhysicalDiskSubsystem::AllDisksMapped() const { return CountMappedDisks() == GetDiskCount(); }
