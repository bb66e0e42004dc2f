/*
 * Gathers the logical drives of one storage box and turns their samples into totals for the box.
 * AttachLogicalDrives links the drives by box index, so that index must be set first.
 * ComputeMetrics then drives each logical drive before adding up its values, and the GetBox
 * methods hand the totals to whoever holds the box as an AttachedStorageBox. Controllers, drives
 * and attachment records are plain pointers that must outlive their use here. Page texts are built
 * from the same lists.
 */
#include "analyser/storage/fca/FCAEnclosure.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/fca/FCACntlr.h"
#include "analyser/storage/fca/FCALogicalDrive.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

namespace {

std::string UnknownModel() { return StorageMsg("FCAET_Unknown_Model", "UnKnown"); }

}  // namespace

// Both model names start as the unknown text, so the tree label is complete even before
// LookupModel has run.
FCAEnclosure::FCAEnclosure()
    : Device("FIBREARRAY"),
      m_sModelName(UnknownModel()),
      m_sShortModelName(UnknownModel()),
      m_BytesPerSec(StorageMsg("FCAET_Bytes_Sec", "Bytes/Sec")),
      m_TransfersPerSec(StorageMsg("FCAET_Transfers_Sec", "Transfers/Sec")),
      m_SecPerTransfer(StorageMsg("FCAET_Sec_Transfers", "Sec/Transfer")),
      m_EnclosureQueue(StorageMsg("FCAET_Enclosure_Queue", "Enclosure Queue")) {
  SetPresent(false);
}

FCAEnclosure::~FCAEnclosure() = default;

std::string FCAEnclosure::GetTreeLabel() { return m_sBoxName + " (" + m_sShortModelName + ")"; }

bool FCAEnclosure::WriteTreeRecord(std::FILE* file) {
  if (file == nullptr) return false;
  // The position in the list goes into each child record, so the order in which
  // AttachLogicalDrives added the drives decides their numbering.
  for (size_t i = 0; i < m_LogicalDrives.size(); ++i) {
    WriteChildRecord(file, *m_LogicalDrives[i], static_cast<int32_t>(i), "-LD-");
  }
  return true;
}

std::vector<std::string> FCAEnclosure::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back("*Enclosure Configuration");
  lines.push_back(m_sModelName);
  lines.push_back("Name: " + m_sBoxName);
  lines.push_back("Serial Number: " + m_sSerialNumber);
  for (StorageAttachment* record : m_Attachments) record->GetAttachedToText(lines);
  lines.push_back("<br>");
  lines.push_back(StorageMsg("FCAET_Controllers", "*Controllers"));

  // The last controller that reports a known redundancy decides.
  std::string sentence;
  for (FCACntlr* controller : m_Controllers) {
    // A code outside the three cases leaves the sentence as it is: codes 3 then 1 still give the
    // Active/Standby text. If no controller has a known code, only the box name is shown.
    switch (controller->GetRedundancy()) {
      case kNonRedundant:
        sentence = StorageMsg("FCAET_Non_Redundant_Controllers", "is operating with non-redundant controllers.");
        break;
      case kActiveStandby:
        sentence =
            StorageMsg("FCAET_Active_Standby_controllers", "is operating with redundant Active/Standby controllers.");
        break;
      case kPrimarySecondary:
        sentence = StorageMsg("FCAET_Primary_Seconday_Controllers",
                              "is operating with redundant Primary/Seconday controllers.");
        break;
      default: break;
    }
  }
  lines.push_back("<b>" + m_sBoxName + "</b> " + sentence);
  for (FCACntlr* controller : m_Controllers) controller->AppendControllerLine(lines);

  if (!m_LogicalDrives.empty()) {
    lines.push_back("<br>");
    lines.push_back(StorageMsg("FCAET_Windows_Physical_Disks", "*Windows Physical Disks"));
    for (FCALogicalDrive* drive : m_LogicalDrives) {
      const std::string number = IntToString(drive->GetLogicalDriveNumber());
      // A drive without a matched Windows disk still gets a line, and the null check must come
      // before the instance name is read.
      if (drive->GetOSPhysicalDisk() != nullptr) {
        lines.push_back(StorageMsg("FCAET_Win_Phy_Disk_B", "Windows Physical Disk <b>") +
                        drive->GetOSPhysicalDisk()->GetInstanceName() +
                        StorageMsg("FCAET_Is_Logical_Drive", "</b> is Logical Drive ") + number +
                        StorageMsg("FCAET_Period1", "."));
      } else {
        lines.push_back(StorageMsg("FCAET_Windows_Logical_Drive", "Logical Drive ") + number +
                        StorageMsg("FCAET_Not_Map_Win_Phy_Disk", " could not be mapped to a Windows Physical Disk") +
                        StorageMsg("FCAET_Period2", "."));
      }
    }
  }
  return lines;
}

// Each line carries the box name, which the similar lines in GetConfigDetails can leave out
// because they stand on the box's own page.
void FCAEnclosure::AppendLogicalDriveLines(std::vector<std::string>& lines) {
  for (FCALogicalDrive* drive : m_LogicalDrives) {
    const std::string number = IntToString(drive->GetLogicalDriveNumber());
    if (drive->GetOSPhysicalDisk() != nullptr) {
      lines.push_back(StorageMsg("FCAET_Win_Phy_Disk_B", "Windows Physical Disk <b>") +
                      drive->GetOSPhysicalDisk()->GetInstanceName() +
                      StorageMsg("FCAET_Is_Defined_On", "</b> is defined on ") + m_sBoxName +
                      StorageMsg("FCAET_Bracket_Logical_Drive", " (Logical Drive ") + number +
                      StorageMsg("FCAET_End_Bracket_Period", ")."));
    } else {
      lines.push_back(StorageMsg("FCAET_Windows_Logical_Drive", "Logical Drive ") + number +
                      StorageMsg("FCAET_Sp_In_Sp", " in ") + m_sBoxName +
                      StorageMsg("FCAET_Not_Map_Win_Phy_Disk_2", " could not be mapped to a Windows Physical Disk."));
    }
  }
}

bool FCAEnclosure::BuildCounterList() {
  ClearCounters();
  for (FCALogicalDrive* drive : m_LogicalDrives) drive->BuildCounterList();
  // The graph list holds addresses of this object's own members, so it is valid only while the
  // enclosure stays where it is. Assigning the whole list keeps a repeated call from adding
  // entries twice.
  m_GraphMetrics = {&m_TransfersPerSec, &m_BytesPerSec, &m_SecPerTransfer, &m_EnclosureQueue};
  return true;
}

// The logical drives get their length from the subsystem.
void FCAEnclosure::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  for (Metric* metric : {&m_BytesPerSec, &m_TransfersPerSec, &m_SecPerTransfer, &m_EnclosureQueue}) {
    metric->SetHistoryLength(samples);
  }
}

bool FCAEnclosure::ComputeMetrics() {
  double transfers = 0;
  double bytes = 0;
  // Total seconds spent on transfers per second of sampling, which serves as the numerator of the
  // average below.
  double weighted = 0;
  double queue = 0;
  for (FCALogicalDrive* drive : m_LogicalDrives) {
    // The drive must take its new sample first, or the sums below would mix in its values from the
    // previous one.
    drive->ComputeMetrics();
    const double reads = drive->ReadsPerSec().GetValue();
    const double writes = drive->WritesPerSec().GetValue();
    transfers += reads + writes;
    bytes += drive->ReadBytesPerSec().GetValue() + drive->WriteBytesPerSec().GetValue();
    // Each rate weights its own latency, so a busy drive counts for more than an idle one. With 30
    // reads/s at 0.010 s and 10 writes/s at 0.002 s this adds 0.30 + 0.02 = 0.32, and 0.32 / 40
    // gives 0.008 s, where a plain mean of the two latencies would give 0.006 s.
    weighted += reads * drive->SecPerRead().GetValue() + writes * drive->SecPerWrite().GetValue();
    queue += drive->QueueLength().GetValue();
  }
  m_BytesPerSec.AddSample(bytes);
  m_TransfersPerSec.AddSample(transfers);
  // An idle box has no transfers to divide by and records 0. A sample is still added, so the four
  // histories stay the same length.
  m_SecPerTransfer.AddSample(transfers > 0 ? weighted / transfers : 0);
  m_EnclosureQueue.AddSample(queue);
  return true;
}

bool FCAEnclosure::AnalyzePerformance() {
  // The drives still run their own analysis; the fixed status below applies to the box alone.
  for (FCALogicalDrive* drive : m_LogicalDrives) drive->AnalyzePerformance();
  SetStatusMessage(kStatusNotAnalysed, kMsgNotRated);
  return true;
}

// The Fibre Channel subsystem writes the enclosure's rows.
std::vector<std::string> FCAEnclosure::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> FCAEnclosure::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

void FCAEnclosure::LookupModel(int32_t modelId) {
  m_iModelId = modelId;
  KZRDatabase db;
  RecordSet rs;
  const int32_t rows = db.OpenAndGetRecordSet("SELECT Model_Name, Short_Model_Name, External_Supported_Gbit FROM "
                                              "Supported_External_Storage WHERE Model_Id = ?",
                                              rs, false, {kzr::db::Param(modelId)});
  // Both names are replaced only on a single matching row.
  if (rows == 1) {
    m_sModelName = rs.GetFieldString("Model_Name");
    m_sShortModelName = rs.GetFieldString("Short_Model_Name");
    db.CloseConnection();
  } else {
    // The short name is not touched here, so after a first failed look-up the tree label still
    // ends in the unknown text from the constructor.
    m_sModelName = StorageMsg("FCAET_Un_Fibre_Array", "Unidentified Fibre Array");
  }
}

// Appends to the list without looking for duplicates, so each drive should be passed once per
// load. A drive added twice would be shown twice and its load counted twice in ComputeMetrics.
void FCAEnclosure::AttachLogicalDrives(std::vector<FCALogicalDrive*> drives) {
  for (FCALogicalDrive* drive : drives) {
    // The caller can pass the drives of several boxes; those of other boxes are left untouched for
    // their own enclosure.
    if (drive->GetBoxIndex() != m_iBoxIndex) continue;
    drive->SetEnclosure(this);
    m_LogicalDrives.push_back(drive);
    AddChild(drive);
  }
}

// A controller whose slot was never set holds -1, so a search for -1 can find it.
FCACntlr* FCAEnclosure::FindControllerBySlot(int32_t slot) const {
  for (FCACntlr* controller : m_Controllers) {
    if (controller->GetSlotInBox() == slot) return controller;
  }
  return nullptr;
}
