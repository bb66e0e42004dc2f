#pragma once
// The processor node of a monitored server's device tree ("CPU"): discovers
// the processors and their caches over SNMP, looks up in Supported_Servers
// how many processors the model takes and whether it supports hyperthreading,
// samples four processor counters of the agent's total processor instance,
// analyses the average busy percentage, and gives the processor lines of the
// summary and configuration pages and the Processor_Cfg rows.
//
// The processors are owned here and are not tree children, so the node is a
// leaf. All operations run under the server object's lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/cpu/Processor.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/MonitoredDevice.h"

class CPUSubsystem : public MonitoredDevice {
 public:
  // Configuration-issue bits (GetConfigIssues).
  static constexpr int32_t kIssueSpeed = 0x01;
  static constexpr int32_t kIssueStepping = 0x02;
  static constexpr int32_t kIssueFsbSpeed = 0x04;
  static constexpr int32_t kIssueCacheLevel = 0x08;
  static constexpr int32_t kIssueCacheSize = 0x10;

  CPUSubsystem();
  ~CPUSubsystem() override;

  // GenericObject, Device and MonitoredDevice slots.
  std::string GetTreeLabel() override;
  // Keys "Server" / "CPU", then the node's one record line; false without a file.
  bool WriteTreeRecord(std::FILE* file) override;
  // Computed afresh at each call from the processors' speeds, bus speeds and caches.
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  // The processor values go into the server's own metrics row: nothing here.
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Discovers the processors; false when the configuration was already valid
  // or an SNMP read failed (then nothing stays loaded).
  bool LoadConfig(SnmpSession& session) override;
  // A change of the processors is never detected here: false.
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  void ReleaseConfig() override;

  // Appends the page lines of the issues in `mask`; true.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask);

  // Model limits from Supported_Servers, by the model text's key (its tenth
  // character on, blanks removed) at the end of Model_Name; 0 and false
  // unless exactly one row matches. True.
  bool LookupServerLimits();
  // Rows of the agent's performance-processor table less one (the last row
  // is the total instance). True.
  bool CountProcessorInstances(SnmpSession& session);

  // The server object sets the model text before every load.
  void SetModel(const std::string& model) { m_sModel = model; }
  const std::string& GetModel() const { return m_sModel; }
  int32_t GetMaxProcessors() const { return m_iMaxProcessors; }
  bool SupportsHyperThreading() const { return m_bHyperThreading; }
  // Number of processors discovered (Processor_Qty).
  int32_t GetProcessorCount() const { return static_cast<int32_t>(m_Processors.size()); }
  // nullptr when the index is out of range.
  const Processor* GetProcessor(int32_t index) const;
  // Processors as the operating system counts them (OS_Processor_Qty).
  int32_t GetOsProcessorCount() const { return m_iOsProcessors; }

  const Metric& GetProcessorQueue() const { return m_ProcessorQueue; }
  const Metric& GetContextSwitches() const { return m_ContextSwitches; }
  const Metric& GetInterrupts() const { return m_Interrupts; }
  const Metric& GetAvgProcessorBusy() const { return m_AvgProcessorBusy; }

 private:
  std::string m_sModel;
  int32_t m_iMaxProcessors = 0;
  bool m_bHyperThreading = false;
  Metric m_ProcessorQueue;
  Metric m_ContextSwitches;
  Metric m_Interrupts;
  Metric m_AvgProcessorBusy;
  std::vector<std::unique_ptr<Processor>> m_Processors;
  int32_t m_iOsProcessors = 0;
};
