#pragma once
// One drive array of an array controller: the member drives, the logical
// drives defined on them and the online spares (all owned by the
// controller). Sums its logical drives' per-drive load estimates into seven
// "Disk" counters of one member drive, rates the array by the average disk
// queue, hands its status to its drives, and reports drives that differ.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"

class ArrayController;
class ArrayPhysicalDrive;
class LogicalDrive;
class SnmpSession;

class KZRPhyArray : public Device {
 public:
  // Configuration issue bits (over the member drives).
  enum IssueBits : int32_t {
    kIssueCapacities = 1,
    kIssueRpm = 2,
    kIssueProtocols = 4,
  };

  // Analysis message numbers.
  static constexpr int32_t kMsgCollecting = 4400;
  static constexpr int32_t kMsgUnknown = 4401;
  static constexpr int32_t kMsgNormal = 4410;
  static constexpr int32_t kMsgWarning = 4420;
  static constexpr int32_t kMsgBottleneck = 4430;
  // Average disk queue thresholds.
  static constexpr double kWarningQueue = 2.0;
  static constexpr double kBottleneckQueue = 4.0;

  KZRPhyArray();
  ~KZRPhyArray() override;

  // The tagged names of the seven "Disk" counters (0-6), which the array
  // controller's counters of unassigned drives share.
  static std::string DiskMetricName(int32_t i);

  // "Array A (3 drives)".
  std::string GetTreeLabel() override;
  // The logical drives' records, in the one-blank form.
  bool WriteTreeRecord(std::FILE* file) override;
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
  // Own operation after Device's: the issue lines; true.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines);

  // 1-26 give A-Z, 27 on give the digits from 1 (and the characters after).
  void SetLetter(int32_t n);
  char GetLetter() const { return m_cLetter; }
  ArrayController* GetController() const { return m_pController; }
  void SetController(ArrayController* controller) { m_pController = controller; }
  // Makes the drive a member (null is ignored): it takes this array and its
  // letter; its configured state stays.
  void AddDrive(ArrayPhysicalDrive* drive);
  void AddSpare(ArrayPhysicalDrive* drive);
  void AddLogicalDrive(LogicalDrive* logicalDrive);
  ArrayPhysicalDrive* GetDrive(int32_t index) const;
  int32_t GetDriveCount() const { return static_cast<int32_t>(m_Drives.size()); }
  int32_t GetSpareCount() const { return static_cast<int32_t>(m_Spares.size()); }
  ArrayPhysicalDrive* GetSpare(int32_t index) const;
  int32_t GetLogicalDriveCount() const { return static_cast<int32_t>(m_LogicalDrives.size()); }
  LogicalDrive* GetLogicalDrive(int32_t index) const;
  // The logical drives become tree children (the list is not emptied).
  void RegisterChildren();
  // Whether any logical drive's configuration changed on the agent.
  bool InValidateConfig(SnmpSession& session);
  void AppendDefinedOnLine(std::vector<std::string>& lines);

  Metric& DiskReadsPerSec() { return m_DiskReadsPerSec; }
  Metric& DiskWritesPerSec() { return m_DiskWritesPerSec; }
  Metric& DiskReadBytesPerSec() { return m_DiskReadBytesPerSec; }
  Metric& DiskWriteBytesPerSec() { return m_DiskWriteBytesPerSec; }
  Metric& DiskSecPerRead() { return m_DiskSecPerRead; }
  Metric& DiskSecPerWrite() { return m_DiskSecPerWrite; }
  Metric& DiskQueueLength() { return m_DiskQueueLength; }

 private:
  std::vector<Metric*> DiskMetrics();

  char m_cLetter = '-';
  ArrayController* m_pController = nullptr;  // not owned
  Metric m_DiskReadsPerSec;
  Metric m_DiskWritesPerSec;
  Metric m_DiskReadBytesPerSec;
  Metric m_DiskWriteBytesPerSec;
  Metric m_DiskSecPerRead;
  Metric m_DiskSecPerWrite;
  Metric m_DiskQueueLength;
  // Not owned: the controller owns drives and logical drives.
  std::vector<ArrayPhysicalDrive*> m_Drives;
  std::vector<LogicalDrive*> m_LogicalDrives;
  std::vector<ArrayPhysicalDrive*> m_Spares;
};
