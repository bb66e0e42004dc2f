/*
 * Turns the agent's SCSI tables into a tree of controllers, buses and drives and writes that
 * tree's configuration and metric rows. Discover walks the controllers first, then collects buses
 * and drives in flat lists, and hands those to the controllers once both walks are complete.
 * Ownership moves to the adopting controller, while m_Buses and m_Drives keep plain pointers in
 * walk order for the row builders and the disk mapping. MapToOSPhysicalDisks has to follow
 * Discover and precede sampling, because it gives the drives the disks whose counters they copy.
 * ReleaseConfig undoes the load, and the invalid flag it sets is what lets Discover run again.
 */
#include "analyser/storage/scsi/SCSISubsystem.h"

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageRows.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/StorageWalk.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"

using storage_rows::MetricValues;
using storage_rows::NodeValues;
using storage_rows::TabbedInsert;
using storage_walk::Column;
using storage_walk::IndexFromEnd;
using storage_walk::RowSuffix;
using storage_walk::WalkTable;

namespace {

// One limit serves each text column of the rows below. Bus and drive rows pass their Model_Id
// through here too, because it is text for them, while the adapter's Model_Id is a number.
std::string Text(const std::string& text) { return QuoteSqlColumn(text, storage_rows::kModelNameChars); }

}  // namespace

SCSISubsystem::SCSISubsystem() : MonitoredDevice("Scsi sub System") {}

// A PCI subsystem that was attached must still exist here, since ReleaseConfig calls into it while
// there are controllers to unbind.
SCSISubsystem::~SCSISubsystem() { SCSISubsystem::ReleaseConfig(); }

std::string SCSISubsystem::GetTreeLabel() { return StorageMsg("SCSISST_SCSI_Subsystem_Tree", "Scsi SubSystem"); }

// The keys are set before the file is tested, so a call with null still assigns them and then
// returns false.
bool SCSISubsystem::WriteTreeRecord(std::FILE* file) {
  m_sParentKey = "Storage";
  m_sKey = "SCSI";
  if (file == nullptr) return false;
  WriteRecordLine(file);
  return true;
}

std::vector<std::string> SCSISubsystem::GetConfigDetails() { return {}; }

// The subsystem shows no counters of its own.
bool SCSISubsystem::BuildCounterList() { return true; }

// Reaches the controllers that exist at the time of the call. Discover passes no length to the
// controllers it creates, so the length has to be set again after a load.
void SCSISubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  for (const auto& controller : m_Controllers) controller->SetHistoryLength(samples);
}

// True means that a configuration is loaded, not that each controller computed: their results are
// dropped. A loaded subsystem without controllers also returns true.
bool SCSISubsystem::ComputeMetrics() {
  if (m_bConfigInvalid) return false;
  for (const auto& controller : m_Controllers) controller->ComputeMetrics();
  return true;
}

bool SCSISubsystem::AnalyzePerformance() {
  if (m_bConfigInvalid) return false;
  for (const auto& controller : m_Controllers) controller->AnalyzePerformance();
  return true;
}

// The rows come from BuildConfigSQL and BuildMetricsSQL.
std::vector<std::string> SCSISubsystem::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> SCSISubsystem::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

// Refuses while a configuration is loaded and leaves that one untouched. A failed target walk also
// discards the controllers already found, so a half-read tree is not left behind. The flag is
// cleared last, after the tree is assembled, because ComputeMetrics and AnalyzePerformance take it
// as their sign that the tree can be used.
bool SCSISubsystem::Discover(SnmpSession& session, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  SetContext(context);
  if (!DiscoverControllers(session) || !DiscoverTargets(session)) {
    ReleaseConfig();
    return false;
  }
  AssembleTree();
  SetConfigInvalid(false);
  return true;
}

// Column 1 drives the walk, and the other cells of a row are read singly with the same row suffix.
// A row is keyed by its last two numbers, the first of which is the controller index. A dropped
// row returns true just as a kept one does, and its half-filled controller is freed with the local
// pointer.
bool SCSISubsystem::DiscoverControllers(SnmpSession& session) {
  m_Controllers.clear();
  const std::string table = kControllerTable;
  return WalkTable(session, Column(table, 1), [&](const SnmpOid& returned, const SnmpValue&) {
    const std::string row = RowSuffix(returned, 2);
    auto controller = std::make_unique<SCSICntlr>();
    const int32_t index = IndexFromEnd(returned, 2);
    controller->SetCntlrIndex(index);
    controller->SetContext(m_pContext);
    controller->LookupModel(session.SNMPGetInt(Column(table, 3) + row));
    const int32_t slot = session.SNMPGetInt(Column(table, 6) + row);
    controller->SetPCISlot(slot);
    // One controller per PCI slot, the first row winning.
    if (HasControllerInSlot(slot)) return true;
    // Two controllers of one index would both take the same buses and
    // drives: the first keeps them.
    if (HasControllerWithIndex(index)) {
      // The slot test comes first and drops its row silently, so this line is logged for a row
      // with a new slot but a used index.
      LogMessage("SCSI controller row" + row + " dropped: controller index " + IntToString(index) +
                 " is already taken\n");
      return true;
    }
    const std::string status = Column(table, 7) + row;
    controller->SetStatusOid(status);
    controller->SetCntlrStatus(session.SNMPGetInt(status));
    m_Controllers.push_back(std::move(controller));
    return true;
  });
}

// The kind in column 4 decides what a row becomes: a drive, a bus, or nothing for other kinds. The
// plain pointer lists are emptied before the lists that own the objects.
bool SCSISubsystem::DiscoverTargets(SnmpSession& session) {
  m_Buses.clear();
  m_Drives.clear();
  m_WalkedBuses.clear();
  m_WalkedDrives.clear();
  const std::string targets = kTargetTable;
  const std::string drives = kDriveTable;
  return WalkTable(session, Column(targets, 4), [&](const SnmpOid& returned, const SnmpValue& value) {
    // Three numbers key a target row: a row ending in .2.1.4 belongs to controller 2 and bus 1.
    const std::string row = RowSuffix(returned, 3);
    const int32_t controllerIndex = IndexFromEnd(returned, 3);
    const int32_t busIndex = IndexFromEnd(returned, 2);
    const int32_t kind = value.AsInteger();
    if (kind == kTargetDrive) {
      auto drive = std::make_unique<SCSIDrive>();
      drive->SetCntlrIndex(controllerIndex);
      drive->SetBusNumber(busIndex);
      drive->SetContext(m_pContext);
      drive->SetScsiId(session.SNMPGetInt(Column(targets, 3) + row));
      const std::string model = session.SNMPGetString(Column(targets, 5) + row);
      const int32_t speed = session.SNMPGetInt(Column(targets, 18) + row);
      drive->SetProtocolFromSnmp(speed, session.SNMPGetInt(Column(targets, 16) + row));
      // The drive table is read with the target row's suffix, so both tables must key a drive by
      // the same three numbers.
      drive->SetDriveIndex(session.SNMPGetInt(Column(drives, 3) + row));
      drive->SetCapacityMb(session.SNMPGetInt(Column(drives, 7) + row));
      // Looked up with the capacity and protocol set and before the status
      // is read: an unidentified drive is named by its size and protocol
      // whatever its status (its failed names come with GetDisplayName).
      drive->LookupModel(model);
      // The identifier is kept beside the value so that the drive's InValidateConfig can read the
      // same cell again and compare.
      const std::string status = Column(drives, 9) + row;
      drive->SetStatusOid(status);
      drive->SetDriveStatus(session.SNMPGetInt(status));
      drive->SetAgentValue(session.SNMPGetInt(Column(drives, 26) + row));
      drive->SetWindowsDiskName(OSPhysicalDisk::WindowsDiskNameOf(session.SNMPGetString(Column(drives, 37) + row)));
      // Without a Windows disk there are no counters to copy. MapToOSPhysicalDisks raises the flag
      // later for a drive whose disk it finds.
      if (drive->GetWindowsDiskName() == OSPhysicalDisk::kUnassigned) {
        drive->SetPerformanceKnown(false);
      }
      // The plain pointer has to be taken before the move, which leaves the local pointer null. It
      // stays valid afterwards, because moving a unique_ptr does not move the object.
      m_Drives.push_back(drive.get());
      m_WalkedDrives.push_back(std::move(drive));
    } else if (kind == kTargetBus) {
      auto bus = std::make_unique<SCSICntlrBus>();
      bus->SetCntlrIndex(controllerIndex);
      bus->SetBusNumber(busIndex);
      bus->SetContext(m_pContext);
      bus->SetModel(session.SNMPGetString(Column(targets, 5) + row));
      m_Buses.push_back(bus.get());
      m_WalkedBuses.push_back(std::move(bus));
    }
    return true;
  });
}

// The order within a controller matters: walked buses first, then buses for drives whose bus had
// no row, then the drives, then the tree. CreateMissingBuses gets the full m_Drives list, which
// adoption does not shrink, and m_Buses, where the created buses join the walked ones.
void SCSISubsystem::AssembleTree() {
  for (const auto& controller : m_Controllers) {
    controller->AdoptBuses(m_WalkedBuses);
    controller->CreateMissingBuses(m_Drives, m_Buses);
    controller->AdoptDrives(m_WalkedDrives);
    controller->BuildTree();
  }
  // What no controller took stays here.
  std::erase(m_WalkedBuses, nullptr);
  // Null entries are the ones moved out to a controller. Of five walked drives with three adopted,
  // two remain here.
  std::erase(m_WalkedDrives, nullptr);
}

// The candidate is not in the list yet when this is asked, so it cannot match itself. Slot 0 is
// compared like any other value.
bool SCSISubsystem::HasControllerInSlot(int32_t slot) const {
  for (const auto& controller : m_Controllers) {
    if (controller->GetPCISlot() == slot) return true;
  }
  return false;
}

// Keeps the index unique among the controllers, which matters because buses, drives and the
// Cntlr_Id column refer to a controller by it.
bool SCSISubsystem::HasControllerWithIndex(int32_t index) const {
  for (const auto& controller : m_Controllers) {
    if (controller->GetCntlrIndex() == index) return true;
  }
  return false;
}

// Controllers after the first changed one are not read again. Without controllers the answer is
// false and nothing is read.
bool SCSISubsystem::InValidateConfig(SnmpSession& session) {
  for (const auto& controller : m_Controllers) {
    if (controller->InValidateConfig(session)) return true;
  }
  return false;
}

bool SCSISubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

// Works on the controllers present now, so it has to come after Discover; their results are
// dropped.
bool SCSISubsystem::SetupMetrics() {
  for (const auto& controller : m_Controllers) controller->BuildCounterList();
  return true;
}

// Unbinding comes first because it needs the list of controllers that the later steps empty. A
// repeated call finds empty lists and merely sets the flag again.
void SCSISubsystem::ReleaseConfig() {
  UnbindControllers();
  m_Children.clear();
  // The lists refer into the objects: emptied before the objects go.
  m_Buses.clear();
  m_Drives.clear();
  m_Controllers.clear();  // with their buses and drives
  m_WalkedBuses.clear();
  m_WalkedDrives.clear();
  SetConfigInvalid(true);
}

// The slot records hold plain pointers to the controllers, which would dangle if the controllers
// were destroyed first.
void SCSISubsystem::UnbindControllers() {
  if (m_pPci != nullptr && !m_Controllers.empty()) m_pPci->UnbindDevices(m_Controllers);
  m_pPci = nullptr;
}

// The prefix holds the quoted server id and configuration time, each followed by a comma, so a
// builder appends its own columns directly.
void SCSISubsystem::BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                                   std::vector<std::string>& statements) {
  const std::string head = QuoteSqlColumn(serverId, storage_rows::kServerIdChars) + "," + QuoteSqlText(cfgTime) + ",";
  BuildAdapterCfgSQL(head, statements);
  BuildBusCfgSQL(head, statements);
  BuildDriveCfgSQL(head, statements);
}

// Values must follow the column list in order and number: the prefix fills the first two of the
// six columns, the code below the other four.
void SCSISubsystem::BuildAdapterCfgSQL(const std::string& head, std::vector<std::string>& statements) const {
  for (const auto& controller : m_Controllers) {
    statements.push_back(
        TabbedInsert("SCSI_Adapter_Cfg", {"Server_Id", "Cfg_Time", "Cntlr_Id", "PCI_Slot", "Model_Id", "Model_Name"},
                     head + IntToString(controller->GetCntlrIndex()) + "," + IntToString(controller->GetPCISlot()) +
                         "," + IntToString(controller->GetModelId()) + "," + Text(controller->GetModelName())));
  }
}

// Runs over m_Buses and not over the controllers, so buses that were created or that no controller
// adopted get a row as well.
void SCSISubsystem::BuildBusCfgSQL(const std::string& head, std::vector<std::string>& statements) const {
  for (const SCSICntlrBus* bus : m_Buses) {
    statements.push_back(
        TabbedInsert("SCSI_Bus_Cfg", {"Server_Id", "Cfg_Time", "Cntlr_Id", "SCSI_Bus", "Model_Id", "Model_Name"},
                     head + IntToString(bus->GetCntlrIndex()) + "," + IntToString(bus->GetBusNumber()) + "," +
                         Text(bus->GetModelString()) + "," + Text(bus->GetModelName())));
  }
}

// Unadopted drives are included. Ten columns are named: two from the prefix and eight from the
// drive.
void SCSISubsystem::BuildDriveCfgSQL(const std::string& head, std::vector<std::string>& statements) const {
  for (const SCSIDrive* drive : m_Drives) {
    statements.push_back(TabbedInsert("SCSI_Drive_Cfg",
                                      {"Server_Id", "Cfg_Time", "Cntlr_Id", "SCSI_Bus", "SCSI_Id", "Drive_Id",
                                       "Model_Id", "Drive_MB", "RPM", "Model_Name"},
                                      head + IntToString(drive->GetCntlrIndex()) + "," +
                                          IntToString(drive->GetBusNumber()) + "," + IntToString(drive->GetScsiId()) +
                                          "," + IntToString(drive->GetDriveIndex()) + "," +
                                          Text(drive->GetModelNumber()) + "," + IntToString(drive->GetCapacityMb()) +
                                          "," + IntToString(drive->GetRpm()) + "," + Text(drive->GetModelName())));
  }
}

// The prefix carries the sample time here, and the configuration time follows the key columns as a
// fragment with a comma on both sides. NodeValues fills the five columns from Node_Seq to the
// action, so an adapter row has 2 + 1 + 1 + 5 + 4 = 13 values.
void SCSISubsystem::BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                    const std::string& sampleTime, std::vector<std::string>& statements) {
  const std::string head =
      QuoteSqlColumn(serverId, storage_rows::kServerIdChars) + "," + QuoteSqlText(sampleTime) + ",";
  const std::string cfg = "," + QuoteSqlText(cfgTime) + ",";
  for (const auto& controller : m_Controllers) {
    statements.push_back(
        TabbedInsert("SCSI_Adapter_Metrics",
                     {"Server_Id", "Sample_Time", "Cntlr_Id", "Cfg_Time", "Node_Seq", "Adapter_Performance",
                      "Adapter_Subtree_Status", "Adapter_Message", "Adapter_Action", "Transfers_Per_Sec",
                      "Bytes_Per_Sec", "Sec_Per_Transfer", "Queue_Length"},
                     head + IntToString(controller->GetCntlrIndex()) + cfg + NodeValues(*controller) +
                         MetricValues({&controller->TransfersPerSec(), &controller->BytesPerSec(),
                                       &controller->SecPerTransfer(), &controller->QueueLength()})));
  }
  for (SCSICntlrBus* bus : m_Buses) {
    statements.push_back(TabbedInsert(
        "SCSI_Bus_Metrics",
        {"Server_Id", "Sample_Time", "Cntlr_Id", "SCSI_Bus", "Cfg_Time", "Node_Seq", "Bus_Performance",
         "Bus_Subtree_Status", "Bus_Message", "Bus_Action", "Transfers_Per_Sec", "Bytes_Per_Sec", "SCSI_Bus_Pct"},
        head + IntToString(bus->GetCntlrIndex()) + "," + IntToString(bus->GetBusNumber()) + cfg + NodeValues(*bus) +
            MetricValues({&bus->TransfersPerSec(), &bus->BytesPerSec(), &bus->Utilization()})));
  }
  for (SCSIDrive* drive : m_Drives) {
    // Yields the address of the drive's own metric. The order of the calls below must match the
    // last seven column names.
    const auto counter = [drive](SCSIDrive::Counter which) { return &drive->GetCounter(which); };
    statements.push_back(TabbedInsert(
        "SCSI_Drive_Metrics",
        {"Server_Id", "Sample_Time", "Cntlr_Id", "SCSI_Bus", "Drive_Id", "Cfg_Time", "Node_Seq", "Drive_Performance",
         "Drive_Subtree_Status", "Drive_Message", "Drive_Action", "Reads_Per_Sec", "Writes_Per_Sec",
         "Read_Bytes_Per_Sec", "Write_Bytes_Per_Sec", "Sec_Per_Read", "Sec_Per_Write", "Queue_Length"},
        head + IntToString(drive->GetCntlrIndex()) + "," + IntToString(drive->GetBusNumber()) + "," +
            IntToString(drive->GetDriveIndex()) + cfg + NodeValues(*drive) +
            MetricValues({counter(SCSIDrive::kReadsPerSec), counter(SCSIDrive::kWritesPerSec),
                          counter(SCSIDrive::kReadBytesPerSec), counter(SCSIDrive::kWriteBytesPerSec),
                          counter(SCSIDrive::kSecPerRead), counter(SCSIDrive::kSecPerWrite),
                          counter(SCSIDrive::kQueueLength)})));
  }
}

// The disk is set before the flag, because a drive without a disk ignores a request to turn the
// flag on. The search stops at the first equal name, and an unmatched drive is left as it was.
bool SCSISubsystem::MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks) {
  for (SCSIDrive* drive : m_Drives) {
    for (int32_t j = 0; j < disks.GetDiskCount(); ++j) {
      OSPhysicalDisk* disk = disks.GetDisk(j);
      if (disk->GetWindowsDiskName() != drive->GetWindowsDiskName()) continue;
      drive->SetOSDisk(disk);
      drive->SetPerformanceKnown(true);
      disk->SetBackingDrive(drive->GetController());
      break;
    }
  }
  return true;
}

bool SCSISubsystem::AllDrivesMapped() const {
  for (const SCSIDrive* drive : m_Drives) {
    if (drive->GetOSDisk() == nullptr) return false;
  }
  return true;
}

// A null subsystem means there is nothing to bind and counts as success. The pointer is kept for
// UnbindControllers. Slot 3 is looked up by number, while slot 0 or -1 leads to the embedded SCSI
// function; a controller without a record stays unbound and the result is still true.
bool SCSISubsystem::AttachControllersToPciSlots(PCISubsystem* pci) {
  if (pci == nullptr) return true;
  m_pPci = pci;
  for (const auto& controller : m_Controllers) {
    const int32_t slot = controller->GetPCISlot();
    PCIDevice* record = slot <= 0 ? pci->FindEmbeddedDevice(kScsiClass) : pci->FindDeviceBySlot(slot);
    if (record != nullptr) record->m_pBoundDevice = controller.get();
  }
  return true;
}

// The pointers hold until the next ReleaseConfig, which destroys the controllers.
std::vector<KZRController*> SCSISubsystem::GetControllers() const {
  std::vector<KZRController*> controllers;
  for (const auto& controller : m_Controllers) controllers.push_back(controller.get());
  return controllers;
}

// Two controllers at 120.5 and 30 give 150.5; none give 0.
double SCSISubsystem::SumTransfersPerSec() const {
  double sum = 0;
  for (const auto& controller : m_Controllers) sum += controller->TransfersPerSec().GetValue();
  return sum;
}
