/*
 * Reads the agent's controller, bus, drive and logical drive tables over SNMP, joins the rows into
 * one tree per controller and writes the tree out as SQL rows. Discover runs the four walks, then
 * AssembleTree lets each controller take its own objects out of the walked lists. Plain pointer
 * lists beside the owning ones keep the objects reachable for disk mapping and row building after
 * ownership has moved. The config-invalid flag steers the life cycle: Discover works while it is
 * set, ComputeMetrics and AnalyzePerformance while it is clear.
 */
#include "analyser/storage/array/RampartStorageSubsystem.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/StorageRows.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/StorageWalk.h"
#include "analyser/storage/ata/ATASubsystem.h"
#include "analyser/storage/base/KZRPhyArray.h"
#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"

namespace {

using storage_walk::Column;
using storage_walk::IndexFromEnd;
using storage_walk::WalkTable;

// Each byte of the list is one drive index, so bytes 0, 1, 4 name the drives 0, 1 and 4.
std::vector<int32_t> Indexes(const UIntList& bytes) {
  std::vector<int32_t> indexes;
  for (uint32_t b : bytes) indexes.push_back(static_cast<int32_t>(b));
  return indexes;
}

// The number at the start of a text as a C conversion reads it (leading
// white space and a sign allowed), within 32 bits; 0 without one.
int32_t LeadingNumber(const std::string& text) {
  // strtoll itself stops at the 64-bit limits on overflow, so the two tests below also cover
  // numbers far too long for it. "3 x" gives 3, and 5000000000 gives 2147483647.
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

}  // namespace

RampartStorageSubsystem::RampartStorageSubsystem() : MonitoredDevice("Rampart Storage SubSystem") {}

// The class name is spelled out because a virtual call from a destructor does not reach a derived
// class. The release also takes the controllers out of the PCI records, which would otherwise
// point to deleted objects.
RampartStorageSubsystem::~RampartStorageSubsystem() { RampartStorageSubsystem::ReleaseConfig(); }

std::string RampartStorageSubsystem::GetTreeLabel() {
  return StorageMsg("RAMPARTSST_Rampart_Subsystem_Tree", "Rampart SubSystem");
}

bool RampartStorageSubsystem::WriteTreeRecord(std::FILE* file) {
  // The keys are set before the file is tested, so they are in place even when nothing is written.
  m_sParentKey = "Storage";
  m_sKey = "RAMPART";
  if (file == nullptr) return false;
  WriteRecordLine(file);
  return true;
}

bool RampartStorageSubsystem::MarkPerformanceKnown() {
  bool known = true;
  for (const auto& controller : m_Controllers) {
    // The loop does not stop at the first unknown controller, because the call also updates the
    // flags of the controller it is made on.
    if (!controller->MarkPerformanceKnown()) known = false;
  }
  m_bPerformanceKnown = known;
  return known;
}

// The storage page is the storage root's.
std::vector<std::string> RampartStorageSubsystem::GetConfigDetails() { return {}; }

// The counters are built by the controllers, which SetupMetrics calls one by one.
bool RampartStorageSubsystem::BuildCounterList() { return true; }

void RampartStorageSubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  for (const auto& controller : m_Controllers) controller->SetHistoryLength(samples);
}

bool RampartStorageSubsystem::ComputeMetrics() {
  // False tells the caller that nothing was computed; the controllers are left untouched until a
  // new discovery succeeds.
  if (m_bConfigInvalid) return false;
  for (const auto& controller : m_Controllers) controller->ComputeMetrics();
  return true;
}

bool RampartStorageSubsystem::AnalyzePerformance() {
  if (m_bConfigInvalid) return false;
  for (const auto& controller : m_Controllers) controller->AnalyzePerformance();
  return true;
}

// The rows come from BuildConfigSQL and BuildMetricsSQL.
std::vector<std::string> RampartStorageSubsystem::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> RampartStorageSubsystem::GetMetricsSQL(const std::string&, const std::string&,
                                                                const std::string&) {
  return {};
}

// Returns false at once while the configuration is valid, so a rediscovery needs the flag to be
// set first. The walks run in order and stop at the first that fails; everything read so far is
// then released, so no half-built tree stays behind.
bool RampartStorageSubsystem::Discover(SnmpSession& session, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  // The flag may have been set while the old tree was still in place, so that tree is dropped
  // before new rows are read.
  ReleaseConfig();
  SetContext(context);
  if (!DiscoverControllers(session) || !DiscoverBuses(session) || !DiscoverPhysicalDrives(session) ||
      !DiscoverLogicalDrives(session)) {
    ReleaseConfig();
    return false;
  }
  AssembleTree();
  // Cleared last, after the tree is complete, since it is what opens the metric and analysis
  // steps.
  SetConfigInvalid(false);
  return true;
}

// The walk over column 1 yields the controller indexes; the other columns are read singly with the
// index as row suffix, such as ".2" for controller 2.
bool RampartStorageSubsystem::DiscoverControllers(SnmpSession& session) {
  m_Controllers.clear();
  const std::string table = kControllerTable;
  const std::string accel = kAcceleratorTable;
  return WalkTable(session, Column(table, 1), [&](const SnmpOid&, const SnmpValue& value) {
    const int32_t index = value.AsInteger();
    // A second row with a known index would adopt the same buses and drives
    // again: the first controller of an index wins.
    for (const auto& known : m_Controllers) {
      // Returning true skips the row and lets the walk go on.
      if (known->GetCntlrIndex() == index) return true;
    }
    auto c = std::make_unique<KZRRampartCntlr>();
    c->SetContext(m_pContext);
    c->SetCntlrIndex(index);
    const std::string row = "." + IntToString(index);
    // The reads from here to the accelerator part stand outside the try block, so a failure in one
    // of them is not absorbed the way a missing accelerator row is.
    c->LookupModel(session.SNMPGetInt(Column(table, 2) + row));
    c->SetPCISlot(session.SNMPGetInt(Column(table, 5) + row));
    c->SetColumn19Value(session.SNMPGetInt(Column(table, 19) + row));
    c->SetPortCount(session.SNMPGetInt(Column(table, 21) + row));
    // The identifier is kept and then used for the first read, so a later re-read asks for exactly
    // the same value. The status below follows the same pattern.
    c->SetRoleOid(Column(table, 9) + row);
    c->SetRole(session.SNMPGetInt(c->GetRoleOid()));
    c->SetStatusOid(Column(table, 10) + row);
    c->SetCntlrStatus(session.SNMPGetInt(c->GetStatusOid()));
    c->SetPartnerSlot(session.SNMPGetInt(Column(table, 8) + row));
    c->SetColumn16Value(session.SNMPGetInt(Column(table, 16) + row));
    // The accelerator row is optional: a controller without one keeps its
    // cache defaults.
    try {
      // The three identifiers are set before the first accelerator read, so they are filled in
      // even for a controller without such a row.
      c->SetCacheStatusOid(Column(accel, 2) + row);
      c->SetWriteCacheOid(Column(accel, 3) + row);
      c->SetReadRatioOid(Column(accel, 13) + row);
      c->SetCacheStatus(session.SNMPGetInt(c->GetCacheStatusOid()));
      // The division drops the remainder: 65536 becomes 64, and anything from 0 to 1023 becomes 0.
      c->SetWriteCacheMb(session.SNMPGetInt(c->GetWriteCacheOid()) / 1024);
      c->SetReadCacheMb(session.SNMPGetInt(Column(accel, 10) + row) / 1024);
      c->SetTotalCacheMb(session.SNMPGetInt(Column(accel, 12) + row) / 1024);
      c->SetReadPercent(session.SNMPGetInt(c->GetReadRatioOid()));
      c->SetWritePercent(session.SNMPGetInt(Column(accel, 14) + row));
      const int32_t read = c->GetReadPercent();
      const int32_t write = c->GetWritePercent();
      // With both percentages in range, the sizes read above are replaced by shares of the total:
      // 25 and 75 percent of 64 MB give 16 and 48. Otherwise the sizes as read stay and the ratios
      // remain marked as not valid.
      if (read >= 0 && read <= 100 && write >= 0 && write <= 100) {
        c->SetCacheRatiosValid(true);
        const double total = c->GetTotalCacheMb();
        c->SetReadCacheMb(RoundToInt(read * total * 0.01));
        c->SetWriteCacheMb(RoundToInt(write * total * 0.01));
      }
    } catch (const CKZRException&) {
      // A row that breaks off midway keeps the values set before the failing read.
      c->SetCacheRatiosValid(false);
    }
    m_Controllers.push_back(std::move(c));
    return true;
  });
}

// The last two parts of a returned identifier are the controller index and the bus number, so one
// ending in ".2.1" is bus 1 of controller 2.
bool RampartStorageSubsystem::DiscoverBuses(SnmpSession& session) {
  m_Buses.clear();
  m_WalkedBuses.clear();
  const std::string table = kStorageBoxTable;
  return WalkTable(session, Column(table, 4), [&](const SnmpOid& returned, const SnmpValue& value) {
    const int32_t controller = IndexFromEnd(returned, 2);
    const int32_t number = IndexFromEnd(returned, 1);
    // The table also lists boxes that belong to SCSI controllers; taking them in would create
    // array buses that do not exist.
    if (IsScsiControllerBox(session, controller, number)) return true;
    auto bus = std::make_unique<RampartBus>();
    bus->SetContext(m_pContext);
    bus->SetModel(value.AsText());
    bus->SetCntlrIndex(controller);
    bus->SetBusNumber(number);
    const std::string row = "." + IntToString(controller) + "." + IntToString(number);
    bus->SetBayCount(session.SNMPGetInt(Column(table, 13) + row));
    bus->SetEnclosureValue(0, session.SNMPGetInt(Column(table, 8) + row));
    bus->SetEnclosureValue(1, session.SNMPGetInt(Column(table, 14) + row));
    bus->SetEnclosureValue(2, session.SNMPGetInt(Column(table, 15) + row));
    // The plain pointer is taken before the move, which leaves `bus` empty. m_WalkedBuses owns the
    // bus until a controller adopts it.
    m_Buses.push_back(bus.get());
    m_WalkedBuses.push_back(std::move(bus));
    return true;
  });
}

// Looks through the SCSI target rows of this controller and bus for one of the box type. The rows
// end in controller, bus and target, hence the positions 3 and 2 from the end.
bool RampartStorageSubsystem::IsScsiControllerBox(SnmpSession& session, int32_t controller, int32_t bus) {
  const std::string prefix =
      std::string(kScsiTargetTypeColumn) + "." + IntToString(controller) + "." + IntToString(bus);
  bool found = false;
  try {
    session.WalkColumn(prefix, [&](const SnmpOid& returned, const SnmpValue& value) {
      // The first row of another controller or bus ends the walk, so a neighbour's box cannot be
      // taken for this one.
      if (IndexFromEnd(returned, 3) != controller || IndexFromEnd(returned, 2) != bus) return false;
      if (value.AsInteger() == kScsiBoxType) {
        found = true;
        return false;
      }
      return true;
    });
  } catch (const CKZRException&) {
    // A type that is no number decides nothing: the row is an array bus.
    return false;
  }
  return found;
}

// The walk supplies the row identifiers; the value it returns is ignored, and column 3 is read
// again below when the model is looked up.
bool RampartStorageSubsystem::DiscoverPhysicalDrives(SnmpSession& session) {
  m_PhysicalDrives.clear();
  m_WalkedDrives.clear();
  const std::string table = kPhysicalDriveTable;
  return WalkTable(session, Column(table, 3), [&](const SnmpOid& returned, const SnmpValue&) {
    auto drive = std::make_unique<KZRRampartPhyDrive>();
    drive->SetContext(m_pContext);
    drive->SetCntlrIndex(IndexFromEnd(returned, 2));
    drive->SetDriveIndex(IndexFromEnd(returned, 1));
    // Takes the last two parts of the returned identifier, controller and drive index, as the
    // suffix for the other columns of the same row.
    const std::string row = storage_walk::RowSuffix(returned, 2);
    drive->SetScsiId(session.SNMPGetInt(Column(table, 5) + row));
    drive->SetCapacityMb(session.SNMPGetInt(Column(table, 45) + row));
    drive->SetStatusOid(Column(table, 6) + row);
    drive->SetDriveStatus(session.SNMPGetInt(drive->GetStatusOid()));
    drive->SetAgentValue(session.SNMPGetInt(Column(table, 37) + row));
    drive->SetBusNumber(session.SNMPGetInt(Column(table, 50) + row));
    const int32_t width = session.SNMPGetInt(Column(table, 53) + row);
    const int32_t speed = session.SNMPGetInt(Column(table, 54) + row);
    // The speed goes in first, although the width is read first.
    drive->SetProtocolFromSnmp(speed, width);
    drive->SetAgentConfigValue(session.SNMPGetInt(Column(table, 58) + row));
    // Any other value leaves the drive in its default state. The state decides whether the drive
    // can raise its bus's subtree status.
    if (drive->GetAgentConfigValue() == 2) {
      drive->SetConfiguredState(ArrayPhysicalDrive::kConfigured);
    }
    // A failed drive keeps the model defaults.
    if (!drive->IsFailed()) drive->LookupModel(session.SNMPGetString(Column(table, 3) + row));
    m_PhysicalDrives.push_back(drive.get());
    m_WalkedDrives.push_back(std::move(drive));
    return true;
  });
}

// The number is -1 unless the agent's text starts with "Disk"; a text shorter than four characters
// simply compares unequal. A text that does start so but yields a name without a leading number
// gives 0, not -1.
void RampartStorageSubsystem::ParseWindowsDisk(const std::string& agentText, std::string& name, int32_t& number) {
  name = ATASubsystem::WindowsDiskName(agentText);
  number = agentText.compare(0, 4, "Disk") == 0 ? LeadingNumber(name) : -1;
}

// Column 3 is walked because its value, the fault tolerance, sets the RAID level. The identifiers
// of all five settings that KZRRampartLgclDrive::InValidateConfig compares are kept along the way.
bool RampartStorageSubsystem::DiscoverLogicalDrives(SnmpSession& session) {
  m_LogicalDrives.clear();
  m_WalkedLogicalDrives.clear();
  const std::string table = kLogicalDriveTable;
  return WalkTable(session, Column(table, 3), [&](const SnmpOid& returned, const SnmpValue& value) {
    auto drive = std::make_unique<KZRRampartLgclDrive>();
    drive->SetContext(m_pContext);
    drive->SetLogicalDriveNumber(IndexFromEnd(returned, 1));
    drive->SetCntlrIndex(IndexFromEnd(returned, 2));
    drive->GetRaidLevel().SetFromFaultTolerance(value.AsInteger());
    const std::string row = storage_walk::RowSuffix(returned, 2);
    drive->SetFaultToleranceOid(Column(table, 3) + row);
    drive->SetStatusOid(Column(table, 4) + row);
    drive->SetLdStatus(session.SNMPGetInt(drive->GetStatusOid()));
    drive->SetAgentValue(session.SNMPGetInt(Column(table, 11) + row));
    drive->SetSizeOid(Column(table, 9) + row);
    drive->SetSizeMb(session.SNMPGetInt(drive->GetSizeOid()));
    drive->SetStripeSizeOid(Column(table, 13) + row);
    drive->SetStripeSizeKb(session.SNMPGetInt(drive->GetStripeSizeOid()));
    // Member and spare lists are read as address bytes, one drive index per byte.
    drive->SetMemberDriveIndexes(Indexes(session.SNMPGetIpAddress(Column(table, 10) + row)));
    drive->SetSpareDriveIndexes(Indexes(session.SNMPGetIpAddress(Column(table, 8) + row)));
    drive->SetCacheStatusOid(Column(table, 7) + row);
    drive->SetCacheStatus(session.SNMPGetInt(drive->GetCacheStatusOid()));
    std::string name;
    int32_t number = -1;
    ParseWindowsDisk(session.SNMPGetString(Column(table, 14) + row), name, number);
    // The name is kept as the location because MapToOSPhysicalDisks matches on it.
    drive->SetLocation(name);
    drive->SetWindowsDiskNumber(number);
    m_LogicalDrives.push_back(drive.get());
    m_WalkedLogicalDrives.push_back(std::move(drive));
    return true;
  });
}

// The order inside the loop matters. Buses come before drives because each drive is handed to the
// bus of its number, and both drives and logical drives have to be in place before arrays can be
// formed from them. Drives can be marked as unassigned once the arrays exist, and the children are
// registered when nothing more is added.
bool RampartStorageSubsystem::AssembleTree() {
  std::vector<KZRRampartCntlr*> all;
  // The complete list is built first, so that a controller can find a partner that comes later in
  // the table.
  for (const auto& controller : m_Controllers) all.push_back(controller.get());
  for (KZRRampartCntlr* controller : all) {
    controller->AttachBuses(m_WalkedBuses);
    // Gets the plain drive list, which has no empty places, whereas the walked list loses entries
    // as controllers take their drives. New buses are added to m_Buses and so get their SQL rows
    // too.
    controller->CreateBuses(m_Buses, m_PhysicalDrives);
    controller->AttachDrives(m_WalkedDrives);
    controller->AttachLogicalDrives(m_WalkedLogicalDrives);
    controller->FormArrays(m_Arrays);
    controller->MarkUnassignedDrives();
    // A slot of 0 or below names no partner, and the pointer stays null.
    if (controller->GetPartnerSlot() > 0) {
      controller->SetPartner(KZRRampartCntlr::FindBySlot(all, controller->GetPartnerSlot()));
    }
    controller->RegisterChildren();
  }
  return true;
}

// Links each Windows disk to the first logical drive whose location equals the disk's name. It has
// to run after Discover, which fills the list and gives the drives their controllers.
bool RampartStorageSubsystem::MapToOSPhysicalDisks(OSPhysicalDiskSubsystem& disks) {
  for (int32_t i = 0; i < disks.GetDiskCount(); ++i) {
    OSPhysicalDisk* disk = disks.GetDisk(i);
    const std::string key = disk->GetWindowsDiskName();
    for (KZRRampartLgclDrive* drive : m_LogicalDrives) {
      // Drives without a Windows disk are passed over first, so their placeholder text is not
      // compared with a disk name.
      if (drive->GetLocation() == kUnassigned || drive->GetLocation() != key) continue;
      drive->SetOSPhysicalDisk(disk);
      // The disk is backed by the controller, not by the logical drive; the logical drive keeps
      // its own link to the disk.
      disk->SetBackingDrive(drive->GetController());
      disk->SetControllerId(static_cast<int16_t>(drive->GetCntlrIndex()));
      break;
    }
  }
  return true;
}

// Also true when there is no controller at all.
bool RampartStorageSubsystem::AllLogicalDrivesMapped() const {
  for (const auto& controller : m_Controllers) {
    if (!controller->AllLogicalDrivesMapped()) return false;
  }
  return true;
}

// Stops at the first controller that reports a change, so later ones are not read again. It only
// reports: the flag is not set here, and a configuration already marked as invalid answers false
// because there is nothing left to compare.
bool RampartStorageSubsystem::InValidateConfig(SnmpSession& session) {
  if (m_bConfigInvalid) return false;
  for (const auto& controller : m_Controllers) {
    if (controller->InValidateConfig(session)) return true;
  }
  return false;
}

bool RampartStorageSubsystem::GetConfigSummary(std::vector<std::string>&) { return true; }

bool RampartStorageSubsystem::SetupMetrics() {
  for (const auto& controller : m_Controllers) controller->BuildCounterList();
  return true;
}

void RampartStorageSubsystem::ReleaseConfig() {
  // Comes first because the PCI subsystem is given the controller list to find its bindings, so
  // the controllers still have to exist.
  UnbindControllers();
  // The controllers delete what they adopted; the walked lists what nobody did.
  m_Controllers.clear();
  m_WalkedDrives.clear();
  m_WalkedBuses.clear();
  m_WalkedLogicalDrives.clear();
  // From here on the lists hold pointers to deleted objects; they are emptied without being
  // followed.
  m_PhysicalDrives.clear();
  m_Buses.clear();
  m_LogicalDrives.clear();
  m_Arrays.clear();
  m_Children.clear();
  // Makes the next Discover call do its work.
  SetConfigInvalid(true);
}

// Does nothing before AttachControllersToPciSlots has supplied a PCI subsystem. The pointer is
// cleared afterwards, so a second call has no effect.
void RampartStorageSubsystem::UnbindControllers() {
  if (m_pPci != nullptr && !m_Controllers.empty()) m_pPci->UnbindDevices(m_Controllers);
  m_pPci = nullptr;
}

// The records get plain pointers to the controllers, so the PCI subsystem is remembered for
// UnbindControllers to remove them before the controllers are deleted.
bool RampartStorageSubsystem::AttachControllersToPciSlots(PCISubsystem* pci) {
  if (pci == nullptr) return true;
  m_pPci = pci;
  // Array functions on the system board carry class bit 8.
  constexpr int32_t kArrayClass = 8;
  for (const auto& controller : m_Controllers) {
    if (controller->GetModelId() == KZRRampartCntlr::kModelWithoutPci) continue;
    const int32_t slot = controller->GetPCISlot();
    // A positive slot is looked up by number, for example 3; slot 0 or below means a controller on
    // the system board, found by its class. A controller without a matching record stays unbound.
    PCIDevice* record = slot > 0 ? pci->FindDeviceBySlot(slot) : pci->FindEmbeddedDevice(kArrayClass);
    if (record != nullptr) record->m_pBoundDevice = controller.get();
  }
  return true;
}

// Links run both ways: the record points to its controller and the controller lists the record.
// Discovery keeps one controller per index, so a record matches at most one.
void RampartStorageSubsystem::AssignAttachments(std::vector<StorageAttachment*> records) {
  for (StorageAttachment* record : records) {
    if (record == nullptr) continue;
    for (const auto& controller : m_Controllers) {
      if (record->m_iHostIndex != controller->GetCntlrIndex()) continue;
      record->m_pArrayCntlr = controller.get();
      controller->AddAttachment(record);
    }
  }
}

std::vector<KZRController*> RampartStorageSubsystem::GetControllers() const {
  std::vector<KZRController*> controllers;
  for (const auto& controller : m_Controllers) controllers.push_back(controller.get());
  return controllers;
}

double RampartStorageSubsystem::SumTransfersPerSec() const {
  double sum = 0;
  for (const auto& controller : m_Controllers) sum += controller->TransfersPerSec().GetValue();
  return sum;
}

// ---- Rows ----

namespace {

// The values of a row, joined by ",".
std::string Joined(const std::vector<std::string>& values) {
  // The values go in as they are, so texts have to be quoted before they get here.
  std::string joined;
  for (size_t v = 0; v < values.size(); ++v) joined += (v > 0 ? "," : "") + values[v];
  return joined;
}

// Values are matched to columns by position alone, so both lists have to keep the same order when
// a column is added.
std::string Insert(const char* table, std::initializer_list<const char*> columns,
                   const std::vector<std::string>& values, const char* blanks = " ") {
  return storage_rows::TabbedInsert(table, columns, Joined(values), blanks);
}

std::string Number(int32_t n) { return IntToString(n); }

std::string Letter(char letter) { return QuoteSqlText(std::string(1, letter)); }

std::string Text(const std::string& text) { return QuoteSqlColumn(text, storage_rows::kModelNameChars); }

std::string Value(const Metric& metric) { return FormatNumber(metric.GetValue()); }

// The value truncated toward zero, without decimals.
std::string Whole(const Metric& metric) {
  const double v = metric.GetValue();
  // Infinity and NaN have no whole number form and become 0.
  if (!std::isfinite(v)) return "0";
  // Converting a double outside the 64-bit range is undefined, so larger values are cut to this
  // limit, which lies just below 2^63 (about 9.22e18). Within it, 1234.9 becomes "1234" and
  // -1234.9 becomes "-1234".
  constexpr double kLimit = 9.0e18;
  if (v >= kLimit || v <= -kLimit) return std::to_string(static_cast<long long>(v > 0 ? kLimit : -kLimit));
  return std::to_string(static_cast<long long>(std::trunc(v)));
}

// Node number, status, subtree status, analysis and action message ids.
void AppendStatus(std::vector<std::string>& values, const GenericObject& node) {
  // One entry carries five values already joined by commas, so the list has four entries fewer
  // than the columns it fills.
  values.push_back(storage_rows::NodeValues(node));
}

// An array without a controller is written with index -1.
int32_t CntlrIndexOf(const KZRPhyArray& array) {
  return array.GetController() != nullptr ? array.GetController()->GetCntlrIndex() : -1;
}

}  // namespace

// Appends one row per controller, array, logical drive, bus and drive, in that order, and leaves
// statements already in the list alone. Server, configuration time and controller index open every
// key, so the rows of one discovery belong together.
void RampartStorageSubsystem::BuildConfigSQL(const std::string& serverId, const std::string& cfgTime,
                                             std::vector<std::string>& statements) {
  const std::string id = QuoteSqlColumn(serverId, storage_rows::kServerIdChars);
  const std::string cfg = QuoteSqlText(cfgTime);
  for (const auto& c : m_Controllers) {
    statements.push_back(Insert("Rampart_Array_Cfg",
                                {"Server_Id", "Cfg_Time", "Cntlr_Id", "PCI_Slot", "Model_Id", "Model_Name"},
                                {id, cfg, Number(c->GetCntlrIndex()), Number(c->GetPCISlot()), Number(c->GetModelId()),
                                 Text(c->GetModelName())}));
  }
  for (KZRPhyArray* array : m_Arrays) {
    statements.push_back(Insert("RA_Drive_Array_Cfg", {"Server_Id", "Cfg_Time", "Cntlr_Id", "Drive_Array"},
                                {id, cfg, Number(CntlrIndexOf(*array)), Letter(array->GetLetter())}));
  }
  // The disk number is written as -1 for a drive whose agent text named no Windows disk.
  for (KZRRampartLgclDrive* l : m_LogicalDrives) {
    statements.push_back(
        Insert("RA_Logical_Drive_Cfg",
               {"Server_Id", "Cfg_Time", "Cntlr_Id", "Logical_Drive_Id", "OS_Physical_Disk", "Drive_Array", "Disk_Qty",
                "RAID_Level", "Stripe_KB", "MB"},
               {id, cfg, Number(l->GetCntlrIndex()), Number(l->GetLogicalDriveNumber()),
                Number(l->GetWindowsDiskNumber()), Letter(l->GetArrayLetter()), Number(l->GetMemberDriveCount()),
                Number(l->GetRaidLevel().GetLevel()), Number(l->GetStripeSizeKb()), Number(l->GetSizeMb())}));
  }
  // Model_Id is a quoted text here, while the controller rows carry a number in the column of that
  // name.
  for (RampartBus* bus : m_Buses) {
    statements.push_back(Insert("RA_SCSI_Bus_Cfg",
                                {"Server_Id", "Cfg_Time", "Cntlr_Id", "SCSI_Bus", "Model_Id", "Model_Name"},
                                {id, cfg, Number(bus->GetCntlrIndex()), Number(bus->GetBusNumber()),
                                 Text(bus->GetModelString()), Text(bus->GetModelName())}));
  }
  for (KZRRampartPhyDrive* d : m_PhysicalDrives) {
    statements.push_back(
        Insert("RA_Drive_Cfg",
               {"Server_Id", "Cfg_Time", "Cntlr_Id", "Drive_Id", "Drive_Array", "SCSI_Bus", "SCSI_Id", "Configured",
                "Model_Id", "Drive_MB", "RPM", "Model_Name"},
               {id, cfg, Number(d->GetCntlrIndex()), Number(d->GetDriveIndex()), Letter(d->GetArrayLetter()),
                Number(d->GetBusNumber()), Number(d->GetScsiId()), Number(d->GetConfiguredState()),
                Text(d->GetModelNumber()), Number(d->GetCapacityMb()), Number(d->GetRpm()), Text(d->GetModelName())}));
  }
}

// Appends the current values of the same objects. Each row carries the sample time as well as the
// configuration time, which ties it to the rows from BuildConfigSQL, so both have to be given the
// same configuration time.
void RampartStorageSubsystem::BuildMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                              const std::string& sampleTime, std::vector<std::string>& statements) {
  const std::string id = QuoteSqlColumn(serverId, storage_rows::kServerIdChars);
  const std::string cfg = QuoteSqlText(cfgTime);
  const std::string sample = QuoteSqlText(sampleTime);
  for (const auto& c : m_Controllers) {
    std::vector<std::string> values{id, sample, Number(c->GetCntlrIndex()), cfg};
    AppendStatus(values, *c);
    // The closing "0" fills Cntlr_Queue_Pct, for which no metric is read.
    values.insert(values.end(), {Value(c->TransfersPerSec()), Value(c->BytesPerSec()), Value(c->SecPerTransfer()),
                                 Value(c->QueueLength()), "0"});
    statements.push_back(Insert("Rampart_Array_Metrics",
                                {"Server_Id", "Sample_Time", "Cntlr_Id", "Cfg_Time", "Node_Seq", "Cntlr_Performance",
                                 "Cntlr_Subtree_Status", "Cntlr_Message", "Cntlr_Action", "Transfers_Per_Sec",
                                 "Bytes_Per_Sec", "Sec_Per_Transfer", "Cntlr_Queue", "Cntlr_Queue_Pct"},
                                values));
  }
  for (KZRPhyArray* a : m_Arrays) {
    std::vector<std::string> values{id, sample, Number(CntlrIndexOf(*a)), Letter(a->GetLetter()), cfg};
    AppendStatus(values, *a);
    // The read bytes are the one rate written as a whole number; the others keep the format of
    // FormatNumber.
    values.insert(values.end(),
                  {Value(a->DiskReadsPerSec()), Whole(a->DiskReadBytesPerSec()), Value(a->DiskSecPerRead()),
                   Value(a->DiskWritesPerSec()), Value(a->DiskWriteBytesPerSec()), Value(a->DiskSecPerWrite()),
                   Value(a->DiskQueueLength())});
    statements.push_back(
        Insert("RA_Drive_Array_Metrics",
               {"Server_Id", "Sample_Time", "Cntlr_Id", "Drive_Array", "Cfg_Time", "Node_Seq", "Array_Performance",
                "Array_Subtree_Status", "Array_Message", "Array_Action", "Disk_Reads_Per_Sec",
                "Disk_Read_Bytes_Per_Sec", "Disk_Sec_Per_Read", "Disk_Writes_Per_Sec", "Disk_Write_Bytes_Per_Sec",
                "Disk_Sec_Per_Write", "Disk_Queue_Length"},
               values));
  }
  // A drive skipped here still has its configuration row, as BuildConfigSQL writes one for each
  // logical drive.
  for (KZRRampartLgclDrive* l : m_LogicalDrives) {
    // A logical drive outside every array has no metrics row.
    if (l->IsWithoutArray()) continue;
    // Of the node values this table takes just the node number, so AppendStatus is not used.
    statements.push_back(Insert(
        "RA_Logical_Drive_Metrics",
        {"Server_Id", "Sample_Time", "Cntlr_Id", "Logical_Drive_Id", "Cfg_Time", "Node_Seq", "Reads_Per_Sec",
         "Writes_Per_Sec", "Read_Bytes_Per_Sec", "Write_Bytes_Per_Sec", "Sec_Per_Read", "Sec_Per_Write",
         "Queue_Length"},
        {id, sample, Number(l->GetCntlrIndex()), Number(l->GetLogicalDriveNumber()), cfg, Number(l->GetNodeSeq()),
         Value(l->ReadsPerSec()), Value(l->WritesPerSec()), Value(l->ReadBytesPerSec()), Value(l->WriteBytesPerSec()),
         Value(l->SecPerRead()), Value(l->SecPerWrite()), Value(l->QueueLength())}));
  }
  for (RampartBus* bus : m_Buses) {
    std::vector<std::string> values{id, sample, Number(bus->GetCntlrIndex()), Number(bus->GetBusNumber()), cfg};
    AppendStatus(values, *bus);
    values.insert(values.end(), {Value(bus->TransfersPerSec()), Value(bus->BytesPerSec()), Value(bus->Utilization())});
    statements.push_back(Insert(
        "RA_SCSI_Bus_Metrics",
        {"Server_Id", "Sample_Time", "Cntlr_Id", "SCSI_Bus", "Cfg_Time", "Node_Seq", "Bus_Performance",
         "Bus_Subtree_Status", "Bus_Message", "Bus_Action", "Transfers_Per_Sec", "Bytes_Per_Sec", "SCSI_Bus_Pct"},
        values));
  }
  // The node number is the drive's own while the four status values may come from its array, so
  // they are added singly instead of through AppendStatus.
  for (KZRRampartPhyDrive* d : m_PhysicalDrives) {
    std::vector<std::string> values{id,
                                    sample,
                                    Number(d->GetCntlrIndex()),
                                    Number(d->GetBusNumber()),
                                    Number(d->GetDriveIndex()),
                                    cfg,
                                    Number(d->GetNodeSeq())};
    // A drive has no rates of its own: a member shows its array's.
    KZRPhyArray* a = d->GetArray();
    // The cast gives both branches a common type, so the reference binds to the array or the drive
    // itself without a copy.
    const GenericObject& status = a != nullptr ? static_cast<const GenericObject&>(*a) : *d;
    values.push_back(Number(status.GetStatus()));
    values.push_back(Number(status.GetStoredSubtreeStatus()));
    values.push_back(Number(status.GetAnalysisMsgId()));
    values.push_back(Number(status.GetActionMsgId()));
    if (a != nullptr) {
      // Both operation rates come first, then the byte rates, then the times; the array rows above
      // group reads and writes instead, so the two lists cannot be exchanged.
      values.insert(values.end(),
                    {Value(a->DiskReadsPerSec()), Value(a->DiskWritesPerSec()), Value(a->DiskReadBytesPerSec()),
                     Value(a->DiskWriteBytesPerSec()), Value(a->DiskSecPerRead()), Value(a->DiskSecPerWrite()),
                     Value(a->DiskQueueLength())});
    } else {
      // Seven zeros stand in for the seven rate columns, which keeps the value count equal to the
      // column count.
      values.insert(values.end(), 7, "0");
    }
    statements.push_back(Insert(
        "RA_Drive_Metrics",
        {"Server_Id", "Sample_Time", "Cntlr_Id", "SCSI_Bus", "Drive_Id", "Cfg_Time", "Node_Seq", "Drive_Performance",
         "Drive_Subtree_Status", "Drive_Message", "Drive_Action", "Reads_Per_Sec", "Writes_Per_Sec",
         "Read_Bytes_Per_Sec", "Write_Bytes_Per_Sec", "Sec_Per_Read", "Sec_Per_Write", "Queue_Length"},
        values, "   "));
  }
}
