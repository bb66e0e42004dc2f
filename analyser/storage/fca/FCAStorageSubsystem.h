#pragma once
// The Fibre Channel array storage of one server: the external storage boxes
// (enclosures) with their array controllers and logical drives, the server's
// Fibre Channel host bus adapters, and the attachment records that tie a box
// to a port of a host adapter or array controller. Not a node of the tree:
// the storage root takes the adapters and enclosures as its own children.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"
#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/fca/FCACntlr.h"
#include "analyser/storage/fca/FCAEnclosure.h"
#include "analyser/storage/fca/FCAHostController.h"
#include "analyser/storage/fca/FCALogicalDrive.h"

class KZRController;
class OSPhysicalDiskSubsystem;
class PCISubsystem;

class FCAStorageSubsystem : public MonitoredDevice {
 public:
  // The agent's tables.
  static constexpr const char* kControllerTable = ".1.3.6.1.4.1.232.16.2.2.1.1";
  static constexpr const char* kHostAttachmentTable = ".1.3.6.1.4.1.232.8.2.2.7.1";
  static constexpr const char* kArrayAttachmentTable = ".1.3.6.1.4.1.232.8.2.2.8.1";
  static constexpr const char* kHostControllerTable = ".1.3.6.1.4.1.232.16.2.7.1.1";
  static constexpr const char* kLogicalDriveTable = ".1.3.6.1.4.1.232.16.2.3.1.1";
  static constexpr const char* kBoxTable = ".1.3.6.1.4.1.232.8.2.2.1.1";
  // Adapters of this model are never bound to their slot and get no rows.
  static constexpr int32_t kHiddenAdapterModel = 5;
  // The state of a host-adapter attachment row that is kept.
  static constexpr int32_t kAttachedState = 2;
  static constexpr const char* kUnassigned = "UnAssigned";

  FCAStorageSubsystem();
  ~FCAStorageSubsystem() override;

  // Device and MonitoredDevice operations this class overrides.
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Walks the controller, attachment, host controller, logical drive and box
  // tables and links them; false (everything released) when a read inside a
  // walk fails.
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

  // What discovery found, in discovery order (all owned here).
  const std::vector<std::unique_ptr<FCAEnclosure>>& GetEnclosures() const { return m_Enclosures; }
  const std::vector<std::unique_ptr<FCAHostController>>& GetAdapters() const { return m_HostControllers; }
  const std::vector<std::unique_ptr<FCALogicalDrive>>& GetLogicalDrives() const { return m_LogicalDrives; }
  const std::vector<std::unique_ptr<FCACntlr>>& GetControllers() const { return m_Controllers; }

 private:
  bool DiscoverControllers(SnmpSession& session);
  bool DiscoverAttachments(SnmpSession& session);
  bool ReadHostAdapterAttachments(SnmpSession& session);
  bool ReadArrayControllerAttachments(SnmpSession& session);
  bool DiscoverHostControllers(SnmpSession& session);
  bool DiscoverLogicalDrives(SnmpSession& session);
  bool DiscoverEnclosures(SnmpSession& session);
  void LinkObjects();
  // Takes the adapters off the PCI records that they were bound to.
  void UnbindHostControllers();

  // Every object the discovery makes is owned here, whether or not an
  // enclosure takes it; the enclosures and adapters only refer to them.
  std::vector<std::unique_ptr<StorageAttachment>> m_Records;
  std::vector<StorageAttachment*> m_Attachments;  // the same records, for the root
  std::vector<std::unique_ptr<FCAEnclosure>> m_Enclosures;
  std::vector<std::unique_ptr<FCAHostController>> m_HostControllers;
  std::vector<std::unique_ptr<FCALogicalDrive>> m_LogicalDrives;
  std::vector<std::unique_ptr<FCACntlr>> m_Controllers;
  PCISubsystem* m_pPci = nullptr;  // the slot records' owner, while bound
};
