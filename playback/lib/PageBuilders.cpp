// The texts of the playback pages, gathered from the session and the records
// of the sample shown.
#include "analyser/foundation/ScriptText.h"
#include "analyser/foundation/Utilities.h"
#include "playback/lib/PageText.h"
#include "playback/lib/PlaybackSession.h"

namespace {

std::string Reformatted(const std::string& time) {
  DateTime parsed;
  parsed.Parse(time);
  return parsed.Format();
}

}  // namespace

std::string PlaybackSession::GetShortFileName() const {
  const size_t cut = m_strFileUrl.find_last_of("/\\");
  return cut == std::string::npos ? m_strFileUrl : m_strFileUrl.substr(cut + 1);
}

std::vector<std::string> PlaybackSession::BuildInventoryPage(const std::string& key) const {
  const InventoryRecord* record = FindNodeById(key);
  if (record == nullptr) return {};
  return {record->GetNodeName(), IntToString(record->GetStatus()), record->GetInventoryData()};
}

std::vector<std::string> PlaybackSession::BuildStatusPage(const std::string& key) const {
  const InventoryRecord* record = FindNodeById(key);
  if (record == nullptr) return {};
  return {record->GetNodeName(),
          IntToString(record->GetStatus()),
          record->GetData(),
          record->GetAnalysis(),
          record->GetAction(),
          Reformatted(m_strSampleTime),
          m_strEndDate.empty() ? m_strSessionEndTime : m_strEndDate};
}

std::vector<std::string> PlaybackSession::BuildGraphPage(const std::string& key) const {
  const InventoryRecord* record = FindNodeById(key);
  if (record == nullptr) return {};
  return {record->GetNodeName(),
          IntToString(record->GetStatus()),
          record->GetGraph(),
          record->GetData(),
          IntToString(m_iAnalysisSample),
          Reformatted(m_strSampleTime),
          m_strEndDate.empty() ? m_strSessionEndTime : m_strEndDate};
}

std::vector<std::string> PlaybackSession::BuildMenuPage() const {
  std::string end = m_strSessionEndTime;
  if (!m_strEndDate.empty()) {
    DateTime recorded, requested;
    recorded.Parse(m_strSessionEndTime);
    requested.Parse(m_strEndDate);
    if (DateTime::IsLater(recorded, requested)) end = m_strEndDate;
  }
  return {m_strServerName,
          IntToString(m_iAnalysisSample),
          IntToString(m_iSampleRate),
          m_strStartDate.empty() ? m_strSessionStartTime : m_strStartDate,
          end,
          GetShortFileName(),
          m_strIPAddress};
}

std::vector<std::string> PlaybackSession::BuildSummaryPage() const {
  return {GetShortFileName(),    m_strServerName,     IntToString(m_iSamplingRate), IntToString(m_iAnalysisSample),
          m_strSessionStartTime, m_strSessionEndTime, IntToString(m_iSampleRate),   m_strStartDate,
          m_strEndDate};
}

void PlaybackSession::BuildTreeStatus(std::vector<std::string>& lines) const {
  for (const auto& record : m_Records) {
    if (record->GetTStatus() == -1) continue;
    lines.push_back("TreeArray[" + IntToString(static_cast<int32_t>(lines.size())) + "] = new TreeStatus('" +
                    ScriptText(record->GetNodeId()) + "','" + IntToString(record->GetTStatus()) + "');\n");
  }
}
