#pragma once
// The storage branch of one monitored server's device tree: the only storage
// object the server talks to. It holds the six storage families, runs their
// discovery in a fixed order, links every drive family to the Windows
// physical disks, hands the Fibre Channel attachment records to the
// controllers that they name, binds the controllers to PCI slots, makes the
// controllers and enclosures children of the storage node, sums the
// controllers' throughput into two counters, rates the branch, and writes
// the storage texts of the server's pages.
//
// No threads or locks of its own: every operation runs under the server's
// lock.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analyser/foundation/Metric.h"
#include "analyser/foundation/MonitoredDevice.h"
#include "analyser/storage/array/RampartStorageSubsystem.h"
#include "analyser/storage/ata/ATASubsystem.h"
#include "analyser/storage/fca/FCAStorageSubsystem.h"
#include "analyser/storage/filesystem/FileSystemSubsystem.h"
#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"
#include "analyser/storage/scsi/SCSISubsystem.h"

class KZRController;
class PCISubsystem;
class StorageAttachment;

class StorageSubsystem : public MonitoredDevice {
 public:
  // Configuration issue bits (GetConfigIssues).
  enum IssueBits : int32_t {
    kIssueControllerIssues = 1,  // a controller reports issues of its own
    kIssueDiskNotTraced = 2,     // a Windows physical disk has no controller behind it
    kIssueStorageHidden = 4,     // some storage has no Windows physical disk
    kIssueAtaAgentTooOld = 8,
    kIssueStorageAgentTooOld = 16,
  };

  // Analysis message numbers of the storage node.
  static constexpr int32_t kMsgCollecting = 4000;
  static constexpr int32_t kMsgCollectingDisksNotMapped = 4001;
  static constexpr int32_t kMsgCollectingPerformanceUnknown = 4002;
  static constexpr int32_t kMsgCollectingBothUnknown = 4003;
  static constexpr int32_t kMsgNormal = 4011;
  static constexpr int32_t kMsgWarning = 4023;
  static constexpr int32_t kMsgBottleneck = 4030;

  // Sorting limits: with this many controllers (or enclosures) or more, the
  // children stay in family (list) order.
  static constexpr size_t kMaxSortedControllers = 20;
  static constexpr size_t kMaxSortedEnclosures = 100;

  StorageSubsystem();
  ~StorageSubsystem() override;

  // GenericObject operations this class overrides.
  std::string GetTreeLabel() override;
  // Own record (parent "Server", key "Storage") and, once loaded, the records
  // of its children; false and nothing written without a file.
  bool WriteTreeRecord(std::FILE* file) override;

  // Device operations this class overrides.
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // MonitoredDevice operations this class overrides.
  // Discovers the families while the configuration is invalid; false at once
  // when it is valid, and false (everything released) when a family fails.
  bool Discover(SnmpSession& session, HostAgentVersion* context) override;
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  // The Windows physical disks are the only storage sampled over SNMP.
  bool CollectMetrics(SnmpSession& session) override;
  void ReleaseConfig() override;

  // Own operation after MonitoredDevice's: appends one line per set issue
  // bit (bit 1 has none: the controllers write their own); whether any was
  // appended.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask);

  // After a successful Discover: binds the controllers to the server's PCI
  // slot records and builds the storage node's children.
  void AttachToPciSubsystem(PCISubsystem* pci);
  // Fills the child list and the controller list; nothing while invalid.
  void BuildTree();
  // Hands copies of the record list to the array and Fibre Channel families.
  void DistributeAttachments(std::vector<StorageAttachment*> records);
  // Every array, SCSI and Fibre Channel drive is visible to Windows.
  bool AllStorageMapped();
  // The storage lines of the server summary page.
  void GetServerSummaryText(std::vector<std::string>& lines);

  // Orders controllers by PCI slot, then by model id (exchange sort).
  static void SortControllersBySlot(std::vector<KZRController*>& controllers);
  // Orders enclosures by name, byte-wise (exchange sort).
  static void SortEnclosuresByName(std::vector<std::pair<std::string, Device*>>& enclosures);

  ATASubsystem& Ata() { return m_Ata; }
  RampartStorageSubsystem& Array() { return m_Array; }
  SCSISubsystem& Scsi() { return m_Scsi; }
  FileSystemSubsystem& FileSystems() { return m_FileSystems; }
  OSPhysicalDiskSubsystem& PhysicalDisks() { return m_PhysicalDisks; }
  FCAStorageSubsystem& Fca() { return m_Fca; }
  // The controllers that BuildTree made children, in child order.
  const std::vector<KZRController*>& GetControllers() const { return m_Controllers; }
  Metric& TransfersPerSec() { return m_TransfersPerSec; }
  Metric& BytesPerSec() { return m_BytesPerSec; }

 private:
  // Member order is construction order; destruction runs the other way.
  ATASubsystem m_Ata;
  RampartStorageSubsystem m_Array;
  SCSISubsystem m_Scsi;
  FileSystemSubsystem m_FileSystems;
  OSPhysicalDiskSubsystem m_PhysicalDisks;
  FCAStorageSubsystem m_Fca;
  std::vector<KZRController*> m_Controllers;  // not owned
  Metric m_TransfersPerSec;
  Metric m_BytesPerSec;
};
