#include "analyser/storage/ata/ATASubsystem.h"

#include "analyser/foundation/KZRController.h"
#include "analyser/storage/StorageTags.h"

ATASubsystem::ATASubsystem() : MonitoredDevice("ATA Subsystem") {}

ATASubsystem::~ATASubsystem() { ATASubsystem::ReleaseConfig(); }

std::string ATASubsystem::GetTreeLabel() {
  return StorageMsg("ASSST_ATA_SubSystem_tree", "ATA SubSystem");
}

bool ATASubsystem::WriteTreeRecord(std::FILE* file) {
  m_sParentKey = "Storage";
  m_sKey = "IDE";
  if (file == nullptr) return false;
  WriteRecordLine(file);
  return true;
}

std::vector<std::string> ATASubsystem::GetConfigDetails() { return {}; }

// The subsystem shows no counters of its own.
bool ATASubsystem::BuildCounterList() { return true; }

void ATASubsystem::SetHistoryLength(int32_t samples) { Device::SetHistoryLength(samples); }

bool ATASubsystem::ComputeMetrics() { return !m_bConfigInvalid; }

bool ATASubsystem::AnalyzePerformance() { return !m_bConfigInvalid; }

// The rows come from BuildConfigSQL and BuildMetricsSQL.
std::vector<std::string> ATASubsystem::GetConfigSQL(const std::string&, const std::string&) {
  return {};
}

std::vector<std::string> ATASubsystem::GetMetricsSQL(const std::string&, const std::string&,
                                                     const std::string&) {
  return {};
}

bool ATASubsystem::Discover(SnmpSession&, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  m_pContext = context;
  SetConfigInvalid(false);
  return true;
}

bool ATASubsystem::InValidateConfig(SnmpSession&) { return false; }

bool ATASubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool ATASubsystem::SetupMetrics() { return true; }

void ATASubsystem::ReleaseConfig() {
  m_iMibRevision = 0;
  m_Children.clear();
  SetConfigInvalid(true);
}

void ATASubsystem::BuildConfigSQL(const std::string&, const std::string&,
                                  std::vector<std::string>&) {}

void ATASubsystem::BuildMetricsSQL(const std::string&, const std::string&, const std::string&,
                                   std::vector<std::string>&) {}

bool ATASubsystem::MapToOSPhysicalDisks(OSPhysicalDiskSubsystem&) { return true; }

bool ATASubsystem::AttachControllersToPciSlots(PCISubsystem*) { return true; }

std::vector<KZRController*> ATASubsystem::GetControllers() const { return {}; }

double ATASubsystem::SumTransfersPerSec() const { return 0; }

int32_t ATASubsystem::GetDiskCount() const { return 0; }
