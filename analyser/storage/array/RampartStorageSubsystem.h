#pragma once
// The array controller storage of one server: Rampart array controllers with
// their cache accelerators, buses, physical drives, drive arrays and logical
// drives. Discovery walks the agent's array tables and its storage-box
// table, keeps one object per row in discovery order, and hands buses,
// drives and logical drives to the controller of their controller index;
// what no controller adopts stays with the subsystem until the next release.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"
#include "analyser/storage/array/KZRRampartCntlr.h"
#include "analyser/storage/array/KZRRampartLgclDrive.h"
#include "analyser/storage/array/KZRRampartPhyDrive.h"
#include "analyser/storage/array/RampartBus.h"

class KZRController;
class KZRPhyArray;
class OSPhysicalDiskSubsystem;
class PCISubsystem;
class StorageAttachment;

class RampartStorageSubsystem : public MonitoredDevice {
 public:
  // The agent's tables.
  static constexpr const char* kControllerTable = ".1.3.6.1.4.1.232.3.2.2.1.1";
  static constexpr const char* kAcceleratorTable = ".1.3.6.1.4.1.232.3.2.2.2.1";
  static constexpr const char* kLogicalDriveTable = ".1.3.6.1.4.1.232.3.2.3.1.1";
  static constexpr const char* kPhysicalDriveTable = ".1.3.6.1.4.1.232.3.2.5.1.1";
  static constexpr const char* kStorageBoxTable = ".1.3.6.1.4.1.232.8.2.1.1";
  // The SCSI target table's device type column: type 5 marks a SCSI
  // controller's box.
  static constexpr const char* kScsiTargetTypeColumn = ".1.3.6.1.4.1.232.5.2.5.1.1.4";
  static constexpr int32_t kScsiBoxType = 5;
  static constexpr const char* kUnassigned = "UnAssigned";

  RampartStorageSubsystem();
  ~RampartStorageSubsystem() override;

  // GenericObject, Device and MonitoredDevice operations this class overrides.
  std::string GetTreeLabel() override;
  // Its own record under "Storage" with the key "RAMPART"; the storage root
  // writes the controllers' records itself.
  bool WriteTreeRecord(std::FILE* file) override;
  bool MarkPerformanceKnown() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Walks the controllers, buses, physical drives and logical drives and
  // assembles the trees; false (everything released) when a walk fails,
  // false at once while the configuration is valid.
  bool Discover(SnmpSession& session, HostAgentVersion* context) override;
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  void ReleaseConfig() override;

  // Operations of a member of the storage root, in their fixed order.
  virtual void BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                              std::vector<std::string>& statements);
  virtual void BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime, const std::string& sampleTime,
                               std::vector<std::string>& statements);

  // The walks, in Discover's order; each false when a read inside it fails.
  bool DiscoverControllers(SnmpSession& session);
  bool DiscoverBuses(SnmpSession& session);
  bool DiscoverPhysicalDrives(SnmpSession& session);
  bool DiscoverLogicalDrives(SnmpSession& session);
  // Whether the SCSI target table shows a box device on that bus, which
  // makes the storage-box row a SCSI controller's.
  static bool IsScsiControllerBox(SnmpSession& session, int32_t controller, int32_t bus);
  // Hands buses, drives and logical drives to their controllers, forms the
  // arrays, marks unassigned drives, finds partners, registers children.
  bool AssembleTree();

  // Links each Windows physical disk to the first logical drive of its name.
  bool MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks);
  // Every adopted logical drive has a Windows physical disk.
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

  // The discovery-order lists (the rows' sources).
  const std::vector<std::unique_ptr<KZRRampartCntlr>>& GetRampartControllers() const { return m_Controllers; }
  const std::vector<KZRRampartPhyDrive*>& GetPhysicalDrives() const { return m_PhysicalDrives; }
  const std::vector<RampartBus*>& GetBuses() const { return m_Buses; }
  const std::vector<KZRRampartLgclDrive*>& GetLogicalDrives() const { return m_LogicalDrives; }
  const std::vector<KZRPhyArray*>& GetArrays() const { return m_Arrays; }

  // The Windows disk name and number of a logical drive from the agent's
  // text: "Disk 12 (C:)" gives "12 (C:)" and 12; any other text "UnAssigned"
  // and -1.
  static void ParseWindowsDisk(const std::string& agentText, std::string& name, int32_t& number);

 private:
  // Takes the controllers off the PCI slot records that they were bound to.
  void UnbindControllers();

  std::vector<std::unique_ptr<KZRRampartCntlr>> m_Controllers;
  // Discovery order; adopted objects belong to their controller.
  std::vector<KZRRampartPhyDrive*> m_PhysicalDrives;
  std::vector<RampartBus*> m_Buses;
  std::vector<KZRRampartLgclDrive*> m_LogicalDrives;
  std::vector<KZRPhyArray*> m_Arrays;  // not owned: their controller's
  // What the walks made and no controller has adopted (adopted places are
  // null).
  std::vector<std::unique_ptr<KZRRampartPhyDrive>> m_WalkedDrives;
  std::vector<std::unique_ptr<RampartBus>> m_WalkedBuses;
  std::vector<std::unique_ptr<KZRRampartLgclDrive>> m_WalkedLogicalDrives;
  PCISubsystem* m_pPci = nullptr;  // the slot records' owner, while bound
};
