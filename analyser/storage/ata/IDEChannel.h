#pragma once
// One channel (primary or secondary) of an IDE controller: sums the load of
// its disks and rates itself by the average length of its queue. Shown,
// rated and stored only while its controller has two disks or more.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"

class AtaDisk;
class IDECntlr;

class IDEChannel : public Device {
 public:
  static constexpr int32_t kMsgCollecting = 7300;
  static constexpr int32_t kMsgUnknown = 7302;
  static constexpr int32_t kMsgNormal = 7310;
  static constexpr int32_t kMsgWarning = 7320;
  static constexpr int32_t kMsgBottleneck = 7330;
  static constexpr int32_t kSecondary = 3;

  IDEChannel();
  ~IDEChannel() override;

  // GenericObject and Device operations this class overrides.
  std::string GetTreeLabel() override;
  bool SetPerformanceKnown(bool known) override;
  bool MarkPerformanceKnown() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  // Sums of its disks' current values; after the disks computed theirs.
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // The disk's channel becomes this one.
  void AddDisk(AtaDisk* disk);
  const std::vector<AtaDisk*>& GetDisks() const { return m_Disks; }

  int32_t m_iCntlrIndex = 0;
  int32_t m_iChannelNumber = 0;
  IDECntlr* m_pController = nullptr;  // not owned

  Metric m_BytesPerSec;
  Metric m_TransfersPerSec;
  Metric m_ChannelQueue;

 private:
  std::vector<AtaDisk*> m_Disks;  // not owned
};
