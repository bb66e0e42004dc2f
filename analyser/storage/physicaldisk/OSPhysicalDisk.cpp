/*
 * Keeps one Windows disk's identity, its link to the controller behind it and its metrics. The
 * name helpers produce the text by which drives and disks are matched, SetBackingDrive then
 * records the controller, and the detail line and kind code depend on that link.
 * ComputeQueueLength derives the seventh metric from four of the polled ones.
 */
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

#include "analyser/foundation/KZRController.h"
#include "analyser/storage/StorageTags.h"

OSPhysicalDisk::OSPhysicalDisk() = default;

OSPhysicalDisk::OSPhysicalDisk(int32_t index, const std::string& instanceName)
    : m_iIndex(index), m_sInstanceName(instanceName) {}

// Without a blank, find returns npos and substr keeps the whole name; "2 C:" gives "2".
std::string OSPhysicalDisk::GetWindowsDiskName() const { return m_sInstanceName.substr(0, m_sInstanceName.find(' ')); }

std::string OSPhysicalDisk::WindowsDiskNameOf(const std::string& agentText) {
  if (agentText.compare(0, 4, "Disk") != 0) return kUnassigned;
  // The length test keeps substr within the text: "Disk" alone gives an empty name, not
  // kUnassigned.
  return agentText.size() > 5 ? agentText.substr(5) : std::string();
}

void OSPhysicalDisk::SetBackingDrive(KZRController* controller) {
  // Cleared first, so that a kind not listed below cannot leave an earlier link in place.
  m_pController = nullptr;
  if (controller == nullptr) return;
  switch (controller->GetCntlrType()) {
    case KZRController::kScsiController:
    case KZRController::kArrayController:
    case 3:  // no card class uses it, but a disk may sit behind it
    case KZRController::kFcaController:
    case KZRController::kIdeController: m_pController = controller; break;
    default: break;
  }
}

int32_t OSPhysicalDisk::GetControllerType() const {
  return m_pController != nullptr ? m_pController->GetCntlrType() : 0;
}

std::string OSPhysicalDisk::GetDetailText() const {
  if (m_pController != nullptr) {
    return StorageMsg("OSPDT_Physical_Disk_B", "Physical Disk <b>") + m_sInstanceName +
           StorageMsg("OSPDT_Is_Defined_On", "</b> is defined on ") + m_pController->GetTreeLabel() +
           StorageMsg("OSPDT_Period", ".");
  }
  return StorageMsg("OSPDT_Physical_Disk_Sp", "Physical Disk ") + m_sInstanceName +
         StorageMsg("OSPDT_Not_Map_Support_Hardware", " could not be mapped to the supporting hardware.");
}

void OSPhysicalDisk::SetHistoryLength(int32_t samples) {
  for (Metric* metric : {&m_ReadsPerSec, &m_WritesPerSec, &m_ReadBytesPerSec, &m_WriteBytesPerSec, &m_SecPerRead,
                         &m_SecPerWrite, &m_QueueLength}) {
    metric->SetHistoryLength(samples);
  }
}

void OSPhysicalDisk::ComputeQueueLength() {
  const double reads = m_ReadsPerSec.GetValue();
  const double writes = m_WritesPerSec.GetValue();
  double queue = 0;
  if (reads + writes > 0) {
    // For example, 100 reads at 0.01 s and 50 writes at 0.02 s give 1 + 1 = 2 requests outstanding
    // on average.
    queue = reads * m_SecPerRead.GetValue() + writes * m_SecPerWrite.GetValue();
  }
  // An idle disk adds a 0 too, so this history advances with each call.
  m_QueueLength.AddSample(queue);
}
