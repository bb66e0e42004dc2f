/*
 * Identifies a drive by its model text and derives its names, part number and speed test from the
 * outcome. LookupModel reads the status, capacity and protocol, so these have to be set before it
 * runs. It records whether the catalogue matched, and the getters then choose between the
 * catalogue record and the drive's own values by that flag.
 */
#include "analyser/storage/base/HardDrive.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"

namespace {

// The last blank-separated word of the text once trailing white space is
// gone; empty for an all-blank text.
std::string LastWord(std::string text) {
  // Trimming comes first, since a trailing blank would otherwise make the last word empty: "ABC
  // X12 " gives "X12".
  TrimRight(text);
  const size_t blank = text.find_last_of(' ');
  return blank == std::string::npos ? text : text.substr(blank + 1);
}

}  // namespace

HardDrive::HardDrive()
    : Device("HardDrive"),
      m_sModelNumber(StorageMsg("PDT_UNKNOWN", "Unknown")),
      m_sLongName(StorageMsg("PDT_FAILED", "FAILED")) {}

HardDrive::~HardDrive() = default;

std::string HardDrive::GetTreeLabel() {
  return StorageMsg("PDT_Bus", "Bus ") + IntToString(m_iBusNumber) + ", ID " + IntToString(m_iScsiId) + ": " +
         GetModelName();
}

bool HardDrive::SetPerformanceKnown(bool known) {
  // A request for true is refused in any other status, the initial -1 included, so callers should
  // use the returned value.
  m_bPerformanceKnown = known && (m_iStatus == kStatusOk || m_iStatus == kStatusPredictiveFailure);
  return m_bPerformanceKnown;
}

void HardDrive::SetFailedNames() {
  m_sLongName = StorageMsg("PDT_Failed_SCSI", "Failed SCSI Hard Drive");
  m_sShortName = StorageMsg("PDT_Failed_HDD", "Failed HDD");
}

void HardDrive::LookupModel(const std::string& modelText) {
  m_sModelNumber = modelText;
  const std::string key = LastWord(modelText);
  // Cleared first so that a repeated lookup without a match does not keep the earlier one. m_Part
  // is not reset and counts only while this flag is set.
  m_bIdentified = false;
  if (!key.empty()) {
    // The agent's text is bound, never spliced, and matched without regard
    // to case as the catalogue's first database did.
    KZRDatabase db;
    RecordSet rs;
    const int32_t rows =
        db.OpenAndGetRecordSet("SELECT sd.Part_Number, sd.Drive_MB, sd.RPM, sd.Plug_Type, sd.Model_Name, "
                               "sd.Supported_SCSI FROM Supported_SCSI_Drives sd JOIN Supported_SCSI_Drive_Models sdm "
                               "ON sd.Part_Number = sdm.Part_Number WHERE UPPER(sdm.Model_Number) = UPPER(?)",
                               rs, false, {kzr::db::Param(key)});
    // Only a single row identifies the drive; several rows for one model number are treated like
    // none.
    if (rows == 1) {
      m_Part = HddPart(rs.GetFieldString("Part_Number"), rs.GetFieldInt("Drive_MB"), rs.GetFieldInt("Plug_Type"),
                       rs.GetFieldInt("Supported_SCSI"), rs.GetFieldInt("RPM"), rs.GetFieldString("Model_Name"));
      db.CloseConnection();
      m_bIdentified = true;
    }
  }
  // Failure outranks the catalogue for the stored names, but GetModelName and GetDisplayName test
  // identification first and still give an identified failed drive its catalogue name.
  if (IsFailed()) {
    SetFailedNames();
  } else if (m_bIdentified) {
    m_sShortName = m_Part.GetShortText();
    m_sLongName = m_Part.GetLongText();
    m_iRpm = m_Part.GetRpm();
  } else {
    m_sShortName = IntToString(m_iCapacityMb) + "MB HDD";
    m_sLongName = IntToString(m_iCapacityMb) + " MB " + m_Protocol.GetName() + " HDD";
  }
}

std::string HardDrive::GetModelName() const { return m_bIdentified ? m_Part.GetModelName() : m_sLongName; }

std::string HardDrive::GetDisplayName() {
  if (m_bIdentified) return m_Part.GetShortText();
  // Capacity, protocol or status may have changed since the lookup. The long name is rewritten
  // too, which also changes what GetModelName returns for this drive.
  if (IsFailed()) {
    SetFailedNames();
  } else {
    m_sShortName = IntToString(m_iCapacityMb) + "-MB HDD";
    m_sLongName = IntToString(m_iCapacityMb) + "-MB " + m_Protocol.GetName() + " HDD";
  }
  return m_sShortName;
}

std::string HardDrive::GetPartNumber() const {
  return m_bIdentified ? m_Part.GetPartNumber() : HddPart::UnknownPartText();
}

SCSIProtocol HardDrive::GetSupportedProtocol() const { return m_bIdentified ? m_Part.GetProtocol() : SCSIProtocol(); }

void HardDrive::SetProtocolFromSnmp(int32_t speed, int32_t width) {
  m_iSpeedCode = speed;
  m_iWidthCode = width;
  m_Protocol.SetFromSnmp(speed, width);
}

// Without a match m_Part may hold no real protocol to compare with, so such a drive is never
// reported as slow.
bool HardDrive::IsAtReducedSpeed() const { return m_bIdentified && m_Protocol.Compare(m_Part.GetProtocol()) < 0; }
