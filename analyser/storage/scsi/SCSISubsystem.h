#pragma once
// The SCSI storage of one server: SCSI host adapters with their buses and
// drives.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"

class KZRController;
class OSPhysicalDiskSubsystem;
class PCISubsystem;

class SCSISubsystem : public MonitoredDevice {
 public:
  SCSISubsystem();
  ~SCSISubsystem() override;

  // Device and MonitoredDevice operations this class overrides.
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId,
                                        const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  bool Discover(SnmpSession& session, HostAgentVersion* context) override;
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  void ReleaseConfig() override;

  // Operations of a member of the storage root, in their fixed order.
  virtual void BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                              std::vector<std::string>& statements);
  virtual void BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                               const std::string& sampleTime,
                               std::vector<std::string>& statements);

  // Links the SCSI drives to the Windows physical disks.
  bool MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks);
  // Every SCSI drive has a Windows physical disk.
  bool AllDrivesMapped() const;
  // Binds each SCSI controller to its PCI slot record.
  bool AttachControllersToPciSlots(PCISubsystem* pci);

  // The SCSI controllers in discovery order (owned by this subsystem).
  std::vector<KZRController*> GetControllers() const;
  // Sum of the current "Transfers/sec" values of the SCSI controllers.
  double SumTransfersPerSec() const;
};
