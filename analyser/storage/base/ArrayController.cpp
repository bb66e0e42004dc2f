/*
 * Holds the arrays, logical drives and attached storage boxes of an array controller and condenses
 * their load into four controller metrics and one status. Setup code builds arrays from drive
 * indexes, adds spares, marks the drives outside arrays and then registers the children. On each
 * sample the arrays and buses compute first, after which the values of the logical drives and
 * boxes are summed; the analysis then rates the children before the controller. Arrays and logical
 * drives are owned here, whereas attachments are plain pointers to records kept elsewhere.
 */
#include "analyser/storage/base/ArrayController.h"

#include <algorithm>

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/ArrayPhysicalDrive.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

namespace {

std::string Msg(const char* tag, const char* text) { return StorageMsg(tag, text); }

}  // namespace

ArrayController::ArrayController(const std::string& typeName) : KZRDiskController(typeName) {
  // These metrics stand in for drives that have no load of their own. They take the names of the
  // array's disk metrics, receive 0 on each sample and are shared by all the drives that
  // MarkUnassignedDrives handles.
  for (int32_t i = 0; i < 7; ++i) {
    m_DiskMetrics.push_back(std::make_unique<Metric>(KZRPhyArray::DiskMetricName(i)));
  }
  m_iCntlrType = kArrayController;
  SetPresent(true);
}

// In a destructor this call runs the version of this class, not one from a subclass, whose part is
// already gone by then.
ArrayController::~ArrayController() { DeleteChildren(); }

std::vector<std::string> ArrayController::GetConfigDetails() { return {}; }

bool ArrayController::BuildCounterList() {
  for (const auto& array : m_Arrays) array->BuildCounterList();
  for (const auto& bus : m_Buses) bus->BuildCounterList();
  // Clearing first keeps a repeated call from listing the same metrics again through push_back.
  ClearCounters();
  m_GraphMetrics.push_back(&m_TransfersPerSec);
  m_GraphMetrics.push_back(&m_BytesPerSec);
  m_GraphMetrics.push_back(&m_SecPerTransfer);
  m_GraphMetrics.push_back(&m_QueueLength);
  return true;
}

void ArrayController::SetHistoryLength(int32_t samples) {
  KZRDiskController::SetHistoryLength(samples);
  for (const auto& drive : m_LogicalDrives) drive->SetHistoryLength(samples);
  for (const auto& array : m_Arrays) array->SetHistoryLength(samples);
}

bool ArrayController::ComputeMetrics() {
  // Runs before the sums so that the arrays and buses have handled the current sample when the
  // values below are read.
  ComputeArrayMetrics();
  ComputeBusMetrics();
  double reads = 0;
  double writes = 0;
  double bytes = 0;
  double queue = 0;
  double busy = 0;
  for (const auto& drive : m_LogicalDrives) {
    const double r = drive->ReadsPerSec().GetValue();
    const double w = drive->WritesPerSec().GetValue();
    reads += r;
    writes += w;
    bytes += drive->ReadBytesPerSec().GetValue() + drive->WriteBytesPerSec().GetValue();
    queue += drive->QueueLength().GetValue();
    // Sums the seconds of disk work per second. With 50 reads/sec at 0.004 s and 50 writes/sec at
    // 0.008 s a drive adds 0.2 + 0.4 = 0.6.
    busy += drive->SecPerRead().GetValue() * r + drive->SecPerWrite().GetValue() * w;
  }
  double transfers = reads + writes;
  double secPerTransferSum = 0;
  for (StorageAttachment* record : m_Attachments) {
    AttachedStorageBox* box = record->m_pStorage;
    // A record may have no storage box linked to it; it then adds nothing to the sums.
    if (box == nullptr) continue;
    const double t = box->GetBoxTransfersPerSec();
    const double s = box->GetBoxSecPerTransfer();
    transfers += t;
    bytes += box->GetBoxBytesPerSec();
    secPerTransferSum += s;
    busy += t * s;
    queue += box->GetBoxQueueLength();
  }
  m_TransfersPerSec.AddSample(transfers);
  m_BytesPerSec.AddSample(bytes);
  // The average is weighted by transfers: 0.6 from 100 drive transfers and 1.0 from 100 box
  // transfers at 0.01 s give 1.6 / 200 = 0.008 s. Without transfers the division is avoided and
  // the sum of the boxes' own times is stored.
  m_SecPerTransfer.AddSample(transfers > 0 ? busy / transfers : secPerTransferSum);
  m_QueueLength.AddSample(queue);
  // Adding a sample each time keeps the histories of these idle metrics in step with the real
  // ones.
  for (const auto& metric : m_DiskMetrics) metric->AddSample(0);
  return true;
}

bool ArrayController::AnalyzePerformance() {
  AnalyzeLogicalDrives();
  AnalyzeArrays();
  AnalyzeBuses();
  // The queue metric can speak for all four, because ComputeMetrics adds one sample to each of
  // them in the same pass.
  if (m_QueueLength.GetCount() < m_QueueLength.GetHistoryLength()) {
    SetStatusMessage(kStatusNotAnalysed, IsPerformanceKnown() ? kMsgCollecting : kMsgCollectingUnknown);
  } else if (!IsPerformanceKnown()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgUnknown);
  } else {
    // The arrays and buses rate the controller; its logical drives do not.
    int32_t highest = kStatusNormal;
    for (const auto& array : m_Arrays) highest = std::max(highest, array->GetStatus());
    for (const auto& bus : m_Buses) highest = std::max(highest, bus->GetStatus());
    if (highest <= kStatusNormal) {
      SetStatusMessage(kStatusNormal, kMsgNormal);
    } else if (highest == kStatusWarning) {
      SetStatusMessage(kStatusWarning, kMsgWarning);
    } else {
      SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
    }
  }
  return true;
}

std::vector<std::string> ArrayController::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> ArrayController::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

void ArrayController::DeleteChildren() {
  // The base class goes first, while the arrays and logical drives still exist. m_Children holds
  // no ownership, so its entries must not be used once the owners above it are cleared.
  KZRDiskController::DeleteChildren();
  m_Attachments.clear();
  m_Arrays.clear();
  m_LogicalDrives.clear();
  m_Children.clear();
}

KZRPhyArray* ArrayController::GetArray(int32_t index) const {
  if (index < 0 || index >= GetArrayCount()) return nullptr;
  return m_Arrays[static_cast<size_t>(index)].get();
}

LogicalDrive* ArrayController::GetLogicalDrive(int32_t index) const {
  if (index < 0 || index >= GetLogicalDriveCount()) return nullptr;
  return m_LogicalDrives[static_cast<size_t>(index)].get();
}

StorageAttachment* ArrayController::GetAttachment(int32_t index) const {
  if (index < 0 || index >= GetAttachmentCount()) return nullptr;
  return m_Attachments[static_cast<size_t>(index)];
}

void ArrayController::AddArray(std::unique_ptr<KZRPhyArray> array) {
  if (array) m_Arrays.push_back(std::move(array));
}

void ArrayController::AddLogicalDrive(std::unique_ptr<LogicalDrive> logicalDrive) {
  if (!logicalDrive) return;
  // The back link is set before ownership moves into the list, because logicalDrive is empty after
  // the move.
  logicalDrive->SetController(this);
  m_LogicalDrives.push_back(std::move(logicalDrive));
}

void ArrayController::AddAttachment(StorageAttachment* record) {
  if (record != nullptr) m_Attachments.push_back(record);
}

ArrayPhysicalDrive* ArrayController::GetArrayDrive(int32_t index) const {
  // The cast is not checked at run time, so every drive added to this controller has to be an
  // ArrayPhysicalDrive.
  return static_cast<ArrayPhysicalDrive*>(GetDrive(index));
}

int32_t ArrayController::CountUnassignedDrives() const {
  int32_t count = 0;
  for (int32_t i = 0; i < GetDriveCount(); ++i) {
    if (GetArrayDrive(i)->GetConfiguredState() == ArrayPhysicalDrive::kUnassigned) ++count;
  }
  return count;
}

// Only the first member is looked up: a drive belongs to one array, so its array answers for the
// whole list. An empty list, an unknown drive or a drive outside any array gives nullptr.
KZRPhyArray* ArrayController::FindArrayOfDrives(std::vector<int32_t> members, std::vector<int32_t> /*spares*/) {
  if (members.empty()) return nullptr;
  auto* first = static_cast<ArrayPhysicalDrive*>(FindDrive(members.front()));
  if (first == nullptr || !first->IsArrayMember()) return nullptr;
  return first->GetArray();
}

KZRPhyArray* ArrayController::CreateArrayFromDrives(std::vector<int32_t> members, std::vector<int32_t> spares) {
  if (members.empty()) return nullptr;
  auto* first = static_cast<ArrayPhysicalDrive*>(FindDrive(members.front()));
  // A first drive that is already a member means the array exists, so no second one is made and
  // the caller gets nullptr; FindArrayOfDrives returns the existing array in that case. This check
  // precedes CreateArray so that a refusal leaves no empty array behind.
  if (first == nullptr || first->IsArrayMember()) return nullptr;
  KZRPhyArray* array = CreateArray();
  array->AddDrive(first);
  for (size_t i = 1; i < members.size(); ++i) {
    array->AddDrive(static_cast<ArrayPhysicalDrive*>(FindDrive(members[i])));
  }
  AddSpares(array, std::move(spares));
  return array;
}

KZRPhyArray* ArrayController::CreateArray() {
  auto array = std::make_unique<KZRPhyArray>();
  array->SetController(this);
  KZRPhyArray* raw = array.get();
  AddArray(std::move(array));
  // The letter comes from the count after adding, so the first array gets 1 and the second 2. The
  // returned pointer is borrowed, as the controller owns the array.
  raw->SetLetter(GetArrayCount());
  return raw;
}

void ArrayController::AddSpares(KZRPhyArray* array, std::vector<int32_t> spares) {
  if (array == nullptr) return;
  for (int32_t index : spares) {
    auto* drive = static_cast<ArrayPhysicalDrive*>(FindDrive(index));
    if (drive == nullptr) continue;
    drive->AddSpareFor(array);
    // The drive takes over the array's letter, so the array must have its letter before spares are
    // added; CreateArray sees to that.
    drive->SetArrayLetter(array->GetLetter());
    array->AddSpare(drive);
  }
}

void ArrayController::MarkUnassignedDrives() {
  for (int32_t i = 0; i < GetDriveCount(); ++i) {
    ArrayPhysicalDrive* drive = GetArrayDrive(i);
    const int32_t state = drive->GetConfiguredState();
    if (state == ArrayPhysicalDrive::kUnassigned) {
      drive->SetStatusMessage(kStatusNormal, kMsgUnassignedDrive);
    } else if (state == ArrayPhysicalDrive::kSpare) {
      drive->SetStatusMessage(kStatusNormal, kMsgSpareDrive);
    } else {
      // Drives in any other state, such as array members, keep their own status and metrics.
      continue;
    }
    drive->ClearCounters();
    // The drive receives plain pointers to metrics owned by this controller, so they must not
    // outlive it in use.
    for (const auto& metric : m_DiskMetrics) drive->AddGraphMetric(metric.get());
  }
}

// Only arrays and buses become direct children here, and each one then registers its own. Call
// this after the arrays have been built, since one added later would not be listed.
void ArrayController::RegisterChildren() {
  for (const auto& array : m_Arrays) {
    AddChild(array.get());
    array->RegisterChildren();
  }
  for (const auto& bus : m_Buses) {
    AddChild(bus.get());
    bus->RegisterChildren();
  }
}

bool ArrayController::AnalyzeLogicalDrives() {
  for (const auto& drive : m_LogicalDrives) drive->AnalyzePerformance();
  return true;
}

bool ArrayController::AnalyzeArrays() {
  for (const auto& array : m_Arrays) array->AnalyzePerformance();
  return true;
}

bool ArrayController::ComputeArrayMetrics() {
  for (const auto& array : m_Arrays) array->ComputeMetrics();
  return true;
}

std::string ArrayController::AppendCacheText() const {
  std::string text = IntToString(m_iTotalCacheMb) + Msg("KACNT_MB_Cntlr_Cache", " MB controller cache (");
  // The opening bracket is already in the text, so each branch has to close it. A total of 256
  // with 64 read and 192 write gives "256 MB controller cache (64 MB Read / 192 MB Write)".
  if (m_iTotalCacheMb == m_iReadCacheMb) {
    text += Msg("KACNT_100_Read", "100% Read)");
  } else if (m_iTotalCacheMb == m_iWriteCacheMb) {
    text += Msg("KACNT_100_Write", "100% Write)");
  } else {
    text += IntToString(m_iReadCacheMb) + Msg("KACNT_MB_Read", " MB Read / ") + IntToString(m_iWriteCacheMb) +
            Msg("KACNT_MB_Write", " MB Write)");
  }
  return text;
}

void ArrayController::AppendWindowsDiskList(std::vector<std::string>& lines) {
  if (m_LogicalDrives.empty()) return;
  lines.push_back(Msg("KACNT_Win_Phy_Disks", "*Windows Physical Disks (Array Logical Drives)"));
  for (const auto& drive : m_LogicalDrives) {
    std::string line = Msg("KACNT_Logical_Drive", "Logical Drive ") + IntToString(drive->GetLogicalDriveNumber());
    // A logical drive without a linked Windows disk still gets its line, only without the disk
    // name in brackets.
    if (OSPhysicalDisk* disk = drive->GetOSPhysicalDisk()) {
      line += Msg("KACNT_Disk_b", " (Disk <b>") + disk->GetInstanceName() + Msg("KACNT_b", "</b>)");
    }
    line += Msg("KACNT_Is_Defined_On_Array", " is defined on Array ") + std::string(1, drive->GetArrayLetter()) +
            Msg("KACNT_Space", "");
    lines.push_back(line);
  }
}
