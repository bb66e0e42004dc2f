#pragma once
// The memory node of a monitored server's device tree ("Memory"): reads the
// memory modules, the memory the operating system can address and the memory
// resiliency over SNMP, samples available memory and paging, computes the
// share of hard page faults, analyses paging against available memory, and
// gives the memory lines of the summary and configuration pages, the
// resiliency part of the server summary and the Memory_Module_Cfg rows.
//
// The modules are owned here and are not tree children, so the node is a
// leaf. All operations run under the server object's lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/memory/MemoryModule.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/MonitoredDevice.h"

class MemorySubsystem : public MonitoredDevice {
 public:
  // Resiliency kinds of the supported mask.
  static constexpr int32_t kHotPlugParity = 0x20;
  static constexpr int32_t kHotPlugMirror = 0x10;
  static constexpr int32_t kSingleBoardMirror = 0x08;
  static constexpr int32_t kOnlineSpare = 0x01;
  static constexpr int32_t kAdvancedEcc = 0x04;
  static constexpr int32_t kResilientKinds = 0x3D;
  // Available memory below this many kilobytes makes heavy paging a bottleneck.
  static constexpr double kLowAvailableKBytes = 20480.0;

  MemorySubsystem();
  ~MemorySubsystem() override;

  // GenericObject, Device and MonitoredDevice slots.
  std::string GetTreeLabel() override;
  // Keys "Server" / "MEM", then the node's one record line; false without a file.
  bool WriteTreeRecord(std::FILE* file) override;
  // Memory has no configuration issues: 0.
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  // The hard page fault percentage of the newest sample.
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  // The memory values go into the server's own metrics row: nothing here.
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Reads the modules and the resiliency; false when the configuration was
  // already valid or an SNMP read failed (then nothing stays loaded).
  bool LoadConfig(SnmpSession& session) override;
  // A change of the memory is never detected here: false.
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  void ReleaseConfig() override;

  // Appends nothing (no issues); true.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask);

  // The server summary's memory line: total MB and the configured resiliency.
  void GetResiliencySummary(std::vector<std::string>& lines);

  bool SupportsResilientMemory() const;
  bool IsResiliencyConfigured() const;
  std::string GetResiliencyModeText() const;
  // "This server supports ... Resilient Memory." for a server that supports it.
  std::string GetSupportedResiliencyText() const;
  // Modules whose size is not 0.
  int32_t CountPopulatedModules() const;

  // What the server object stores (Total_Memory_MB, OS_Memory_MB,
  // Memory_Resiliency_Configured) and shows.
  int32_t GetTotalMB() const { return m_iTotalMB; }
  int32_t GetOsMemoryMB() const { return m_iOsMemoryMB; }
  int32_t GetResiliencyMode() const { return m_iResiliencyMode; }
  int32_t GetResiliencySupported() const { return m_iResiliencySupported; }
  int32_t GetModuleCount() const { return static_cast<int32_t>(m_Modules.size()); }
  // nullptr when the index is out of range.
  const MemoryModule* GetModule(int32_t index) const;

  const Metric& GetAvailableKBytes() const { return m_AvailableKBytes; }
  const Metric& GetPageReads() const { return m_PageReads; }
  const Metric& GetPagesInput() const { return m_PagesInput; }
  const Metric& GetPageFaults() const { return m_PageFaults; }
  const Metric& GetHardPageFaultPct() const { return m_HardPageFaultPct; }

 private:
  Metric m_AvailableKBytes;
  Metric m_PageReads;
  Metric m_PagesInput;
  Metric m_PageFaults;
  Metric m_HardPageFaultPct;
  int32_t m_iTotalMB = 0;
  int32_t m_iResiliencySupported = 0;
  int32_t m_iResiliencyMode = 0;
  int32_t m_iOsMemoryMB = 0;
  std::vector<std::unique_ptr<MemoryModule>> m_Modules;
};
