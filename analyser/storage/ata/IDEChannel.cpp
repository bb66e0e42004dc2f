/*
 * Adds up the transfer, byte and queue values of the disks on one channel and turns the average
 * queue into a status. IDECntlr drives the work: it hands over disks through AddDisk, then marks
 * and computes its disks before its channels, because the methods here read the disks' flags and
 * current values without refreshing them. Each ComputeMetrics call adds one sample to all three
 * metrics, so the sample count of the queue metric tells whether the history is full.
 */
#include "analyser/storage/ata/IDEChannel.h"

#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/ata/AtaDisk.h"
#include "analyser/storage/ata/IDECntlr.h"

IDEChannel::IDEChannel()
    : Device("SCSIBUS"),
      m_BytesPerSec(StorageMsg("ACNT_Bytes_Sec", "Bytes/sec")),
      m_TransfersPerSec(StorageMsg("ACNT_Transfers_Sec", "Transfers/sec")),
      m_ChannelQueue(StorageMsg("ACNT_Channel_Queue", "Channel Queue")) {
  SetPresent(true);
  m_bPerformanceKnown = false;
}

IDEChannel::~IDEChannel() = default;

std::string IDEChannel::GetTreeLabel() {
  // Any number other than kSecondary gets the primary label, including the default 0.
  if (m_iChannelNumber == kSecondary) {
    return StorageMsg("ACNT_Secondary_Channel", "Secondary Channel");
  }
  return StorageMsg("ACNT_Primary_Channel", "Primary Channel");
}

bool IDEChannel::SetPerformanceKnown(bool known) {
  m_bPerformanceKnown = known;
  return known;
}

bool IDEChannel::MarkPerformanceKnown() {
  bool allKnown = true;
  // One disk with unknown performance makes the channel's sums incomplete, so the first one found
  // settles the answer. Without disks the channel counts as known.
  for (AtaDisk* disk : m_Disks) {
    if (!disk->IsPerformanceKnown()) {
      SetStatusMessage(kStatusNotAnalysed, kMsgUnknown);
      allKnown = false;
      break;
    }
  }
  return SetPerformanceKnown(allKnown);
}

std::vector<std::string> IDEChannel::GetConfigDetails() {
  return {
      StorageMsg("ACNT_Channel_Configuration", "*Channel Configuration"),
      GetTreeLabel() + StorageMsg("ACNT_Of", " of ") +
          (m_pController != nullptr ? m_pController->GetTreeLabel() : std::string()),
      IntToString(static_cast<int32_t>(m_Disks.size())) + StorageMsg("ACNT_Disks_Configured", " Disks configured."),
  };
}

bool IDEChannel::BuildCounterList() {
  ClearCounters();
  m_GraphMetrics = {&m_BytesPerSec, &m_TransfersPerSec, &m_ChannelQueue};
  return true;
}

void IDEChannel::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_BytesPerSec.SetHistoryLength(samples);
  m_TransfersPerSec.SetHistoryLength(samples);
  m_ChannelQueue.SetHistoryLength(samples);
}

bool IDEChannel::ComputeMetrics() {
  double bytes = 0;
  double transfers = 0;
  double queue = 0;
  for (AtaDisk* disk : m_Disks) {
    bytes += disk->m_ReadBytesPerSec.GetValue() + disk->m_WriteBytesPerSec.GetValue();
    transfers += disk->m_ReadsPerSec.GetValue() + disk->m_WritesPerSec.GetValue();
    queue += disk->m_QueueLength.GetValue();
  }
  m_BytesPerSec.AddSample(bytes);
  m_TransfersPerSec.AddSample(transfers);
  m_ChannelQueue.AddSample(queue);
  return true;
}

bool IDEChannel::AnalyzePerformance() {
  // The queue average is rated only over a full history; a short burst at the start could
  // otherwise set the status.
  const bool enough = m_ChannelQueue.GetCount() >= m_ChannelQueue.GetHistoryLength();
  if (!m_bPerformanceKnown) {
    SetStatusMessage(kStatusNotAnalysed, kMsgUnknown);
  } else if (!enough) {
    SetStatusMessage(kStatusNotAnalysed, kMsgCollecting);
  } else {
    const double average = m_ChannelQueue.GetAverage();
    // Both limits belong to the milder side: an average of 2 is normal, 3 and exactly 4 are
    // warnings, and 4.1 is a bottleneck.
    if (average <= 2) {
      SetStatusMessage(kStatusNormal, kMsgNormal);
    } else if (average > 4) {
      SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
    } else {
      SetStatusMessage(kStatusWarning, kMsgWarning);
    }
  }
  return true;
}

// The ATA subsystem writes the channel's rows.
std::vector<std::string> IDEChannel::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> IDEChannel::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

void IDEChannel::AddDisk(AtaDisk* disk) {
  // Each disk must be added once only, since a second entry would count its load twice.
  disk->m_pChannel = this;
  m_Disks.push_back(disk);
}
