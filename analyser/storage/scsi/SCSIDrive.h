#pragma once
// One hard drive behind a SCSI host adapter. It reads nothing over SNMP
// while sampled: its seven counters are copies of the counters of the
// Windows physical disk it was mapped to. It sums its transfers and bytes
// for its bus and controller, rates itself by its queue length, and
// answers the configuration check by its status.
//
// Owned by the adopting controller, or by the SCSI subsystem when no
// controller adopted it; its bus and Windows disk are only referred to.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/Metric.h"
#include "analyser/storage/base/HardDrive.h"

class OSPhysicalDisk;
class SCSICntlr;
class SnmpSession;

class SCSIDrive : public HardDrive {
 public:
  // Analysis message numbers.
  static constexpr int32_t kMsgCollecting = 4500;
  static constexpr int32_t kMsgUnknownWithDisk = 4501;
  static constexpr int32_t kMsgNoWindowsDisk = 4502;
  static constexpr int32_t kMsgNormal = 4510;
  static constexpr int32_t kMsgWarning = 4520;
  static constexpr int32_t kMsgBottleneck = 4530;
  // Average queue length above which the drive is busy or a bottleneck.
  static constexpr double kWarningQueue = 2.0;
  static constexpr double kBottleneckQueue = 4.0;

  // The positions of the seven counters, in the order of the graph list.
  enum Counter : size_t {
    kReadsPerSec,
    kWritesPerSec,
    kReadBytesPerSec,
    kWriteBytesPerSec,
    kSecPerRead,
    kSecPerWrite,
    kQueueLength,
    kCounterCount,
  };

  SCSIDrive();
  ~SCSIDrive() override;

  // "Disk <instance name> (ID n)" once mapped, else "ID n: <display name>".
  std::string GetTreeLabel() override;
  // A drive without a Windows disk keeps the flag false whatever it is
  // asked, so that it never computes.
  bool SetPerformanceKnown(bool known) override;
  bool MarkPerformanceKnown() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  // Copies the Windows disk's current values; false (nothing changed) while
  // the performance is not known.
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  // The SCSI subsystem writes the drive rows: both lists are empty.
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // The status re-read with the kept identifier differs (or cannot be read).
  bool InValidateConfig(SnmpSession& session);
  // The bus's two location lines for this drive's SCSI id.
  void AppendLocationLines(std::vector<std::string>& lines);

  OSPhysicalDisk* GetOSDisk() const { return m_pOSDisk; }
  void SetOSDisk(OSPhysicalDisk* disk) { m_pOSDisk = disk; }
  SCSICntlr* GetController() const { return m_pController; }
  void SetController(SCSICntlr* controller) { m_pController = controller; }
  Metric& GetCounter(Counter which) { return m_Counters[which]; }
  const Metric& GetCounter(Counter which) const { return m_Counters[which]; }

 private:
  OSPhysicalDisk* m_pOSDisk = nullptr;  // not owned
  SCSICntlr* m_pController = nullptr;   // not owned
  std::array<Metric, kCounterCount> m_Counters;
};
