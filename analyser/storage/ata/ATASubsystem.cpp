/*
 * Discovers the ATA disks, arrays and IDE controllers that one server's agent reports, then links
 * them, maps them to Windows physical disks and PCI records, and turns them into SQL rows.
 * Discover walks disks first, then arrays, then controllers, because a controller is kept only if
 * a disk or an array names it. The three lists own their objects, while controllers, Windows disks
 * and PCI records work with raw pointers to them. MapToOSPhysicalDisks,
 * AttachControllersToPciSlots and the SQL builders work on what a successful Discover left.
 * ReleaseConfig undoes the PCI bindings, empties the lists and marks the configuration invalid,
 * which is the state Discover requires before it will run.
 */
#include "analyser/storage/ata/ATASubsystem.h"

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageRows.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/StorageWalk.h"
#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"

namespace {

std::string Column(const char* table, int32_t column) { return storage_walk::Column(table, column); }

using storage_walk::RowSuffix;
using storage_walk::WalkTable;

// Counts index parts from the end of the returned OID: for a row ending in .1.4, position 2 gives
// 1 (the controller) and position 1 gives 4 (the disk or array).
int32_t At(const SnmpOid& returned, uint32_t fromEnd) { return storage_walk::IndexFromEnd(returned, fromEnd); }

// Both numbers must fit: channel 2 with position 3 gives Primary Slave and channel 3 with position
// 2 gives Secondary Master. Any other pair, such as channel 1 with position 2, is an unknown
// location.
std::string LocationText(int32_t channel, int32_t position) {
  if (channel == 2 && position == 2) return StorageMsg("ASSST_Primary_Master", "Primary Master");
  if (channel == 2 && position == 3) return StorageMsg("ASSST_Primary_Slave", "Primary Slave");
  if (channel == 3 && position == 2) {
    return StorageMsg("ASSST_Secondary_Master", "Secondary Master");
  }
  if (channel == 3 && position == 3) return StorageMsg("ASSST_Secondary_Slave", "Secondary Slave");
  return StorageMsg("ASSST_Unknown_Location", "Unknown Location");
}

// The result is a finished SQL literal, so callers add only the commas around it.
std::string Text(const std::string& text) { return QuoteSqlColumn(text, storage_rows::kModelNameChars); }

}  // namespace

ATASubsystem::ATASubsystem() : MonitoredDevice("ATA Subsystem") {}

// The release also takes the controllers off the PCI records, so a PCISubsystem that is still
// bound must be alive when this object is destroyed.
ATASubsystem::~ATASubsystem() { ATASubsystem::ReleaseConfig(); }

std::string ATASubsystem::GetTreeLabel() { return StorageMsg("ASSST_ATA_SubSystem_tree", "ATA SubSystem"); }

// Both keys are set before the check for a null file, so a call without a file still leaves them
// filled in although it returns false.
bool ATASubsystem::WriteTreeRecord(std::FILE* file) {
  m_sParentKey = "Storage";
  m_sKey = "IDE";
  if (file == nullptr) return false;
  WriteRecordLine(file);
  return true;
}

std::vector<std::string> ATASubsystem::GetConfigDetails() { return {}; }

// The subsystem shows no counters of its own.
bool ATASubsystem::BuildCounterList() { return true; }

// Reaches only the controllers that exist at the time of the call; those made by a later Discover
// are not covered by it.
void ATASubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  for (const auto& controller : m_Controllers) controller->SetHistoryLength(samples);
}

// The result tells only whether there is a valid configuration to work on. What the single
// controllers return is dropped, so one of them cannot stop the others.
bool ATASubsystem::ComputeMetrics() {
  if (m_bConfigInvalid) return false;
  for (const auto& controller : m_Controllers) controller->ComputeMetrics();
  return true;
}

bool ATASubsystem::AnalyzePerformance() {
  if (m_bConfigInvalid) return false;
  for (const auto& controller : m_Controllers) controller->AnalyzePerformance();
  return true;
}

// The rows come from BuildConfigSQL and BuildMetricsSQL.
std::vector<std::string> ATASubsystem::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> ATASubsystem::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

// False has two meanings: the configuration is already valid and was left untouched, or a walk
// failed and everything was released.
bool ATASubsystem::Discover(SnmpSession& session, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  // The context must be set before the walks, since they hand m_pContext to each disk, array and
  // controller they make.
  SetContext(context);
  // The order matters. The disk walk also reads the MIB revision that the array walk tests, and
  // the controller walk searches the finished disk and array lists. The first failure skips the
  // remaining walks.
  if (!DiscoverDisks(session) || !DiscoverLogicalDrives(session) || !DiscoverControllers(session)) {
    ReleaseConfig();
    return false;
  }
  // Linking waits for all three walks because each controller is offered the complete disk and
  // array lists. The configuration becomes valid only after that.
  LinkDevices();
  SetConfigInvalid(false);
  return true;
}

// MapToOSPhysicalDisks compares this result for equality with the names of the Windows disks, so
// both sides must keep the same form of name.
std::string ATASubsystem::WindowsDiskName(const std::string& agentText) {
  return OSPhysicalDisk::WindowsDiskNameOf(agentText);
}

bool ATASubsystem::DiscoverDisks(SnmpSession& session) {
  m_Disks.clear();
  try {
    // Combines the two parts into one comparable number: major 1 and minor 20 give 120. The minor
    // part must stay below 100 for the order to hold. If either read throws, the assignment does
    // not take place.
    m_iMibRevision = session.SNMPGetInt(kRevisionMajor) * 100 + session.SNMPGetInt(kRevisionMinor);
  } catch (const CKZRException&) {
    // An agent without the IDE MIB has no ATA storage; one that has the MIB
    // but no readable revision fails the discovery.
    if (HasIdeMib(session)) {
      ReleaseConfig();
      return false;
    }
    // Revision 0 counts as an agent with no disk tables to read, and the empty disk list is a
    // success, so Discover goes on to the other two walks.
    m_iMibRevision = 0;
    return true;
  }
  // Column 2 only drives the walk; its value is ignored. The indexes come from the returned OID,
  // and the other columns are read one by one with the same row suffix.
  return WalkTable(session, Column(kDiskTable, 2), [&](const SnmpOid& returned, const SnmpValue&) {
    auto disk = std::make_unique<AtaDisk>();
    disk->m_iCntlrIndex = At(returned, 2);
    disk->m_iDiskIndex = At(returned, 1);
    const std::string row = RowSuffix(returned, 2);
    disk->m_sModel = session.SNMPGetString(Column(kDiskTable, 3) + row);
    disk->m_iSizeMB = session.SNMPGetInt(Column(kDiskTable, 8) + row);
    disk->m_iChannelNumber = session.SNMPGetInt(Column(kDiskTable, 11) + row);
    disk->m_iDevicePosition = session.SNMPGetInt(Column(kDiskTable, 12) + row);
    disk->m_iColumn13 = session.SNMPGetInt(Column(kDiskTable, 13) + row);
    disk->m_iSpareIndicator = session.SNMPGetInt(Column(kDiskTable, 14) + row);
    disk->m_iAgentStatus = session.SNMPGetInt(Column(kDiskTable, 6) + row);
    disk->SetContext(m_pContext);
    // Column 15 is read only from a revision that has it. With an older agent the disk has no
    // Windows name to be matched by, so its performance starts as unknown.
    if (m_iMibRevision < kFirstRevisionWithDiskNames) {
      disk->m_sWindowsDiskName = kNotMapped;
      disk->SetPerformanceKnown(false);
    } else {
      disk->m_sWindowsDiskName = WindowsDiskName(session.SNMPGetString(Column(kDiskTable, 15) + row));
      if (disk->m_sWindowsDiskName == kUnassigned) disk->SetPerformanceKnown(false);
    }
    disk->m_sLocation = LocationText(disk->m_iChannelNumber, disk->m_iDevicePosition);
    m_Disks.push_back(std::move(disk));
    return true;
  });
}

bool ATASubsystem::DiscoverLogicalDrives(SnmpSession& session) {
  m_LogicalDrives.clear();
  return WalkTable(session, Column(kArrayTable, 2), [&](const SnmpOid& returned, const SnmpValue&) {
    auto array = std::make_unique<AtaLogicalDrive>();
    array->m_iCntlrIndex = At(returned, 2);
    array->m_iArrayIndex = At(returned, 1);
    const std::string row = RowSuffix(returned, 2);
    array->m_RaidLevel.SetFromCode(session.SNMPGetInt(Column(kArrayTable, 3) + row));
    array->m_iCapacityMB = session.SNMPGetInt(Column(kArrayTable, 4) + row);
    array->m_iAgentStatus = session.SNMPGetInt(Column(kArrayTable, 5) + row);
    // Members and spares are stored here only as the agent's index values. Pointers between arrays
    // and disks have to wait for LinkDevices, after the walks.
    array->m_MemberIndexes = session.SNMPGetIpAddress(Column(kArrayTable, 7) + row);
    array->m_iStripeKB = session.SNMPGetInt(Column(kArrayTable, 8) + row);
    array->m_SpareIndexes = session.SNMPGetIpAddress(Column(kArrayTable, 9) + row);
    array->SetContext(m_pContext);
    // The conditional keeps column 11 from being read on an older agent; such arrays get the
    // placeholder name instead.
    array->m_sWindowsDiskName = m_iMibRevision < kFirstRevisionWithDiskNames
                                    ? std::string(kNotMapped)
                                    : WindowsDiskName(session.SNMPGetString(Column(kArrayTable, 11) + row));
    m_LogicalDrives.push_back(std::move(array));
    return true;
  });
}

bool ATASubsystem::DiscoverControllers(SnmpSession& session) {
  m_Controllers.clear();
  return WalkTable(session, Column(kControllerTable, 1), [&](const SnmpOid& returned, const SnmpValue&) {
    const int32_t index = At(returned, 1);
    // Returning true goes on to the next row, so a controller without disks or arrays is passed
    // over without failing the walk.
    if (!HasDevicesForController(index)) return true;
    auto controller = std::make_unique<IDECntlr>();
    controller->SetCntlrIndex(index);
    // This table has a single index, so the suffix is built from it directly: controller 2 gives
    // ".2".
    const std::string row = "." + IntToString(index);
    controller->SetModelText(session.SNMPGetString(Column(kControllerTable, 3) + row));
    controller->SetPCISlot(session.SNMPGetInt(Column(kControllerTable, 5) + row));
    controller->SetContext(m_pContext);
    m_Controllers.push_back(std::move(controller));
    return true;
  });
}

// Tests where the returned object lies, not what it contains: an answer from outside the IDE
// subtree counts as no IDE MIB, just like an empty answer.
bool ATASubsystem::HasIdeMib(SnmpSession& session) {
  const SnmpValue next = session.SNMPGetValue(kIdeMib);
  return next.GetType() != SnmpValue::kNone && SnmpSession::IsUnderColumn(kIdeMib, next.GetOid().GetText());
}

// One disk or one array with this controller index is enough. The answer is meaningful only once
// both lists have been filled.
bool ATASubsystem::HasDevicesForController(int32_t index) const {
  for (const auto& disk : m_Disks) {
    if (disk->m_iCntlrIndex == index) return true;
  }
  for (const auto& array : m_LogicalDrives) {
    if (array->m_iCntlrIndex == index) return true;
  }
  return false;
}

// Every controller receives the same full lists, not a selection for its own index. The pointers
// are borrowed: m_Disks and m_LogicalDrives remain the owners and must outlive the controllers'
// use of them.
void ATASubsystem::LinkDevices() {
  std::vector<AtaDisk*> disks;
  for (const auto& disk : m_Disks) disks.push_back(disk.get());
  std::vector<AtaLogicalDrive*> arrays;
  for (const auto& array : m_LogicalDrives) arrays.push_back(array.get());
  for (const auto& controller : m_Controllers) {
    controller->AttachDevices(disks, arrays);
    // Comes after AttachDevices, so that the child list is built with the devices already
    // attached.
    controller->BuildChildList();
  }
}

// A change of the ATA storage is never detected.
bool ATASubsystem::InValidateConfig(SnmpSession& session) {
  // The answer is left to the controllers, and the first one that reports a change ends the
  // search. Without controllers the result is false.
  for (const auto& controller : m_Controllers) {
    if (controller->IsConfigChanged(session)) return true;
  }
  return false;
}

bool ATASubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool ATASubsystem::SetupMetrics() {
  for (const auto& controller : m_Controllers) controller->BuildCounterList();
  return true;
}

// Can be called repeatedly, as happens when the disk walk fails and Discover releases again; the
// second call finds the lists empty and no PCI subsystem bound.
void ATASubsystem::ReleaseConfig() {
  // Must come first: the PCI records point at the controllers, and the unbinding needs the list
  // while it is still filled.
  UnbindControllers();
  // Controllers go before the disks and arrays because they were given raw pointers to both.
  m_Controllers.clear();  // with their channels
  m_Disks.clear();
  m_LogicalDrives.clear();
  m_iMibRevision = 0;
  m_Children.clear();
  SetConfigInvalid(true);
}

void ATASubsystem::UnbindControllers() {
  if (m_pPci != nullptr && !m_Controllers.empty()) m_pPci->UnbindDevices(m_Controllers);
  // Forgetting the PCI subsystem keeps a later release from calling into it again.
  m_pPci = nullptr;
}

void ATASubsystem::BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                                  std::vector<std::string>& statements) {
  // Ends with a comma, so each row continues directly with its first number.
  const std::string head = QuoteSqlColumn(serverId, storage_rows::kServerIdChars) + "," + QuoteSqlText(cfgTime) + ",";
  for (const auto& controller : m_Controllers) {
    statements.push_back("INSERT INTO IDE_Controller_Cfg (Server_Id,Cfg_Time,Cntlr_Id,Model_Name) VALUES (" + head +
                         IntToString(controller->GetCntlrIndex()) + "," + Text(controller->GetModelName()) + ")");
    if (!controller->ShowsChannels()) continue;
    for (IDEChannel* channel : controller->GetChannels()) {
      statements.push_back("INSERT INTO Ide_Channel_Cfg (Server_Id,Cfg_Time,Cntlr_Id,Channel_Id) VALUES (" + head +
                           IntToString(channel->m_iCntlrIndex) + "," + IntToString(channel->m_iChannelNumber) + ")");
    }
  }
  for (const auto& array : m_LogicalDrives) {
    // An array with one member gets no row of its own; with two or more it does. BuildMetricsSQL
    // applies the same test, so metrics rows appear for exactly the arrays that have a
    // configuration row. The two tests must change together, as must the ShowsChannels tests.
    if (array->GetMemberCount() < 2) continue;
    statements.push_back("INSERT INTO ATA_Array_Cfg (Server_Id,Cfg_Time,Cntlr_Id,Drive_Array) VALUES (" + head +
                         IntToString(array->m_iCntlrIndex) + "," + IntToString(array->m_iArrayIndex) + ")");
  }
  for (const auto& disk : m_Disks) {
    statements.push_back("INSERT INTO ATA_Disk_Cfg (Server_Id,Cfg_Time,Cntlr_Id,Drive_Id,Channel_Id,Disk_Id,"
                         "Drive_MB,Model_Name) VALUES (" +
                         head + IntToString(disk->m_iCntlrIndex) + "," + IntToString(disk->m_iDiskIndex) + "," +
                         IntToString(disk->m_iChannelNumber) + "," + IntToString(disk->m_iDevicePosition) + "," +
                         IntToString(disk->m_iSizeMB) + "," + Text(disk->m_sModel) + ")");
  }
}

using storage_rows::NodeValues;

namespace {

// The values appear in the order given, so each list must follow the metric columns of its INSERT
// statement.
std::string Values(std::initializer_list<const Metric*> metrics) { return storage_rows::MetricValues(metrics); }

}  // namespace

void ATASubsystem::BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                   const std::string& sampleTime, std::vector<std::string>& statements) {
  // The three literals stay separate, unlike the shared head in BuildConfigSQL, because here the
  // configuration time comes after the object's own keys.
  const std::string id = QuoteSqlColumn(serverId, storage_rows::kServerIdChars);
  const std::string sample = QuoteSqlText(sampleTime);
  const std::string cfg = QuoteSqlText(cfgTime);
  for (const auto& controller : m_Controllers) {
    statements.push_back("INSERT INTO IDE_Controller_Metrics (Server_Id,Sample_Time,Cntlr_Id,Cfg_Time,Node_Seq,"
                         "Controller_Performance,Controller_Subtree_Status,Controller_Message,Controller_Action,"
                         "Transfers_Per_Sec,Bytes_Per_Sec,Sec_Per_Transfer,Queue_Length) VALUES (" +
                         id + "," + sample + "," + IntToString(controller->GetCntlrIndex()) + "," + cfg + "," +
                         NodeValues(*controller) +
                         Values({&controller->TransfersPerSec(), &controller->BytesPerSec(),
                                 &controller->SecPerTransfer(), &controller->QueueLength()}) +
                         ")");
    if (!controller->ShowsChannels()) continue;
    for (IDEChannel* channel : controller->GetChannels()) {
      statements.push_back("INSERT INTO IDE_Channel_Metrics (Server_Id,Sample_Time,Cntlr_Id,Channel_Id,Cfg_Time,"
                           "Node_Seq,Channel_Performance,Channel_Subtree_Status,Channel_Message,Channel_Action,"
                           "Transfers_Per_Sec,Bytes_Per_Sec,Queue_Length) VALUES (" +
                           id + "," + sample + "," + IntToString(channel->m_iCntlrIndex) + "," +
                           IntToString(channel->m_iChannelNumber) + "," + cfg + "," + NodeValues(*channel) +
                           Values({&channel->m_TransfersPerSec, &channel->m_BytesPerSec, &channel->m_ChannelQueue}) +
                           ")");
    }
  }
  for (const auto& array : m_LogicalDrives) {
    if (array->GetMemberCount() < 2) continue;
    statements.push_back(
        "INSERT INTO ATA_Array_Metrics (Server_Id,Sample_Time,Cntlr_Id,Drive_Array,Cfg_Time,"
        "Node_Seq,Array_Performance,Array_Subtree_Status,Array_Message,Array_Action,"
        "Reads_Per_Sec,Writes_Per_Sec,Read_Bytes_Per_Sec,Write_Bytes_Per_Sec,Sec_Per_Read,"
        "Sec_Per_Write,Queue_Length) VALUES (" +
        id + "," + sample + "," + IntToString(array->m_iCntlrIndex) + "," + IntToString(array->m_iArrayIndex) + "," +
        cfg + "," + NodeValues(*array) +
        Values({&array->m_ReadsPerSec, &array->m_WritesPerSec, &array->m_ReadBytesPerSec, &array->m_WriteBytesPerSec,
                &array->m_SecPerRead, &array->m_SecPerWrite, &array->m_QueueLength}) +
        ")");
  }
  for (const auto& disk : m_Disks) {
    statements.push_back(
        "INSERT INTO ATA_Disk_Metrics (Server_Id,Sample_Time,Cntlr_Id,Drive_Id,Cfg_Time,"
        "Node_Seq,Disk_Performance,Disk_Subtree_Status,Disk_Message,Disk_Action,"
        "Reads_Per_Sec,Writes_Per_Sec,Read_Bytes_Per_Sec,Write_Bytes_Per_Sec,Sec_Per_Read,"
        "Sec_Per_Write,Queue_Length) VALUES (" +
        id + "," + sample + "," + IntToString(disk->m_iCntlrIndex) + "," + IntToString(disk->m_iDiskIndex) + "," + cfg +
        "," + NodeValues(*disk) +
        Values({&disk->m_ReadsPerSec, &disk->m_WritesPerSec, &disk->m_ReadBytesPerSec, &disk->m_WriteBytesPerSec,
                &disk->m_SecPerRead, &disk->m_SecPerWrite, &disk->m_QueueLength}) +
        ")");
  }
}

// Works in three passes: disks by their own name, arrays by theirs, then the controllers, which
// sum up the result. The later passes rely on the flags and links set by the earlier ones, so
// their order must stay.
bool ATASubsystem::MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks) {
  // Returns the first Windows disk with exactly this name, or null when there is none.
  const auto find = [&disks](const std::string& name) -> OSPhysicalDisk* {
    for (int32_t j = 0; j < disks.GetDiskCount(); ++j) {
      OSPhysicalDisk* candidate = disks.GetDisk(j);
      if (candidate->GetWindowsDiskName() == name) return candidate;
    }
    return nullptr;
  };
  for (const auto& disk : m_Disks) {
    // Clears what discovery or an earlier mapping left, so a disk counts as known only through a
    // match made in this call.
    disk->SetPerformanceKnown(false);
    if (OSPhysicalDisk* match = find(disk->m_sWindowsDiskName)) {
      disk->m_pOSDisk = match;
      disk->SetPerformanceKnown(true);
      match->SetBackingDrive(disk->m_pController);
    }
  }
  for (const auto& array : m_LogicalDrives) {
    if (OSPhysicalDisk* match = find(array->m_sWindowsDiskName)) {
      array->m_pOSDisk = match;
      match->SetBackingDrive(array->m_pController);
      // Windows sees an array as one disk, so its members share the array's Windows disk and
      // become known with it. This replaces a link that a member got by its own name in the first
      // pass.
      for (AtaDisk* member : array->m_Members) {
        member->m_pOSDisk = match;
        member->SetPerformanceKnown(true);
      }
    }
    // Called for unmatched arrays too, and only after the members' flags are final.
    array->MarkPerformanceKnown();
  }
  bool allKnown = true;
  for (const auto& controller : m_Controllers) {
    // The call stands to the left of the && so that each controller is still marked after one has
    // returned false. With no controllers the subsystem counts as known.
    allKnown = controller->MarkPerformanceKnown() && allKnown;
  }
  SetPerformanceKnown(allKnown);
  return true;
}

// A null argument is accepted and binds nothing. Otherwise the subsystem is remembered, because
// UnbindControllers needs it to undo the bindings; it must stay alive until then.
bool ATASubsystem::AttachControllersToPciSlots(PCISubsystem* pci) {
  if (pci == nullptr) return true;
  m_pPci = pci;
  // The integrated and embedded IDE functions carry class bit 2.
  constexpr int32_t kIdeClass = 2;
  for (const auto& controller : m_Controllers) {
    // The sign of the slot selects the lookup: 3 searches for the device in slot 3, 0 for an
    // embedded IDE function, and -1 for an integrated one.
    const int32_t slot = controller->GetPCISlot();
    PCIDevice* record = slot > 0    ? pci->FindDeviceBySlot(slot)
                        : slot == 0 ? pci->FindEmbeddedDevice(kIdeClass)
                                    : pci->FindIntegratedFunction(kIdeClass);
    // A controller without a matching record stays unbound, and the others are still handled.
    if (record == nullptr) continue;
    // The record gets a borrowed pointer and takes over the controller's model name. The pointer
    // is good only until the controllers are released.
    record->m_pBoundDevice = controller.get();
    record->m_sName = controller->GetModelName();
  }
  return true;
}

// The pointers are borrowed and become invalid with the next ReleaseConfig, so callers should
// fetch the list again after a new discovery.
std::vector<KZRController*> ATASubsystem::GetControllers() const {
  std::vector<KZRController*> controllers;
  for (const auto& controller : m_Controllers) controllers.push_back(controller.get());
  return controllers;
}

// Adds only the controllers' own values, so transfers also shown by channels, arrays or disks are
// not added a second time. Without controllers the sum is 0.
double ATASubsystem::SumTransfersPerSec() const {
  double sum = 0;
  for (const auto& controller : m_Controllers) sum += controller->TransfersPerSec().GetValue();
  return sum;
}

int32_t ATASubsystem::GetDiskCount() const { return static_cast<int32_t>(m_Disks.size()); }
