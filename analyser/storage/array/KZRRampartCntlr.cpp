/*
 * Models one array controller: it gathers the buses, drives and logical drives that belong to it,
 * forms arrays from them, and reports labels, issues and changes. The Attach methods take matching
 * objects out of lists shared by several controllers, CreateBuses adds buses for drives whose bus
 * is not in the list, and FormArrays then groups the logical drives by the disks they use, so it
 * runs after the Attach methods. The issue mask is worked out from this finished state and cached,
 * while InValidateConfig compares stored role, status and cache values with fresh SNMP reads.
 */
#include "analyser/storage/array/KZRRampartCntlr.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/array/KZRRampartLgclDrive.h"
#include "analyser/storage/array/KZRRampartPhyDrive.h"
#include "analyser/storage/array/RampartBus.h"

namespace {

std::string Msg(const char* tag, const char* text) { return StorageMsg(tag, text); }

}  // namespace

// The type name must match the entry in StorageSubsystem's table of child kinds, or the
// controller's tree record is written without the "-AC-" suffix.
KZRRampartCntlr::KZRRampartCntlr() : ArrayController("RAMPARTCntlr") { SetPresent(true); }

KZRRampartCntlr::~KZRRampartCntlr() = default;

std::string KZRRampartCntlr::GetTreeLabel() {
  if (m_iPCISlot == 0) return m_sShortModelName;
  return m_sShortModelName + Msg("KRCT_In_Slot", " in Slot ") + IntToString(m_iPCISlot);
}

// A controller whose performance is not known passes 0 up the tree. The stored value is
// overwritten as well, so that a reader of m_iSubtreeStatus does not get the base class's result.
int32_t KZRRampartCntlr::GetSubtreeStatus() {
  const int32_t status = GenericObject::GetSubtreeStatus();
  if (IsPerformanceKnown()) return status;
  m_iSubtreeStatus = 0;
  return 0;
}

// A child that fails does not stop the rest; the result only tells whether one failed. Arrays and
// buses are numbered separately from 0, with "-AR-" and "-SB-" telling them apart.
bool KZRRampartCntlr::WriteTreeRecord(std::FILE* file) {
  bool written = true;
  for (int32_t i = 0; i < GetArrayCount(); ++i) {
    if (!WriteChildRecord(file, *GetArray(i), i, "-AR-")) written = false;
  }
  for (int32_t j = 0; j < GetBusCount(); ++j) {
    if (!WriteChildRecord(file, *GetBus(j), j, "-SB-")) written = false;
  }
  return written;
}

// Neither loop stops early, because the call also marks the array or bus it asks; leaving at the
// first false would skip the others. With no arrays and no buses the result is true.
bool KZRRampartCntlr::MarkPerformanceKnown() {
  bool known = true;
  for (const auto& array : m_Arrays) {
    if (!array->MarkPerformanceKnown()) known = false;
  }
  for (const auto& bus : m_Buses) {
    if (!bus->MarkPerformanceKnown()) known = false;
  }
  m_bPerformanceKnown = known;
  return known;
}

// Keeps its answer, so a first call made before drives, arrays, buses and attachments are in place
// and the logical drives are mapped to Windows disks would fix a mask that no longer fits.
int32_t KZRRampartCntlr::GetConfigIssues() {
  if (m_bIssuesComputed) return m_iConfigIssues;
  int32_t mask = 0;
  // Slot 0 is exempt, and external storage counts as something attached: slot 3 with no drives but
  // one attachment sets no bit.
  if (m_iPCISlot > 0 && m_Drives.empty() && m_Attachments.empty()) mask |= kIssueNoDrives;
  if (!AllLogicalDrivesMapped()) mask |= kIssueLogicalDriveHidden;
  if (CountUnassignedDrives() > 0) mask |= kIssueUnassignedDrives;
  for (const auto& array : m_Arrays) {
    if (array->GetConfigIssues() > 0) {
      mask |= kIssueArrays;
      break;
    }
  }
  for (const auto& bus : m_Buses) {
    if (bus->GetConfigIssues() > 0) {
      mask |= kIssueBuses;
      break;
    }
  }
  m_iConfigIssues = mask;
  m_bIssuesComputed = true;
  return mask;
}

bool KZRRampartCntlr::GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask) {
  if ((mask & kIssueNoDrives) != 0) {
    lines.push_back(Msg("KRCT_Controller_Inserted_PCI", "Controller inserted into PCI slot, but no drives detected."));
  }
  if ((mask & kIssueLogicalDriveHidden) != 0) {
    lines.push_back(Msg("KRCT_Logical_Drive_Not_Access", "One or more Logical Drives cannot be accessed by Windows."));
  }
  if ((mask & kIssueUnassignedDrives) != 0) {
    lines.push_back(Msg("KRCT_Physical_Disk_Not_Assign", "One or more physical disks are not assigned to an array."));
  }
  if ((mask & kIssueArrays) != 0) {
    for (const auto& array : m_Arrays) {
      if (array->HasConfigIssues()) array->GetConfigIssueTexts(lines);
    }
  }
  if ((mask & kIssueBuses) != 0) {
    for (const auto& bus : m_Buses) {
      if (bus->HasConfigIssues()) bus->GetConfigIssueTexts(lines);
    }
  }
  return true;
}

// Writes at least one line, so the controller shows up in the summary even without issues. The
// text for none shares the label's line, while issues follow it on lines of their own.
bool KZRRampartCntlr::AppendConfigIssues(std::vector<std::string>& lines) {
  std::string line = "<b>" + GetTreeLabel() + ":</b>";
  const std::string none = Msg("KRCT_No_Configuration_Issues", " No configuration issues identified.");
  // A standby controller's drives are reported by its active partner.
  if (m_iRole == kRoleStandby) {
    lines.push_back(line + none);
    return true;
  }
  const int32_t mask = GetConfigIssues();
  if (mask != 0) {
    lines.push_back(line);
    GetConfigIssueTexts(lines, mask);
  } else {
    lines.push_back(line + none);
  }
  return true;
}

std::vector<std::string> KZRRampartCntlr::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back(Msg("KRCT_Controller_Configuration", "*Controller Configuration"));
  lines.push_back(m_sModelName);
  // Without a partner found, the redundancy line names none.
  const std::string partner = m_pPartner != nullptr ? m_pPartner->GetTreeLabel() : std::string();
  if (m_iRole == kRoleStandby) {
    lines.push_back(Msg("KRCT_Configured_As_Standby", "Configured as StandBy Controller in Redundant Configuration"));
    lines.push_back(Msg("KRCT_Redundant_Partner_Active", "&nbsp;&nbsp;Redundant Partner (Active) is ") + partner);
    return lines;
  }
  if (m_iRole == kRoleActive) {
    lines.push_back("<br>");
    lines.push_back(Msg("KRCT_Configured_As_Active", "Configured as Active Controller in Redundant Configuration"));
    lines.push_back(Msg("KRCT_Redundant_Partner_Standby", "&nbsp;&nbsp;Redundant Partner (StandBy) is ") + partner);
    lines.push_back("<br>");
  }
  if (m_iModelId != kModelWithoutPci) lines.push_back(GetPciModeText());
  if (!m_Drives.empty()) {
    if (!m_Arrays.empty()) lines.push_back(AppendCacheText());
    lines.push_back(
        IntToString(m_iPortCount) + "&nbsp;" + m_SupportedProtocol.GetName() +
        (m_iPortCount == 1 ? Msg("KRCT_Space_Port", "&nbsp;Port (") : Msg("KRCT_Space_Ports", "&nbsp;Ports (")) +
        IntToString(GetBusCount()) + Msg("KRCT_Used_Bracket", " used)"));
    if (!m_Arrays.empty()) {
      lines.push_back(IntToString(GetArrayCount()) + Msg("KRCT_Drive_Array", " Drive Array(s)"));
    }
    lines.push_back(IntToString(GetDriveCount()) + Msg("KRCT_Hard_Drive", " Hard Drive(s)"));
    lines.push_back("<br>");
    AppendWindowsDiskList(lines);
  }
  if (!m_Attachments.empty()) {
    lines.push_back("<br>");
    lines.push_back(Msg("KRCT_External_Storage", "*External Storage"));
    // A record without a box writes nothing.
    for (StorageAttachment* record : m_Attachments) record->GetAttachedToPortText(lines);
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back(Msg("KRCT_Configuration_Issues", "*Configuration Issues"));
    GetConfigIssueTexts(lines, GetConfigIssues());
  }
  return lines;
}

void KZRRampartCntlr::LookupModel(int32_t modelId) {
  m_iModelId = modelId;
  KZRDatabase db;
  RecordSet rs;
  const int32_t rows =
      db.OpenAndGetRecordSet("SELECT Model_Name, Short_Model_Name, Supported_PCI, Supported_SCSI, Cache_Throughput, "
                             "Optimized_Read_Cache_Support FROM Supported_Rampart_Array_Controllers WHERE Model_Id = ?",
                             rs, false, {kzr::db::Param(modelId)});
  // Exactly one row counts as a match. Any other result leads to the generic names and unknown
  // codes below, so an unlisted model still has a label for the tree and the pages.
  if (rows == 1) {
    m_sModelName = rs.GetFieldString("Model_Name");
    m_sShortModelName = rs.GetFieldString("Short_Model_Name");
    m_SupportedMode.SetModeCode(rs.GetFieldInt("Supported_PCI"));
    m_SupportedProtocol.SetCode(rs.GetFieldInt("Supported_SCSI"));
    m_bOptimisedReadCache = rs.GetFieldInt("Optimized_Read_Cache_Support") > 0;
    m_iCacheThroughput = rs.GetFieldInt("Cache_Throughput");
    db.CloseConnection();
    return;
  }
  m_sModelName = Msg("KRCT_Unidentified_Rampart_Cntlr", "Unidentified Rampart Controller");
  m_sShortModelName = Msg("KRCT_Rampart_Cntlr", "Rampart Controller");
  m_SupportedMode.SetModeCode(PCIBusMode::kUnknown);
  m_SupportedProtocol.SetCode(SCSIProtocol::kUnknown);
}

// True means that the configuration must be read again. A failed read counts as a change too,
// because the stored values can then not be confirmed; step tells the log which read it was. The
// arrays are asked only when the controller's own values are unchanged.
bool KZRRampartCntlr::InValidateConfig(SnmpSession& session) {
  int32_t step = 0;
  try {
    step = 1;
    const int32_t role = session.SNMPGetInt(m_sRoleOid);
    step = 2;
    const int32_t status = session.SNMPGetInt(m_sStatusOid);
    bool cacheChanged = false;
    if (m_iCacheStatus > 0) {
      step = 3;
      if (session.SNMPGetInt(m_sCacheStatusOid) != m_iCacheStatus) cacheChanged = true;
      step = 4;
      // With valid ratios the read share is compared, otherwise the write cache size after
      // division by 1024. The division drops the remainder: readings of 65536 and 65600 both give
      // 64 and count as equal.
      if (m_bCacheRatiosValid) {
        if (session.SNMPGetInt(m_sReadRatioOid) != m_iReadPercent) cacheChanged = true;
      } else if (session.SNMPGetInt(m_sWriteCacheOid) / 1024 != m_iWriteCacheMb) {
        cacheChanged = true;
      }
    }
    if (role != m_iRole || status != m_iCntlrStatus || cacheChanged) {
      if (LogSubjectMessage(session.GetAgent(), "In KZRRampartCntlr invalidate config - Begin")) {
        LogMessage("new role = " + IntToString(role) + " - old role = " + IntToString(m_iRole));
        LogMessage("new status = " + IntToString(status) + " - old status = " + IntToString(m_iCntlrStatus));
        LogMessage("the value of cache changed is = " + IntToString(cacheChanged ? 1 : 0));
        LogSubjectMessage(session.GetAgent(), "In KZRRampartCntlr invalidate config - End");
      }
      return true;
    }
  } catch (const CKZRException&) {
    LogSubjectMessage(session.GetAgent(), "KZRRampartCntlr::InValidateConfig SNMPGet " + IntToString(step) + " failed");
    return true;
  }
  for (const auto& array : m_Arrays) {
    if (array->InValidateConfig(session)) {
      LogSubjectMessage(session.GetAgent(), "KZRArray::InValidateConfig returned true");
      return true;
    }
  }
  return false;
}

// Returns the first match in list order, so of several controllers with the same slot number the
// later ones are not found.
KZRRampartCntlr* KZRRampartCntlr::FindBySlot(const std::vector<KZRRampartCntlr*>& controllers, int32_t slot) {
  for (KZRRampartCntlr* controller : controllers) {
    if (controller != nullptr && controller->GetPCISlot() == slot) return controller;
  }
  return nullptr;
}

// Takes over the entries with this controller's index and leaves the rest for other controllers.
// Entries already moved out are null, hence the first test. The controller is set before the move,
// since the local pointer must not be used after it.
void KZRRampartCntlr::AttachBuses(std::vector<std::unique_ptr<RampartBus>>& walked) {
  for (auto& bus : walked) {
    if (!bus || bus->GetCntlrIndex() != m_iCntlrIndex) continue;
    bus->SetController(this);
    AddBus(std::move(bus));
  }
}

// Makes one bus per number that the drives use and the list lacks. Drives on buses 1, 1 and 2
// cause two searches, as the second drive is skipped by its flag. New buses go into allBuses as
// well, so later drives find them there even when their number has no flag.
bool KZRRampartCntlr::CreateBuses(std::vector<RampartBus*>& allBuses, const std::vector<KZRRampartPhyDrive*>& drives) {
  bool seen[kBusNumbers] = {};
  for (KZRRampartPhyDrive* drive : drives) {
    if (drive == nullptr || drive->GetCntlrIndex() != m_iCntlrIndex) continue;
    const int32_t number = drive->GetBusNumber();
    // Numbers outside the controller's ports have no flag: they are looked
    // up in the list every time.
    const bool flagged = number >= 0 && number < kBusNumbers;
    if (flagged && seen[number]) continue;
    bool found = false;
    for (RampartBus* bus : allBuses) {
      if (bus->GetCntlrIndex() == m_iCntlrIndex && bus->GetBusNumber() == number) {
        found = true;
        break;
      }
    }
    if (!found) {
      auto bus = std::make_unique<RampartBus>();
      bus->SetCntlrIndex(m_iCntlrIndex);
      bus->SetBusNumber(number);
      bus->SetNonPluggable();
      bus->SetController(this);
      // The raw pointer is taken before the move, which would leave nothing to take it from. It
      // does not own the bus and is valid only as long as the bus exists.
      allBuses.push_back(bus.get());
      AddBus(std::move(bus));
    }
    if (flagged) seen[number] = true;
  }
  return false;
}

void KZRRampartCntlr::AttachDrives(std::vector<std::unique_ptr<KZRRampartPhyDrive>>& walked) {
  for (auto& drive : walked) {
    if (!drive || drive->GetCntlrIndex() != m_iCntlrIndex) continue;
    drive->SetController(this);
    AddDrive(std::move(drive));
  }
}

void KZRRampartCntlr::AttachLogicalDrives(std::vector<std::unique_ptr<KZRRampartLgclDrive>>& walked) {
  for (auto& drive : walked) {
    if (!drive || drive->GetCntlrIndex() != m_iCntlrIndex) continue;
    AddLogicalDrive(std::move(drive));
  }
}

// Two logical drives on the same set of disks share one array: the first creates it, the second
// finds it, and it enters created once. If no array can be formed, the logical drive is marked and
// gets neither letter nor member count here.
void KZRRampartCntlr::FormArrays(std::vector<KZRPhyArray*>& created) {
  for (int32_t i = 0; i < GetLogicalDriveCount(); ++i) {
    KZRRampartLgclDrive* drive = GetRampartLogicalDrive(i);
    KZRPhyArray* array = FindArrayOfDrives(drive->GetMemberDriveIndexes(), drive->GetSpareDriveIndexes());
    if (array == nullptr) {
      array = CreateArrayFromDrives(drive->GetMemberDriveIndexes(), drive->GetSpareDriveIndexes());
      if (array != nullptr) created.push_back(array);
    }
    if (array == nullptr) {
      drive->SetWithoutArray(true);
      continue;
    }
    array->AddLogicalDrive(drive);
    drive->SetArray(array);
    drive->SetArrayLetter(array->GetLetter());
    drive->SetMemberDriveCount(array->GetDriveCount());
  }
}

bool KZRRampartCntlr::AllLogicalDrivesMapped() const {
  for (const auto& drive : m_LogicalDrives) {
    if (drive->GetOSPhysicalDisk() == nullptr) return false;
  }
  return true;
}

// The cast is unchecked and relies on the list holding only drives of this type, which is what
// AttachLogicalDrives adds.
KZRRampartLgclDrive* KZRRampartCntlr::GetRampartLogicalDrive(int32_t index) const {
  return static_cast<KZRRampartLgclDrive*>(GetLogicalDrive(index));
}
