#pragma once
// The Fibre Channel array storage of one server: the external storage boxes
// (enclosures) with their array controllers and logical drives, the server's
// Fibre Channel host bus adapters, and the attachment records that tie a box
// to a port of a host adapter or array controller. Not a node of the tree:
// the storage root takes the adapters and enclosures as its own children.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"

class KZRController;
class OSPhysicalDiskSubsystem;
class PCISubsystem;
class StorageAttachment;

class FCAStorageSubsystem : public MonitoredDevice {
 public:
  FCAStorageSubsystem();
  ~FCAStorageSubsystem() override;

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

  // Links the Fibre Channel logical drives to the Windows physical disks.
  bool MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks);
  // Every Fibre Channel logical drive has a Windows physical disk.
  bool AllLogicalDrivesMapped() const;
  // Binds the host bus adapters to PCI slot records.
  bool AttachHostControllersToPciSlots(PCISubsystem* pci);
  // Gives the host bus adapters the records that name them (not copied).
  void AssignAttachments(std::vector<StorageAttachment*> records);

  // The attachment records, owned here until the next ReleaseConfig.
  const std::vector<StorageAttachment*>& GetAttachments() const { return m_Attachments; }
  // Every host bus adapter, whatever its model (owned by this subsystem).
  std::vector<KZRController*> GetHostControllers() const;
  // Sum of the current "Transfers/sec" values of every host bus adapter.
  double SumHostTransfersPerSec() const;
  int32_t GetEnclosureCount() const;
  // The enclosure at that position as a tree node; nullptr when out of range.
  Device* GetEnclosure(int32_t position) const;
  // The name the box reports, by which the storage root orders enclosures.
  std::string GetEnclosureName(int32_t position) const;

 private:
  std::vector<StorageAttachment*> m_Attachments;
};
