#pragma once
// The server's Windows physical disks: the only storage objects polled over
// SNMP. Every drive family links its drives to these disks, and the storage
// root shows them on the storage page. Not a node of the device tree.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"

class OSPhysicalDisk;

class OSPhysicalDiskSubsystem : public MonitoredDevice {
 public:
  OSPhysicalDiskSubsystem();
  ~OSPhysicalDiskSubsystem() override;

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
};
