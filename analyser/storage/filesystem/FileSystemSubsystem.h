#pragma once
// The server's Windows logical disks (file systems) as the agent's host-OS
// table reports them: shown on the storage page and stored with the
// configuration. No counters, no analysis; not a node of the device tree.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"
#include "analyser/storage/filesystem/FileSystem.h"

class FileSystemSubsystem : public MonitoredDevice {
 public:
  // The agent's file system table; a column's objects are its identifier,
  // "." and the file system's index.
  static constexpr const char* kTable = ".1.3.6.1.4.1.232.11.2.4.1.1";
  static constexpr const char* kIndexColumn = ".1.3.6.1.4.1.232.11.2.4.1.1.1";

  FileSystemSubsystem();
  ~FileSystemSubsystem() override;

  // Device and MonitoredDevice operations this class overrides.
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Walks the file system table while the configuration is invalid. A row
  // that cannot be read whole fails the discovery (that row is not kept;
  // the rows before it stay until the next ReleaseConfig); an agent that
  // stops answering the walk only ends the list early.
  bool Discover(SnmpSession& session, HostAgentVersion* context) override;
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  void ReleaseConfig() override;

  // Operations of a member of the storage root, in their fixed order.
  virtual void BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                              std::vector<std::string>& statements);
  // File systems have no metrics rows.
  virtual void BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime, const std::string& sampleTime,
                               std::vector<std::string>& statements);
  // The logical disk section of the storage page.
  virtual void AppendDiskListDetails(std::vector<std::string>& lines);

  int32_t GetFileSystemCount() const;
  // The file system at that position; nullptr when out of range.
  const FileSystem* GetFileSystem(int32_t position) const;

 private:
  std::vector<std::unique_ptr<FileSystem>> m_FileSystems;  // walk order
};
