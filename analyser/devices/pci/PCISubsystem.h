#pragma once
// The PCI side of one server: the agent's PCI slot, function and hot-plug
// slot tables, the buses built from them with the host-bus catalogue, and
// the remote management board found among the slots. Network adapters and
// storage controllers bind themselves to the slot records through the
// look-ups below between the load and the two follow-up calls
// (DropUnboundIntegratedDevices, SettleBusModes). The subsystem samples
// nothing itself: its one metric sums the buses' byte rates.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/pci/PCIBus.h"
#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/RemoteManagementBoard.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/MonitoredDevice.h"

class PCISubsystem : public MonitoredDevice {
 public:
  // Issue bits.
  static constexpr int32_t kIssueUneven = 0x01;
  static constexpr int32_t kIssueUnknownPerformance = 0x04;

  PCISubsystem();
  ~PCISubsystem() override;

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
  bool LoadConfig(SnmpSession& session) override;
  // A change of the PCI configuration is never detected here: the server's
  // own checks start a reload.
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  void ReleaseConfig() override;
  // Operation of its own, after MonitoredDevice's: the texts of the issue
  // bits of `mask`; true when any was appended.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask);

  // The server sets its model text before every load (catalogue key).
  void SetServerModel(const std::string& model) { m_sServerModel = model; }
  const std::string& GetServerModel() const { return m_sServerModel; }

  // Look-ups over the slot records in walk order; the first match or null.
  PCIDevice* FindDeviceBySlot(int32_t slot) const;
  // Slot 0, no ISA-bridge bit, a class bit in common with the mask.
  PCIDevice* FindEmbeddedDevice(int32_t classMask) const;
  // Slot 0, the ISA-bridge bit and a class bit in common with the mask.
  PCIDevice* FindIntegratedFunction(int32_t classMask) const;
  PCIDevice* FindDeviceByBusAndNumber(int32_t bus, int32_t device) const;

  // Run by the server after the cards have bound themselves, in this order.
  bool DropUnboundIntegratedDevices();
  bool SettleBusModes();

  // The server summary's bus-count line.
  void GetBusCountText(std::vector<std::string>& lines) const;

  // Whether the devices are spread unevenly over the buses that have slots
  // (embedded devices count too).
  static bool DevicesUnevenlyDistributed(const std::vector<PCIBus*>& buses);

  // Every slot record, in walk order (the network subsystem looks for its
  // adapters among them).
  const std::vector<std::unique_ptr<PCIDevice>>& GetDevices() const { return m_Devices; }
  const std::vector<std::unique_ptr<PCIFunction>>& GetFunctions() const { return m_Functions; }
  // Clears every slot record bound to one of these devices: their owner is
  // releasing them, and a record must not keep a dangling pointer.
  template <class T>
  void UnbindDevices(const std::vector<std::unique_ptr<T>>& devices) {
    for (const auto& record : m_Devices) {
      for (const auto& device : devices) {
        if (record->m_pBoundDevice == device.get()) record->m_pBoundDevice = nullptr;
      }
    }
  }
  const std::vector<std::unique_ptr<HotPlugSlot>>& GetHotPlugSlots() const { return m_HotPlugSlots; }
  int32_t GetBusCount() const { return static_cast<int32_t>(m_Buses.size()); }
  // nullptr when the index is out of range.
  PCIBus* GetBus(int32_t index) const;
  // The board found at the last load, or null.
  RemoteManagementBoard* GetRemoteManagementBoard() const { return m_pRemoteBoard.get(); }
  Metric& PciBytesPerSec() { return m_PciBytesPerSec; }

 private:
  bool ReadSlotTable(SnmpSession& session);
  bool ReadFunctionTable(SnmpSession& session);
  bool ReadHotPlugTable(SnmpSession& session);
  void BuildBuses();
  void SortBuses();
  void ClassifyFunctions();
  void MarkHotPlugSlots();
  void CreateRemoteManagementBoard();
  void AssignDevicesToBuses();

  std::string m_sServerModel;
  std::vector<std::unique_ptr<PCIBus>> m_Buses;
  Metric m_PciBytesPerSec;
  std::vector<std::unique_ptr<PCIDevice>> m_Devices;
  std::vector<std::unique_ptr<PCIFunction>> m_Functions;
  std::vector<std::unique_ptr<HotPlugSlot>> m_HotPlugSlots;
  // Belongs to the loaded configuration; its slot record only refers to it.
  std::unique_ptr<RemoteManagementBoard> m_pRemoteBoard;
};
