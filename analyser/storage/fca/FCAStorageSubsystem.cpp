/*
 * Reads the agent's Fibre Channel tables over SNMP, joins their rows by box index and owns the
 * resulting objects until the configuration is released. Discover has to succeed first; the links
 * to Windows disks, PCI records and adapters are then added by separate calls, because they depend
 * on other subsystems. ComputeMetrics refreshes the values that AnalyzePerformance and
 * BuildMetricsSQL use afterwards. The objects refer to each other by raw pointers, so
 * ReleaseConfig drops them all together. The invalid flag steers this cycle: while it is set,
 * Discover works and ComputeMetrics refuses.
 */
#include "analyser/storage/fca/FCAStorageSubsystem.h"

#include <cstdlib>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageRows.h"
#include "analyser/storage/StorageWalk.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"

namespace {

using storage_walk::Column;

// Counts from the end of the returned identifier, where 1 is the last number. For a controller row
// ending in .2.1, fromEnd 2 gives box 2 and fromEnd 1 gives slot 1.
int32_t At(const SnmpOid& returned, uint32_t fromEnd) { return storage_walk::IndexFromEnd(returned, fromEnd); }

bool Walk(SnmpSession& session, const std::string& column, const SnmpSession::ColumnVisitor& visit) {
  return storage_walk::WalkTable(session, column, visit);
}

std::string Text(const std::string& text, size_t width) { return QuoteSqlColumn(text, width); }

}  // namespace

FCAStorageSubsystem::FCAStorageSubsystem() : MonitoredDevice("FCA Storage sub system") { SetPresent(false); }

// The release also takes the adapters off their PCI records, so a PCI subsystem that was attached
// must still exist when this object is destroyed.
FCAStorageSubsystem::~FCAStorageSubsystem() { FCAStorageSubsystem::ReleaseConfig(); }

std::vector<std::string> FCAStorageSubsystem::GetConfigDetails() { return {}; }

bool FCAStorageSubsystem::BuildCounterList() { return true; }

// The logical drives get the length here, not through their enclosures; the
// subsystem keeps its own.
void FCAStorageSubsystem::SetHistoryLength(int32_t samples) {
  for (const auto& enclosure : m_Enclosures) enclosure->SetHistoryLength(samples);
  for (const auto& adapter : m_HostControllers) adapter->SetHistoryLength(samples);
  for (const auto& drive : m_LogicalDrives) drive->SetHistoryLength(samples);
  for (const auto& controller : m_Controllers) controller->SetHistoryLength(samples);
}

// Enclosures before adapters: the adapters take the enclosures' values of
// the same pass.
bool FCAStorageSubsystem::ComputeMetrics() {
  // Without a valid configuration no object gets a sample, and the caller learns it from false.
  // The results of the single objects below are not passed on.
  if (m_bConfigInvalid) return false;
  for (const auto& enclosure : m_Enclosures) enclosure->ComputeMetrics();
  for (const auto& controller : m_Controllers) controller->ComputeMetrics();
  for (const auto& adapter : m_HostControllers) adapter->ComputeMetrics();
  return true;
}

// Only enclosures and adapters are called here; the logical drives and array controllers are not
// analysed from this method.
bool FCAStorageSubsystem::AnalyzePerformance() {
  for (const auto& enclosure : m_Enclosures) enclosure->AnalyzePerformance();
  for (const auto& adapter : m_HostControllers) adapter->AnalyzePerformance();
  return true;
}

// The rows come from BuildConfigSQL and BuildMetricsSQL.
std::vector<std::string> FCAStorageSubsystem::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> FCAStorageSubsystem::GetMetricsSQL(const std::string&, const std::string&,
                                                            const std::string&) {
  return {};
}

bool FCAStorageSubsystem::Discover(SnmpSession& session, HostAgentVersion* context) {
  // A configuration that is still valid is kept, and the answer is false as well. A caller that
  // wants a fresh read has to release or invalidate it first.
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  m_pContext = context;
  // The chain stops at the first step that fails. The steps do not use each other's results; what
  // ties the lists together happens in LinkObjects.
  if (!DiscoverControllers(session) || !DiscoverAttachments(session) || !DiscoverHostControllers(session) ||
      !DiscoverLogicalDrives(session) || !DiscoverEnclosures(session)) {
    // Tables read before the failure are dropped too, and the invalid flag stays set, so the next
    // call starts from empty lists.
    ReleaseConfig();
    return false;
  }
  // Needs all the lists complete, since it searches controllers, drives and records for each box.
  // The configuration counts as valid only once the links exist.
  LinkObjects();
  SetConfigInvalid(false);
  return true;
}

bool FCAStorageSubsystem::DiscoverControllers(SnmpSession& session) {
  m_Controllers.clear();
  // The walked value is ignored: box and slot are the two last numbers of the identifier, and
  // together they form the suffix for the row's other columns. Box 2, slot 1 gives ".2.1".
  return Walk(session, Column(kControllerTable, 1), [&](const SnmpOid& returned, const SnmpValue&) {
    const int32_t box = At(returned, 2);
    const int32_t slot = At(returned, 1);
    const std::string row = "." + IntToString(box) + "." + IntToString(slot);
    const int32_t modelId = session.SNMPGetInt(Column(kControllerTable, 3) + row);
    auto controller = std::make_unique<FCACntlr>();
    controller->SetContext(m_pContext);
    controller->SetBoxIndex(box);
    controller->SetSlotInBox(slot);
    controller->LookupModel(modelId);
    // The controller keeps the full identifiers of status, role and redundancy, so these cells can
    // be read again without rebuilding the suffix. They must be set before the reads below, which
    // fetch them back through the getters.
    controller->SetStatusOid(Column(kControllerTable, 5) + row);
    controller->SetRoleOid(Column(kControllerTable, 10) + row);
    controller->SetRedundancyOid(Column(kControllerTable, 11) + row);
    controller->SetCntlrStatus(session.SNMPGetInt(controller->GetStatusOid()));
    controller->SetCondition(session.SNMPGetInt(Column(kControllerTable, 6) + row));
    controller->SetRole(session.SNMPGetInt(controller->GetRoleOid()));
    controller->SetRedundancy(session.SNMPGetInt(controller->GetRedundancyOid()));
    m_Controllers.push_back(std::move(controller));
    return true;
  });
}

bool FCAStorageSubsystem::DiscoverAttachments(SnmpSession& session) {
  m_Attachments.clear();
  m_Records.clear();
  // Host adapter rows go first because the second reader drops rows whose host index and port are
  // already taken. Swapping the calls would change which record survives.
  return ReadHostAdapterAttachments(session) && ReadArrayControllerAttachments(session);
}

// The row suffix of the attachment and host controller tables is the walked
// value of column 1, not the returned identifier.
bool FCAStorageSubsystem::ReadHostAdapterAttachments(SnmpSession& session) {
  const char* table = kHostAttachmentTable;
  return Walk(session, Column(table, 1), [&](const SnmpOid&, const SnmpValue& value) {
    auto record = std::make_unique<StorageAttachment>();
    record->m_iRowIndex = value.AsInteger();
    const std::string row = "." + IntToString(record->m_iRowIndex);
    record->m_iHostIndex = session.SNMPGetInt(Column(table, 2) + row);
    record->m_iPort = session.SNMPGetInt(Column(table, 3) + row);
    // The two attachment tables number these columns differently: here the box index is column 5
    // and the controller column 6, in the array controller table they are 6 and 7.
    record->m_iStorageCntlrId = session.SNMPGetInt(Column(table, 6) + row);
    record->m_iStorageIndex = session.SNMPGetInt(Column(table, 5) + row);
    record->m_iRowState = session.SNMPGetInt(Column(table, 4) + row);
    record->m_iKind = StorageAttachment::kThroughHostBusAdapter;
    // A row in another state is freed when the visit ends. As it never enters m_Attachments, it
    // also does not block an array controller row with the same host index and port.
    if (record->m_iRowState == kAttachedState) {
      // The raw pointer has to be taken before the move empties the unique_ptr. It stays good
      // afterwards, because moving the owner or growing m_Records does not move the record itself.
      m_Attachments.push_back(record.get());
      m_Records.push_back(std::move(record));
    }
    return true;
  });
}

bool FCAStorageSubsystem::ReadArrayControllerAttachments(SnmpSession& session) {
  const char* table = kArrayAttachmentTable;
  return Walk(session, Column(table, 1), [&](const SnmpOid&, const SnmpValue& value) {
    auto record = std::make_unique<StorageAttachment>();
    record->m_iRowIndex = value.AsInteger();
    const std::string row = "." + IntToString(record->m_iRowIndex);
    record->m_iHostIndex = session.SNMPGetInt(Column(table, 2) + row);
    record->m_iPort = session.SNMPGetInt(Column(table, 3) + row);
    record->m_iStorageIndex = session.SNMPGetInt(Column(table, 6) + row);
    record->m_iStorageCntlrId = session.SNMPGetInt(Column(table, 7) + row);
    record->m_iKind = StorageAttachment::kThroughArrayController;
    // A port already named by an earlier record keeps that record.
    for (const StorageAttachment* earlier : m_Attachments) {
      // The list already holds the host adapter records, so they count as earlier ones too. If
      // host index 1 with port 2 is present, a row 1/2 is dropped, while 1/3 is added.
      if (earlier->m_iHostIndex == record->m_iHostIndex && earlier->m_iPort == record->m_iPort) {
        // Ends only this visit, not the walk; the new record is freed here.
        return true;
      }
    }
    m_Attachments.push_back(record.get());
    m_Records.push_back(std::move(record));
    return true;
  });
}

bool FCAStorageSubsystem::DiscoverHostControllers(SnmpSession& session) {
  m_HostControllers.clear();
  const char* table = kHostControllerTable;
  return Walk(session, Column(table, 1), [&](const SnmpOid&, const SnmpValue& value) {
    // Adapters of every model are kept in the list, including kHiddenAdapterModel, which is
    // filtered later where rows are written.
    auto adapter = std::make_unique<FCAHostController>();
    adapter->SetContext(m_pContext);
    adapter->SetAdapterIndex(value.AsInteger());
    const std::string row = "." + IntToString(adapter->GetAdapterIndex());
    adapter->LookupModel(session.SNMPGetInt(Column(table, 3) + row));
    adapter->SetPCISlot(session.SNMPGetInt(Column(table, 2) + row));
    adapter->SetCondition(session.SNMPGetInt(Column(table, 5) + row));
    adapter->SetStatusOid(Column(table, 4) + row);
    // This first reading is the one that a later InValidateConfig compares with the agent's
    // current status.
    adapter->SetCntlrStatus(session.SNMPGetInt(adapter->GetStatusOid()));
    m_HostControllers.push_back(std::move(adapter));
    return true;
  });
}

bool FCAStorageSubsystem::DiscoverLogicalDrives(SnmpSession& session) {
  m_LogicalDrives.clear();
  const char* table = kLogicalDriveTable;
  // Column 3 is walked because its value is needed itself, as the fault tolerance from which the
  // RAID level is set. Box and drive number come from the identifier.
  return Walk(session, Column(table, 3), [&](const SnmpOid& returned, const SnmpValue& value) {
    auto drive = std::make_unique<FCALogicalDrive>();
    drive->SetContext(m_pContext);
    drive->SetBoxIndex(At(returned, 2));
    drive->SetLogicalDriveNumber(At(returned, 1));
    const std::string row = "." + IntToString(drive->GetBoxIndex()) + "." + IntToString(drive->GetLogicalDriveNumber());
    drive->GetRaidLevel().SetFromFaultTolerance(value.AsInteger());
    drive->SetLdStatus(session.SNMPGetInt(Column(table, 4) + row));
    drive->SetAgentValue(session.SNMPGetInt(Column(table, 11) + row));
    drive->SetSizeMb(session.SNMPGetInt(Column(table, 9) + row));
    drive->SetStripeSizeKb(session.SNMPGetInt(Column(table, 12) + row));
    const std::string disk = session.SNMPGetString(Column(table, 13) + row);
    // A name such as "Disk 3" gives the location "3" and the Windows disk number 3. The size test
    // keeps substr from throwing on a bare "Disk", which has only four characters.
    if (disk.compare(0, 4, "Disk") == 0) {
      // "Disk", one separator, then the Windows disk number.
      const std::string location = disk.size() > 5 ? disk.substr(5) : std::string();
      // The location stays text because MapToOSPhysicalDisks compares it with the Windows disk
      // name as a string; the number is what goes into the configuration row.
      drive->SetLocation(location);
      drive->SetWindowsDiskNumber(static_cast<int32_t>(std::strtol(location.c_str(), nullptr, 10)));
    } else {
      drive->SetLocation(kUnassigned);
      // With no Windows disk named there is nothing to copy values from, so the drive's
      // ComputeMetrics returns false at once.
      drive->SetPerformanceKnown(false);
    }
    m_LogicalDrives.push_back(std::move(drive));
    return true;
  });
}

bool FCAStorageSubsystem::DiscoverEnclosures(SnmpSession& session) {
  m_Enclosures.clear();
  return Walk(session, Column(kBoxTable, 2), [&](const SnmpOid& returned, const SnmpValue&) {
    auto enclosure = std::make_unique<FCAEnclosure>();
    enclosure->SetContext(m_pContext);
    // A box row has a single index, the last number of the identifier. It is the key by which
    // LinkObjects finds the controllers and attachment records of this box.
    enclosure->SetBoxIndex(At(returned, 1));
    const std::string row = "." + IntToString(enclosure->GetBoxIndex());
    enclosure->SetSerialNumber(session.SNMPGetString(Column(kBoxTable, 3) + row));
    enclosure->SetBoxName(session.SNMPGetString(Column(kBoxTable, 4) + row));
    enclosure->LookupModel(session.SNMPGetInt(Column(kBoxTable, 19) + row));
    m_Enclosures.push_back(std::move(enclosure));
    return true;
  });
}

void FCAStorageSubsystem::LinkObjects() {
  std::vector<FCALogicalDrive*> drives;
  for (const auto& drive : m_LogicalDrives) drives.push_back(drive.get());
  for (const auto& enclosure : m_Enclosures) {
    const int32_t box = enclosure->GetBoxIndex();
    // Every enclosure is offered the whole list of drives, not a list already sorted by box.
    enclosure->AttachLogicalDrives(drives);
    for (const auto& controller : m_Controllers) {
      if (controller->GetBoxIndex() != box) continue;
      // Controllers are added before the records are handled, so that FindControllerBySlot below
      // has them to search. The link is set in both directions.
      enclosure->AddController(controller.get());
      controller->SetEnclosure(enclosure.get());
    }
    for (StorageAttachment* record : m_Attachments) {
      // A record whose box was not discovered matches no enclosure and keeps no storage link, but
      // it stays in m_Attachments.
      if (record->m_iStorageIndex != box) continue;
      record->m_pStorage = enclosure.get();
      enclosure->AddAttachment(record);
      if (record->m_iKind == StorageAttachment::kThroughArrayController) {
        // A path through an array controller counts as active without looking at a role, and no
        // storage controller is looked up for it.
        record->m_bActive = true;
        continue;
      }
      // The controller id of the record is used as the slot within the box. If no controller sits
      // there, the enclosure keeps the record but it is not made active.
      FCACntlr* controller = enclosure->FindControllerBySlot(record->m_iStorageCntlrId);
      if (controller == nullptr) continue;
      record->m_pStorageCntlr = controller;
      // Only the path to the controller in the active role carries load for the adapter. With slot
      // 1 active and slot 2 not, both records get their controller, but only the one for slot 1
      // becomes active.
      record->m_bActive = controller->GetRole() == FCACntlr::kRoleActive;
      controller->SetAttachment(record);
    }
  }
}

// Stops at the first controller or adapter that reports a change. It only answers the question:
// the flag and the objects stay as they are, so the caller has to release the configuration before
// Discover will read again.
bool FCAStorageSubsystem::InValidateConfig(SnmpSession& session) {
  for (const auto& controller : m_Controllers) {
    if (controller->InValidateConfig(session)) {
      LogSubjectMessage(session.GetAgent(), "FCAStorageSubsystem InValidateConfig(fca cntlr) returning true");
      return true;
    }
  }
  for (const auto& adapter : m_HostControllers) {
    if (adapter->InValidateConfig(session)) {
      LogSubjectMessage(session.GetAgent(), "FCAStorageSubsystem InValidateConfig(fcahostcontroller) returning true");
      return true;
    }
  }
  return false;
}

// Adds no lines and still reports success.
bool FCAStorageSubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

// Works on the adapters present at the time of the call. Those found only among the PCI records
// are included only if AttachHostControllersToPciSlots ran before.
bool FCAStorageSubsystem::SetupMetrics() {
  for (const auto& enclosure : m_Enclosures) enclosure->BuildCounterList();
  for (const auto& adapter : m_HostControllers) adapter->BuildCounterList();
  return true;
}

// May be called repeatedly, also on empty lists. Pointers handed out earlier, such as those from
// GetAttachments or GetHostControllers, are invalid afterwards.
void FCAStorageSubsystem::ReleaseConfig() {
  m_Attachments.clear();
  m_Records.clear();
  m_Enclosures.clear();
  // Also the drives and controllers that no enclosure took.
  m_LogicalDrives.clear();
  m_Controllers.clear();
  // Must come before the adapters are destroyed, because the PCI records still point to them
  // through m_pBoundDevice.
  UnbindHostControllers();
  m_HostControllers.clear();
  m_Children.clear();
  // Setting the flag lets the next Discover run and stops ComputeMetrics until then.
  SetConfigInvalid(true);
}

void FCAStorageSubsystem::UnbindHostControllers() {
  if (m_pPci != nullptr && !m_HostControllers.empty()) m_pPci->UnbindDevices(m_HostControllers);
  // Forgetting the subsystem makes a second release do nothing here, and a new binding has to name
  // it again.
  m_pPci = nullptr;
}

void FCAStorageSubsystem::BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                                         std::vector<std::string>& statements) {
  using storage_rows::kDescriptionChars;
  using storage_rows::kModelNameChars;
  // The three kinds of rows start with the same two columns, so their values are built once,
  // including the trailing comma.
  const std::string head = QuoteSqlColumn(serverId, storage_rows::kServerIdChars) + "," + QuoteSqlText(cfgTime) + ",";
  // Statements are appended to what the caller already has in the vector. The values in each
  // statement must keep the order of its column list.
  for (const auto& enclosure : m_Enclosures) {
    statements.push_back("INSERT INTO FC_Enclosure_Cfg (Server_Id,Cfg_Time,Storage_Id,Model_Id,Serial_Number,Name,"
                         "Model_Name) VALUES (" +
                         head + IntToString(enclosure->GetBoxIndex()) + "," + IntToString(enclosure->GetModelId()) +
                         "," + Text(enclosure->GetSerialNumber(), storage_rows::kSerialNumberChars) + "," +
                         Text(enclosure->GetBoxName(), kDescriptionChars) + "," +
                         Text(enclosure->GetModelName(), kModelNameChars) + ")");
  }
  for (const auto& adapter : m_HostControllers) {
    // BuildMetricsSQL skips the same model, so no metrics row appears for an adapter without a
    // configuration row. The two tests have to change together.
    if (adapter->GetModelId() == kHiddenAdapterModel) continue;
    statements.push_back("INSERT INTO FC_HBA_Cfg (Server_Id,Cfg_Time,Cntlr_Id,PCI_Slot,Model_Id,Model_Name) "
                         "VALUES (" +
                         head + IntToString(adapter->GetAdapterIndex()) + "," + IntToString(adapter->GetPCISlot()) +
                         "," + IntToString(adapter->GetModelId()) + "," +
                         Text(adapter->GetModelName(), kModelNameChars) + ")");
  }
  // Drives are written from the subsystem's own list, so one that no enclosure took gets its row
  // as well.
  for (const auto& drive : m_LogicalDrives) {
    statements.push_back("INSERT INTO FC_Logical_Drive_Cfg (Server_Id,Cfg_Time,Storage_Id,Logical_Drive_Id,"
                         "OS_Physical_Disk,RAID_Level,MB) VALUES (" +
                         head + IntToString(drive->GetBoxIndex()) + "," + IntToString(drive->GetLogicalDriveNumber()) +
                         "," + IntToString(drive->GetWindowsDiskNumber()) + "," +
                         IntToString(drive->GetRaidLevel().GetLevel()) + "," + IntToString(drive->GetSizeMb()) + ")");
  }
}

void FCAStorageSubsystem::BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                          const std::string& sampleTime, std::vector<std::string>& statements) {
  using storage_rows::MetricValues;
  using storage_rows::NodeValues;
  // The pieces are kept apart here, unlike in BuildConfigSQL, because the metrics tables place the
  // sample time and the object's key before the configuration time.
  const std::string id = QuoteSqlColumn(serverId, storage_rows::kServerIdChars);
  const std::string sample = QuoteSqlText(sampleTime);
  const std::string cfg = QuoteSqlText(cfgTime);
  for (const auto& enclosure : m_Enclosures) {
    // NodeValues supplies the columns from Node_Seq to Enclosure_Action. MetricValues follows
    // without a comma in between, so it has to bring its own leading one.
    statements.push_back("INSERT INTO FC_Enclosure_Metrics (Server_Id,Sample_Time,Storage_Id,Cfg_Time,Node_Seq,"
                         "Enclosure_Performance,Enclosure_Subtree_Status,Enclosure_Message,Enclosure_Action,"
                         "Transfers_Per_Sec,Bytes_Per_Sec,Sec_Per_Transfer,Enclosure_Queue) VALUES (" +
                         id + "," + sample + "," + IntToString(enclosure->GetBoxIndex()) + "," + cfg + "," +
                         NodeValues(*enclosure) +
                         MetricValues({&enclosure->TransfersPerSec(), &enclosure->BytesPerSec(),
                                       &enclosure->SecPerTransfer(), &enclosure->EnclosureQueue()}) +
                         ")");
  }
  for (const auto& drive : m_LogicalDrives) {
    // Drives are not rated, so their row takes just the node sequence number where the enclosures
    // and adapters write their status, message and action too.
    statements.push_back(
        "INSERT INTO FC_Logical_Drive_Metrics (Server_Id,Sample_Time,Storage_Id,Logical_Drive_Id,"
        "Cfg_Time,Node_Seq,Reads_Per_Sec,Writes_Per_Sec,Read_Bytes_Per_Sec,Write_Bytes_Per_Sec,"
        "Sec_Per_Read,Sec_Per_Write,Queue_Length) VALUES (" +
        id + "," + sample + "," + IntToString(drive->GetBoxIndex()) + "," +
        IntToString(drive->GetLogicalDriveNumber()) + "," + cfg + "," + IntToString(drive->GetNodeSeq()) +
        MetricValues({&drive->ReadsPerSec(), &drive->WritesPerSec(), &drive->ReadBytesPerSec(),
                      &drive->WriteBytesPerSec(), &drive->SecPerRead(), &drive->SecPerWrite(), &drive->QueueLength()}) +
        ")");
  }
  for (const auto& adapter : m_HostControllers) {
    if (adapter->GetModelId() == kHiddenAdapterModel) continue;
    statements.push_back("INSERT INTO FC_HBA_Metrics (Server_Id,Sample_Time,Cntlr_Id,Cfg_Time,Node_Seq,"
                         "HBA_Performance,HBA_Subtree_Status,HBA_Message,HBA_Action,Transfers_Per_Sec,"
                         "Bytes_Per_Sec,Sec_Per_Transfer,HBA_Queue) VALUES (" +
                         id + "," + sample + "," + IntToString(adapter->GetAdapterIndex()) + "," + cfg + "," +
                         NodeValues(*adapter) +
                         MetricValues({&adapter->TransfersPerSec(), &adapter->BytesPerSec(), &adapter->SecPerTransfer(),
                                       &adapter->QueueLength()}) +
                         ")");
  }
}

bool FCAStorageSubsystem::MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks) {
  // Each Windows disk looks for the first drive whose location equals its name exactly, for
  // example "3" with "3". Discover must have filled the drives before, and a drive without a match
  // keeps no disk.
  for (int32_t i = 0; i < disks.GetDiskCount(); ++i) {
    OSPhysicalDisk* disk = disks.GetDisk(i);
    const std::string word = disk->GetWindowsDiskName();
    for (const auto& drive : m_LogicalDrives) {
      if (drive->GetLocation() != word) continue;
      // The drive's ComputeMetrics needs both the disk and the known flag, so they are set
      // together.
      drive->SetOSPhysicalDisk(disk);
      drive->SetPerformanceKnown(true);
      FCAEnclosure* enclosure = drive->GetEnclosure();
      // The drive keeps its disk, but without a box there is no controller to give to the disk, so
      // the search goes on with the next drive.
      if (enclosure == nullptr) continue;
      for (FCACntlr* controller : enclosure->GetControllers()) {
        // The disk gets the first controller of the box in the active role. If none is active, its
        // backing drive is not set here.
        if (controller->GetRole() == FCACntlr::kRoleActive) {
          disk->SetBackingDrive(controller);
          break;
        }
      }
      break;
    }
  }
  return true;
}

// Also true when there are no logical drives at all.
bool FCAStorageSubsystem::AllLogicalDrivesMapped() const {
  for (const auto& drive : m_LogicalDrives) {
    if (drive->GetOSPhysicalDisk() == nullptr) return false;
  }
  return true;
}

bool FCAStorageSubsystem::AttachHostControllersToPciSlots(PCISubsystem* pci) {
  // Having no PCI subsystem counts as success: nothing is bound and no further adapters are
  // created.
  if (pci == nullptr) return true;
  // Remembered so that the release can undo the bindings made below.
  m_pPci = pci;
  // The embedded Fibre Channel ports carry the SCSI class bit.
  constexpr int32_t kScsiClass = PCIDevice::kClassScsi;
  for (const auto& adapter : m_HostControllers) {
    const int32_t slot = adapter->GetPCISlot();
    // A positive number is a real slot and is looked up directly. Zero or less means the system
    // board, where the record is searched by device class instead.
    if (slot > 0) {
      PCIDevice* record = pci->FindDeviceBySlot(slot);
      if (record != nullptr && adapter->GetModelId() != kHiddenAdapterModel) {
        record->m_pBoundDevice = adapter.get();
      }
    } else if (PCIDevice* record = pci->FindEmbeddedDevice(kScsiClass)) {
      record->m_pBoundDevice = adapter.get();
    }
  }
  int32_t index = FCAHostController::kFirstPciOnlyIndex;
  for (const auto& record : pci->GetDevices()) {
    // Reported adapters were bound in the loop above, so their records are skipped here. Running
    // this loop first would create a second adapter for the same card.
    if (record->m_bEmpty || record->m_pBoundDevice != nullptr) continue;
    std::unique_ptr<FCAHostController> adapter = FCAHostController::CreateFromPciDevice(*record);
    if (adapter == nullptr) continue;
    adapter->SetContext(m_pContext);
    // The index advances only when an adapter is created: the first gets 128, the next 129,
    // however many records are passed over in between.
    adapter->SetAdapterIndex(index++);
    m_HostControllers.push_back(std::move(adapter));
  }
  return true;
}

// Joins records and adapters by host index and links both sides. The kind of a record is not
// looked at, so the caller decides which ones to pass. AddAttachment appends without a check, so
// passing a record twice would list it twice.
void FCAStorageSubsystem::AssignAttachments(std::vector<StorageAttachment*> records) {
  for (StorageAttachment* record : records) {
    for (const auto& adapter : m_HostControllers) {
      if (record->m_iHostIndex != adapter->GetAdapterIndex()) continue;
      record->m_pHostBusAdapter = adapter.get();
      adapter->AddAttachment(record);
    }
  }
}

std::vector<KZRController*> FCAStorageSubsystem::GetHostControllers() const {
  std::vector<KZRController*> adapters;
  for (const auto& adapter : m_HostControllers) adapters.push_back(adapter.get());
  return adapters;
}

// Adds up the values of the last ComputeMetrics; without adapters the sum is 0.
double FCAStorageSubsystem::SumHostTransfersPerSec() const {
  double sum = 0;
  for (const auto& adapter : m_HostControllers) sum += adapter->TransfersPerSec().GetValue();
  return sum;
}

int32_t FCAStorageSubsystem::GetEnclosureCount() const { return static_cast<int32_t>(m_Enclosures.size()); }

Device* FCAStorageSubsystem::GetEnclosure(int32_t position) const {
  // The test for negative positions must come before the cast, which would turn -1 into a huge
  // index.
  if (position < 0 || position >= GetEnclosureCount()) return nullptr;
  return m_Enclosures[static_cast<size_t>(position)].get();
}

std::string FCAStorageSubsystem::GetEnclosureName(int32_t position) const {
  // Uses the same bounds as GetEnclosure, but answers with an empty name, so a caller can ask
  // without checking the count.
  if (position < 0 || position >= GetEnclosureCount()) return std::string();
  return m_Enclosures[static_cast<size_t>(position)]->GetBoxName();
}
