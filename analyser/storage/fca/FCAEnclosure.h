#pragma once
// One external Fibre Channel storage box (a row of the agent's storage box
// table), a child of the storage node (type name "FIBREARRAY", key suffix
// "-FCSB-"). It holds the box's array controllers and the logical drives
// defined on it (its tree children), keeps the attachment records that name
// its box, and sums its drives' load for the host bus adapters. It is never
// rated itself.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"
#include "analyser/storage/StorageAttachment.h"

class FCACntlr;
class FCALogicalDrive;

class FCAEnclosure : public Device, public AttachedStorageBox {
 public:
  // The enclosure's one analysis message: its drives are shown, not rated.
  static constexpr int32_t kMsgNotRated = 5202;
  // Redundancy codes of its controllers.
  static constexpr int32_t kNonRedundant = 2;
  static constexpr int32_t kActiveStandby = 3;
  static constexpr int32_t kPrimarySecondary = 4;

  FCAEnclosure();
  ~FCAEnclosure() override;

  // "<box name> (<short model name>)".
  std::string GetTreeLabel() override;
  // The records of its logical drives ("-LD-"); the storage root has written
  // the enclosure's own and given it its key. False without a file.
  bool WriteTreeRecord(std::FILE* file) override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // What an attachment record needs of its box.
  std::string GetBoxLabel() override { return GetTreeLabel(); }
  // One line per logical drive: the Windows disk it is, or that it has none.
  void AppendLogicalDriveLines(std::vector<std::string>& lines) override;
  double GetBoxTransfersPerSec() override { return m_TransfersPerSec.GetValue(); }
  double GetBoxBytesPerSec() override { return m_BytesPerSec.GetValue(); }
  double GetBoxSecPerTransfer() override { return m_SecPerTransfer.GetValue(); }
  double GetBoxQueueLength() override { return m_EnclosureQueue.GetValue(); }

  // Stores the model number and fills the model texts from the catalogue.
  void LookupModel(int32_t modelId);
  // Takes the drives of its box, in list order, as its logical drives and
  // tree children.
  void AttachLogicalDrives(std::vector<FCALogicalDrive*> drives);
  // The first of its controllers in that slot of the box; nullptr when none.
  FCACntlr* FindControllerBySlot(int32_t slot) const;
  void AddController(FCACntlr* controller) { m_Controllers.push_back(controller); }
  void AddAttachment(StorageAttachment* record) { m_Attachments.push_back(record); }

  int32_t GetBoxIndex() const { return m_iBoxIndex; }
  void SetBoxIndex(int32_t index) { m_iBoxIndex = index; }
  int32_t GetModelId() const { return m_iModelId; }
  const std::string& GetModelName() const { return m_sModelName; }
  const std::string& GetShortModelName() const { return m_sShortModelName; }
  const std::string& GetBoxName() const { return m_sBoxName; }
  void SetBoxName(const std::string& name) { m_sBoxName = name; }
  const std::string& GetSerialNumber() const { return m_sSerialNumber; }
  void SetSerialNumber(const std::string& serial) { m_sSerialNumber = serial; }
  const std::vector<FCACntlr*>& GetControllers() const { return m_Controllers; }
  const std::vector<FCALogicalDrive*>& GetLogicalDrives() const { return m_LogicalDrives; }
  const std::vector<StorageAttachment*>& GetAttachments() const { return m_Attachments; }
  Metric& BytesPerSec() { return m_BytesPerSec; }
  Metric& TransfersPerSec() { return m_TransfersPerSec; }
  Metric& SecPerTransfer() { return m_SecPerTransfer; }
  Metric& EnclosureQueue() { return m_EnclosureQueue; }

 private:
  int32_t m_iBoxIndex = -1;
  std::string m_sModelName;
  std::string m_sShortModelName;
  int32_t m_iModelId = -1;
  std::string m_sBoxName = "UnKnown";
  std::string m_sSerialNumber = "UnKnown";
  // The Fibre Channel subsystem owns controllers, drives and records alike.
  std::vector<FCACntlr*> m_Controllers;
  std::vector<FCALogicalDrive*> m_LogicalDrives;
  std::vector<StorageAttachment*> m_Attachments;
  Metric m_BytesPerSec;
  Metric m_TransfersPerSec;
  Metric m_SecPerTransfer;
  Metric m_EnclosureQueue;
};
