/*
 * Models a Fibre Channel host bus adapter whose load is derived from the storage boxes attached to
 * it. ComputeMetrics adds up the boxes on active attachment records, and AnalyzePerformance rates
 * the average throughput against the link capacity that the catalogue look-up supplied. The boxes
 * must therefore be computed before the adapter in each sample. An adapter can also be created
 * from a PCI record alone; it then has m_bReportedByAgent false, which makes its performance
 * unknown and keeps InValidateConfig from asking the agent.
 */
#include "analyser/storage/fca/FCAHostController.h"

#include <algorithm>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/StorageTags.h"

namespace {

// PCI record names that are never a host bus adapter: no look-up for them.
constexpr const char* kNotAnAdapter[] = {
    "Host bridge",
    "ISA bridge",
    "Generic PCI-Hot Plug controller",
    "ATI Rage XL",
    "ATI Rage IIc",
    "RAM",
    "Other memory controller",
    "Telvar Advanced System Management Controller",
    "Mass storage controller",
    "Other communications device",
    "Other system peripheral",
    "Telvar Integrated Dusklane Management",
    "VGA-compatible controller",
    "PCI-to-PCI bridge",
};

// The comparison is exact, including case and trailing blanks. A name that slips past it only
// costs a database look-up, since the catalogue still has to know it.
bool IsNeverAnAdapter(const std::string& name) {
  return std::any_of(std::begin(kNotAnAdapter), std::end(kNotAnAdapter),
                     [&name](const char* known) { return name == known; });
}

// Megabytes per second of one Gbit/s of link speed.
constexpr int32_t kMBytesPerGbit = 100;

}  // namespace

FCAHostController::FCAHostController()
    : KZRController("HBA"),
      m_TransfersPerSec(StorageMsg("FCAHCT_Transfers_sec", "Transfers/sec")),
      m_SecPerTransfer(StorageMsg("FCAHCT_Sec_Transfer", "Sec/Transfer")),
      m_QueueLength(StorageMsg("FCAHCT_HBA_Queue_Length", "HBA Queue Length")) {
  m_iCntlrType = kFcHostController;
  SetPresent(true);
}

FCAHostController::~FCAHostController() = default;

std::string FCAHostController::GetTreeLabel() {
  // Slot 0 is treated as having no slot to show, so the label is the short model name alone.
  if (m_iPCISlot == 0) return m_sShortModelName;
  return m_sShortModelName + StorageMsg("KZRCT_In_Slot", " in Slot ") + IntToString(m_iPCISlot);
}

// Also unknown when the catalogue gives no link speed: there is nothing to
// rate the throughput against.
bool FCAHostController::HasUnknownPerformance() { return !m_bReportedByAgent || m_iLinkCapacity <= 0; }

int32_t FCAHostController::GetConfigIssues() { return 0; }

std::vector<std::string> FCAHostController::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back("*Host Bus Adapter Configuration");
  lines.push_back(m_sModelName);
  lines.push_back(GetPciModeText());
  lines.push_back("<br>");
  lines.push_back(StorageMsg("FCAHCT_Fibre_Channel_Enclosure", "*Fibre Channel Enclosures"));
  if (m_Attachments.empty()) {
    lines.push_back(StorageMsg("FCAHCT_No_Enclosures", "No enclosures detected."));
    // Without attachment records there are no disks to list either, so the page ends before that
    // section.
    return lines;
  }
  for (StorageAttachment* record : m_Attachments) record->GetAttachedToPortText(lines);
  lines.push_back("<br>");
  lines.push_back(StorageMsg("FCAHCT_Windows_Physical_Disks", "*Windows Physical Disks"));
  // A second pass over the same records keeps all enclosure lines together above the disk lines.
  for (StorageAttachment* record : m_Attachments) record->AppendStorageLines(lines);
  return lines;
}

bool FCAHostController::BuildCounterList() {
  ClearCounters();
  m_GraphMetrics = {&m_TransfersPerSec, &m_BytesPerSec, &m_SecPerTransfer, &m_QueueLength};
  return true;
}

void FCAHostController::SetHistoryLength(int32_t samples) {
  KZRController::SetHistoryLength(samples);
  m_TransfersPerSec.SetHistoryLength(samples);
  m_SecPerTransfer.SetHistoryLength(samples);
  m_QueueLength.SetHistoryLength(samples);
}

bool FCAHostController::ComputeMetrics() {
  double bytes = 0;
  double transfers = 0;
  double weighted = 0;
  for (StorageAttachment* record : m_Attachments) {
    // Records that are not active are skipped, so a box's load is not added through a path that
    // carries no traffic. A record without a storage box has nothing to add.
    if (!record->m_bActive || record->m_pStorage == nullptr) continue;
    AttachedStorageBox& box = *record->m_pStorage;
    bytes += box.GetBoxBytesPerSec();
    transfers += box.GetBoxTransfersPerSec();
    // Weighted by transfer rate, as averaging the boxes' latencies directly would let a nearly
    // idle box distort the result.
    weighted += box.GetBoxTransfersPerSec() * box.GetBoxSecPerTransfer();
  }
  const double secPerTransfer = transfers > 0 ? weighted / transfers : 0;
  m_BytesPerSec.AddSample(bytes);
  m_TransfersPerSec.AddSample(transfers);
  m_SecPerTransfer.AddSample(secPerTransfer);
  // Rate times time per transfer gives the average number of transfers in progress: 200
  // transfers/s at 0.008 s is a queue of 1.6. It is derived from the boxes' latency and not from
  // their own queue values.
  m_QueueLength.AddSample(transfers > 0 ? secPerTransfer * transfers : 0);
  return true;
}

bool FCAHostController::AnalyzePerformance() {
  const bool unknown = HasUnknownPerformance();
  // No rating is given until the latency history is full. The message already tells an adapter
  // that can never be rated from one that is still collecting.
  if (m_SecPerTransfer.GetCount() < m_SecPerTransfer.GetHistoryLength()) {
    SetStatusMessage(kStatusNotAnalysed, unknown ? kMsgUnknown : kMsgCollecting);
  } else if (unknown) {
    // With a full history an unknown adapter becomes normal, so missing link data does not raise a
    // warning. This branch also keeps a zero capacity out of the division below.
    SetStatusMessage(kStatusNormal, kMsgUnknown);
  } else {
    // Average bytes per second against the link's megabytes per second.
    const double percent = m_BytesPerSec.GetAverage() * 100.0 / (1000000.0 * static_cast<double>(m_iLinkCapacity));
    // For a 2 Gbit/s link the capacity is 200 MB/s, so an average of 50,000,000 bytes/s is 25
    // percent. A value exactly on a threshold falls into the more severe class.
    if (percent < kWarningPercent) {
      SetStatusMessage(kStatusNormal, kMsgNormal);
    } else if (percent < kBottleneckPercent) {
      SetStatusMessage(kStatusWarning, kMsgWarning);
    } else {
      SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
    }
  }
  return true;
}

// The Fibre Channel subsystem writes the adapter's rows.
std::vector<std::string> FCAHostController::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> FCAHostController::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

// Keeps speed and capacity in step: 2 Gbit/s becomes 200 MB/s. A speed of 0 gives capacity 0,
// which HasUnknownPerformance reports as unknown.
void FCAHostController::SetSupportedGbit(int32_t gbit) {
  m_iSupportedGbit = gbit;
  m_iLinkCapacity = gbit * kMBytesPerGbit;
}

// Both look-ups use this, so each query must select these four columns.
void FCAHostController::TakeCatalogueRow(RecordSet& rs) {
  m_sModelName = rs.GetFieldString("Model_Name");
  m_sShortModelName = rs.GetFieldString("Short_Model_Name");
  SetSupportedGbit(rs.GetFieldInt("Supported_Gbit"));
  m_SupportedMode.SetMode(rs.GetFieldInt("Supported_PCI"));
}

void FCAHostController::LookupModel(int32_t modelId) {
  m_iModelId = modelId;
  KZRDatabase db;
  RecordSet rs;
  const int32_t rows = db.OpenAndGetRecordSet(
      "SELECT Model_Name, Short_Model_Name, Supported_Gbit, Supported_PCI FROM Supported_FC_HBAs "
      "WHERE Model_Id = ?",
      rs, false, {kzr::db::Param(modelId)});
  if (rows == 1) {
    TakeCatalogueRow(rs);
    db.CloseConnection();
  } else {
    m_sModelName = StorageMsg("FCAHCT_Un_Fibre_Ch_HBA", "Unidentified Fibre Channel HBA");
    // An unidentified model is assumed to have a 1 Gbit/s link, giving 100 MB/s. The capacity is
    // then above zero, so an agent-reported adapter is still rated.
    SetSupportedGbit(1);
  }
}

bool FCAHostController::AppendConfigIssues(std::vector<std::string>& lines) {
  lines.push_back("<b>" + GetTreeLabel() + ":</b>");
  return true;
}

bool FCAHostController::GetConfigIssueTexts(std::vector<std::string>&, int32_t) { return true; }

// Returns nullptr when the PCI record is not a known adapter, and then leaves the record
// unchanged. On success the caller owns the adapter.
std::unique_ptr<FCAHostController> FCAHostController::CreateFromPciDevice(PCIDevice& device) {
  if (IsNeverAnAdapter(device.m_sName)) return nullptr;
  std::string name = device.m_sName;
  // Trims a copy, so the record keeps its own name if the look-up fails.
  TrimRight(name);
  // The record's name is bound, never spliced, and matched without regard
  // to trailing blanks and case as the catalogue's first database did.
  KZRDatabase db;
  RecordSet rs;
  const int32_t rows =
      db.OpenAndGetRecordSet("SELECT a.Model_Id, Model_Name, Short_Model_Name, Supported_Gbit, Supported_PCI FROM "
                             "Supported_FC_HBAs a JOIN Supported_FC_HBA_Names b ON a.Model_Id = b.Model_Id WHERE "
                             "UPPER(b.PCI_Name) = UPPER(?)",
                             rs, false, {kzr::db::Param(name)});
  // No row means an unknown name and several rows an ambiguous one; neither identifies a model.
  if (rows != 1) return nullptr;
  auto adapter = std::make_unique<FCAHostController>();
  adapter->m_bReportedByAgent = false;
  adapter->m_iAdapterIndex = kFirstPciOnlyIndex;
  adapter->m_iModelId = rs.GetFieldInt("Model_Id");
  // Must run while the row is still available, before the connection is closed.
  adapter->TakeCatalogueRow(rs);
  db.CloseConnection();
  adapter->m_iPCISlot = device.m_iSlotNumber;
  adapter->BuildCounterList();
  // The record keeps a plain pointer, so the adapter must live as long as the record may use it.
  device.m_pBoundDevice = adapter.get();
  // The PCI name is overwritten by the model name, so it can no longer serve for this look-up
  // afterwards.
  device.m_sName = adapter->m_sModelName;
  return adapter;
}

bool FCAHostController::InValidateConfig(SnmpSession& session) {
  // An adapter found only through PCI has no agent status to compare, and a failed read would
  // otherwise force a reload every time.
  if (!m_bReportedByAgent) return false;
  try {
    const int32_t status = session.SNMPGetInt(m_sStatusOid);
    if (status == m_iCntlrStatus) return false;
    // The kept status stays: a true result reloads the whole configuration.
    if (LogSubjectMessage(session.GetAgent(), "FCAHostController InValidateConfig - Begin")) {
      LogMessage("new Status = " + IntToString(status) + " - old Status = " + IntToString(m_iCntlrStatus));
      LogSubjectMessage(session.GetAgent(), "FCAHostController InValidateConfig - End");
    }
  } catch (const CKZRException&) {
    LogSubjectMessage(session.GetAgent(), "FCAHostController::InValidateConfig SNMPGet 1 failed");
  }
  return true;
}
