// The section readers of a playback session: the session information, the
// configuration and static analysis, the inventory records, and the samples.
#include <algorithm>

#include "playback/lib/PlaybackSession.h"
#include "playback/lib/TextUtilities.h"

bool PlaybackSession::OpenFile() {
  m_File.SetFileName(m_strFileUrl);
  return m_File.Open();
}

// Goes on from where the file was last read, as do the other section readers here, so they must be
// called in the order in which the sections stand in the file. The children are taken by position,
// 0 to 8, whatever their names.
bool PlaybackSession::ReadSessionInfo() {
  std::string section;
  m_File.ReadSection(section, "<RecordedSessionInfo>", "</RecordedSessionInfo>");
  if (section.empty() || !m_Xml.LoadXml(section)) return false;
  m_Xml.SelectNodes("RecordedSessionInfo");
  if (m_Xml.GetCount() < 1) return false;
  SetServerName(m_Xml.GetText(0, 0));
  SetIPAddress(m_Xml.GetText(0, 1));
  SetServerSerialNo(m_Xml.GetText(0, 2));
  SetCfgTime(m_Xml.GetText(0, 3));
  SetAnalysisSample(ReadDecimal(m_Xml.GetText(0, 4)));
  SetSamplingRate(ReadDecimal(m_Xml.GetText(0, 5)));
  SetSessionStartTime(m_Xml.GetText(0, 6));
  SetSessionEndTime(m_Xml.GetText(0, 7));
  SetSchemaVersion(ReadDecimal(m_Xml.GetText(0, 8)));
  return true;
}

// False means only that the read's bound was reached. A file without the two tags is read to its
// end, or to that bound, with no line added.
bool PlaybackSession::ReadConfiguration() {
  return m_File.ReadCData(m_CfgLines, "<Configuration>", "</Configuration>");
}

bool PlaybackSession::ReadStaticAnalysis() {
  std::string text;
  const bool read = m_File.ReadCData2(text, "<StaticAnalysis>", "</StaticAnalysis>");
  m_strStaticAnalysis = text;
  return read;
}

bool PlaybackSession::ReadInventory() {
  std::string section;
  m_File.ReadSection(section, "<Inventory>", "</Inventory>");
  if (section.empty() || !m_Xml.LoadXml(section)) return false;
  m_Xml.SelectNodes("Node");
  const int32_t count = m_Xml.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    auto record = std::make_unique<InventoryRecord>();
    record->SetKey(m_Xml.GetText(i, 0));
    record->SetNodeId(m_Xml.GetText(i, 1));
    record->SetNodeName(m_Xml.GetText(i, 2));
    record->SetInventoryData(m_Xml.GetText(i, 3));
    AddRecord(std::move(record));
  }
  return true;
}

namespace {

const char kSampleStart[] = "<Sample>";

bool IsTime(const std::string& text) {
  DateTime time;
  time.Parse(text);
  return time.IsValid();
}

}  // namespace

PlaybackSession::Head PlaybackSession::ReadHead() {
  std::string head;
  // A head that the end of the file cuts: its time may be cut too.
  if (!m_File.ReadSection(head, kSampleStart, "</SampleTime>")) return head.empty() ? Head::kNone : Head::kBroken;
  if (head.empty()) return Head::kNone;
  // ReadSection stopped at the line that closes the time, so the sample element is still open;
  // closing it by hand lets the head be parsed without reading the nodes.
  head += "</Sample>";
  if (!m_Xml.LoadXml(head)) return Head::kBroken;
  m_Xml.SelectNodes("SampleTime");
  const std::string time = m_Xml.GetText(0, 0);
  if (!IsTime(time)) return Head::kBroken;
  m_strSampleTime = time;
  return Head::kRead;
}

// On success m_Xml still holds the parsed sample, and ReadSample takes the nodes from it without
// loading the text again. `time` may be overwritten even when the result is false.
bool PlaybackSession::WholeSample(const std::string& text, std::string& time) {
  if (text.empty() || !m_Xml.LoadXml(text)) return false;
  m_Xml.SelectNodes("SampleTime");
  time = m_Xml.GetText(0, 0);
  return IsTime(time);
}

// Recovers the time of a sample that is cut or broken further down: the text is kept through the
// line that closes the time, and the element is closed by hand. Without a readable time the result
// is empty.
std::string PlaybackSession::HeadTime(const std::string& text) {
  const size_t close = text.find("</SampleTime>");
  if (close == std::string::npos) return std::string();
  const size_t lineEnd = text.find('\n', close);
  std::string head = text.substr(0, lineEnd == std::string::npos ? text.size() : lineEnd + 1);
  head += "</Sample>";
  if (!m_Xml.LoadXml(head)) return std::string();
  m_Xml.SelectNodes("SampleTime");
  const std::string time = m_Xml.GetText(0, 0);
  return IsTime(time) ? time : std::string();
}

void PlaybackSession::NoteSampleOffset(int64_t offset) {
  // The list stays sorted and free of duplicates, so a rescan adds nothing: with 100 and 300 held,
  // 200 goes between them, while 300 is found and left.
  const auto at = std::lower_bound(m_SampleOffsets.begin(), m_SampleOffsets.end(), offset);
  if (at == m_SampleOffsets.end() || *at != offset) m_SampleOffsets.insert(at, offset);
}

// Searches from `position` for the next whole sample and gathers the times of those passed over,
// "" for an unreadable time. Success leaves `end` untouched, which ReadSamples tests against
// kNone. The reading position moves and m_Xml is reloaded, but no record and no current sample
// time changes.
PlaybackSession::Ahead PlaybackSession::ScanFrom(int64_t position) {
  Ahead ahead;
  if (!m_File.Seek(position)) {
    ahead.end = Ahead::End::kFileEndsEarly;
    return ahead;
  }
  for (;;) {
    int64_t at = -1;
    const RecordedFile::Found found = m_File.FindLine(kSampleStart, at);
    if (found == RecordedFile::Found::kMetricsEnd) {
      ahead.end = Ahead::End::kMetrics;
      return ahead;
    }
    if (found == RecordedFile::Found::kFileEnd) {
      // No closing tag: an export that ended between two samples (or what
      // follows is far beyond any sample).
      ahead.end = m_File.IsTooLarge() ? Ahead::End::kTooLarge : Ahead::End::kFileEndsEarly;
      return ahead;
    }
    NoteSampleOffset(at);
    std::string text;
    const RecordedFile::SampleEnd end = m_File.ReadSampleLines(text, kSampleStart, "</Sample>");
    if (end == RecordedFile::SampleEnd::kFileEnd) {
      ahead.end = m_File.IsTooLarge() ? Ahead::End::kTooLarge : Ahead::End::kFileEndsInside;
      ahead.cutTime = HeadTime(text);
      return ahead;
    }
    std::string time;
    if (end == RecordedFile::SampleEnd::kEndLine && WholeSample(text, time)) {
      ahead.next = {at, time, m_File.GetPosition().at};
      return ahead;
    }
    // Not whole: the scan goes on after its end line, or at the next
    // sample's start line when it has none.
    ahead.unreadable.push_back(HeadTime(text));
    if (end == RecordedFile::SampleEnd::kMetricsEnd) {
      ahead.end = Ahead::End::kMetrics;
      return ahead;
    }
  }
}

bool PlaybackSession::ReadSamples(const char*& code) {
  int64_t from = m_File.GetPosition().at;
  // The time of the last sample before the requested start.
  std::string before;
  if (m_bRange) {
    // The samples before the start are passed over by their heads alone.
    int64_t at = -1;
    // Each round moves `from` past one start line. With a range start of 10:05 and samples at
    // 10:00, 10:04 and 10:06, `before` ends as 10:04 and `from` just behind that sample's start
    // line, so ScanFrom finds 10:06 next.
    while (m_File.Seek(from) && m_File.FindLine(kSampleStart, at) == RecordedFile::Found::kLine) {
      NoteSampleOffset(at);
      const std::string time = TimeAt(at);
      DateTime parsed;
      parsed.Parse(time);
      // An unreadable time ends this quick pass too; `from` still lies before the sample, so
      // ScanFrom reads it in full and judges it.
      if (time.empty() || DateTime::IsLaterOrEqual(parsed, m_RangeStart)) break;
      before = time;
      m_File.Seek(at);
      m_File.SkipLine();
      from = m_File.GetPosition().at;
    }
  }
  // Samples that cannot be read and lie before the start are not named.
  auto inRange = [this](std::vector<std::string>& times) {
    times.erase(std::remove_if(times.begin(), times.end(),
                               [this](const std::string& time) {
                                 DateTime parsed;
                                 parsed.Parse(time);
                                 return m_bRange && !time.empty() && !DateTime::IsLaterOrEqual(parsed, m_RangeStart);
                               }),
                times.end());
  };
  for (;;) {
    Ahead ahead = ScanFrom(from);
    ahead.after = before;
    inRange(ahead.unreadable);
    if (ahead.end != Ahead::End::kNone) {
      // Nothing to show: the pages hear why.
      m_Ahead = ahead;
      const bool unshown = ahead.end == Ahead::End::kFileEndsInside || !ahead.unreadable.empty();
      // The bound comes first, then anything cut or unreadable. Two broken samples before
      // "</Metrics>" give ERR_1006; "</Metrics>" alone gives ERR_1004.
      code = ahead.end == Ahead::End::kTooLarge ? "ERR_1009" : unshown ? "ERR_1006" : "ERR_1004";
      return false;
    }
    DateTime time;
    time.Parse(ahead.next.time);
    // Still needed after the quick pass, which may have stopped at an unreadable time with further
    // early samples behind it. Unreadable samples of this round are dropped, as they come before a
    // sample that is itself too early.
    if (m_bRange && !DateTime::IsLaterOrEqual(time, m_RangeStart)) {
      before = ahead.next.time;
      from = ahead.next.end;
      continue;
    }
    m_strFirstSampleTime = ahead.next.time;
    m_iFirstSampleOffset = ahead.next.offset;
    m_bLoaded = true;
    if (!ShowSample(MarkPosition(), ahead.next.offset, ahead.next.time)) {
      code = "ERR_1006";
      return false;
    }
    if (!ahead.unreadable.empty()) m_Passed = Passed{ahead.unreadable.front(), before, ahead.unreadable.size()};
    return true;
  }
}

// The sample time and the records change only once the new sample has proved whole, so a false
// result leaves both as they were.
bool PlaybackSession::ReadSample() {
  PlaybackLockHolder hold;
  std::string sample;
  // A sample that the end of the file cuts (an export that ended early) is
  // not parsed: nothing of it is loaded.
  if (!m_File.ReadSection(sample, kSampleStart, "</Sample>")) return false;
  std::string time;
  // ReadSection also succeeds at "</Metrics>"; a sample that lacks its own end tag is refused here
  // because it is not well-formed.
  if (!WholeSample(sample, time)) return false;
  const int64_t offset = m_File.GetSampleOffset();
  m_strSampleTime = time;
  // A node that the sample does not name has no values in it.
  for (const auto& record : m_Records) record->ClearSample();
  m_Xml.SelectNodes("Node");
  const int32_t count = m_Xml.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    InventoryRecord* record = FindNodeByKey(m_Xml.GetText(i, 0));
    if (record == nullptr) continue;
    record->SetStatus(ReadDecimal(m_Xml.GetText(i, 1)));
    record->SetAnalysis(m_Xml.GetText(i, 2));
    record->SetAction(m_Xml.GetText(i, 3));
    record->SetTStatus(ReadDecimal(m_Xml.GetText(i, 4)));
    record->SetData(m_Xml.GetText(i, 5));
    record->SetGraph(m_Xml.GetText(i, 6));
    record->SetSampleOffset(offset);
  }
  return true;
}

// An offset of -1, the reader's value before any sample was read, counts as success and changes
// nothing.
bool PlaybackSession::LoadAt(int64_t offset) {
  if (offset == -1) return true;
  m_File.Seek(offset);
  const bool loaded = ReadSample();
  if (!loaded) SetError("ERR_1006");
  return loaded;
}
