// The section readers of a playback session: the session information, the
// configuration and static analysis, the inventory records, and the samples.
#include "playback/lib/PlaybackSession.h"
#include "playback/lib/TextUtilities.h"

bool PlaybackSession::OpenFile() {
  m_File.SetFileName(m_strFileUrl);
  return m_File.Open();
}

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

bool PlaybackSession::ReadConfiguration() {
  return m_File.ReadCData(m_CfgLines, "<Configuration>", "</Configuration>");
}

bool PlaybackSession::ReadStaticAnalysis() {
  std::string text;
  m_File.ReadCData2(text, "<StaticAnalysis>", "</StaticAnalysis>");
  m_strStaticAnalysis = text;
  return true;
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

PlaybackSession::Head PlaybackSession::ReadHead() {
  std::string head;
  const bool ended = m_File.ReadSection(head, "<Sample>", "</SampleTime>");
  if (head.empty()) return Head::kNone;
  // Heads are read in file order from the first sample on (a move back only
  // returns to a sample read before), so the list grows at its end.
  const int64_t offset = m_File.GetSampleOffset();
  if (m_SampleOffsets.empty() || offset > m_SampleOffsets.back()) m_SampleOffsets.push_back(offset);
  // A head that the end of the file cuts: its time may be cut too.
  if (!ended) return Head::kCut;
  head += "</Sample>";
  if (!m_Xml.LoadXml(head)) return Head::kBroken;
  m_Xml.SelectNodes("SampleTime");
  m_strSampleTime = m_Xml.GetText(0, 0);
  return Head::kRead;
}

bool PlaybackSession::ReadSamples() {
  if (ReadHead() != Head::kRead) return false;
  DateTime time;
  time.Parse(m_strSampleTime);
  if (!m_bRange || DateTime::IsLaterOrEqual(time, m_RangeStart)) m_bLoaded = true;
  m_strFirstSampleTime = m_strSampleTime;
  m_iFirstSampleOffset = m_File.GetSampleOffset();
  if (m_bLoaded) FirstSample();
  return true;
}

PlaybackSession::Load PlaybackSession::ReadSample() {
  PlaybackLockHolder hold;
  std::string sample;
  // A sample that the end of the file cuts (an export that ended early) is
  // not parsed: nothing of it is loaded.
  if (!m_File.ReadSection(sample, "<Sample>", "</Sample>")) return Load::kCut;
  if (sample.empty() || !m_Xml.LoadXml(sample)) return Load::kBroken;
  const int64_t offset = m_File.GetSampleOffset();
  m_Xml.SelectNodes("SampleTime");
  m_strSampleTime = m_Xml.GetText(0, 0);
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
  return Load::kLoaded;
}

bool PlaybackSession::CheckEndDate(const DateTime& time) {
  if (DateTime::IsLater(time, m_RangeEnd)) return false;
  if (DateTime::Equals(time, m_RangeEnd)) m_strLastSampleTime = m_strSampleTime;
  return true;
}

PlaybackSession::Load PlaybackSession::LoadAt(int64_t offset) {
  if (offset == -1) return Load::kLoaded;
  m_File.Seek(offset);
  const Load load = ReadSample();
  if (load != Load::kLoaded) SetError("ERR_1006");
  return load;
}
