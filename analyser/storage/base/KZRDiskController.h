#pragma once
// Base of the storage controllers that own SCSI buses and drives (array
// controllers and SCSI host adapters): the model's port count and SCSI
// protocol, the agent's controller index, the owned buses and drives with
// the hand-over of each drive to the bus of its number, and three counters
// that the derived classes compute.
#include <cstdint>
#include <memory>
#include <vector>

#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/Metric.h"
#include "analyser/storage/base/HardDrive.h"
#include "analyser/storage/base/SCSIProtocol.h"
#include "analyser/storage/scsi/SCSIBus.h"

class KZRDiskController : public KZRController {
 public:
  explicit KZRDiskController(const std::string& typeName);
  ~KZRDiskController() override;

  // The device's own length, its metrics' and every bus's (each bus passes
  // it on to its drives).
  void SetHistoryLength(int32_t samples) override;

  // Own operation after the card's: ComputeMetrics of every bus; true.
  virtual bool ComputeBusMetrics();

  // Deletes the buses and drives and empties the tree node's child list.
  void DeleteChildren();
  int32_t GetBusCount() const { return static_cast<int32_t>(m_Buses.size()); }
  int32_t GetDriveCount() const { return static_cast<int32_t>(m_Drives.size()); }
  // nullptr out of range.
  SCSIBus* GetBus(int32_t index) const;
  HardDrive* GetDrive(int32_t index) const;
  // Takes the bus (null is ignored); the caller sets its controller.
  void AddBus(std::unique_ptr<SCSIBus> bus);
  // Takes the drive (null is ignored) and hands it to the first bus of its
  // bus number, so buses must be added first.
  void AddDrive(std::unique_ptr<HardDrive> drive);
  // The first drive with that agent drive index; nullptr when none.
  HardDrive* FindDrive(int32_t driveIndex) const;
  // AnalyzePerformance of every bus; whether any answered true.
  bool AnalyzeBuses();

  int32_t GetPortCount() const { return m_iPortCount; }
  void SetPortCount(int32_t count) { m_iPortCount = count; }
  const SCSIProtocol& GetSupportedProtocol() const { return m_SupportedProtocol; }
  void SetSupportedProtocol(const SCSIProtocol& protocol) { m_SupportedProtocol = protocol; }
  int32_t GetCntlrIndex() const { return m_iCntlrIndex; }
  void SetCntlrIndex(int32_t index) { m_iCntlrIndex = index; }
  Metric& TransfersPerSec() { return m_TransfersPerSec; }
  Metric& SecPerTransfer() { return m_SecPerTransfer; }
  Metric& QueueLength() { return m_QueueLength; }

 protected:
  int32_t m_iPortCount = -1;
  SCSIProtocol m_SupportedProtocol;
  int32_t m_iCntlrIndex = -1;
  Metric m_TransfersPerSec;
  Metric m_SecPerTransfer;
  Metric m_QueueLength;
  std::vector<std::unique_ptr<SCSIBus>> m_Buses;
  std::vector<std::unique_ptr<HardDrive>> m_Drives;
};
