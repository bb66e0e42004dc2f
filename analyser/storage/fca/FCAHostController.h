#pragma once
// One Fibre Channel host bus adapter of the server, a child of the storage
// node (type name "HBA", key suffix "-HBA-") and the card of its PCI slot.
// It takes the load of the enclosures reached through its active attachment
// records and rates its link utilisation against its model's speed. An
// adapter is reported by the agent, or found only as a PCI device record
// whose name the catalogue knows (then its performance is unknown).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/Metric.h"

class PCIDevice;
class RecordSet;
class SnmpSession;
class StorageAttachment;

class FCAHostController : public KZRController {
 public:
  static constexpr int32_t kMsgCollecting = 5100;
  static constexpr int32_t kMsgNormal = 5110;
  static constexpr int32_t kMsgUnknown = 5111;
  static constexpr int32_t kMsgWarning = 5120;
  static constexpr int32_t kMsgBottleneck = 5130;
  // Utilisation of the link capacity, in percent, from which it is rated.
  static constexpr double kWarningPercent = 60;
  static constexpr double kBottleneckPercent = 70;
  // The first adapter index of the adapters found among the PCI records.
  static constexpr int32_t kFirstPciOnlyIndex = 128;

  FCAHostController();
  ~FCAHostController() override;

  // The short model name, then " in Slot n" unless on the system board.
  std::string GetTreeLabel() override;
  // An adapter the agent does not report has no counters of its own.
  bool HasUnknownPerformance() override;
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  void LookupModel(int32_t modelId) override;
  bool AppendConfigIssues(std::vector<std::string>& lines) override;
  bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t flags) override;

  // A new adapter for a PCI record whose name the catalogue knows as a host
  // bus adapter, bound to the record; nullptr otherwise.
  static std::unique_ptr<FCAHostController> CreateFromPciDevice(PCIDevice& device);
  // Whether the status on the agent differs from the one the load read (or
  // cannot be read); never for an adapter the agent does not report.
  bool InValidateConfig(SnmpSession& session);
  void AddAttachment(StorageAttachment* record) { m_Attachments.push_back(record); }

  int32_t GetAdapterIndex() const { return m_iAdapterIndex; }
  void SetAdapterIndex(int32_t index) { m_iAdapterIndex = index; }
  bool IsReportedByAgent() const { return m_bReportedByAgent; }
  int32_t GetCondition() const { return m_iCondition; }
  void SetCondition(int32_t condition) { m_iCondition = condition; }
  int32_t GetSupportedGbit() const { return m_iSupportedGbit; }
  int32_t GetLinkCapacity() const { return m_iLinkCapacity; }
  const std::vector<StorageAttachment*>& GetAttachments() const { return m_Attachments; }
  Metric& TransfersPerSec() { return m_TransfersPerSec; }
  Metric& SecPerTransfer() { return m_SecPerTransfer; }
  Metric& QueueLength() { return m_QueueLength; }

 private:
  // Speed and PCI mode of a catalogue row; the link capacity follows.
  void TakeCatalogueRow(RecordSet& rs);
  void SetSupportedGbit(int32_t gbit);

  int32_t m_iAdapterIndex = 0;
  bool m_bReportedByAgent = true;
  int32_t m_iCondition = -1;                      // read, not used further
  std::vector<StorageAttachment*> m_Attachments;  // not owned
  int32_t m_iSupportedGbit = 0;
  int32_t m_iLinkCapacity = 0;  // MB/s
  Metric m_TransfersPerSec;
  Metric m_SecPerTransfer;
  Metric m_QueueLength;
};
