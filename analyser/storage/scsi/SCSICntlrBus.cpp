/*
 * Decides whether the performance of a host adapter's bus is known by asking its drives.
 */
#include "analyser/storage/scsi/SCSICntlrBus.h"

#include "analyser/storage/base/HardDrive.h"

SCSICntlrBus::SCSICntlrBus() = default;

SCSICntlrBus::~SCSICntlrBus() = default;

bool SCSICntlrBus::MarkPerformanceKnown() {
  bool allKnown = true;
  // The call stands left of && so that an earlier false cannot skip it.
  for (HardDrive* drive : m_Drives) allKnown = drive->SetPerformanceKnown(true) && allKnown;
  m_bPerformanceKnown = allKnown;
  return allKnown;
}
