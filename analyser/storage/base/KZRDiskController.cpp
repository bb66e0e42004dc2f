/*
 * Owns a controller's SCSI buses and drives, links each drive to its bus, and passes history
 * length, metric and analysis calls on to the buses. Buses have to be added before drives, because
 * the link is made only at the moment a drive is added.
 */
#include "analyser/storage/base/KZRDiskController.h"

#include "analyser/storage/StorageTags.h"

KZRDiskController::KZRDiskController(const std::string& typeName)
    : KZRController(typeName),
      m_TransfersPerSec(StorageMsg("KZRDCT_Transfers_sec", "Transfers/sec")),
      m_SecPerTransfer(StorageMsg("KZRDCT_Sec_Transfer", "Sec/Transfer")),
      m_QueueLength(StorageMsg("KZRDCT_Queue_Length", "Queue Length")) {
  SetPresent(true);
}

// This runs the version of this class, as DeleteChildren is not virtual; a derived class with
// further children has to release those itself.
KZRDiskController::~KZRDiskController() { DeleteChildren(); }

void KZRDiskController::SetHistoryLength(int32_t samples) {
  KZRController::SetHistoryLength(samples);
  m_TransfersPerSec.SetHistoryLength(samples);
  m_SecPerTransfer.SetHistoryLength(samples);
  m_QueueLength.SetHistoryLength(samples);
  for (const auto& bus : m_Buses) bus->SetHistoryLength(samples);
}

bool KZRDiskController::ComputeBusMetrics() {
  // The buses' own answers are not used, so the result is true even without any bus.
  for (const auto& bus : m_Buses) bus->ComputeMetrics();
  return true;
}

void KZRDiskController::DeleteChildren() {
  // The tree list refers to the buses and drives: empty it before they go.
  m_Children.clear();
  // Buses go before drives, so that no bus outlives a drive it was given.
  m_Buses.clear();
  m_Drives.clear();
}

SCSIBus* KZRDiskController::GetBus(int32_t index) const {
  if (index < 0 || index >= GetBusCount()) return nullptr;
  return m_Buses[static_cast<size_t>(index)].get();
}

HardDrive* KZRDiskController::GetDrive(int32_t index) const {
  if (index < 0 || index >= GetDriveCount()) return nullptr;
  return m_Drives[static_cast<size_t>(index)].get();
}

void KZRDiskController::AddBus(std::unique_ptr<SCSIBus> bus) {
  if (bus) m_Buses.push_back(std::move(bus));
}

void KZRDiskController::AddDrive(std::unique_ptr<HardDrive> drive) {
  if (!drive) return;
  HardDrive* raw = drive.get();
  m_Drives.push_back(std::move(drive));
  // The first bus with the number wins. A drive that matches none is still owned and found by
  // FindDrive, but has no bus, so the loops over the buses do not reach it.
  for (const auto& bus : m_Buses) {
    if (bus->GetBusNumber() == raw->GetBusNumber()) {
      bus->AddDrive(raw);
      raw->SetBus(bus.get());
      return;
    }
  }
}

HardDrive* KZRDiskController::FindDrive(int32_t driveIndex) const {
  for (const auto& drive : m_Drives) {
    if (drive->GetDriveIndex() == driveIndex) return drive.get();
  }
  return nullptr;
}

bool KZRDiskController::AnalyzeBuses() {
  bool any = false;
  for (const auto& bus : m_Buses) {
    // The call comes before the flag is considered, so every bus is analysed even after one has
    // answered true.
    if (bus->AnalyzePerformance()) any = true;
  }
  return any;
}
