#pragma once
// One Windows physical disk as the agent's performance table reports it. The
// drive families find their disk by its instance name, record their
// controller in it, and copy its seven values at every sample. A plain
// record: no virtual operations, never a node of the device tree.
#include <cstdint>
#include <string>

#include "analyser/foundation/Metric.h"

class KZRController;

class OSPhysicalDisk {
 public:
  OSPhysicalDisk();
  OSPhysicalDisk(int32_t index, const std::string& instanceName);
  OSPhysicalDisk(const OSPhysicalDisk&) = delete;
  OSPhysicalDisk& operator=(const OSPhysicalDisk&) = delete;

  int32_t GetIndex() const { return m_iIndex; }
  std::string GetInstanceName() const { return m_sInstanceName; }
  // The instance name up to its first blank (all of it without one): what a
  // drive's Windows disk name is compared with.
  std::string GetWindowsDiskName() const;
  // A drive's Windows disk name from the agent's text: the text after
  // "Disk" and one more character ("Disk 2" gives "2"), else "UnAssigned".
  static std::string WindowsDiskNameOf(const std::string& agentText);
  static constexpr const char* kUnassigned = "UnAssigned";

  // Records the controller when it is of a kind that presents disks to
  // Windows (SCSI, array, Fibre Channel array, IDE: codes 1, 2, 3, 4, 6);
  // any other kind, or none, clears it.
  void SetBackingDrive(KZRController* controller);
  KZRController* GetController() const { return m_pController; }
  // The controller's kind code; 0 without a controller.
  int32_t GetControllerType() const;
  int16_t GetControllerId() const { return m_iControllerId; }
  void SetControllerId(int16_t id) { m_iControllerId = id; }
  int32_t GetControllerDriveId() const { return m_iControllerDriveId; }
  int32_t GetCondition() const { return m_iCondition; }

  // The disk's line of the storage page.
  std::string GetDetailText() const;
  void SetHistoryLength(int32_t samples);
  // Reads x seconds per read + writes x seconds per write, from the current
  // values; 0 while the disk is idle.
  void ComputeQueueLength();

  Metric& ReadsPerSec() { return m_ReadsPerSec; }
  Metric& WritesPerSec() { return m_WritesPerSec; }
  Metric& ReadBytesPerSec() { return m_ReadBytesPerSec; }
  Metric& WriteBytesPerSec() { return m_WriteBytesPerSec; }
  Metric& SecPerRead() { return m_SecPerRead; }
  Metric& SecPerWrite() { return m_SecPerWrite; }
  Metric& QueueLength() { return m_QueueLength; }
  const Metric& ReadsPerSec() const { return m_ReadsPerSec; }
  const Metric& WritesPerSec() const { return m_WritesPerSec; }
  const Metric& ReadBytesPerSec() const { return m_ReadBytesPerSec; }
  const Metric& WriteBytesPerSec() const { return m_WriteBytesPerSec; }
  const Metric& SecPerRead() const { return m_SecPerRead; }
  const Metric& SecPerWrite() const { return m_SecPerWrite; }
  const Metric& QueueLength() const { return m_QueueLength; }

 private:
  // The agent reports rates x 1000 and times x 10000.
  Metric m_ReadsPerSec{1000};
  Metric m_WritesPerSec{1000};
  Metric m_ReadBytesPerSec{1};
  Metric m_WriteBytesPerSec{1};
  Metric m_SecPerRead{10000};
  Metric m_SecPerWrite{10000};
  Metric m_QueueLength{1};  // computed, never polled
  int32_t m_iIndex = 0;
  std::string m_sInstanceName;
  int16_t m_iControllerId = 0;
  int32_t m_iControllerDriveId = 0;        // written to the row; nothing sets it
  int32_t m_iCondition = 0;                // written to the row; nothing sets it
  KZRController* m_pController = nullptr;  // not owned
};
