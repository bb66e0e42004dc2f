/*
 * Runs six storage families as one branch of the server's device tree and condenses them into two
 * throughput counters, one status and a set of issue texts. Discover fills the families and links
 * their drives to the Windows disks; AttachToPciSubsystem must follow, because it builds the
 * controller and child lists that the issue, rating and tree code read. A sampling round then goes
 * CollectMetrics, ComputeMetrics, AnalyzePerformance. InValidateConfig only marks the
 * configuration as stale, and the next Discover releases the old objects and starts again.
 */
#include "analyser/storage/StorageSubsystem.h"

#include <algorithm>
#include <cmath>

#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"

namespace {

// Tree key suffix of each kind of storage child, by the type name that its
// constructor gives the node.
struct ChildKind {
  const char* typeName;
  const char* suffix;
};
// The names are compared whole and with case, so they must match the names given by the
// constructors exactly: "RAMPARTCntlr" gets "-AC-", while "RampartCntlr" would get no suffix.
constexpr ChildKind kChildKinds[] = {
    {"RAMPARTCntlr", "-AC-"}, {"SCSICntlr", "-SC-"}, {"IDECntlr", "-IC-"}, {"HBA", "-HBA-"}, {"FIBREARRAY", "-FCSB-"},
};

const char* SuffixOfType(const std::string& typeName) {
  for (const ChildKind& kind : kChildKinds) {
    if (typeName == kind.typeName) return kind.suffix;
  }
  return nullptr;
}

// Host bus adapters of this model id are counted but never shown as
// children while the controllers are sorted.
constexpr int32_t kHiddenHostAdapterModel = 5;

// A sum that reached a non-number must not poison the counters' history.
double Finite(double value) { return std::isfinite(value) ? value : 0.0; }

void Append(std::vector<KZRController*>& to, const std::vector<KZRController*>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// A singular text for one, else the count followed by the plural text.
std::string CountText(size_t count, const std::string& one, const std::string& many) {
  // The plural text brings its own leading blank: apart from the message tags, 3 and " SCSI
  // adapters" give "3 SCSI adapters". A count of 0 takes the plural too.
  if (count == 1) return one;
  return IntToString(static_cast<int32_t>(count)) + many;
}

}  // namespace

StorageSubsystem::StorageSubsystem()
    : MonitoredDevice("Storage"),
      m_TransfersPerSec(StorageMsg("STOSST_Storage_Transfers_Sec", "Storage Transfers/Sec")),
      m_BytesPerSec(StorageMsg("STOSST_Storage_Bytes_Sec", "Storage Bytes/Sec")) {
  SetPresent(true);
}

StorageSubsystem::~StorageSubsystem() { StorageSubsystem::ReleaseConfig(); }

std::string StorageSubsystem::GetTreeLabel() { return StorageMsg("STOSST_Storage_Tree", "Storage"); }

bool StorageSubsystem::WriteTreeRecord(std::FILE* file) {
  m_sParentKey = "Server";
  m_sKey = "Storage";
  if (file == nullptr) return false;
  WriteRecordLine(file);
  if (m_bConfigInvalid) return true;
  for (size_t i = 0; i < m_Children.size(); ++i) {
    GenericObject& child = *m_Children[i];
    const char* suffix = SuffixOfType(child.GetObjectName());
    if (suffix != nullptr) {
      // The number passed is the child's position among all children, not among those of its kind:
      // an array controller followed by a host bus adapter gets 0 with "-AC-" and 1 with "-HBA-".
      // A change in child order therefore changes the numbers.
      WriteChildRecord(file, child, static_cast<int32_t>(i), suffix);
    } else {
      // A child of another kind keeps the key it has.
      child.SetParentKey(m_sKey);
      child.WriteRecordLine(file);
      child.WriteTreeRecord(file);
    }
  }
  return true;
}

// Builds the mask from the families' drive mapping, the controllers' own issues and the agent
// version. The result is cached and the controllers come from m_Controllers, so the first call on
// a loaded configuration belongs after BuildTree. Example: an untraced Windows disk and a hidden
// drive give 2 + 4 = 6.
int32_t StorageSubsystem::GetConfigIssues() {
  if (m_bIssuesComputed) return m_iConfigIssues;
  int32_t issues = 0;
  if (!m_PhysicalDisks.AllDisksMapped()) issues |= kIssueDiskNotTraced;
  if (!AllStorageMapped()) issues |= kIssueStorageHidden;
  for (KZRController* controller : m_Controllers) {
    if (controller->HasConfigIssues()) {
      issues |= kIssueControllerIssues;
      break;
    }
  }
  // The agent version is only known once a discovery handed it over.
  if (m_pContext != nullptr) {
    if (!m_pContext->MeetsArrayAgentMinimum()) issues |= kIssueStorageAgentTooOld;
    if (m_Ata.GetDiskCount() > 0 && !m_pContext->MeetsStorageAgentMinimum()) {
      issues |= kIssueAtaAgentTooOld;
    }
  }
  m_iConfigIssues = issues;
  // Kept only for a loaded configuration; ReleaseConfig forgets it, so that
  // a reload is judged afresh.
  m_bIssuesComputed = !m_bConfigInvalid;
  return issues;
}

// Appends lines in the order of the bit values: mask 6 gives the untraced disk line, then the
// hidden storage line. The result compares list sizes, so mask 1, which has no line here, gives
// false just as 0 does.
bool StorageSubsystem::GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask) {
  const size_t before = lines.size();
  if ((mask & kIssueDiskNotTraced) != 0) {
    lines.push_back(StorageMsg("STOSST_Not_Traced_Support_Storage",
                               "One or more Windows Physical Disks cannot be traced to the "
                               "supporting storage."));
  }
  if ((mask & kIssueStorageHidden) != 0) {
    lines.push_back(
        StorageMsg("STOSST_Not_Access_Some_Storage", "Some storage cannot be accessed by the Operating System."));
  }
  const std::string upgrade = StorageMsg("STOSST_Up_Orvan_Mgt_Agnt_Ver", "Upgrade Orvan Management Agents to Version ");
  if ((mask & kIssueAtaAgentTooOld) != 0) {
    // A caller may pass this bit before a discovery has handed over a context; the line is then
    // written without a version number.
    const std::string version = m_pContext != nullptr ? m_pContext->m_sAtaRequiredVersion : "";
    lines.push_back(upgrade + version + StorageMsg("STOSST_Sup_ATA_Storage", " to support ATA Storage."));
  }
  if ((mask & kIssueStorageAgentTooOld) != 0) {
    const std::string version = m_pContext != nullptr ? m_pContext->m_sStorageRequiredVersion : "";
    lines.push_back(upgrade + version + StorageMsg("STOSST_Sup_Storage_Analysis", " to support Storage Analysis."));
  }
  return lines.size() > before;
}

std::vector<std::string> StorageSubsystem::GetConfigDetails() {
  std::vector<std::string> lines;
  m_FileSystems.AppendDiskListDetails(lines);
  lines.push_back("<br>");
  if (m_PhysicalDisks.CountMappedDisks() > 0) m_PhysicalDisks.AppendDiskListDetails(lines);
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back(StorageMsg("STOSST_Configuration_Issues", "*Configuration Issues"));
    GetConfigIssueTexts(lines, GetConfigIssues());
    for (KZRController* controller : m_Controllers) {
      if (!controller->HasConfigIssues()) continue;
      lines.push_back("<b>" + controller->GetTreeLabel() + "</b>");
      controller->GetConfigIssueTexts(lines, controller->GetConfigIssues());
    }
  }
  return lines;
}

bool StorageSubsystem::BuildCounterList() {
  ClearCounters();
  m_GraphMetrics.push_back(&m_TransfersPerSec);
  m_GraphMetrics.push_back(&m_BytesPerSec);
  return true;
}

void StorageSubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_TransfersPerSec.SetHistoryLength(samples);
  m_BytesPerSec.SetHistoryLength(samples);
  // The file systems have no counters.
  m_PhysicalDisks.SetHistoryLength(samples);
  m_Ata.SetHistoryLength(samples);
  m_Array.SetHistoryLength(samples);
  m_Scsi.SetHistoryLength(samples);
  m_Fca.SetHistoryLength(samples);
}

bool StorageSubsystem::ComputeMetrics() {
  if (m_bConfigInvalid) return false;
  // The disks first, so that every drive copies fresh disk values.
  m_PhysicalDisks.ComputeMetrics();
  m_Ata.ComputeMetrics();
  m_Fca.ComputeMetrics();
  m_Scsi.ComputeMetrics();
  m_Array.ComputeMetrics();

  const double transfers = m_Ata.SumTransfersPerSec() + m_Fca.SumHostTransfersPerSec() + m_Scsi.SumTransfersPerSec() +
                           m_Array.SumTransfersPerSec();
  // The controllers are gathered from the families and not from m_Controllers, which can lack the
  // hidden adapter model and stays empty when BuildTree counts kMaxSortedControllers or more. With
  // that list the byte total would miss those controllers' throughput.
  std::vector<KZRController*> all = m_Ata.GetControllers();
  Append(all, m_Fca.GetHostControllers());  // every adapter, whatever its model
  Append(all, m_Scsi.GetControllers());
  Append(all, m_Array.GetControllers());
  double bytes = 0;
  for (KZRController* controller : all) bytes += controller->BytesPerSec().GetValue();

  m_TransfersPerSec.AddSample(Finite(transfers));
  m_BytesPerSec.AddSample(Finite(bytes));
  return true;
}

// The families are rated first, because the loop below reads the controllers' status and
// performance flag. False is returned only when no configuration is loaded; a round that is still
// collecting samples returns true.
bool StorageSubsystem::AnalyzePerformance() {
  if (m_bConfigInvalid) {
    SetStatusMessage(kStatusNotAnalysed, kMsgCollectingDisksNotMapped);
    return false;
  }
  m_PhysicalDisks.AnalyzePerformance();
  m_Ata.AnalyzePerformance();
  m_Fca.AnalyzePerformance();
  m_Scsi.AnalyzePerformance();
  m_Array.AnalyzePerformance();

  // std::max relies on the status constants rising with severity. An empty controller list leaves
  // the node at normal, with its performance known as soon as the disks are mapped.
  int32_t worst = kStatusNormal;
  bool allKnown = true;
  const bool disksMapped = m_PhysicalDisks.AllDisksMapped();
  for (KZRController* controller : m_Controllers) {
    worst = std::max(worst, controller->GetStatus());
    if (!controller->IsPerformanceKnown()) allKnown = false;
  }
  SetPerformanceKnown(allKnown && disksMapped);

  // With a history length of 10, nine samples in either counter still count as collecting. Until
  // both are full, the worst status is withheld and the message tells which of two facts is
  // missing: controller performance, disk mapping or both.
  const bool historyFull = m_TransfersPerSec.GetCount() >= m_TransfersPerSec.GetHistoryLength() &&
                           m_BytesPerSec.GetCount() >= m_BytesPerSec.GetHistoryLength();
  if (!historyFull) {
    int32_t message = kMsgCollecting;
    if (allKnown && !disksMapped) message = kMsgCollectingDisksNotMapped;
    if (!allKnown && disksMapped) message = kMsgCollectingPerformanceUnknown;
    if (!allKnown && !disksMapped) message = kMsgCollectingBothUnknown;
    SetStatusMessage(kStatusNotAnalysed, message);
    return true;
  }
  switch (worst) {
    case kStatusNormal: SetStatusMessage(kStatusNormal, kMsgNormal); break;
    case kStatusWarning: SetStatusMessage(kStatusWarning, kMsgWarning); break;
    case kStatusBottleneck: SetStatusMessage(kStatusBottleneck, kMsgBottleneck); break;
    default: SetStatusMessage(kStatusNotAnalysed, kMsgConfigNotLoaded); break;
  }
  return true;
}

std::vector<std::string> StorageSubsystem::GetConfigSQL(const std::string& serverId, const std::string& cfgTime) {
  std::vector<std::string> statements;
  m_FileSystems.BuildConfigSQL(serverId, cfgTime, statements);
  m_PhysicalDisks.BuildConfigSQL(serverId, cfgTime, statements);
  m_Array.BuildConfigSQL(serverId, cfgTime, statements);
  m_Scsi.BuildConfigSQL(serverId, cfgTime, statements);
  m_Fca.BuildConfigSQL(serverId, cfgTime, statements);
  m_Ata.BuildConfigSQL(serverId, cfgTime, statements);
  return statements;
}

std::vector<std::string> StorageSubsystem::GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                                         const std::string& sampleTime) {
  // The file systems have no metrics rows.
  std::vector<std::string> statements;
  m_PhysicalDisks.BuildMetricsSQL(serverId, cfgTime, sampleTime, statements);
  m_Array.BuildMetricsSQL(serverId, cfgTime, sampleTime, statements);
  m_Scsi.BuildMetricsSQL(serverId, cfgTime, sampleTime, statements);
  m_Fca.BuildMetricsSQL(serverId, cfgTime, sampleTime, statements);
  m_Ata.BuildMetricsSQL(serverId, cfgTime, sampleTime, statements);
  return statements;
}

// Refuses to run on a valid configuration, so a reload needs InValidateConfig or ReleaseConfig
// first. Children are not made here: the node has none until AttachToPciSubsystem is called.
bool StorageSubsystem::Discover(SnmpSession& session, HostAgentVersion* context) {
  if (!m_bConfigInvalid) return false;
  // Clears what a stale configuration left behind, since InValidateConfig sets just the flag. The
  // context pointer is stored afterwards and ReleaseConfig does not touch it, so it remains after
  // a failed discovery and the object behind it must live on.
  ReleaseConfig();
  m_pContext = context;

  // The first family that fails stops the chain, and the release below also drops what the earlier
  // ones had found, so that no half-filled branch is left.
  const bool found = m_FileSystems.Discover(session, context) && m_PhysicalDisks.Discover(session, context) &&
                     m_Fca.Discover(session, context) && m_Ata.Discover(session, context) &&
                     m_Array.Discover(session, context) && m_Scsi.Discover(session, context);
  if (!found) {
    ReleaseConfig();
    return false;
  }

  m_Ata.MapToOSPhysicalDisks(m_PhysicalDisks);
  m_Array.MapToOSPhysicalDisks(m_PhysicalDisks);
  m_Array.MarkPerformanceKnown();
  m_Scsi.MapToOSPhysicalDisks(m_PhysicalDisks);
  m_Fca.MapToOSPhysicalDisks(m_PhysicalDisks);

  DistributeAttachments(m_Fca.GetAttachments());

  SetConfigInvalid(false);
  SetupMetrics();
  return true;
}

// Stops asking at the first family that reports a change, which saves the remaining SNMP reads.
// The old objects stay in place behind the invalid flag until they are released.
bool StorageSubsystem::InValidateConfig(SnmpSession& session) {
  const bool changed = m_FileSystems.InValidateConfig(session) || m_PhysicalDisks.InValidateConfig(session) ||
                       m_Ata.InValidateConfig(session) || m_Array.InValidateConfig(session) ||
                       m_Scsi.InValidateConfig(session) || m_Fca.InValidateConfig(session);
  if (!changed) return false;
  SetConfigInvalid(true);
  return true;
}

bool StorageSubsystem::GetConfigSummary(std::vector<std::string>& lines) {
  lines.push_back(StorageMsg("STOSST_Storage", "*Storage"));
  if (m_bConfigInvalid) {
    lines.push_back(StorageMsg("STOSST_Not_Collected_CMA",
                               "Storage information could not be collected from the Calder Management agent."));
    return false;
  }
  GetConfigIssueTexts(lines, GetConfigIssues());
  for (KZRController* controller : m_Controllers) controller->AppendConfigIssues(lines);
  lines.push_back("<br>");
  return true;
}

bool StorageSubsystem::SetupMetrics() {
  m_PhysicalDisks.SetupMetrics();
  m_Ata.SetupMetrics();
  m_Array.SetupMetrics();
  m_Scsi.SetupMetrics();
  m_Fca.SetupMetrics();
  BuildCounterList();
  return true;
}

bool StorageSubsystem::CollectMetrics(SnmpSession& session) { return m_PhysicalDisks.CollectMetrics(session); }

void StorageSubsystem::ReleaseConfig() {
  m_TransfersPerSec.Reset();
  m_BytesPerSec.Reset();
  m_FileSystems.ReleaseConfig();
  m_PhysicalDisks.ReleaseConfig();
  m_Array.ReleaseConfig();
  m_Scsi.ReleaseConfig();
  m_Fca.ReleaseConfig();
  m_Ata.ReleaseConfig();
  // These lists hold plain pointers to objects of the families released above, so they must be
  // emptied before anyone walks them again.
  m_Controllers.clear();
  m_Children.clear();
  m_bIssuesComputed = false;
  m_iConfigIssues = 0;
  SetConfigInvalid(true);
}

// The slots must be bound before BuildTree, which sorts the controllers by slot.
void StorageSubsystem::AttachToPciSubsystem(PCISubsystem* pci) {
  m_Ata.AttachControllersToPciSlots(pci);
  m_Array.AttachControllersToPciSlots(pci);
  m_Scsi.AttachControllersToPciSlots(pci);
  m_Fca.AttachHostControllersToPciSlots(pci);
  BuildTree();
}

void StorageSubsystem::BuildTree() {
  if (m_bConfigInvalid) return;
  // Built afresh, so that a repeated call cannot list a child twice.
  m_Controllers.clear();
  m_Children.clear();

  const std::vector<KZRController*> ata = m_Ata.GetControllers();
  const std::vector<KZRController*> array = m_Array.GetControllers();
  const std::vector<KZRController*> scsi = m_Scsi.GetControllers();
  const std::vector<KZRController*> adapters = m_Fca.GetHostControllers();
  // Hidden adapters count here although sorting leaves them out: 18 other controllers and 2 of
  // them make 20, which reaches the limit, so nothing is sorted and the 2 do appear as children.
  const size_t count = ata.size() + array.size() + scsi.size() + adapters.size();

  if (count < kMaxSortedControllers) {
    std::vector<KZRController*> gathered = ata;
    Append(gathered, array);
    Append(gathered, scsi);
    for (KZRController* adapter : adapters) {
      if (adapter->GetModelId() != kHiddenHostAdapterModel) gathered.push_back(adapter);
    }
    SortControllersBySlot(gathered);
    for (KZRController* controller : gathered) {
      m_Controllers.push_back(controller);
      AddChild(controller);
    }
  } else {
    // Too many to sort: family order, and no controller takes part in the
    // node's own rating.
    for (const std::vector<KZRController*>* family : {&ata, &array, &scsi, &adapters}) {
      // m_Controllers stays empty in this branch, so AnalyzePerformance finds no status above
      // normal and GetConfigIssues does not set the controller bit.
      for (KZRController* controller : *family) AddChild(controller);
    }
  }

  std::vector<std::pair<std::string, Device*>> enclosures;
  for (int32_t i = 0; i < m_Fca.GetEnclosureCount(); ++i) {
    Device* enclosure = m_Fca.GetEnclosure(i);
    if (enclosure != nullptr) enclosures.emplace_back(m_Fca.GetEnclosureName(i), enclosure);
  }
  if (enclosures.size() < kMaxSortedEnclosures) SortEnclosuresByName(enclosures);
  for (const auto& enclosure : enclosures) AddChild(enclosure.second);
}

void StorageSubsystem::DistributeAttachments(std::vector<StorageAttachment*> records) {
  m_Array.AssignAttachments(records);
  m_Fca.AssignAttachments(records);
}

// ATA drives count as well. The first family with an unmapped drive ends the test, and
// GetConfigIssues turns false into kIssueStorageHidden.
bool StorageSubsystem::AllStorageMapped() {
  return m_Ata.AllDrivesMapped() && m_Array.AllLogicalDrivesMapped() && m_Scsi.AllDrivesMapped() &&
         m_Fca.AllLogicalDrivesMapped();
}

// A family without controllers gets no line, and ATA controllers are not mentioned. Enclosures
// appear only within the host adapter line, so without an adapter they are left out: 2 enclosures
// and 1 adapter read "2 Fibre Channel Storage Systems accessed through 1 Fibre Channel HBA".
void StorageSubsystem::GetServerSummaryText(std::vector<std::string>& lines) {
  const size_t arrays = m_Array.GetControllers().size();
  if (arrays > 0) {
    lines.push_back(CountText(arrays, StorageMsg("STOSST_1_Rm_Array_Controller", "1 Rampart Array controller"),
                              StorageMsg("STOSST_Rm_Array_Controllers", " Rampart Array controllers")));
  }
  const size_t scsi = m_Scsi.GetControllers().size();
  if (scsi > 0) {
    lines.push_back(CountText(scsi, StorageMsg("STOSST_1_SCSI_Adapter", "1 SCSI adapter"),
                              StorageMsg("STOSST_SCSI_Adapters", " SCSI adapters")));
  }
  const size_t adapters = m_Fca.GetHostControllers().size();
  if (adapters > 0) {
    std::string line;
    // A negative count would turn into a huge number as size_t, hence the floor of 0.
    const size_t boxes = static_cast<size_t>(std::max(m_Fca.GetEnclosureCount(), 0));
    if (boxes > 0) {
      line += CountText(boxes, StorageMsg("STOSST_1_FB_CH_Storage_System", "1 Fibre Channel Storage System"),
                        StorageMsg("STOSST_FB_CH_Storage_System", " Fibre Channel Storage Systems"));
      line += StorageMsg("STOSST_Accessed_Through", " accessed through ");
    }
    line += CountText(adapters, StorageMsg("STOSST_1_FB_CH_HBA", "1 Fibre Channel HBA"),
                      StorageMsg("STOSST_FB_CH_HBAS", " Fibre Channel HBAs"));
    lines.push_back(line);
  }
}

// Compares each position with the later ones, so the work grows with the square of the length;
// BuildTree passes at most 19 controllers, which makes 171 comparisons. The sort is not stable: a
// swap can change the order of controllers with equal slot and model. Slot 0 comes before slot 1
// and up.
void StorageSubsystem::SortControllersBySlot(std::vector<KZRController*>& controllers) {
  const auto lower = [](const KZRController* a, const KZRController* b) {
    if (a->GetPCISlot() != b->GetPCISlot()) return a->GetPCISlot() < b->GetPCISlot();
    return a->GetModelId() < b->GetModelId();
  };
  for (size_t i = 0; i < controllers.size(); ++i) {
    for (size_t j = i + 1; j < controllers.size(); ++j) {
      if (lower(controllers[j], controllers[i])) std::swap(controllers[i], controllers[j]);
    }
  }
}

// Names are compared as text, so "Box10" comes before "Box2" and capitals before small letters.
// Swapping whole pairs keeps a name with its device.
void StorageSubsystem::SortEnclosuresByName(std::vector<std::pair<std::string, Device*>>& enclosures) {
  // std::string compares its bytes as unsigned values, a prefix first.
  for (size_t i = 0; i < enclosures.size(); ++i) {
    for (size_t j = i + 1; j < enclosures.size(); ++j) {
      if (enclosures[j].first < enclosures[i].first) std::swap(enclosures[i], enclosures[j]);
    }
  }
}
