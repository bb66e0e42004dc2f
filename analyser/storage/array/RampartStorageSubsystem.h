#pragma once
// The array controller storage of one server: Rampart array controllers with
// their buses, physical drives, drive arrays and logical drives.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"

class KZRController;
class OSPhysicalDiskSubsystem;
class PCISubsystem;
class StorageAttachment;

class RampartStorageSubsystem : public MonitoredDevice {
 public:
  RampartStorageSubsystem();
  ~RampartStorageSubsystem() override;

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

  // Links the array logical drives to the Windows physical disks.
  bool MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks);
  // Every array logical drive has a Windows physical disk.
  bool AllLogicalDrivesMapped() const;
  // Binds each array controller to its PCI slot record.
  bool AttachControllersToPciSlots(PCISubsystem* pci);
  // Gives each array controller the attachment records that name it; the
  // records belong to the Fibre Channel family.
  void AssignAttachments(std::vector<StorageAttachment*> records);

  // The array controllers in discovery order (owned by this subsystem).
  std::vector<KZRController*> GetControllers() const;
  // Sum of the current "Transfers/sec" values of the array controllers.
  double SumTransfersPerSec() const;
};
