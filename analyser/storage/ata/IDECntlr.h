#pragma once
// One IDE controller of the agent's IDE MIB, a child of the storage node
// (type name "IDECntlr", key suffix "-IC-"). It takes the disks and arrays
// of its index, makes a channel per channel number, sums their load, rates
// itself from its disks and channels, and writes its children's records.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/Metric.h"

class AtaDisk;
class AtaLogicalDrive;
class IDEChannel;
class SnmpSession;

class IDECntlr : public KZRController {
 public:
  static constexpr int32_t kIssueAgentTooOld = 1;
  static constexpr int32_t kMsgCollecting = 7000;
  static constexpr int32_t kMsgCollectingUnknown = 7001;
  static constexpr int32_t kMsgUnknown = 7002;
  static constexpr int32_t kMsgNormal = 7010;
  static constexpr int32_t kMsgWarning = 7020;
  static constexpr int32_t kMsgBottleneck = 7030;

  IDECntlr();
  ~IDECntlr() override;

  // GenericObject and Device operations this class overrides.
  // The model text alone.
  std::string GetTreeLabel() override;
  // The records of its arrays (two members or more), disks and shown
  // channels; the storage root has written the controller's own.
  bool WriteTreeRecord(std::FILE* file) override;
  bool SetPerformanceKnown(bool known) override;
  bool MarkPerformanceKnown() override;
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // KZRController operations.
  void LookupModel(int32_t modelId) override;
  bool AppendConfigIssues(std::vector<std::string>& lines) override;
  bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t flags) override;

  // Takes the disks and arrays of its index, in list order.
  void AttachDevices(const std::vector<AtaDisk*>& disks, const std::vector<AtaLogicalDrive*>& arrays);
  // Arrays of two members or more, disks, then the shown channels.
  void BuildChildList();
  bool IsConfigChanged(SnmpSession& session);

  bool HasArrays() const { return m_bHasArrays; }
  bool ShowsChannels() const { return m_bShowsChannels; }
  int32_t GetCntlrIndex() const { return m_iCntlrIndex; }
  void SetCntlrIndex(int32_t index) { m_iCntlrIndex = index; }
  void SetModelText(const std::string& model) { m_sModelName = model; }
  const std::vector<AtaDisk*>& GetDisks() const { return m_Disks; }
  const std::vector<AtaLogicalDrive*>& GetArrays() const { return m_Arrays; }
  std::vector<IDEChannel*> GetChannels() const;
  Metric& TransfersPerSec() { return m_TransfersPerSec; }
  Metric& SecPerTransfer() { return m_SecPerTransfer; }
  Metric& QueueLength() { return m_QueueLength; }

 private:
  void AddDisk(AtaDisk* disk);
  void AddArray(AtaLogicalDrive* array);
  void AnalyzeDisks();
  void AnalyzeChannels();

  bool m_bHasArrays = false;
  bool m_bShowsChannels = false;
  int32_t m_iCntlrIndex = 0;
  std::vector<AtaDisk*> m_Disks;           // not owned
  std::vector<AtaLogicalDrive*> m_Arrays;  // not owned
  std::vector<std::unique_ptr<IDEChannel>> m_Channels;
  Metric m_TransfersPerSec;
  Metric m_SecPerTransfer;
  Metric m_QueueLength;
  int32_t m_iHighestDiskStatus = 0;
  int32_t m_iHighestChannelStatus = 0;
};
