/*
 * Words a drive's role among its controller's arrays, for the tree label and the membership
 * sentence. The role is worked out on each call: a set array pointer makes the drive a member, a
 * non-empty spare list makes it a spare, and with neither it is unused. Membership is tested
 * first, so a drive that has both is shown as a member.
 */
#include "analyser/storage/base/ArrayPhysicalDrive.h"

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/KZRPhyArray.h"

ArrayPhysicalDrive::ArrayPhysicalDrive() { SetPresent(true); }

ArrayPhysicalDrive::~ArrayPhysicalDrive() = default;

std::string ArrayPhysicalDrive::GetTreeLabel() {
  std::string label = StorageMsg("KAPDT_Bus", "Bus ") + IntToString(m_iBusNumber) + ", ID " + IntToString(m_iScsiId) +
                      ": " + GetDisplayName();
  // The letter is stored apart from the array pointer and has to be set along with it; until then
  // a member reads "(Array -)".
  if (IsArrayMember()) {
    label += StorageMsg("KAPDT_Bracket_Array", " (Array ") + std::string(1, m_cArrayLetter) + ")";
  } else if (IsSpare()) {
    label += StorageMsg("KAPDT_Bracket_Spare_Drive", " (spare drive)");
  } else {
    label += StorageMsg("KAPDT_Bracket_Unused", " (unused)");
  }
  return label;
}

std::vector<std::string> ArrayPhysicalDrive::GetConfigDetails() { return {}; }

bool ArrayPhysicalDrive::BuildCounterList() {
  ClearCounters();
  return true;
}

bool ArrayPhysicalDrive::ComputeMetrics() { return true; }

bool ArrayPhysicalDrive::AnalyzePerformance() { return true; }

std::vector<std::string> ArrayPhysicalDrive::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> ArrayPhysicalDrive::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

void ArrayPhysicalDrive::AddSpareFor(KZRPhyArray* array) {
  if (array == nullptr) return;
  m_SpareFor.push_back(array);
  // IsSpare goes by the list, not by this state, so setting the state alone does not make the
  // drive a spare.
  m_iConfiguredState = kSpare;
}

std::string ArrayPhysicalDrive::AppendArrayMembershipText() const {
  if (IsArrayMember()) {
    return StorageMsg("KAPDT_Part_Of_Array", " Part of Array ") + std::string(1, m_cArrayLetter);
  }
  if (IsSpare()) {
    // With arrays A and B in the list the default text gives "Spare Drive for Arrays: A, B".
    std::string text = m_SpareFor.size() == 1 ? StorageMsg("KAPDT_Spare_Drive_Array", "Spare Drive for Array: ")
                                              : StorageMsg("KAPDT_Spare_Drive_Arrays", "Spare Drive for Arrays: ");
    for (size_t i = 0; i < m_SpareFor.size(); ++i) {
      if (i > 0) text += ", ";
      text += m_SpareFor[i]->GetLetter();
    }
    return text;
  }
  return StorageMsg("KAPDT_Not_Assigned_Array", "This drive is not assigned to any array, either as a Primary drive or "
                                                "Online Spare.");
}
