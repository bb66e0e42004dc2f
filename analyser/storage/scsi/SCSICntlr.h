#pragma once
// One SCSI host adapter, a child of the storage node (type name
// "SCSICntlr", key suffix "-SC-"). It owns the buses and drives of its
// controller index, sums its drives' disk counters into its four counters,
// rates itself by the highest level of its drives and buses, lists its
// buses' configuration issues, names its model from the catalogue and
// re-checks its status and its drives' before each sample.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/storage/base/KZRDiskController.h"
#include "analyser/storage/scsi/SCSICntlrBus.h"
#include "analyser/storage/scsi/SCSIDrive.h"

class SnmpSession;

class SCSICntlr : public KZRDiskController {
 public:
  // Analysis message numbers.
  static constexpr int32_t kMsgCollecting = 4200;
  static constexpr int32_t kMsgCollectingUnknown = 4201;
  static constexpr int32_t kMsgUnknown = 4202;
  static constexpr int32_t kMsgNormal = 4211;
  static constexpr int32_t kMsgWarning = 4220;
  static constexpr int32_t kMsgBottleneck = 4230;

  SCSICntlr();
  ~SCSICntlr() override;

  // "Integrated <short name>" in slot 0, else "<short name> in Slot n".
  std::string GetTreeLabel() override;
  // Its buses' records ("-SB-" and the position), each followed by its
  // drives'; the storage root has written the controller's own.
  bool WriteTreeRecord(std::FILE* file) override;
  // 1 when a bus reports issues; asked afresh each time.
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  // The SCSI subsystem writes the adapter rows: both lists are empty.
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // KZRController and KZRDiskController operations.
  // The model texts, PCI mode, protocol and port count of the
  // Supported_SCSI_Controllers row of the model id; the "Unidentified SCSI
  // HBA" values without exactly one row.
  void LookupModel(int32_t modelId) override;
  bool AppendConfigIssues(std::vector<std::string>& lines) override;
  // The issue texts of every bus that has issues; the mask is not read.
  bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t flags) override;
  bool ComputeBusMetrics() override;

  // The status, then each drive's, re-read with the kept identifiers: true
  // at the first change or failed read.
  bool InValidateConfig(SnmpSession& session);
  // Takes the walked buses of its controller index out of the list (their
  // places become empty).
  void AdoptBuses(std::vector<std::unique_ptr<SCSICntlrBus>>& walked);
  // A non-pluggable bus for each bus number that only its drives name,
  // appended to its own buses and to `allBuses` (where the next drive of that
  // bus finds it). Any bus number is looked up in `allBuses`, never in a
  // table indexed by the agent's number.
  void CreateMissingBuses(const std::vector<SCSIDrive*>& drives, std::vector<SCSICntlrBus*>& allBuses);
  // Takes the walked drives of its controller index out of the list and
  // binds each to the bus of its bus number.
  void AdoptDrives(std::vector<std::unique_ptr<SCSIDrive>>& walked);
  // Appends the drive and binds it to the first bus of its bus number (none:
  // the drive keeps no bus).
  void AddDrive(std::unique_ptr<SCSIDrive> drive);
  // The buses become tree children, each with its drives as its own.
  void BuildTree();
  bool ComputeDriveMetrics();

  const std::vector<SCSICntlrBus*>& GetScsiBuses() const { return m_ScsiBuses; }
  const std::vector<SCSIDrive*>& GetScsiDrives() const { return m_ScsiDrives; }

 private:
  void AddScsiBus(std::unique_ptr<SCSICntlrBus> bus);

  // Typed views of the buses and drives that the disk controller owns.
  std::vector<SCSICntlrBus*> m_ScsiBuses;
  std::vector<SCSIDrive*> m_ScsiDrives;
};
