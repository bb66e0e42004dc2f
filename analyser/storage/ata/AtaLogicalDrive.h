#pragma once
// One ATA disk array of an IDE controller: member disks (and spares), a RAID
// level and a stripe size, seen by Windows as one physical disk. It copies
// that disk's seven values and works out the share of the load that falls
// on each member, by RAID level; the members rate themselves on it. Never
// rated above level 0 itself, and not present in the tree's status keys.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"
#include "analyser/storage/base/RaidLevel.h"

class AtaDisk;
class IDECntlr;
class OSPhysicalDisk;
class SnmpSession;

// The load that falls on one member disk.
struct AtaShares {
  double reads = 0;
  double writes = 0;
  double readBytes = 0;
  double writeBytes = 0;
  double secPerRead = 0;
  double secPerWrite = 0;
  double queue = 0;
};

class AtaLogicalDrive : public Device {
 public:
  enum UnknownReason : int32_t {
    kNoWindowsDisk = 1,
    kNotGood = 4,  // agent status other than 2
  };
  static constexpr int32_t kMsgKnown = 7100;
  static constexpr int32_t kMsgNoWindowsDisk = 7101;
  static constexpr int32_t kMsgNotGood = 7102;
  static constexpr int32_t kGoodStatus = 2;

  AtaLogicalDrive();
  ~AtaLogicalDrive() override;

  // GenericObject and Device operations this class overrides.
  std::string GetTreeLabel() override;
  bool SetPerformanceKnown(bool known) override;
  bool MarkPerformanceKnown() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  // The Windows disk's values and the shares per member; nothing while the
  // performance is unknown.
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Own operation after Device's: a change is never detected.
  virtual bool IsConfigChanged(SnmpSession& session);

  // The share of the disk's load on one of `members` disks, by RAID level
  // (mirrored, striped and mirrored, else striped) and stripe size; all 0
  // when reads and writes together are 0.01 per second or less, or without
  // members. The queue length share follows from the others.
  static AtaShares Spread(const RaidLevel& level, int32_t members, int32_t stripeKB, double reads, double readBytes,
                          double secPerRead, double writes, double writeBytes, double secPerWrite);

  int32_t GetMemberCount() const { return static_cast<int32_t>(m_Members.size()); }
  const AtaShares& GetShares() const { return m_Shares; }

  // Agent fields (the discovery sets them).
  int32_t m_iCntlrIndex = 0;
  int32_t m_iArrayIndex = 0;
  int32_t m_iAgentStatus = 0;
  RaidLevel m_RaidLevel;
  int32_t m_iCapacityMB = 0;
  int32_t m_iStripeKB = 0;
  std::string m_sWindowsDiskName;
  std::vector<uint32_t> m_MemberIndexes;
  std::vector<uint32_t> m_SpareIndexes;
  // Links (not owned).
  OSPhysicalDisk* m_pOSDisk = nullptr;
  IDECntlr* m_pController = nullptr;
  std::vector<AtaDisk*> m_Members;
  std::vector<AtaDisk*> m_Spares;

  Metric m_ReadsPerSec;
  Metric m_WritesPerSec;
  Metric m_ReadBytesPerSec;
  Metric m_WriteBytesPerSec;
  Metric m_SecPerRead;
  Metric m_SecPerWrite;
  Metric m_QueueLength;
  double m_dTransfersPerSec = 0;
  double m_dSecPerTransfer = 0;
  double m_dBytesPerSec = 0;
  int32_t m_iUnknownReasons = 0;

 private:
  AtaShares m_Shares;
};
