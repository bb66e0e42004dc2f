#pragma once
// One change of a subsystem's status level, told to the management
// software's local web agent: written as a small XML file in the htm folder,
// posted, then removed. Posts of the whole process run one at a time.
#include <cstdint>
#include <string>

#include "platform/pexo/PexoClient.h"

class Lock;

class StatusEvent {
 public:
  StatusEvent() = default;

  void SetSeverity(int32_t level) { m_iSeverity = level; }
  void SetPrevStatus(int32_t level) { m_iPrevLevel = level; }
  void SetOverallStatus(int32_t level) { m_iOverallStatus = level; }
  void SetSourceIp(const std::string& ip) { m_sSourceIp = ip; }
  void SetExplanation(const std::string& text) { m_sExplanation = text; }
  // Takes the Japanese component name when the language setting is "ja".
  void SetSubsystemName(const std::string& name);

  bool WriteXmlFile();
  bool DeleteXmlFile();
  static std::string MakeFileName();
  static int PostCallback(PexoClientHandle client);
  // False when the event file could not be written, or the failure log could
  // not be opened (then nothing is posted). A post that fails is logged there
  // and still counts as made.
  bool Post();

  const std::string& GetSubsystemName() const { return m_sSubsystemName; }
  const std::string& GetFileName() const { return m_sFileName; }
  // The event file's full path for the current file name.
  std::string XmlFilePath() const;
  // The XML document as it is written.
  std::string XmlText() const;

  // The process-wide lock that orders all posts.
  static Lock& EventLock();

 private:
  std::string m_sFileName = "0";
  int32_t m_iSeverity = 0;
  int32_t m_iPrevLevel = 0;
  int32_t m_iOverallStatus = 0;
  std::string m_sSubsystemName;
  std::string m_sSourceIp;
  std::string m_sExplanation;
};

// The local web agent's event receiver: the WebAgentUrl setting, by default
// http://127.0.0.1:280/tlvevent.
std::string GetWebAgentUrl();
// True when the Language setting is exactly "ja".
bool IsJapaneseLanguage();
