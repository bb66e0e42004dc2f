#include "analyser/storage/fca/FCAStorageSubsystem.h"

#include "analyser/foundation/KZRController.h"

FCAStorageSubsystem::FCAStorageSubsystem() : MonitoredDevice("FCA Storage sub system") {
  SetPresent(false);
}

FCAStorageSubsystem::~FCAStorageSubsystem() { FCAStorageSubsystem::ReleaseConfig(); }

std::vector<std::string> FCAStorageSubsystem::GetConfigDetails() { return {}; }

bool FCAStorageSubsystem::BuildCounterList() { return true; }

void FCAStorageSubsystem::SetHistoryLength(int32_t samples) { Device::SetHistoryLength(samples); }

bool FCAStorageSubsystem::ComputeMetrics() { return !m_bConfigInvalid; }

bool FCAStorageSubsystem::AnalyzePerformance() { return !m_bConfigInvalid; }

// The rows come from BuildConfigSQL and BuildMetricsSQL.
std::vector<std::string> FCAStorageSubsystem::GetConfigSQL(const std::string&, const std::string&) {
  return {};
}

std::vector<std::string> FCAStorageSubsystem::GetMetricsSQL(const std::string&, const std::string&,
                                                            const std::string&) {
  return {};
}

bool FCAStorageSubsystem::Discover(SnmpSession&, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  m_pContext = context;
  SetConfigInvalid(false);
  return true;
}

bool FCAStorageSubsystem::InValidateConfig(SnmpSession&) { return false; }

bool FCAStorageSubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool FCAStorageSubsystem::SetupMetrics() { return true; }

void FCAStorageSubsystem::ReleaseConfig() {
  m_Attachments.clear();
  m_Children.clear();
  SetConfigInvalid(true);
}

void FCAStorageSubsystem::BuildConfigSQL(const std::string&, const std::string&,
                                         std::vector<std::string>&) {}

void FCAStorageSubsystem::BuildMetricsSQL(const std::string&, const std::string&,
                                          const std::string&, std::vector<std::string>&) {}

bool FCAStorageSubsystem::MapToOSPhysicalDisks(OSPhysicalDiskSubsystem&) { return true; }

bool FCAStorageSubsystem::AllLogicalDrivesMapped() const { return true; }

bool FCAStorageSubsystem::AttachHostControllersToPciSlots(PCISubsystem*) { return true; }

void FCAStorageSubsystem::AssignAttachments(std::vector<StorageAttachment*>) {}

std::vector<KZRController*> FCAStorageSubsystem::GetHostControllers() const { return {}; }

double FCAStorageSubsystem::SumHostTransfersPerSec() const { return 0; }

int32_t FCAStorageSubsystem::GetEnclosureCount() const { return 0; }

Device* FCAStorageSubsystem::GetEnclosure(int32_t) const { return nullptr; }

std::string FCAStorageSubsystem::GetEnclosureName(int32_t) const { return std::string(); }
