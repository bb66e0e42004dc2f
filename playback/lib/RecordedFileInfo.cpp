/*
 * Reads a recorded file's header in one call: Open readies the reader and the document, then
 * ReadSessionInfo cuts out the block, parses it and keeps two texts, or leaves an error code for
 * GetError.
 */
#include "playback/lib/RecordedFileInfo.h"

RecordedFileInfo::RecordedFileInfo(const std::string& fileName) : m_strFileName(fileName) {}

bool RecordedFileInfo::Open() {
  m_File.SetFileName(m_strFileName);
  if (!m_File.Open()) return false;
  return m_Xml.Create();
}

void RecordedFileInfo::Close() { m_File.Close(); }

bool RecordedFileInfo::ReadSessionInfo() {
  if (!Open()) {
    SetError(m_File.IsNotAFile() ? "ERR_1008" : "ERR_1001");
    Close();
    return false;
  }
  std::string section;
  m_File.ReadSection(section, "<RecordedSessionInfo>", "</RecordedSessionInfo>");
  if (section.empty() || !m_Xml.LoadXml(section)) {
    // IsTooLarge still speaks of the ReadSection above, as no read came between.
    SetError(m_File.IsTooLarge() ? "ERR_1009" : "ERR_1003");
    Close();
    return false;
  }
  m_Xml.SelectNodes("RecordedSessionInfo");
  if (m_Xml.GetCount() < 1) {
    SetError("ERR_1003");
    Close();
    return false;
  }
  m_strStartTime = m_Xml.GetText(0, 6);
  m_strEndTime = m_Xml.GetText(0, 7);
  Close();
  return true;
}
