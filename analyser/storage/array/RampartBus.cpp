/*
 * Rates a Rampart bus from its own level and the levels of its configured drives, and derives its
 * performance-known flag from all its drives.
 */
#include "analyser/storage/array/RampartBus.h"

#include "analyser/storage/base/ArrayPhysicalDrive.h"

RampartBus::RampartBus() = default;

RampartBus::~RampartBus() = default;

int32_t RampartBus::GetSubtreeStatus() {
  int32_t status = m_iStatus;
  for (HardDrive* drive : m_Drives) {
    const int32_t s = drive->GetSubtreeStatus();
    const auto* arrayDrive = dynamic_cast<const ArrayPhysicalDrive*>(drive);
    if (arrayDrive == nullptr || arrayDrive->GetConfiguredState() != ArrayPhysicalDrive::kConfigured) {
      continue;
    }
    // Levels outside the normal to critical range are ignored, and a drive can raise the bus level
    // but not lower it.
    if (s >= kStatusNormal && s <= kStatusCritical && s > status) status = s;
  }
  if (!IsPerformanceKnown()) status = 0;
  m_iSubtreeStatus = status;
  return status;
}

// Unconfigured drives count here too, unlike in GetSubtreeStatus.
bool RampartBus::MarkPerformanceKnown() {
  bool known = true;
  for (HardDrive* drive : m_Drives) {
    if (!drive->IsPerformanceKnown()) known = false;
  }
  m_bPerformanceKnown = known;
  return known;
}
