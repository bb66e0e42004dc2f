#pragma once
// One processor of a monitored server as the agent's processor and cache
// tables describe it. The processor subsystem fills it while it loads,
// compares the processors for configuration issues, shows their
// descriptions and stores one Processor_Cfg row each. A processor is neither
// a node of the device tree nor sampled: it has no metrics.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/MonitoredDevice.h"

class Processor : public MonitoredDevice {
 public:
  Processor();
  ~Processor() override;

  // Device and MonitoredDevice slots: a processor reads, shows and stores
  // nothing of its own.
  std::vector<std::string> GetConfigDetails() override { return {}; }
  bool BuildCounterList() override { return true; }
  bool ComputeMetrics() override { return true; }
  bool AnalyzePerformance() override { return true; }
  std::vector<std::string> GetConfigSQL(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> GetMetricsSQL(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  bool LoadConfig(SnmpSession&) override { return true; }
  bool InValidateConfig(SnmpSession&) override { return false; }
  bool GetConfigSummary(std::vector<std::string>&) override { return true; }

  // The setters keep the low bits that fit the field.
  void SetProcessorId(int32_t id) { m_wProcessorId = static_cast<uint16_t>(id); }
  void SetSlot(int32_t slot) { m_wSlot = static_cast<uint16_t>(slot); }
  void SetProcessorName(const std::string& name) { m_sProcessorName = name; }
  void SetMHz(int32_t mhz) { m_iMHz = mhz; }
  void SetProcessorStatus(int32_t status) { m_wStatus = static_cast<int16_t>(status); }
  void SetSocket(int32_t socket) { m_wSocket = static_cast<uint16_t>(socket); }
  void SetStep(int32_t step) { m_wStep = static_cast<uint16_t>(step); }
  void SetFsbSpeed(int32_t mhz) { m_wFsbSpeed = static_cast<uint16_t>(mhz); }
  void SetCacheLevel(int32_t level) { m_wCacheLevel = static_cast<uint16_t>(level); }
  void SetCacheKB(int32_t kb) { m_wCacheKB = static_cast<uint16_t>(kb); }

  uint16_t GetProcessorId() const { return m_wProcessorId; }
  uint16_t GetSlot() const { return m_wSlot; }
  uint16_t GetSocket() const { return m_wSocket; }
  std::string GetProcessorName() const { return m_sProcessorName; }
  int32_t GetMHz() const { return m_iMHz; }
  uint16_t GetStep() const { return m_wStep; }
  uint16_t GetFsbSpeed() const { return m_wFsbSpeed; }
  int16_t GetProcessorStatus() const { return m_wStatus; }
  uint16_t GetCacheLevel() const { return m_wCacheLevel; }
  uint16_t GetCacheKB() const { return m_wCacheKB; }

  // The processor's line on the configuration page and its Description
  // column: name, speed ("2.4-GHz", "999-MHz"), cache ("512KB L2", "2MB L3").
  std::string GetDescription() const;

 private:
  uint16_t m_wProcessorId = 0;
  uint16_t m_wSlot = 0;
  uint16_t m_wSocket = 0;
  std::string m_sProcessorName = "Unknown";
  int32_t m_iMHz = 0;
  uint16_t m_wStep = 0;
  uint16_t m_wFsbSpeed = 0;
  int16_t m_wStatus = 0;
  uint16_t m_wCacheLevel = 0;
  uint16_t m_wCacheKB = 0;
};
