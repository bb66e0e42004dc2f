// The texts of the playback pages, gathered from the session and the records
// of the sample shown.
#include <algorithm>

#include "analyser/foundation/ScriptText.h"
#include "analyser/foundation/Utilities.h"
#include "playback/lib/PageText.h"
#include "playback/lib/PlaybackSession.h"
#include "playback/lib/TextUtilities.h"

namespace {

// Brings a recorded time to the plain 24-hour form: "01/02/2024 01:05:09 PM" becomes "1/2/2024
// 13:5:9". The parse result needs no check because Parse always returns true.
std::string Reformatted(const std::string& time) {
  DateTime parsed;
  parsed.Parse(time);
  return parsed.Format();
}

}  // namespace

std::string PlaybackSession::GetShortFileName() const {
  // Either kind of slash ends the directory part; a name that ends in one gives an empty result.
  const size_t cut = m_strFileUrl.find_last_of("/\\");
  return cut == std::string::npos ? m_strFileUrl : m_strFileUrl.substr(cut + 1);
}

// The values are told apart by position alone, so their order must stay as the reader of the list
// expects it. An unknown key gives an empty list, as in the other builders that take a key.
std::vector<std::string> PlaybackSession::BuildInventoryPage(const std::string& key) const {
  const InventoryRecord* record = FindNodeById(key);
  if (record == nullptr) return {};
  return {record->GetNodeName(), IntToString(record->GetStatus()), record->GetInventoryData()};
}

std::vector<std::string> PlaybackSession::BuildStatusPage(const std::string& key) const {
  const InventoryRecord* record = FindNodeById(key);
  if (record == nullptr) return {};
  // The last two values belong to the session, not to the record. A requested end is passed on as
  // it was given and takes the place of the recorded one.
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
  // Here the graph stands before the data, and the analysis sample takes the place of analysis and
  // action.
  return {record->GetNodeName(),
          IntToString(record->GetStatus()),
          record->GetGraph(),
          record->GetData(),
          IntToString(m_iAnalysisSample),
          Reformatted(m_strSampleTime),
          m_strEndDate.empty() ? m_strSessionEndTime : m_strEndDate};
}

// Gives one comma-separated list for each graph line, with as many places as the line has points.
// It first counts the points, then walks back through the file from the sample shown, and last
// turns the values round to run from oldest to newest.
std::vector<std::string> PlaybackSession::BuildGraphValues(const std::string& key) const {
  const InventoryRecord* record = FindNodeById(key);
  if (record == nullptr) return {};
  // The number of points of each graph line.
  std::vector<size_t> points;
  // The longest line sets how many samples are read back: "1,2,3#4,5" gives points 3 and 2, so at
  // most three.
  size_t most = 0;
  for (const std::string& list : SplitString("#", record->GetGraph())) {
    const size_t first = list.find_first_not_of(' ');
    // A blank list has no points, though its comma count plus one would give it one.
    const size_t n =
        first == std::string::npos ? 0 : static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1;
    points.push_back(n);
    most = std::max(most, n);
  }
  // The counters' values in the samples that name the record, newest first,
  // read with a reader of their own: the session's reader stays where it is.
  std::vector<std::vector<std::string>> newestFirst;
  const int64_t own = record->GetSampleOffset();
  // The offsets must be in ascending order for this search. It returns the next larger offset when
  // there is no exact match, for example for a record still at -1, so the equality test below is
  // needed.
  const auto shown = std::lower_bound(m_SampleOffsets.begin(), m_SampleOffsets.end(), own);
  RecordedFile file;
  file.SetFileName(m_strFileUrl);
  XmlDocument xml;
  if (shown != m_SampleOffsets.end() && *shown == own && file.Open() && xml.Create()) {
    // Starts one past the sample shown because the step back comes first. That step must stay
    // ahead of the continue below, or a sample without the record would be read forever.
    for (auto at = shown + 1; at != m_SampleOffsets.begin() && newestFirst.size() < most;) {
      --at;
      std::string sample;
      if (!file.Seek(*at)) break;
      file.ReadSection(sample, "<Sample>", "</Sample>");
      // A sample that cannot be read ends the walk; the newer values already gathered are kept.
      if (sample.empty() || !xml.LoadXml(sample)) break;
      xml.SelectNodes("Node");
      std::string data;
      bool named = false;
      // As when a sample is loaded, the last node of the key counts.
      for (int32_t i = 0; i < xml.GetCount(); ++i) {
        if (xml.GetText(i, 0) != record->KeyRef()) continue;
        data = xml.GetText(i, 5);
        named = true;
      }
      // Samples without the record take no place, so index k in newestFirst means the k-th newest
      // sample that names it.
      if (!named) continue;
      std::vector<std::string> values;
      for (const std::string& group : SplitGroups("#", data)) {
        const std::vector<std::string> fields = QuotedFields(group);
        // A group with fewer than two fields still adds an empty value, which keeps the later
        // counters at their own index.
        values.push_back(fields.size() > 1 ? fields[1] : std::string());
      }
      newestFirst.push_back(std::move(values));
    }
  }
  std::vector<std::string> lists;
  for (size_t c = 0; c < points.size(); ++c) {
    std::string list;
    // Counts down to 0, the newest sample; places with no value stay empty. Three points with only
    // 7 (newest) and 5 read back give ",5,7". Testing before the decrement keeps the unsigned k
    // from wrapping inside the loop, also for a line of no points.
    for (size_t k = points[c]; k-- > 0;) {
      if (k + 1 < points[c]) list += ',';
      if (k < newestFirst.size() && c < newestFirst[k].size()) list += newestFirst[k][c];
    }
    lists.push_back(list);
  }
  return lists;
}

std::vector<std::string> PlaybackSession::BuildMenuPage() const {
  std::string end = m_strSessionEndTime;
  if (!m_strEndDate.empty()) {
    DateTime recorded, requested;
    recorded.Parse(m_strSessionEndTime);
    requested.Parse(m_strEndDate);
    // The requested end is shown only when it comes before the recorded one. IsLater is also true
    // when either time is invalid, so a requested end that is no valid date is shown as well.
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
  // Recorded and requested times have places of their own here, so a requested date that was not
  // given stays in the list as an empty text.
  return {GetShortFileName(),    m_strServerName,     IntToString(m_iSamplingRate), IntToString(m_iAnalysisSample),
          m_strSessionStartTime, m_strSessionEndTime, IntToString(m_iSampleRate),   m_strStartDate,
          m_strEndDate};
}

void PlaybackSession::BuildTreeStatus(std::vector<std::string>& lines) const {
  for (const auto& record : m_Records) {
    // -1 is the value a record has before any sample and after ClearSample; such a node gets no
    // line.
    if (record->GetTStatus() == -1) continue;
    // The array index is the number of lines so far, so skipped records leave no gap, and lines
    // already in the vector shift the numbering.
    lines.push_back("TreeArray[" + IntToString(static_cast<int32_t>(lines.size())) + "] = new TreeStatus('" +
                    ScriptText(record->GetNodeId()) + "','" + IntToString(record->GetTStatus()) + "');\n");
  }
}

namespace {

// A sample as the pages name it: by its own time, else after the sample of
// `after`, else as the first.
NamedSample Named(const std::string& own, const std::string& after) {
  if (!own.empty()) return {NamedSample::By::kTime, Reformatted(own)};
  if (!after.empty()) return {NamedSample::By::kAfter, Reformatted(after)};
  return {};
}

}  // namespace

std::vector<std::string> PlaybackSession::EndTexts(const Ahead& ahead) const {
  std::vector<std::string> texts;
  // What lies after the requested end is not named.
  std::vector<std::string> unreadable;
  for (const std::string& time : ahead.unreadable) {
    // A sample without a time cannot be compared with the end, so it is kept.
    if (time.empty() || WithinEnd(time)) unreadable.push_back(time);
  }
  if (!unreadable.empty()) {
    // Names the first sample and counts the rest: three unreadable ones give one name and the
    // number 2.
    texts.push_back(UnreadableSampleText(Named(unreadable.front(), ahead.after), unreadable.size() - 1, false));
  }
  // The last sample before the end of the file whose time is known.
  std::string last = ahead.after;
  // Goes through the full list, not the one filtered by the requested end, since this is about how
  // far the file reaches. Empty times leave the last known one standing.
  for (const std::string& time : ahead.unreadable) {
    if (!time.empty()) last = time;
  }
  if (ahead.end == Ahead::End::kFileEndsInside && (ahead.cutTime.empty() || WithinEnd(ahead.cutTime))) {
    texts.push_back(FileEndsInsideText(Named(ahead.cutTime, last)));
  }
  if (ahead.end == Ahead::End::kTooLarge && (ahead.cutTime.empty() || WithinEnd(ahead.cutTime))) {
    texts.push_back(TooLargeText(Named(ahead.cutTime, last), RecordedFile::kReadBound >> 20));
  }
  if (ahead.end == Ahead::End::kFileEndsEarly) {
    // Within a requested end that the samples before the end reach, nothing
    // is missing.
    DateTime lastTime;
    lastTime.Parse(last);
    // An end equal to the last known time counts as reached. IsLater is true for an invalid time,
    // so the early end is still reported when the two cannot be compared.
    if (last.empty() || !m_bRange || DateTime::IsLater(m_RangeEnd, lastTime)) {
      texts.push_back(FileEndsEarlyText(last.empty() ? std::string() : Reformatted(last)));
    }
  }
  return texts;
}

std::string PlaybackSession::GetUnreadSampleText() const {
  // Declared first so that it lives until the return, past the last use of m_Failed, m_Passed and
  // m_Ahead.
  PlaybackLockHolder hold;
  std::vector<std::string> texts;
  if (m_Failed) texts.push_back(UnreadableSampleText(Named(m_Failed->time, m_Failed->after), 0, false));
  if (m_Passed)
    texts.push_back(UnreadableSampleText(Named(m_Passed->first, m_Passed->after), m_Passed->count - 1, true));
  // What ended the reading ahead is told only once no further sample in the range is left to show.
  if (!NextInRange()) {
    for (const std::string& text : EndTexts(m_Ahead)) texts.push_back(text);
  }
  return JoinedSentences(texts);
}
