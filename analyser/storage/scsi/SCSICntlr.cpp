/*
 * Gathers the buses and drives of one SCSI host adapter and turns their data into the adapter's
 * label, configuration text, counters and rating. The objects are set up in a fixed order: the
 * walked buses are adopted, buses named only by drives are added, the drives are adopted, and then
 * the tree is built. For each sample the drives compute first, then the buses, then the controller
 * sums the drives. The rating works in the same direction, taking the worst level found below. The
 * two typed lists hold plain pointers, while the base class owns the objects.
 */
#include "analyser/storage/scsi/SCSICntlr.h"

#include <algorithm>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

namespace {

std::string Msg(const char* tag, const char* text) { return StorageMsg(tag, text); }

// The highest level of the devices, 1 when there are none.
template <typename T>
int32_t HighestLevel(const std::vector<T*>& devices) {
  if (devices.empty()) return kStatusNormal;
  // Starts from the first device and not from kStatusNormal, so that a list in which nothing is
  // rated yet does not come out as normal.
  int32_t highest = devices.front()->GetStatus();
  for (const T* device : devices) highest = std::max(highest, device->GetStatus());
  return highest;
}

}  // namespace

SCSICntlr::SCSICntlr() : KZRDiskController("SCSICntlr") {
  m_iCntlrType = kScsiController;
  SetPresent(true);
}

SCSICntlr::~SCSICntlr() = default;

std::string SCSICntlr::GetTreeLabel() {
  if (m_iPCISlot == 0) return Msg("SCT_Integrated", "Integrated ") + m_sShortModelName;
  return m_sShortModelName + Msg("SCT_In_Slot", " in Slot ") + IntToString(m_iPCISlot);
}

bool SCSICntlr::WriteTreeRecord(std::FILE* file) {
  // The position in the list becomes part of each bus's record key, so the order of m_ScsiBuses
  // decides the keys. The first failed write ends the loop.
  for (size_t i = 0; i < m_ScsiBuses.size(); ++i) {
    if (!WriteChildRecord(file, *m_ScsiBuses[i], static_cast<int32_t>(i), "-SB-")) return false;
  }
  return true;
}

int32_t SCSICntlr::GetConfigIssues() {
  for (SCSICntlrBus* bus : m_ScsiBuses) {
    if (bus->GetConfigIssues() > 0) return 1;
  }
  return 0;
}

std::vector<std::string> SCSICntlr::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back(Msg("SCT_Controller_Configuration", "*Controller Configuration"));
  lines.push_back(m_sModelName);
  lines.push_back(GetPciModeText());

  const int32_t buses = static_cast<int32_t>(m_ScsiBuses.size());
  const std::string protocol = m_SupportedProtocol.GetName();
  // A known port count gives the total and the assigned number: with 2 ports and 1 bus the default
  // texts read "2 <protocol> Ports (1 port assigned)". Below 1 the total is left out, and 1 bus
  // gives "1 <protocol> port assigned".
  if (m_iPortCount >= 1) {
    std::string line = IntToString(m_iPortCount) + " " + protocol +
                       (m_iPortCount == 1 ? Msg("SCT_Port", " Port (") : Msg("SCT_Ports", " Ports ("));
    line += buses == 1 ? Msg("SCT_1_Port_Assigned", "1 port assigned)")
                       : IntToString(buses) + Msg("SCT_Ports_Assigned_Bracket", " ports assigned)");
    lines.push_back(line);
  } else {
    lines.push_back(
        IntToString(buses) + " " + protocol +
        (buses == 1 ? Msg("SCT_Port_Assigned", " port assigned") : Msg("SCT_Ports_Assigned", " ports assigned")));
  }
  lines.push_back(IntToString(static_cast<int32_t>(m_ScsiDrives.size())) + Msg("SCT_SCSI_Drive", " SCSI Drive(s)"));

  if (!m_ScsiDrives.empty()) {
    lines.push_back("<br>");
    lines.push_back(Msg("SCT_Windows_Physical_Disks", "*Windows Physical Disks (SCSI Drives)"));
    for (SCSIDrive* drive : m_ScsiDrives) {
      const std::string id = IntToString(drive->GetScsiId());
      // A drive may have no bus, and its line then carries an empty bus name.
      const std::string bus = drive->GetBus() != nullptr ? drive->GetBus()->GetTreeLabel() : "";
      if (drive->GetOSDisk() != nullptr) {
        lines.push_back(Msg("SCT_Win_Phy_Disk_B", "Windows Physical Disk <b>") + drive->GetOSDisk()->GetInstanceName() +
                        Msg("SCT_B_Is_Disk", "</b> is Disk ") + id + Msg("SCT_In", " in ") + bus +
                        Msg("SCT_Space", " "));
      } else {
        lines.push_back(Msg("SCT_Disk", "Disk ") + id + Msg("SCT_In", " in ") + bus +
                        Msg("SCT_Not_Map_Win_Phy_Disk", " can not be mapped to a Windows Physical Disk"));
      }
    }
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back(Msg("SCT_Configuration_Issues", "*Configuration Issues"));
    // The mask only fills the parameter, because this class's GetConfigIssueTexts asks the buses
    // themselves.
    GetConfigIssueTexts(lines, GetConfigIssues());
  }
  return lines;
}

bool SCSICntlr::BuildCounterList() {
  for (SCSIDrive* drive : m_ScsiDrives) drive->BuildCounterList();
  for (SCSICntlrBus* bus : m_ScsiBuses) bus->BuildCounterList();
  ClearCounters();
  // The list holds pointers to the controller's own members, so it is valid only while this object
  // stays in place.
  m_GraphMetrics = {&m_TransfersPerSec, &m_BytesPerSec, &m_SecPerTransfer, &m_QueueLength};
  return true;
}

bool SCSICntlr::ComputeMetrics() {
  // The drives must take their sample before the sums below read their counters, and before the
  // buses compute theirs.
  ComputeDriveMetrics();
  ComputeBusMetrics();
  double transfers = 0;
  double queue = 0;
  double bytes = 0;
  double weighted = 0;
  for (const SCSIDrive* drive : m_ScsiDrives) {
    const auto value = [drive](SCSIDrive::Counter which) { return drive->GetCounter(which).GetValue(); };
    transfers += value(SCSIDrive::kReadsPerSec) + value(SCSIDrive::kWritesPerSec);
    queue += value(SCSIDrive::kQueueLength);
    bytes += value(SCSIDrive::kReadBytesPerSec) + value(SCSIDrive::kWriteBytesPerSec);
    // Weights each latency by its rate, so that a busy drive counts for more than an idle one.
    // With 100 reads/s at 0.004 s and 50 writes/s at 0.010 s the sum is 0.4 + 0.5 = 0.9, and 0.9 /
    // 150 gives 0.006 s per transfer.
    weighted += value(SCSIDrive::kReadsPerSec) * value(SCSIDrive::kSecPerRead) +
                value(SCSIDrive::kWritesPerSec) * value(SCSIDrive::kSecPerWrite);
  }
  m_QueueLength.AddSample(queue);
  // Without transfers there is nothing to average; the test avoids a division by zero and records
  // 0.
  m_SecPerTransfer.AddSample(transfers > 0 ? weighted / transfers : 0);
  m_TransfersPerSec.AddSample(transfers);
  m_BytesPerSec.AddSample(bytes);
  return true;
}

bool SCSICntlr::AnalyzePerformance() {
  // Drives and buses are rated first, because the controller's level is read from their fresh
  // status.
  for (SCSIDrive* drive : m_ScsiDrives) drive->AnalyzePerformance();
  for (SCSICntlrBus* bus : m_ScsiBuses) bus->AnalyzePerformance();
  const int32_t highest = std::max(HighestLevel(m_ScsiDrives), HighestLevel(m_ScsiBuses));
  // The averages count as usable only once each of these histories is full; with a length of 10,
  // the ninth sample still reports collecting. The byte counter needs no test of its own, as
  // ComputeMetrics feeds it together with the others.
  const bool filling = m_TransfersPerSec.GetCount() < m_TransfersPerSec.GetHistoryLength() ||
                       m_SecPerTransfer.GetCount() < m_SecPerTransfer.GetHistoryLength() ||
                       m_QueueLength.GetCount() < m_QueueLength.GetHistoryLength();
  if (filling) {
    SetStatusMessage(kStatusNotAnalysed, IsPerformanceKnown() ? kMsgCollecting : kMsgCollectingUnknown);
  } else if (!IsPerformanceKnown()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgUnknown);
  } else if (highest >= kStatusBottleneck) {
    SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
  } else if (highest == kStatusWarning) {
    SetStatusMessage(kStatusWarning, kMsgWarning);
  } else if (highest == kStatusNormal) {
    SetStatusMessage(kStatusNormal, kMsgNormal);
  } else {
    // Every drive and bus is still unrated: so is the controller.
    SetStatusMessage(kStatusNotAnalysed, kMsgUnknown);
  }
  return true;
}

std::vector<std::string> SCSICntlr::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> SCSICntlr::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

void SCSICntlr::LookupModel(int32_t modelId) {
  m_iModelId = modelId;
  KZRDatabase db;
  RecordSet rs;
  const int32_t rows =
      db.OpenAndGetRecordSet("SELECT Model_Name, Supported_PCI, Supported_SCSI, Port_Qty, Short_Model_Name "
                             "FROM Supported_SCSI_Controllers WHERE Model_Id = ?",
                             rs, false, {kzr::db::Param(modelId)});
  // Any other row count, none or several, falls through to the unidentified values. The model id
  // was stored before the query and is kept in both cases.
  if (rows == 1) {
    m_sModelName = rs.GetFieldString("Model_Name");
    m_SupportedMode.SetModeCode(rs.GetFieldInt("Supported_PCI"));
    m_SupportedProtocol.SetCode(rs.GetFieldInt("Supported_SCSI"));
    m_iPortCount = rs.GetFieldInt("Port_Qty");
    m_sShortModelName = rs.GetFieldString("Short_Model_Name");
    db.CloseConnection();
    return;
  }
  // The port count is not set on this path, and GetConfigDetails names a port total only when it
  // is at least 1.
  m_sModelName = Msg("SCT_Unidentified_SCSI_HBA", "Unidentified SCSI HBA");
  m_sShortModelName = "SCSI HBA";
  m_SupportedProtocol = SCSIProtocol(SCSIProtocol::kUnknown);
  m_SupportedMode.SetMode(PCIBusMode::kUnknown);
}

// Unlike GetConfigIssueTexts, this puts the controller's label in front and also writes a line
// when there are no issues.
bool SCSICntlr::AppendConfigIssues(std::vector<std::string>& lines) {
  const std::string heading = "<b>" + GetTreeLabel() + ":</b>";
  if (GetConfigIssues() != 0) {
    lines.push_back(heading);
    for (SCSICntlrBus* bus : m_ScsiBuses) {
      if (bus->HasConfigIssues()) bus->GetConfigIssueTexts(lines);
    }
  } else {
    lines.push_back(heading + Msg("SCT_No_Configuration_Issues", " No configuration issues identified."));
  }
  return true;
}

bool SCSICntlr::GetConfigIssueTexts(std::vector<std::string>& lines, int32_t) {
  for (SCSICntlrBus* bus : m_ScsiBuses) {
    if (bus->HasConfigIssues()) bus->GetConfigIssueTexts(lines);
  }
  return true;
}

bool SCSICntlr::ComputeBusMetrics() {
  for (SCSICntlrBus* bus : m_ScsiBuses) bus->ComputeMetrics();
  return true;
}

// Compares the status read now with the kept one, then asks the drives in turn. It stops at the
// first change, so the later drives are not queried once the answer is known.
bool SCSICntlr::InValidateConfig(SnmpSession& session) {
  try {
    if (session.SNMPGetInt(m_sStatusOid) != m_iCntlrStatus) return true;
  } catch (const CKZRException&) {
    // A controller that no longer answers has changed.
    return true;
  }
  for (SCSIDrive* drive : m_ScsiDrives) {
    if (drive->InValidateConfig(session)) return true;
  }
  return false;
}

void SCSICntlr::AddScsiBus(std::unique_ptr<SCSICntlrBus> bus) {
  bus->SetController(this);
  // The plain pointer has to be taken before the move in the next line, which leaves `bus` empty.
  m_ScsiBuses.push_back(bus.get());
  AddBus(std::move(bus));
}

void SCSICntlr::AdoptBuses(std::vector<std::unique_ptr<SCSICntlrBus>>& walked) {
  for (auto& bus : walked) {
    // The walked list is shared between controllers, so places emptied by an earlier adoption are
    // skipped. The move empties the place but does not shorten the list, which keeps the loop
    // valid.
    if (bus && bus->GetCntlrIndex() == m_iCntlrIndex) AddScsiBus(std::move(bus));
  }
}

void SCSICntlr::CreateMissingBuses(const std::vector<SCSIDrive*>& drives, std::vector<SCSICntlrBus*>& allBuses) {
  for (const SCSIDrive* drive : drives) {
    if (drive->GetCntlrIndex() != m_iCntlrIndex) continue;
    const int32_t number = drive->GetBusNumber();
    // Bus numbers repeat from one controller to the next, so a match needs both the controller
    // index and the number. For drives on buses 0, 1 and 1 with only bus 0 known, the second drive
    // creates bus 1 and the third finds it.
    const bool found = std::any_of(allBuses.begin(), allBuses.end(), [&](const SCSICntlrBus* bus) {
      return bus->GetCntlrIndex() == m_iCntlrIndex && bus->GetBusNumber() == number;
    });
    if (found) continue;
    auto bus = std::make_unique<SCSICntlrBus>();
    bus->SetCntlrIndex(m_iCntlrIndex);
    bus->SetBusNumber(number);
    bus->SetNonPluggable();
    bus->SetContext(m_pContext);
    // Entered in the shared list before ownership moves on, as the pointer can no longer be read
    // from `bus` afterwards.
    allBuses.push_back(bus.get());
    AddScsiBus(std::move(bus));
  }
}

// Run this after the buses are complete: a drive is bound when it is added, and one whose bus does
// not exist yet would stay without a bus.
void SCSICntlr::AdoptDrives(std::vector<std::unique_ptr<SCSIDrive>>& walked) {
  for (auto& drive : walked) {
    if (!drive || drive->GetCntlrIndex() != m_iCntlrIndex) continue;
    drive->SetController(this);
    AddDrive(std::move(drive));
  }
}

void SCSICntlr::AddDrive(std::unique_ptr<SCSIDrive> drive) {
  if (!drive) return;
  m_ScsiDrives.push_back(drive.get());
  // The class name is needed here. This method hides the base one, so an unqualified call would
  // pick this method again and recurse without end.
  KZRDiskController::AddDrive(std::move(drive));
}

// Works on the buses and drives present at the time of the call, so it belongs after the adoption
// steps.
void SCSICntlr::BuildTree() {
  for (SCSICntlrBus* bus : m_ScsiBuses) {
    AddChild(bus);
    bus->RegisterChildren();
  }
}

bool SCSICntlr::ComputeDriveMetrics() {
  for (SCSIDrive* drive : m_ScsiDrives) drive->ComputeMetrics();
  return true;
}
