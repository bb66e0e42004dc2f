#pragma once
// The SCSI storage of one server: SCSI host adapters with their buses and
// drives, as the agent's SCSI controller, target and drive tables report
// them. Polls no counter itself: every SCSI number derives from the Windows
// physical disks. The subsystem owns its controllers (and through them their
// buses and drives) and the buses and drives that no controller adopted.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"
#include "analyser/storage/scsi/SCSICntlr.h"
#include "analyser/storage/scsi/SCSICntlrBus.h"
#include "analyser/storage/scsi/SCSIDrive.h"

class KZRController;
class OSPhysicalDiskSubsystem;
class PCISubsystem;

class SCSISubsystem : public MonitoredDevice {
 public:
  // The agent's SCSI tables.
  static constexpr const char* kControllerTable = ".1.3.6.1.4.1.232.5.2.2.1.1";
  static constexpr const char* kTargetTable = ".1.3.6.1.4.1.232.5.2.5.1.1";
  static constexpr const char* kDriveTable = ".1.3.6.1.4.1.232.5.2.4.1.1";
  // Kinds of target row.
  static constexpr int32_t kTargetDrive = 2;
  static constexpr int32_t kTargetBus = 5;
  // Class bit of the SCSI functions among the PCI slot records.
  static constexpr int32_t kScsiClass = 4;

  SCSISubsystem();
  ~SCSISubsystem() override;

  // GenericObject, Device and MonitoredDevice operations this class overrides.
  std::string GetTreeLabel() override;
  // Its own record under "Storage" with the key "SCSI"; the storage root
  // writes the controllers' records itself and does not call this.
  bool WriteTreeRecord(std::FILE* file) override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Walks the controller table, then the target and drive tables, and
  // assembles the controllers' trees; false (everything released) when a
  // read inside a walk fails; false at once while the configuration is
  // loaded.
  bool Discover(SnmpSession& session, HostAgentVersion* context) override;
  // The controllers' re-checks in order; true at the first change.
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  void ReleaseConfig() override;

  // Operations of a member of the storage root, in their fixed order: the
  // adapter, bus and drive rows.
  virtual void BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                              std::vector<std::string>& statements);
  virtual void BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime, const std::string& sampleTime,
                               std::vector<std::string>& statements);

  // Links each drive to the first Windows physical disk whose name (the
  // instance name's first word) equals the drive's Windows disk name; the
  // disk records the drive's controller. Always true.
  bool MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks);
  // Every SCSI drive has a Windows physical disk (also when there are none).
  bool AllDrivesMapped() const;
  // Binds each SCSI controller to its PCI slot record: the embedded SCSI
  // function for a controller on the system board (slot 0 or less).
  bool AttachControllersToPciSlots(PCISubsystem* pci);

  // The SCSI controllers in discovery order (owned by this subsystem).
  std::vector<KZRController*> GetControllers() const;
  // Sum of the current "Transfers/sec" values of the SCSI controllers.
  double SumTransfersPerSec() const;
  const std::vector<std::unique_ptr<SCSICntlr>>& GetScsiControllers() const { return m_Controllers; }
  // Every bus (walked, then created) and every drive (walk order), adopted
  // or not.
  const std::vector<SCSICntlrBus*>& GetBuses() const { return m_Buses; }
  const std::vector<SCSIDrive*>& GetDrives() const { return m_Drives; }

 private:
  bool DiscoverControllers(SnmpSession& session);
  bool DiscoverTargets(SnmpSession& session);
  void AssembleTree();
  bool HasControllerInSlot(int32_t slot) const;
  bool HasControllerWithIndex(int32_t index) const;
  // Takes the controllers off the PCI slot records that they were bound to.
  void UnbindControllers();

  void BuildAdapterCfgSQL(const std::string& head, std::vector<std::string>& statements) const;
  void BuildBusCfgSQL(const std::string& head, std::vector<std::string>& statements) const;
  void BuildDriveCfgSQL(const std::string& head, std::vector<std::string>& statements) const;

  std::vector<std::unique_ptr<SCSICntlr>> m_Controllers;
  std::vector<SCSICntlrBus*> m_Buses;  // not owned here once adopted
  std::vector<SCSIDrive*> m_Drives;    // not owned here once adopted
  // The walked buses and drives until a controller takes them; what is left
  // belongs to the subsystem.
  std::vector<std::unique_ptr<SCSICntlrBus>> m_WalkedBuses;
  std::vector<std::unique_ptr<SCSIDrive>> m_WalkedDrives;
  PCISubsystem* m_pPci = nullptr;  // the slot records' owner, while bound
};
