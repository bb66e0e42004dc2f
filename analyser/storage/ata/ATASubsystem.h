#pragma once
// The ATA/IDE storage of one server: IDE controllers with their ATA disks and
// ATA logical drives, as the agent's IDE MIB reports them. Polls no counter
// itself: every ATA number derives from the Windows physical disks.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"
#include "analyser/storage/ata/AtaDisk.h"
#include "analyser/storage/ata/AtaLogicalDrive.h"
#include "analyser/storage/ata/IDEChannel.h"
#include "analyser/storage/ata/IDECntlr.h"

class KZRController;
class OSPhysicalDiskSubsystem;
class PCISubsystem;

class ATASubsystem : public MonitoredDevice {
 public:
  // The agent's IDE MIB.
  static constexpr const char* kIdeMib = ".1.3.6.1.4.1.232.14";
  static constexpr const char* kRevisionMajor = ".1.3.6.1.4.1.232.14.1.1.0";
  static constexpr const char* kRevisionMinor = ".1.3.6.1.4.1.232.14.1.2.0";
  static constexpr const char* kControllerTable = ".1.3.6.1.4.1.232.14.2.3.1.1";
  static constexpr const char* kDiskTable = ".1.3.6.1.4.1.232.14.2.4.1.1";
  static constexpr const char* kArrayTable = ".1.3.6.1.4.1.232.14.2.6.1.1";
  // From this revision on the agent names each drive's Windows disk.
  static constexpr int32_t kFirstRevisionWithDiskNames = 106;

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
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Reads the MIB revision, walks the disk, array and controller tables and
  // links them; false (everything released) when a read inside a walk, or
  // of the revision of an agent that has the IDE MIB, fails. An agent
  // without the IDE MIB has no ATA storage.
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

  // Links disks, then logical drives, to the Windows physical disks whose
  // instance name begins with their Windows disk name, and settles the
  // performance-known flags.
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
  const std::vector<std::unique_ptr<IDECntlr>>& GetIdeControllers() const { return m_Controllers; }
  const std::vector<std::unique_ptr<AtaDisk>>& GetDisks() const { return m_Disks; }
  const std::vector<std::unique_ptr<AtaLogicalDrive>>& GetLogicalDrives() const { return m_LogicalDrives; }

  // A disk's or array's Windows disk name from the agent's text (revision
  // 106 on): the text after "Disk" and one more character, else "UnAssigned".
  static std::string WindowsDiskName(const std::string& agentText);
  static constexpr const char* kNotMapped = "Not Mapped";
  static constexpr const char* kUnassigned = "UnAssigned";

 private:
  bool DiscoverDisks(SnmpSession& session);
  bool DiscoverLogicalDrives(SnmpSession& session);
  bool DiscoverControllers(SnmpSession& session);
  bool HasDevicesForController(int32_t index) const;
  // Whether the agent answers any object of the IDE MIB.
  static bool HasIdeMib(SnmpSession& session);
  void LinkDevices();
  // Takes the controllers off the PCI slot records that they were bound to.
  void UnbindControllers();

  int32_t m_iMibRevision = 0;  // major * 100 + minor
  std::vector<std::unique_ptr<IDECntlr>> m_Controllers;
  std::vector<std::unique_ptr<AtaDisk>> m_Disks;
  std::vector<std::unique_ptr<AtaLogicalDrive>> m_LogicalDrives;
  PCISubsystem* m_pPci = nullptr;  // the slot records' owner, while bound
};
