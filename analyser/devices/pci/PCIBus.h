#pragma once
// One PCI bus of a server as the pages show it: its name and place from the
// host-bus catalogue, the slot records on it, the mode it supports and the
// one it runs at, and two computed metrics, the sum of its cards' byte rates
// and how much of the bus capacity they use. Built, owned and analysed by
// the PCI subsystem; the records belong to the subsystem too.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/PCIBusMode.h"
#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"

class PCIDevice;

class PCIBus : public Device {
 public:
  explicit PCIBus(int32_t busNumber);
  ~PCIBus() override;

  std::string GetTreeLabel() override;
  bool WriteTreeRecord(std::FILE* file) override;
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // Operations of its own, after Device's.
  // The bus's line of the static analysis, then its issue texts.
  virtual bool GetIssueSummaryLine(std::vector<std::string>& lines);
  // One text per issue bit of `mask`; true when any was appended.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask);

  // Issue bits.
  static constexpr int32_t kIssueUnknownPerformance = 0x02;
  static constexpr int32_t kIssueSpeedUnknown = 0x04;
  static constexpr int32_t kIssue64BitIn32BitSlot = 0x10;

  // Name, supported mode and place, from the host-bus catalogue.
  void Configure(const std::string& name, const PCIBusMode& supported, int32_t sortOrder);
  void AddSlotBits(int32_t bits) { m_iSlotMask |= bits; }
  void AddDevice(PCIDevice* record);
  void SortDevicesBySlot();
  // Takes every chipset function that no card claimed (slot 0, unbound,
  // ISA-bridge bit) off the bus, marking its name.
  void DropUnboundIntegratedDevices();
  // The bus's operating mode and its bound cards' operating modes.
  void SettleModes();

  int32_t GetSlotCount();
  int32_t GetDeviceCount();
  int32_t GetOccupiedSlotCount();
  int32_t GetIntegratedCount();
  bool IsFull();
  bool HasUnknownPerformanceDevice();

  // "<b>name</b>" and the lines of the records, for the subsystem's page.
  void AppendDetailLines(std::vector<std::string>& lines);
  // The bus name (the tree node's name is GetObjectName).
  std::string GetName() const { return m_sBusName; }

  int32_t GetBusNumber() const { return m_iBusNumber; }
  int32_t GetSlotMask() const { return m_iSlotMask; }
  int32_t GetSortOrder() const { return m_iSortOrder; }
  const PCIBusMode& GetSupportedMode() const { return m_SupportedMode; }
  const PCIBusMode& GetOperatingMode() const { return m_OperatingMode; }
  const std::vector<PCIDevice*>& GetDevices() const { return m_Devices; }
  Metric& BusUtilization() { return m_BusUtilization; }
  Metric& BytesPerSec() { return m_BytesPerSec; }

 private:
  void ComputeStatistics();

  int32_t m_iBusNumber;
  int32_t m_iSlotMask = 0;
  int32_t m_iSortOrder = 0;
  PCIBusMode m_SupportedMode{PCIBusMode::kUnknown};
  PCIBusMode m_OperatingMode{PCIBusMode::kUnknown};
  std::string m_sBusName;
  std::vector<PCIDevice*> m_Devices;  // not owned
  Metric m_BusUtilization;
  Metric m_BytesPerSec;
  bool m_bStatsValid = false;
  int32_t m_iSlotCount = 0;
  int32_t m_iDeviceCount = 0;
  int32_t m_iOccupiedSlots = 0;
  int32_t m_iIntegratedDevices = 0;
  bool m_bHasUnknownPerfDevice = false;
};
