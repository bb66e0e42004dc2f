#pragma once
// One SCSI bus (port) of a disk controller with the drive enclosure or cage
// on it: the drives on the bus (not owned), their summed throughput and
// utilisation with its rating, the enclosure's model from the catalogue, its
// bays and bay numbering, the bus's configuration issues, its page and its
// drives' tree lines. Base of the array controllers' and SCSI controllers'
// buses; the controller owns the bus.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"
#include "analyser/storage/base/SCSIProtocol.h"

class HardDrive;
class KZRDiskController;

class SCSIBus : public Device {
 public:
  // Configuration issue bits.
  enum IssueBits : int32_t {
    kIssueMixedProtocols = 1,
    kIssueReducedSpeed = 2,
  };

  // Analysis message numbers.
  static constexpr int32_t kMsgCollecting = 4300;
  static constexpr int32_t kMsgCollectingUnknown = 4301;
  static constexpr int32_t kMsgUnknown = 4302;
  static constexpr int32_t kMsgNormal = 4310;
  static constexpr int32_t kMsgWarning = 4320;
  static constexpr int32_t kMsgBottleneck = 4330;
  // Utilisation thresholds, percent.
  static constexpr double kWarningUtilization = 60.0;
  static constexpr double kBottleneckUtilization = 70.0;

  SCSIBus();
  ~SCSIBus() override;

  // "Port n: model name".
  std::string GetTreeLabel() override;
  // The drives' records under this bus's key ("-HD-" and the position).
  bool WriteTreeRecord(std::FILE* file) override;
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  // The owning family writes the bus rows: both lists are empty.
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Own operation after Device's: the texts of the issue bits; true.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines);

  // Identifies the enclosure from the agent's model text.
  void SetModel(const std::string& modelText);
  // Internal drives without an enclosure.
  void SetNonPluggable();
  // The drives become the tree children, in list order.
  void RegisterChildren();
  // Appends the drive (not owned); the controller hands drives over.
  void AddDrive(HardDrive* drive);
  int32_t GetDriveCount() const { return static_cast<int32_t>(m_Drives.size()); }
  HardDrive* GetDrive(int32_t index) const;
  bool HasBayNumbers() const { return m_iFirstBayNumber > 0; }
  // The bay of a SCSI id (ids 6 and 7 hold no bay), or the id itself
  // without bay numbering.
  int32_t GetBayNumber(int32_t id) const;
  bool AppendIssueTexts(std::vector<std::string>& lines, int32_t mask);
  // The two location lines of the drive with that SCSI id.
  void AppendDriveLocation(std::vector<std::string>& lines, int32_t id);

  int32_t GetCntlrIndex() const { return m_iCntlrIndex; }
  void SetCntlrIndex(int32_t index) { m_iCntlrIndex = index; }
  int32_t GetBusNumber() const { return m_iBusNumber; }
  void SetBusNumber(int32_t bus) { m_iBusNumber = bus; }
  int32_t GetBayCount() const { return m_iBayCount; }
  void SetBayCount(int32_t bays) { m_iBayCount = bays; }
  // The enclosure table's further values, kept for the rows.
  int32_t GetEnclosureValue(int32_t i) const { return m_EnclosureValues[static_cast<size_t>(i)]; }
  void SetEnclosureValue(int32_t i, int32_t value) { m_EnclosureValues[static_cast<size_t>(i)] = value; }
  int32_t GetFirstBayNumber() const { return m_iFirstBayNumber; }
  const std::string& GetModelString() const { return m_sModelString; }
  const std::string& GetModelName() const { return m_sModelName; }
  KZRDiskController* GetController() const { return m_pController; }
  void SetController(KZRDiskController* controller) { m_pController = controller; }
  const SCSIProtocol& GetSupportedProtocol() const { return m_SupportedProtocol; }
  bool IsInEnclosure() const { return m_bInEnclosure; }
  Metric& BytesPerSec() { return m_BytesPerSec; }
  Metric& TransfersPerSec() { return m_TransfersPerSec; }
  Metric& Utilization() { return m_Utilization; }

 protected:
  // The controller's label, or nothing when the bus has no controller.
  std::string ControllerLabel() const;

  int32_t m_iCntlrIndex = -1;
  int32_t m_iBusNumber = -1;
  int32_t m_iBayCount = -1;
  std::array<int32_t, 3> m_EnclosureValues{-1, -1, -1};
  int32_t m_iFirstBayNumber = 0;
  std::string m_sModelString = "UnKnown";
  std::string m_sModelName;
  KZRDiskController* m_pController = nullptr;  // not owned
  SCSIProtocol m_SupportedProtocol{SCSIProtocol::kUnknown};
  std::vector<HardDrive*> m_Drives;  // not owned: the controller owns them
  Metric m_BytesPerSec;
  Metric m_TransfersPerSec;
  Metric m_Utilization;
  bool m_bInEnclosure = true;
};
