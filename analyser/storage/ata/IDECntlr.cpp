/*
 * Ties the disks and arrays of one IDE controller together and derives the controller's load and
 * status from them. AttachDevices comes first: it fills the links, creates the channels and sets
 * the two flags that later decide whose load is summed and whether channels are shown. After that
 * the controller passes each operation on to its children and then works out its own result, with
 * disks handled before channels because channels read the disks' state. Disks and arrays are
 * borrowed pointers that must outlive their use here, while the channels belong to the controller.
 */
#include "analyser/storage/ata/IDECntlr.h"

#include <algorithm>

#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/ata/AtaDisk.h"
#include "analyser/storage/ata/AtaLogicalDrive.h"
#include "analyser/storage/ata/IDEChannel.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"

namespace {

// An array is a node, a page line and a row only with two members or more.
bool IsShownArray(const AtaLogicalDrive* array) { return array->GetMemberCount() >= 2; }

}  // namespace

IDECntlr::IDECntlr()
    : KZRController("IDECntlr"),
      m_TransfersPerSec(StorageMsg("ACTT_Transfers_Sec", "Transfers/sec")),
      m_SecPerTransfer(StorageMsg("ACTT_Sec_Transfer", "Sec/Transfer")),
      m_QueueLength(StorageMsg("ACTT_Queue_Length", "Queue Length")) {
  m_iCntlrType = kIdeController;
  SetPresent(true);
}

// Defined here and not in the header because destroying the owned channels needs the complete
// IDEChannel type, which the header only forward declares.
IDECntlr::~IDECntlr() = default;

std::string IDECntlr::GetTreeLabel() { return m_sModelName; }

bool IDECntlr::WriteTreeRecord(std::FILE* file) {
  if (file == nullptr) return false;
  for (size_t i = 0; i < m_Arrays.size(); ++i) {
    AtaLogicalDrive& array = *m_Arrays[i];
    if (!IsShownArray(&array)) continue;  // still counts in the positions
    array.SetParentKey(m_sKey);
    // The key uses the position in m_Arrays, not a count of the written records. If array 0 has
    // one member and array 1 has two, the only array record ends in "-IA-1".
    array.SetNodeKey(m_sKey + "-IA-" + IntToString(static_cast<int32_t>(i)));
    const std::string line = FormatTreeRecordOneBlank(array.GetParentKey(), array.GetColumnCode(), array.GetNodeKey(),
                                                      array.GetTreeLabel(), array.GetStatusKey());
    std::fputs(line.c_str(), file);
  }
  for (size_t i = 0; i < m_Disks.size(); ++i) {
    WriteChildRecord(file, *m_Disks[i], static_cast<int32_t>(i), "-ID-");
  }
  // The same flag guards BuildChildList and AnalyzeChannels, so a channel is written, listed and
  // rated under one condition.
  if (m_bShowsChannels) {
    for (size_t i = 0; i < m_Channels.size(); ++i) {
      WriteChildRecord(file, *m_Channels[i], static_cast<int32_t>(i), "-IB-");
    }
  }
  return true;
}

bool IDECntlr::SetPerformanceKnown(bool known) {
  m_bPerformanceKnown = known;
  return known;
}

bool IDECntlr::MarkPerformanceKnown() {
  // Every child is asked, so that each works out its own flag.
  bool allKnown = true;
  // The call stands to the left of && on purpose: with the operands swapped, one unknown child
  // would keep the later ones from being marked. Disks go first because a channel reads the flags
  // its disks have just set.
  for (AtaDisk* disk : m_Disks) allKnown = disk->MarkPerformanceKnown() && allKnown;
  for (AtaLogicalDrive* array : m_Arrays) allKnown = array->MarkPerformanceKnown() && allKnown;
  for (const auto& channel : m_Channels) allKnown = channel->MarkPerformanceKnown() && allKnown;
  return SetPerformanceKnown(allKnown);
}

int32_t IDECntlr::GetConfigIssues() {
  // The result is kept after the first call. Asking before the disks are attached or the context
  // is set would store 0 issues, and nothing in this method would work them out again.
  if (m_bIssuesComputed) return m_iConfigIssues;
  m_iConfigIssues = 0;
  if (!m_Disks.empty() && m_pContext != nullptr && !m_pContext->MeetsStorageAgentMinimum()) {
    m_iConfigIssues |= kIssueAgentTooOld;
  }
  m_bIssuesComputed = true;
  return m_iConfigIssues;
}

std::vector<std::string> IDECntlr::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back(StorageMsg("ACTT_Controller_Configuration", "*Controller Configuration"));
  lines.push_back(m_iPCISlot == -1 ? StorageMsg("ACTT_On_ISA_Bus", "On ISA Bus!") : GetPciModeText());
  // Only arrays with two members or more are counted, so the number agrees with the array records
  // in the tree.
  const auto shown = std::count_if(m_Arrays.begin(), m_Arrays.end(), IsShownArray);
  if (shown > 0) {
    lines.push_back(IntToString(static_cast<int32_t>(shown)) + StorageMsg("ACTT_Disk_Arrays", " Disk Array(s)"));
  }
  lines.push_back(IntToString(static_cast<int32_t>(m_Disks.size())) + StorageMsg("ACTT_ATA_Disks", " ATA Disk(s)"));
  lines.push_back("<br>");
  lines.push_back(StorageMsg("ACTT_Windows_Physical_Disks", "*Windows Physical Disks"));
  for (AtaLogicalDrive* array : m_Arrays) {
    if (!IsShownArray(array) || array->m_pOSDisk == nullptr) continue;
    std::string line = StorageMsg("ACTT_Disk_b_1", "Disk <b>") + array->m_pOSDisk->GetInstanceName() +
                       StorageMsg("ACTT_Is_An_Array_With", "</b> is an Array with ") +
                       IntToString(array->GetMemberCount());
    if (!array->m_Spares.empty()) {
      line += StorageMsg("ACTT_Disks_And", " disks and ") + IntToString(static_cast<int32_t>(array->m_Spares.size())) +
              StorageMsg("ACTT_Spares", " spares.");
    } else {
      line += StorageMsg("ACTT_Disks", " disks.");
    }
    lines.push_back(line);
  }
  for (AtaDisk* disk : m_Disks) {
    if (disk->m_pOSDisk == nullptr) continue;
    const std::string name = disk->m_pOSDisk->GetInstanceName();
    // A disk outside any array gets its own line. One in a single-member array is also listed as a
    // disk, because the loop above left that array out; members and spares of a shown array are
    // covered by the array's line.
    if (disk->m_pArray == nullptr) {
      lines.push_back(disk->m_sLocation + StorageMsg("ACTT_Is_Disk_b", " is Disk <b>") + name +
                      StorageMsg("ACTT_B_Period", "</b>."));
    } else if (!IsShownArray(disk->m_pArray)) {
      lines.push_back(StorageMsg("ACTT_Disk_b_2", "Disk <b>") + name + StorageMsg("ACTT_b_Is", "<b> is ") +
                      disk->m_sLocation + StorageMsg("ACTT_Period", "."));
    }
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back(StorageMsg("ACTT_Configuration_Issues", "*Configuration Issues"));
    GetConfigIssueTexts(lines, GetConfigIssues());
  }
  return lines;
}

bool IDECntlr::BuildCounterList() {
  ClearCounters();
  m_GraphMetrics = {&m_TransfersPerSec, &m_BytesPerSec, &m_SecPerTransfer, &m_QueueLength};
  for (AtaLogicalDrive* array : m_Arrays) array->BuildCounterList();
  for (AtaDisk* disk : m_Disks) disk->BuildCounterList();
  for (const auto& channel : m_Channels) channel->BuildCounterList();
  return true;
}

void IDECntlr::SetHistoryLength(int32_t samples) {
  KZRController::SetHistoryLength(samples);
  for (AtaLogicalDrive* array : m_Arrays) array->SetHistoryLength(samples);
  for (AtaDisk* disk : m_Disks) disk->SetHistoryLength(samples);
  for (const auto& channel : m_Channels) channel->SetHistoryLength(samples);
  m_TransfersPerSec.SetHistoryLength(samples);
  m_SecPerTransfer.SetHistoryLength(samples);
  m_QueueLength.SetHistoryLength(samples);
}

bool IDECntlr::ComputeMetrics() {
  double transfers = 0;
  double bytes = 0;
  double weighted = 0;
  // Arrays first: their members take fresh shares.
  for (AtaLogicalDrive* array : m_Arrays) {
    array->ComputeMetrics();
    // With arrays attached, the load is taken from the arrays alone. Their members carry shares of
    // that same load, so adding the disks as well would count it twice. The disks are still
    // computed below for their own values.
    if (m_bHasArrays) {
      transfers += array->m_dTransfersPerSec;
      bytes += array->m_dBytesPerSec;
      weighted += array->m_dTransfersPerSec * array->m_dSecPerTransfer;
    }
  }
  for (AtaDisk* disk : m_Disks) {
    disk->ComputeMetrics();
    if (!m_bHasArrays) {
      transfers += disk->m_dTransfersPerSec;
      bytes += disk->m_dBytesPerSec;
      // Weighting by transfers keeps an idle disk from pulling the average. With 100 transfers/sec
      // at 0.01 s and 300 at 0.02 s, weighted is 1 + 6 = 7, which gives 7 / 400 = 0.0175 s per
      // transfer.
      weighted += disk->m_dTransfersPerSec * disk->m_dSecPerTransfer;
    }
  }
  // Channels come last because they sum the values that the disks have just computed.
  for (const auto& channel : m_Channels) channel->ComputeMetrics();
  const double secPerTransfer = transfers > 0 ? weighted / transfers : 0;
  // Rate times time per transfer gives the average number of requests in progress (Little's law).
  // In the example of 400 transfers/sec at 0.0175 s the queue length is 7.
  m_QueueLength.AddSample(secPerTransfer * transfers);
  m_SecPerTransfer.AddSample(secPerTransfer);
  m_TransfersPerSec.AddSample(transfers);
  m_BytesPerSec.AddSample(bytes);
  return true;
}

void IDECntlr::AnalyzeDisks() {
  // Starting from normal on every pass lets the status fall again once the disks recover; the
  // maximum would otherwise stick at its worst value.
  m_iHighestDiskStatus = kStatusNormal;
  for (AtaDisk* disk : m_Disks) {
    disk->AnalyzePerformance();
    m_iHighestDiskStatus = std::max(m_iHighestDiskStatus, disk->GetStatus());
  }
}

void IDECntlr::AnalyzeChannels() {
  // Reset before the early return, so that channels which are not shown cannot raise the
  // controller's status.
  m_iHighestChannelStatus = kStatusNormal;
  if (!m_bShowsChannels) return;
  for (const auto& channel : m_Channels) {
    channel->AnalyzePerformance();
    m_iHighestChannelStatus = std::max(m_iHighestChannelStatus, channel->GetStatus());
  }
}

bool IDECntlr::AnalyzePerformance() {
  // The children are rated even while the controller's own history is filling, so that their
  // messages stay current. Both calls also refresh the two maxima used in the switch below.
  AnalyzeDisks();
  AnalyzeChannels();
  const bool filling = m_TransfersPerSec.GetCount() < m_TransfersPerSec.GetHistoryLength() ||
                       m_SecPerTransfer.GetCount() < m_SecPerTransfer.GetHistoryLength() ||
                       m_QueueLength.GetCount() < m_QueueLength.GetHistoryLength();
  if (filling) {
    SetStatusMessage(kStatusNotAnalysed, m_bPerformanceKnown ? kMsgCollecting : kMsgCollectingUnknown);
  } else if (m_bPerformanceKnown) {
    // The braces around kStatusNormal turn it into an int32_t, since std::max over a list needs
    // all its elements to have one type. One disk at warning and one channel at bottleneck rate
    // the controller a bottleneck.
    switch (std::max({int32_t{kStatusNormal}, m_iHighestDiskStatus, m_iHighestChannelStatus})) {
      case kStatusNormal: SetStatusMessage(kStatusNormal, kMsgNormal); break;
      case kStatusWarning: SetStatusMessage(kStatusWarning, kMsgWarning); break;
      case kStatusBottleneck: SetStatusMessage(kStatusBottleneck, kMsgBottleneck); break;
      default: SetStatusMessage(kStatusNotAnalysed, kMsgConfigNotLoaded); break;
    }
  } else {
    SetStatusMessage(kStatusNotAnalysed, kMsgUnknown);
  }
  return true;
}

// The ATA subsystem writes the controller's rows.
std::vector<std::string> IDECntlr::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> IDECntlr::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

// No catalogue: the agent's model text stands.
void IDECntlr::LookupModel(int32_t modelId) { m_iModelId = modelId; }

bool IDECntlr::AppendConfigIssues(std::vector<std::string>& lines) {
  const std::string heading = "<b>" + GetTreeLabel() + ":</b>";
  if (HasConfigIssues()) {
    lines.push_back(heading);
    GetConfigIssueTexts(lines, GetConfigIssues());
  } else {
    lines.push_back(heading + StorageMsg("ACTT_No_Config_Issues", " No configuration issues identified."));
  }
  return true;
}

bool IDECntlr::GetConfigIssueTexts(std::vector<std::string>& lines, int32_t flags) {
  // The return value tells whether a text was added; flags without a known issue leave the list as
  // it was.
  if ((flags & kIssueAgentTooOld) == 0) return false;
  const std::string version = m_pContext != nullptr ? m_pContext->m_sAtaRequiredVersion : "";
  lines.push_back(StorageMsg("ACTT_Up_Orvan_Mgt_Agnt_Ver", "Upgrade Orvan Management Agents to Version ") + version +
                  StorageMsg("ACTT_ATA_Storage", " to support ATA Storage."));
  return true;
}

void IDECntlr::AttachDevices(const std::vector<AtaDisk*>& disks, const std::vector<AtaLogicalDrive*>& arrays) {
  // Disks must be attached before arrays, because AddArray looks up members and spares in m_Disks.
  // The lists are appended to and never cleared here, so a second call with the same devices would
  // enter them twice.
  for (AtaDisk* disk : disks) {
    if (disk->m_iCntlrIndex == m_iCntlrIndex) AddDisk(disk);
  }
  for (AtaLogicalDrive* array : arrays) {
    if (array->m_iCntlrIndex == m_iCntlrIndex) AddArray(array);
  }
  m_bHasArrays = !m_Disks.empty() && !m_Arrays.empty();
  // Counts the disks of the whole controller, not of each channel: two disks on one channel show
  // that channel, and one disk on each of two channels shows both.
  m_bShowsChannels = !m_Channels.empty() && m_Disks.size() >= 2;
}

void IDECntlr::AddDisk(AtaDisk* disk) {
  disk->m_pController = this;
  m_Disks.push_back(disk);
  IDEChannel* channel = nullptr;
  // The first disk with a given channel number creates the channel and later ones join it. The
  // channels therefore stand in the order in which their numbers first appear.
  for (const auto& candidate : m_Channels) {
    if (candidate->m_iChannelNumber == disk->m_iChannelNumber) {
      channel = candidate.get();
      break;
    }
  }
  if (channel == nullptr) {
    auto created = std::make_unique<IDEChannel>();
    created->m_iCntlrIndex = m_iCntlrIndex;
    created->m_iChannelNumber = disk->m_iChannelNumber;
    created->m_pController = this;
    // The context is copied at this moment, so the controller needs its own context before
    // AttachDevices is called.
    created->SetContext(m_pContext);
    // The plain pointer has to be taken before the move, which leaves created empty. It stays
    // valid when m_Channels grows, because only the owning pointers are moved, not the channels.
    channel = created.get();
    m_Channels.push_back(std::move(created));
  }
  channel->AddDisk(disk);
}

void IDECntlr::AddArray(AtaLogicalDrive* array) {
  array->m_pController = this;
  const auto take = [this, array](const std::vector<uint32_t>& indexes, std::vector<AtaDisk*>& into) {
    for (uint32_t index : indexes) {
      for (AtaDisk* disk : m_Disks) {
        // The sign check comes before the cast: an index of -1 would turn into 4294967295 and
        // could match an agent value. An index without a matching disk is skipped, so
        // GetMemberCount counts the disks found, not those listed by the agent.
        if (disk->m_iDiskIndex >= 0 && static_cast<uint32_t>(disk->m_iDiskIndex) == index) {
          disk->m_pArray = array;
          into.push_back(disk);
          break;
        }
      }
    }
  };
  take(array->m_MemberIndexes, array->m_Members);
  take(array->m_SpareIndexes, array->m_Spares);
  m_Arrays.push_back(array);
}

// Relies on AttachDevices having set the links and m_bShowsChannels. Arrays with fewer than two
// members are left out, yet their disks are still added as disks.
void IDECntlr::BuildChildList() {
  for (AtaLogicalDrive* array : m_Arrays) {
    if (IsShownArray(array)) AddChild(array);
  }
  for (AtaDisk* disk : m_Disks) AddChild(disk);
  if (m_bShowsChannels) {
    for (const auto& channel : m_Channels) AddChild(channel.get());
  }
}

bool IDECntlr::IsConfigChanged(SnmpSession&) { return false; }

// The pointers are borrowed and remain valid only as long as the controller keeps its channels.
std::vector<IDEChannel*> IDECntlr::GetChannels() const {
  std::vector<IDEChannel*> channels;
  for (const auto& channel : m_Channels) channels.push_back(channel.get());
  return channels;
}
