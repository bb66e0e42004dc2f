#pragma once
// The server's Windows logical disks (file systems) as the agent's host-OS
// table reports them: shown on the storage page and stored with the
// configuration. No counters, no analysis; not a node of the device tree.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"

class FileSystemSubsystem : public MonitoredDevice {
 public:
  FileSystemSubsystem();
  ~FileSystemSubsystem() override;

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
  // File systems have no metrics rows.
  virtual void BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                               const std::string& sampleTime,
                               std::vector<std::string>& statements);
  // The logical disk section of the storage page.
  virtual void AppendDiskListDetails(std::vector<std::string>& lines);

  int32_t GetFileSystemCount() const;
};
