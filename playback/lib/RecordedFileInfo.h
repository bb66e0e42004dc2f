#pragma once
// The header of a recorded file that is not being played: opens the file only
// to read its RecordedSessionInfo block and keep the recorded start and end
// times. One request's local object.
#include <string>

#include "playback/lib/RecordedFile.h"
#include "playback/lib/XmlDocument.h"

class RecordedFileInfo {
 public:
  explicit RecordedFileInfo(const std::string& fileName);

  // Opens the file and creates the document; false when either fails.
  bool Open();
  void Close();
  // Reads the block from the start of the file. False with the error text
  // "ERR_1001" (file or document cannot be had), "ERR_1008" (no regular
  // file), "ERR_1009" (a line or the block beyond the reader's bound) or
  // "ERR_1003" (no block, or not well-formed, or no RecordedSessionInfo
  // element). The file is closed on every path.
  bool ReadSessionInfo();
  void SetError(const std::string& error) { m_strError = error; }
  std::string GetError() const { return m_strError; }
  // The seventh and eighth child of the block, whatever their names.
  std::string GetStartTime() const { return m_strStartTime; }
  std::string GetEndTime() const { return m_strEndTime; }

 private:
  std::string m_strStartTime;
  std::string m_strEndTime;
  std::string m_strFileName;
  RecordedFile m_File;
  XmlDocument m_Xml;
  std::string m_strError;
};
