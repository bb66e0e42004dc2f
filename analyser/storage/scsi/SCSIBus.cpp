/*
 * Models one SCSI bus, or port, with the drives attached to it, either in an enclosure or as
 * internal non-pluggable drives. Setup code gives it a model through SetModel or SetNonPluggable
 * and adds drives with AddDrive; RegisterChildren then copies those drives into the device tree.
 * At each sample ComputeMetrics sums the drives' figures into three bus metrics, and
 * AnalyzePerformance judges the utilization average once its history is full. Configuration issues
 * are worked out from the drives once and then remembered for the detail and issue texts.
 */
#include "analyser/storage/scsi/SCSIBus.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/HardDrive.h"
#include "analyser/storage/base/KZRDiskController.h"

namespace {

std::string Msg(const char* tag, const char* text) { return StorageMsg(tag, text); }

}  // namespace

SCSIBus::SCSIBus()
    : Device("SCSIBUS"),
      m_sModelName(Msg("KABT_Unknown_Model_Name", "Unknown")),
      m_BytesPerSec(Msg("KABT_Bytes_Sec", "Bytes/Sec")),
      m_TransfersPerSec(Msg("KABT_Transfers_Sec", "Transfers/Sec")),
      m_Utilization(Msg("KABT_SCSI_Utilization", "SCSI Utilization%")) {
  SetPresent(true);
}

// The drives are held as plain pointers and are not deleted here.
SCSIBus::~SCSIBus() = default;

std::string SCSIBus::GetTreeLabel() {
  return Msg("KABT_Port", "Port ") + IntToString(m_iBusNumber) + ": " + m_sModelName;
}

bool SCSIBus::WriteTreeRecord(std::FILE* file) {
  for (size_t i = 0; i < m_Drives.size(); ++i) {
    // Stops at the first record that cannot be written and passes the failure up. The position in
    // m_Drives serves as the child's number.
    if (!WriteChildRecord(file, *m_Drives[i], static_cast<int32_t>(i), "-HD-")) return false;
  }
  return true;
}

int32_t SCSIBus::GetConfigIssues() {
  // The first result is kept and AddDrive does not clear it, so the drives should be in place
  // before the first call.
  if (m_bIssuesComputed) return m_iConfigIssues;
  int32_t mask = 0;
  SCSIProtocol remembered(SCSIProtocol::kUnknown);
  for (HardDrive* drive : m_Drives) {
    const SCSIProtocol supported = drive->GetSupportedProtocol();
    // The first known protocol becomes the reference for the drives after it; an unknown one is
    // replaced by that of the next drive. A single drive therefore cannot raise the mixed protocol
    // issue.
    if (remembered.Is(SCSIProtocol::kUnknown)) {
      remembered = supported;
    } else if (supported.Compare(remembered) != 0) {
      mask |= kIssueMixedProtocols;
    }
    // Independent of the protocol test, so one bus can carry both issue bits.
    if (drive->IsAtReducedSpeed()) mask |= kIssueReducedSpeed;
  }
  m_iConfigIssues = mask;
  m_bIssuesComputed = true;
  return m_iConfigIssues;
}

std::string SCSIBus::ControllerLabel() const {
  return m_pController != nullptr ? m_pController->GetTreeLabel() : std::string();
}

std::vector<std::string> SCSIBus::GetConfigDetails() {
  std::vector<std::string> lines;
  const int32_t n = GetDriveCount();
  const std::string bus = IntToString(m_iBusNumber);
  if (m_bInEnclosure) {
    lines.push_back(Msg("KABT_Enclosure_Configuration", "*Enclosure Configuration"));
    lines.push_back(Msg("KABT_Attached_To_Bus", "Attached to Bus ") + bus + Msg("KABT_Of_1", " of ") +
                    ControllerLabel() + Msg("KABT_Period_2", "."));
    // The agent's own text follows in brackets only when the name differs from it, which avoids
    // showing the same text twice.
    lines.push_back(m_sModelName != m_sModelString ? m_sModelName + " (" + m_sModelString + ")" : m_sModelString);
    // A bay count of 0 means that the number is not known here, so both the bay line and the free
    // bay figure are left out.
    if (m_iBayCount > 0) {
      lines.push_back(Msg("KABT_This_Enclosure_Supports", "This enclosure supports ") + IntToString(m_iBayCount) +
                      Msg("KABT_Drive_Bays_Period", " Drive Bays."));
    }
    std::string drives = IntToString(n) + Msg("KABT_Phy_Drive_Configured", " Physical Drives configured");
    if (m_iBayCount > 0) {
      // With 14 bays and 5 drives this reports 9 available.
      drives += Msg("KABT_Sp_Bracket", " (") + IntToString(m_iBayCount - n) +
                Msg("KABT_Drive_Bay_Available", " drive bay(s) available)");
    }
    lines.push_back(drives + Msg("KABT_Period_3", "."));
  } else {
    lines.push_back(Msg("KABT_Internal_Non_Plug_Drv", "*Internal Non-Pluggable Drives"));
    lines.push_back(Msg("KABT_Attached_To_Port", "Attached to Port ") + bus + Msg("KABT_Of_2", " of ") +
                    ControllerLabel() + Msg("KABT_Period_4", "."));
    lines.push_back(IntToString(n) + Msg("KABT_Phy_Drive_Configured_Period", " Physical Drives configured."));
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back(Msg("KABT_Configuration_Issues", "*Configuration Issues"));
    AppendIssueTexts(lines, GetConfigIssues());
  }
  return lines;
}

bool SCSIBus::BuildCounterList() {
  // Keeps a second call from listing the same graphs again. The order of the three lines below is
  // the order in the list.
  ClearCounters();
  m_GraphMetrics.push_back(&m_TransfersPerSec);
  m_GraphMetrics.push_back(&m_BytesPerSec);
  m_GraphMetrics.push_back(&m_Utilization);
  return true;
}

void SCSIBus::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_BytesPerSec.SetHistoryLength(samples);
  m_TransfersPerSec.SetHistoryLength(samples);
  m_Utilization.SetHistoryLength(samples);
  // Passed on to the drives, so that their histories cover as many samples as those of the bus.
  for (HardDrive* drive : m_Drives) drive->SetHistoryLength(samples);
}

bool SCSIBus::ComputeMetrics() {
  double bytes = 0;
  double transfers = 0;
  double utilization = 0;
  // With unknown performance the sums stay 0 but are still added below, so the history fills and
  // AnalyzePerformance can move on from its collecting message.
  if (IsPerformanceKnown()) {
    for (HardDrive* drive : m_Drives) {
      // Reads the drives' current figures, so their own metrics must be up to date before the bus
      // is computed.
      bytes += drive->GetBytesPerSec();
      transfers += drive->GetTransfersPerSec();
      // Idle drives before the first active one add nothing.
      if (bytes > 0) utilization += drive->GetUtilizationPct();
    }
  }
  m_BytesPerSec.AddSample(bytes);
  m_TransfersPerSec.AddSample(transfers);
  m_Utilization.AddSample(utilization);
  return true;
}

bool SCSIBus::AnalyzePerformance() {
  const bool known = IsPerformanceKnown();
  // No verdict before the history is full, as an average over a few samples could be dominated by
  // a short peak.
  if (m_Utilization.GetCount() < m_Utilization.GetHistoryLength()) {
    SetStatusMessage(kStatusNotAnalysed, known ? kMsgCollecting : kMsgCollectingUnknown);
  } else if (known) {
    const double average = m_Utilization.GetAverage();
    // Each limit belongs to the higher level: an average equal to kWarningUtilization is already a
    // warning, and one equal to kBottleneckUtilization a bottleneck.
    if (average < kWarningUtilization) {
      SetStatusMessage(kStatusNormal, kMsgNormal);
    } else if (average < kBottleneckUtilization) {
      SetStatusMessage(kStatusWarning, kMsgWarning);
    } else {
      SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
    }
  } else {
    // The history is full but may hold zeros added while performance was unknown; judging them
    // would report a normal bus.
    SetStatusMessage(kStatusNotAnalysed, kMsgUnknown);
  }
  return true;
}

std::vector<std::string> SCSIBus::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> SCSIBus::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

bool SCSIBus::GetConfigIssueTexts(std::vector<std::string>& lines) {
  return AppendIssueTexts(lines, GetConfigIssues());
}

void SCSIBus::SetModel(const std::string& modelText) {
  std::string trimmed = modelText;
  TrimRight(trimmed);
  // Set before the test for a blank text, so an enclosure that sends no name still counts as one.
  m_bInEnclosure = true;
  // A blank text names nothing: the bus keeps its "unknown" model texts.
  if (trimmed.empty()) return;
  // The string keeps the agent's text for the detail page, while the name is replaced below by the
  // catalogue's name or by a general one.
  m_sModelString = trimmed;
  m_sModelName = trimmed;
  // The agent's text is bound, never spliced, and matched without regard to
  // trailing blanks and case as the catalogue's first database did.
  KZRDatabase db;
  RecordSet rs;
  const int32_t rows = db.OpenAndGetRecordSet("SELECT Model_String, Model_Name, First_Bay_Number, Supported_SCSI "
                                              "FROM Supported_SCSI_Enclosures WHERE UPPER(Model_String) = UPPER(?)",
                                              rs, false, {kzr::db::Param(trimmed)});
  // Exactly one match is accepted. Any other row count falls through to the general names below
  // and leaves the bay number and protocol as they were.
  if (rows == 1) {
    m_sModelName = rs.GetFieldString("Model_Name");
    m_iFirstBayNumber = rs.GetFieldInt("First_Bay_Number");
    m_SupportedProtocol.SetCode(rs.GetFieldInt("Supported_SCSI"));
    db.CloseConnection();
    return;
  }
  // The agents' enclosure texts carry the kind in their thirteenth place.
  const char kind = trimmed.size() > 12 ? trimmed[12] : '\0';
  if (kind == 'I') {
    m_sModelName = Msg("KABT_Internal_Drive_Cage", "Internal Drive Cage");
  } else if (kind == 'E') {
    m_sModelName = Msg("KABT_External_Drive_Enclosure", "External Drive Enclosure");
  } else {
    m_sModelName = Msg("KABT_Unidentified_Scsi_Enclosure", "Unidentified SCSI Enclosure");
  }
}

void SCSIBus::SetNonPluggable() {
  m_bInEnclosure = false;
  m_sModelString = Msg("KABT_Non_Plug", "Non-pluggable");
  // Equal texts for both, so no separate model name exists for these drives.
  m_sModelName = m_sModelString;
}

void SCSIBus::RegisterChildren() {
  // The child list is rebuilt from m_Drives, so repeated calls do not register a drive twice.
  // AddDrive alone does not put a drive in the tree.
  m_Children.clear();
  for (HardDrive* drive : m_Drives) AddChild(drive);
}

void SCSIBus::AddDrive(HardDrive* drive) {
  // Null is dropped here, which is why the loops over m_Drives use the pointers without a test.
  if (drive != nullptr) m_Drives.push_back(drive);
}

HardDrive* SCSIBus::GetDrive(int32_t index) const {
  // The index is the place in the order of adding, not the drive's SCSI id.
  if (index < 0 || index >= GetDriveCount()) return nullptr;
  return m_Drives[static_cast<size_t>(index)];
}

int32_t SCSIBus::GetBayNumber(int32_t id) const {
  // Without bay numbering the id itself is returned, so callers that print a bay test
  // HasBayNumbers first.
  if (!HasBayNumbers()) return id;
  // From id 6 on, two places are taken off so that id 8 follows id 5: with a first bay of 1, id 5
  // gives bay 6 and id 8 gives 1 + 8 - 2 = 7. Ids 6 and 7 have no bay of their own.
  return id < 6 ? m_iFirstBayNumber + id : m_iFirstBayNumber + id - 2;
}

bool SCSIBus::AppendIssueTexts(std::vector<std::string>& lines, int32_t mask) {
  // Built once because both issue texts end with the same port. A mask of 0 appends nothing, and
  // the result is still true.
  const std::string suffix =
      Msg("KABT_On_SCSI_Port", " on SCSI Port ") + IntToString(m_iBusNumber) + Msg("KABT_Period_1", ".");
  if ((mask & kIssueMixedProtocols) != 0) {
    lines.push_back(Msg("KABT_Diff_SCSI_Protocols", "Drives supporting different SCSI protocols detected.") + suffix);
  }
  if ((mask & kIssueReducedSpeed) != 0) {
    lines.push_back(Msg("KABT_Reduced_SCSI_Speed", "At least one drive is running at a reduced SCSI speed") + suffix);
  }
  return true;
}

void SCSIBus::AppendDriveLocation(std::vector<std::string>& lines, int32_t id) {
  lines.push_back(Msg("KABT_Attached_To_Port", "Attached to Port ") + IntToString(m_iBusNumber) +
                  Msg("KABT_Of_1", " of ") + ControllerLabel() + Msg("KABT_Period_5", "."));
  // Tested first because bay and enclosure names have no meaning for internal drives. In an
  // enclosure the bay is given when the bus has bay numbers, else just the model name.
  if (!m_bInEnclosure) {
    lines.push_back(Msg("KABT_Internal_Non_Plug_Drv_2", "Internal non-pluggable drive"));
  } else if (HasBayNumbers()) {
    lines.push_back(Msg("KABT_Located_In_Drv_Bay", "Located in Drive Bay ") + IntToString(GetBayNumber(id)) +
                    Msg("KABT_Of_3", " of ") + m_sModelName);
  } else {
    lines.push_back(Msg("KABT_Located_In", "Located in ") + m_sModelName);
  }
}
