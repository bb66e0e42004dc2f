#include "analyser/storage/scsi/SCSISubsystem.h"

#include "analyser/foundation/KZRController.h"

SCSISubsystem::SCSISubsystem() : MonitoredDevice("SCSI Subsystem") {}

SCSISubsystem::~SCSISubsystem() { SCSISubsystem::ReleaseConfig(); }

std::vector<std::string> SCSISubsystem::GetConfigDetails() { return {}; }

bool SCSISubsystem::BuildCounterList() { return true; }

void SCSISubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
}

bool SCSISubsystem::ComputeMetrics() { return !m_bConfigInvalid; }

bool SCSISubsystem::AnalyzePerformance() { return !m_bConfigInvalid; }

// The rows come from BuildConfigSQL and BuildMetricsSQL.
std::vector<std::string> SCSISubsystem::GetConfigSQL(const std::string&,
                                                               const std::string&) {
  return {};
}

std::vector<std::string> SCSISubsystem::GetMetricsSQL(const std::string&,
                                                                const std::string&,
                                                                const std::string&) {
  return {};
}

bool SCSISubsystem::Discover(SnmpSession&, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  m_pContext = context;
  SetConfigInvalid(false);
  return true;
}

bool SCSISubsystem::InValidateConfig(SnmpSession&) { return false; }

bool SCSISubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool SCSISubsystem::SetupMetrics() { return true; }

void SCSISubsystem::ReleaseConfig() {
  m_Children.clear();
  SetConfigInvalid(true);
}

void SCSISubsystem::BuildConfigSQL(const std::string&, const std::string&,
                                             std::vector<std::string>&) {}

void SCSISubsystem::BuildMetricsSQL(const std::string&, const std::string&,
                                              const std::string&, std::vector<std::string>&) {}

bool SCSISubsystem::MapToOSPhysicalDisks(OSPhysicalDiskSubsystem&) { return true; }

bool SCSISubsystem::AllDrivesMapped() const { return true; }

bool SCSISubsystem::AttachControllersToPciSlots(PCISubsystem*) { return true; }

std::vector<KZRController*> SCSISubsystem::GetControllers() const { return {}; }

double SCSISubsystem::SumTransfersPerSec() const { return 0; }
