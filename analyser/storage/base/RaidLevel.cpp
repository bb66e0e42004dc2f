/*
 * Turns the agents' numeric codes into one internal level and that level into page text. The
 * fault-tolerance path and the ATA path each have their own decoder because the same number can
 * mean different levels. Codes outside a decoder's list become kUnknown, which still has a text.
 */
#include "analyser/storage/base/RaidLevel.h"

#include "analyser/storage/StorageTags.h"

int32_t RaidLevel::LevelOfFaultTolerance(int32_t code) {
  switch (code) {
    case 2: return kRaid0;
    case 3: return kRaid1;
    case 4: return kRaid4;
    case 5: return kRaid5;
    case 7: return kTvp;
    default: return kUnknown;  // 6 is the agents' "unknown" too
  }
}

// Code 4 gives RAID 0+1 here but RAID 4 in LevelOfFaultTolerance, so the two decoders can't be
// swapped.
void RaidLevel::SetFromCode(int32_t code) {
  switch (code) {
    case 2: m_iLevel = kRaid0; break;
    case 3: m_iLevel = kRaid1; break;
    case 4: m_iLevel = kRaid01; break;
    default: m_iLevel = kUnknown; break;
  }
}

std::string RaidLevel::GetDescription() const {
  switch (m_iLevel) {
    case kRaid0: return StorageMsg("RAID_0_Desc", "Striped (RAID 0)");
    case kRaid1: return StorageMsg("RAID_1_Desc", "Mirrored (RAID 1)");
    case kRaid01: return StorageMsg("RAID_01_Desc", "Striped and Mirrored (RAID 0+1)");
    case kRaid4: return StorageMsg("RAID_4_Desc", "Parity (RAID 4)");
    case kRaid5: return StorageMsg("RAID_5_Desc", "Distributed Parity (RAID 5)");
    case kTvp: return StorageMsg("TVP_Desc", "Tervane Parity");
    default: return StorageMsg("Unknown_RAID_Desc", "Unknown RAID Level");
  }
}

std::string RaidLevel::GetDescriptionForDrives(int32_t driveCount) const {
  if (m_iLevel == kRaid0 && driveCount == 1) {
    return StorageMsg("RAID_0_Single_Desc", "Single Disk (RAID 0)");
  }
  // Only the text changes: Is and MatchesFaultTolerance still see RAID 1.
  if (m_iLevel == kRaid1 && driveCount != 2) {
    return StorageMsg("RAID_01_Desc", "Striped and Mirrored (RAID 0+1)");
  }
  return GetDescription();
}
