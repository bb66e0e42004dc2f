#pragma once
// The ATA/IDE storage of one server: IDE controllers with their ATA disks and
// ATA logical drives, as the agent's IDE MIB reports them. Polls no counter
// itself: every ATA number derives from the Windows physical disks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"

class KZRController;
class OSPhysicalDiskSubsystem;
class PCISubsystem;

class ATASubsystem : public MonitoredDevice {
 public:
  ATASubsystem();
  ~ATASubsystem() override;

  // GenericObject, Device and MonitoredDevice operations this class overrides.
  std::string GetTreeLabel() override;
  // Its own record under "Storage" with the key "IDE"; the storage root
  // writes the controllers' records itself and does not call this.
  bool WriteTreeRecord(std::FILE* file) override;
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

  // Links disks and logical drives to the Windows physical disks.
  bool MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks);
  // Binds each IDE controller to its PCI slot record.
  bool AttachControllersToPciSlots(PCISubsystem* pci);
  // ATA storage never counts as hidden from Windows.
  bool AllDrivesMapped() const { return true; }

  // The IDE controllers in discovery order (owned by this subsystem).
  std::vector<KZRController*> GetControllers() const;
  // Sum of the current "Transfers/sec" values of the IDE controllers.
  double SumTransfersPerSec() const;
  // Number of ATA disks found at the last load.
  int32_t GetDiskCount() const;
  int32_t GetMibRevision() const { return m_iMibRevision; }

 private:
  int32_t m_iMibRevision = 0;  // major * 100 + minor
};
