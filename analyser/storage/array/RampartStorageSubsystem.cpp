#include "analyser/storage/array/RampartStorageSubsystem.h"

#include "analyser/foundation/KZRController.h"

RampartStorageSubsystem::RampartStorageSubsystem() : MonitoredDevice("Rampart Storage Subsystem") {}

RampartStorageSubsystem::~RampartStorageSubsystem() { RampartStorageSubsystem::ReleaseConfig(); }

std::vector<std::string> RampartStorageSubsystem::GetConfigDetails() { return {}; }

bool RampartStorageSubsystem::BuildCounterList() { return true; }

void RampartStorageSubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
}

bool RampartStorageSubsystem::ComputeMetrics() { return !m_bConfigInvalid; }

bool RampartStorageSubsystem::AnalyzePerformance() { return !m_bConfigInvalid; }

// The rows come from BuildConfigSQL and BuildMetricsSQL.
std::vector<std::string> RampartStorageSubsystem::GetConfigSQL(const std::string&,
                                                               const std::string&) {
  return {};
}

std::vector<std::string> RampartStorageSubsystem::GetMetricsSQL(const std::string&,
                                                                const std::string&,
                                                                const std::string&) {
  return {};
}

bool RampartStorageSubsystem::Discover(SnmpSession&, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  m_pContext = context;
  SetConfigInvalid(false);
  return true;
}

bool RampartStorageSubsystem::InValidateConfig(SnmpSession&) { return false; }

bool RampartStorageSubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool RampartStorageSubsystem::SetupMetrics() { return true; }

void RampartStorageSubsystem::ReleaseConfig() {
  m_Children.clear();
  SetConfigInvalid(true);
}

void RampartStorageSubsystem::BuildConfigSQL(const std::string&, const std::string&,
                                             std::vector<std::string>&) {}

void RampartStorageSubsystem::BuildMetricsSQL(const std::string&, const std::string&,
                                              const std::string&, std::vector<std::string>&) {}

bool RampartStorageSubsystem::MapToOSPhysicalDisks(OSPhysicalDiskSubsystem&) { return true; }

bool RampartStorageSubsystem::AllLogicalDrivesMapped() const { return true; }

bool RampartStorageSubsystem::AttachControllersToPciSlots(PCISubsystem*) { return true; }

void RampartStorageSubsystem::AssignAttachments(std::vector<StorageAttachment*>) {}

std::vector<KZRController*> RampartStorageSubsystem::GetControllers() const { return {}; }

double RampartStorageSubsystem::SumTransfersPerSec() const { return 0; }
