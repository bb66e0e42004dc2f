#pragma once
// The server's Windows physical disks: the only storage objects polled over
// SNMP. Every drive family links its drives to these disks, and the storage
// root shows them on the storage page. Not a node of the device tree.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

class OSPhysicalDiskSubsystem : public MonitoredDevice {
 public:
  // The agent's Windows physical disk table; a column's objects are its
  // identifier, "." and the disk index.
  static constexpr const char* kTable = ".1.3.6.1.4.1.232.19.2.7.2.1";
  static constexpr const char* kIndexColumn = ".1.3.6.1.4.1.232.19.2.7.2.1.1";
  static constexpr const char* kNameColumn = ".1.3.6.1.4.1.232.19.2.7.2.1.2";
  // The agent's sum over all disks: never a disk.
  static constexpr const char* kTotalInstance = "_Total";

  OSPhysicalDiskSubsystem();
  ~OSPhysicalDiskSubsystem() override;

  // Device and MonitoredDevice operations this class overrides.
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  // The queue length of every disk.
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Walks the disk table while the configuration is invalid. A row whose
  // name cannot be read fails the discovery (the disks read so far stay
  // until the next ReleaseConfig); an agent that stops answering the walk
  // only ends the list early.
  bool Discover(SnmpSession& session, HostAgentVersion* context) override;
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  // Binds the six polled metrics of every disk and lists them for sampling.
  bool SetupMetrics() override;
  void ReleaseConfig() override;

  // Operations of a member of the storage root, in their fixed order.
  virtual void BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                              std::vector<std::string>& statements);
  virtual void BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime, const std::string& sampleTime,
                               std::vector<std::string>& statements);
  // The Windows physical disk section of the storage page.
  virtual void AppendDiskListDetails(std::vector<std::string>& lines);

  // Number of disks found at the last load (0 when none).
  int32_t GetDiskCount() const;
  // The disk at that position; nullptr when out of range.
  OSPhysicalDisk* GetDisk(int32_t position) const;
  // Number of disks that a drive family traced to its controller.
  int32_t CountMappedDisks() const;
  // Every disk has a controller behind it (true with no disks).
  bool AllDisksMapped() const;

 private:
  std::vector<std::unique_ptr<OSPhysicalDisk>> m_Disks;  // table order
};
