/*
 * Builds the texts shown for a physical drive: its tree label and its configuration page, with the
 * location lines supplied by its bus. The page depends on the drive's state, so a failed or
 * unidentified drive gets different closing lines from one whose supported speed is known.
 */
#include "analyser/storage/array/KZRRampartPhyDrive.h"

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/scsi/SCSIBus.h"

namespace {

std::string Msg(const char* tag, const char* text) { return StorageMsg(tag, text); }

}  // namespace

KZRRampartPhyDrive::KZRRampartPhyDrive() = default;

KZRRampartPhyDrive::~KZRRampartPhyDrive() = default;

// A drive with SCSI id 3 in array A reads "ID 3: name (Array A)". Membership is tested before the
// spare role, so a drive that answers to both is shown with its array.
std::string KZRRampartPhyDrive::GetTreeLabel() {
  std::string label = "ID " + IntToString(m_iScsiId) + ": " + GetDisplayName();
  if (IsArrayMember()) {
    label += Msg("KRPDT_Bracket_Array", " (Array ") + std::string(1, m_cArrayLetter) + Msg("KRPDT_Bracket", ")");
  } else if (IsSpare()) {
    label += Msg("KRPDT_Bracket_Spare", " (spare)");
  } else {
    label += Msg("KRPDT_Bracket_Unused", " (unused)");
  }
  return label;
}

void KZRRampartPhyDrive::AppendLocation(std::vector<std::string>& lines) {
  // A drive that was given no bus still gets its membership line.
  if (m_pBus != nullptr) m_pBus->AppendDriveLocation(lines, m_iScsiId);
  lines.push_back(AppendArrayMembershipText());
}

std::vector<std::string> KZRRampartPhyDrive::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back(Msg("KRPDT_Drive_Information", "*Drive Information"));
  lines.push_back(GetModelName());
  lines.push_back(Msg("KRPDT_Part_Number", "Part Number: ") + GetPartNumber());
  lines.push_back(Msg("KRPDT_Drive_Model", "Drive Model: ") + GetModelNumber());
  // Zero and negative capacities are shown as unknown rather than as a number.
  if (m_iCapacityMb < 1) {
    lines.push_back(Msg("KRPDT_Drive_Size_Unknown", "Drive Size:  Unknown"));
  } else {
    lines.push_back(Msg("KRPDT_Drive_Size", "Drive Size:  ") + IntToString(m_iCapacityMb) + Msg("KRPDT_MB", " MB"));
  }
  lines.push_back("<br>");
  lines.push_back(Msg("KRPDT_Configuration_Issues", "*Configuration Information"));
  AppendLocation(lines);
  // Discovery looks up no model for a failed drive, so there is no supported speed to compare with
  // and the page ends after the location.
  if (IsFailed()) return lines;
  if (!IsIdentified()) {
    lines.push_back(Msg("KRPDT_Unknown_SCSI_Protocol", "The supported SCSI Protocol is unknown (operating at ") +
                    GetProtocol().GetName() + Msg("KRPDT_Bracket_Period", ")."));
  } else if (IsAtReducedSpeed()) {
    lines.push_back("<br>");
    lines.push_back(Msg("KRPDT_Configuration_Notes", "*Configuration Notes"));
    lines.push_back(Msg("KRPDT_Reduced_SCSI_Speed", "Drive is operating at a reduced SCSI speed: ") +
                    GetProtocol().GetName() + Msg("KRPDT_Period", "."));
  } else {
    lines.push_back(Msg("KRPDT_Max_Support_SCSI_Speed", "Drive is operating at its maximum supported SCSI speed."));
  }
  return lines;
}
