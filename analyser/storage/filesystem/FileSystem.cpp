/*
 * Turns one disk's stored sizes into a whole percentage and an HTML line for the storage page.
 */
#include "analyser/storage/filesystem/FileSystem.h"

#include <cmath>

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"

int32_t FileSystem::GetPercentUsed() const {
  if (m_iTotalMB <= 0) return 0;
  // Dividing as doubles keeps the fraction for the rounding up: 1 MB of 3 gives 33.3, so 34.
  const double percent = std::ceil(static_cast<double>(m_iUsedMB) / static_cast<double>(m_iTotalMB) * 100.0);
  return RoundToInt(percent);
}

std::string FileSystem::GetDetailText() const {
  std::string text = "<b>" + m_sDescription + "</b>";
  if (m_iTotalMB > 0) {
    text += " " + IntToString(m_iUsedMB) + StorageMsg("FST_Mb_Of", " MB of ") + IntToString(m_iTotalMB) +
            StorageMsg("FST_Mb_Used", " MB Used (") + IntToString(GetPercentUsed()) + StorageMsg("FST_Rate", "%).");
  }
  return text;
}
