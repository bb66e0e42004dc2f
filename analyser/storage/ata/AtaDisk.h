#pragma once
// One ATA disk of an IDE controller, from one row of the agent's IDE disk
// table. The agent reports no counters for it: at each sample it copies the
// values of its Windows physical disk, or, as a member of an array, the
// array's share per member, and rates itself by its average queue length.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"

class AtaLogicalDrive;
class IDEChannel;
class IDECntlr;
class OSPhysicalDisk;

class AtaDisk : public Device {
 public:
  // Why the performance is unknown (bits).
  enum UnknownReason : int32_t {
    kNoPlace = 1,        // no controller or channel, or outside the arrays of its controller
    kNoWindowsDisk = 2,  // no Windows physical disk reachable
    kFailed = 4,         // agent status 1 or 4
    kArrayDegraded = 8,  // its array is not in good state
  };
  static constexpr int32_t kMsgCollecting = 7200;
  static constexpr int32_t kMsgFailed = 7201;
  static constexpr int32_t kMsgArrayDegraded = 7202;
  static constexpr int32_t kMsgNotMapped = 7203;
  static constexpr int32_t kMsgNormal = 7210;
  static constexpr int32_t kMsgSpare = 7211;
  static constexpr int32_t kMsgWarning = 7220;
  static constexpr int32_t kMsgBottleneck = 7230;

  AtaDisk();
  ~AtaDisk() override;

  // GenericObject and Device operations this class overrides.
  std::string GetTreeLabel() override;
  bool SetPerformanceKnown(bool known) override;
  // Works out the unknown reasons afresh; whether none is left.
  bool MarkPerformanceKnown() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  // Copies the seven values (zeros when not mapped); false, and no sample,
  // when mapped but of unknown performance.
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // In an array with a Windows physical disk, or, in none, with one of its own.
  bool IsMapped() const;
  // Called by its array when the array is not in good state.
  void MarkArrayDegraded();
  void AppendLocation(std::vector<std::string>& lines) const;
  bool IsSpare() const { return m_iSpareIndicator == kSpare; }

  // Agent fields (the discovery sets them).
  int32_t m_iAgentStatus = 0;
  int32_t m_iCntlrIndex = 0;
  int32_t m_iDiskIndex = 0;
  std::string m_sModel;
  int32_t m_iSizeMB = 0;
  int32_t m_iChannelNumber = 0;   // 2 primary, 3 secondary
  int32_t m_iDevicePosition = 0;  // 2 master, 3 slave
  int32_t m_iColumn13 = 0;        // kept, not used
  int32_t m_iSpareIndicator = 0;
  std::string m_sWindowsDiskName;
  std::string m_sLocation;
  // Links (not owned).
  OSPhysicalDisk* m_pOSDisk = nullptr;
  IDECntlr* m_pController = nullptr;
  AtaLogicalDrive* m_pArray = nullptr;
  IDEChannel* m_pChannel = nullptr;

  Metric m_ReadsPerSec;
  Metric m_WritesPerSec;
  Metric m_ReadBytesPerSec;
  Metric m_WriteBytesPerSec;
  Metric m_SecPerRead;
  Metric m_SecPerWrite;
  Metric m_QueueLength;
  // Of the last computation.
  double m_dTransfersPerSec = 0;
  double m_dBytesPerSec = 0;
  double m_dSecPerTransfer = 0;
  int32_t m_iUnknownReasons = 0;

 private:
  static constexpr int32_t kSpare = 2;
};
