#pragma once
// One recorded-session file being played back: the session information, the
// configuration lines, the static analysis, one inventory record per node
// carrying the values of the sample being shown, and the file reader and
// document that fill them.
//
// Texts, records, the file and the document are read and written under the
// process-wide playback lock (PlaybackLock). The state, the play mode and the
// sample rate are atomic, since the page commands change them without it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "playback/lib/DateTime.h"
#include "playback/lib/InventoryRecord.h"
#include "playback/lib/PlaybackLock.h"
#include "playback/lib/RecordedFile.h"
#include "playback/lib/XmlDocument.h"

class PlaybackSession {
 public:
  // States of play.
  static constexpr int32_t kPlaying = 2;
  static constexpr int32_t kStopped = 4;
  static constexpr int32_t kPaused = 5;

  PlaybackSession();
  ~PlaybackSession();
  PlaybackSession(const PlaybackSession&) = delete;
  PlaybackSession& operator=(const PlaybackSession&) = delete;

  void SetFileUrl(const std::string& v) { m_strFileUrl = v; }
  std::string GetFileUrl() const { return m_strFileUrl; }
  void SetServerName(const std::string& v) { m_strServerName = v; }
  std::string GetServerName() const { return m_strServerName; }
  void SetIPAddress(const std::string& v) { m_strIPAddress = v; }
  std::string GetIPAddress() const { return m_strIPAddress; }
  void SetServerSerialNo(const std::string& v) { m_strServerSerialNo = v; }
  void SetAnalysisSample(int32_t v) { m_iAnalysisSample = v; }
  int32_t GetAnalysisSample() const { return m_iAnalysisSample; }
  void SetSampleRate(int32_t v) { m_iSampleRate = v; }
  int32_t GetSampleRate() const { return m_iSampleRate; }
  void SetSamplingRate(int32_t v) { m_iSamplingRate = v; }
  int32_t GetSamplingRate() const { return m_iSamplingRate; }
  void SetSchemaVersion(int32_t v) { m_iSchemaVersion = v; }
  int32_t GetSchemaVersion() const { return m_iSchemaVersion; }
  void SetCfgTime(const std::string& v) { m_strCfgTime = v; }
  void SetSessionStartTime(const std::string& v) { m_strSessionStartTime = v; }
  std::string GetSessionStartTime() const { return m_strSessionStartTime; }
  void SetSessionEndTime(const std::string& v) { m_strSessionEndTime = v; }
  std::string GetSessionEndTime() const { return m_strSessionEndTime; }
  void SetStartDate(const std::string& v) { m_strStartDate = v; }
  std::string GetStartDate() const { return m_strStartDate; }
  void SetEndDate(const std::string& v) { m_strEndDate = v; }
  std::string GetEndDate() const { return m_strEndDate; }
  void SetSampleTime(const std::string& v) { m_strSampleTime = v; }
  std::string GetSampleTime() const { return m_strSampleTime; }
  void SetError(const std::string& v) { m_strError = v; }
  std::string GetError() const { return m_strError; }
  void SetState(int32_t v) { m_iState = v; }
  int32_t GetState() const { return m_iState; }
  void SetPlayMode(int32_t v) { m_iPlayMode = v; }
  int32_t GetPlayMode() const { return m_iPlayMode; }
  std::string GetStaticAnalysis() const { return m_strStaticAnalysis; }
  std::vector<std::string> GetConfigurationLines() const { return m_CfgLines; }
  int64_t GetFirstSampleOffset() const { return m_iFirstSampleOffset; }
  std::string GetLastSampleTime() const { return m_strLastSampleTime; }
  size_t GetRecordCount() const { return m_Records.size(); }
  const InventoryRecord* GetRecord(size_t i) const { return m_Records[i].get(); }

  // Appends a record (the inventory reader makes one per node).
  void AddRecord(std::unique_ptr<InventoryRecord> record) { m_Records.push_back(std::move(record)); }

  // The first record whose NodeId (FindNodeById) or Key (FindNodeByKey)
  // equals the text byte for byte; null when none does.
  InventoryRecord* FindNodeById(const std::string& id) const;
  InventoryRecord* FindNodeByKey(const std::string& key) const;

  // Take and release the process-wide playback lock.
  static void EnterCS() { PlaybackLock::Enter(); }
  static void LeaveCS() { PlaybackLock::Leave(); }

 private:
  std::string m_strFileUrl;
  std::string m_strServerName;
  std::string m_strIPAddress;
  std::string m_strServerSerialNo;
  int32_t m_iAnalysisSample = 0;
  std::atomic<int32_t> m_iSampleRate{0};
  int32_t m_iSamplingRate = 0;
  int32_t m_iSchemaVersion = 0;
  std::string m_strCfgTime;
  std::string m_strSessionStartTime;
  std::string m_strSessionEndTime;
  std::string m_strStartDate;
  std::string m_strEndDate;
  std::string m_strSampleTime;
  RecordedFile m_File;
  XmlDocument m_Xml;
  std::atomic<int32_t> m_iState{0};
  std::string m_strError;
  std::string m_strStaticAnalysis;
  std::vector<std::string> m_CfgLines;
  bool m_bRange = false;
  std::atomic<bool> m_bLoaded{false};
  std::atomic<int32_t> m_iPlayMode{0};
  DateTime m_RangeStart;
  DateTime m_RangeEnd;
  std::string m_strFirstSampleTime;
  int64_t m_iFirstSampleOffset = -1;
  std::string m_strLastSampleTime;
  std::vector<std::unique_ptr<InventoryRecord>> m_Records;
};
