#pragma once
// One recorded-session file being played back: the session information, the
// configuration lines, the static analysis, one inventory record per node
// carrying the values of the sample being shown, and the file reader and
// document that fill them.
//
// Texts, records, the file and the document are read and written under the
// process-wide playback lock (PlaybackLock); the text accessors take it
// themselves, and callers hold it while they use records. The state, the play mode and the
// sample rate are atomic, since the page commands change them without it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "playback/lib/DateTime.h"
#include "playback/lib/InventoryRecord.h"
#include "playback/lib/PlaybackLock.h"
#include "playback/lib/PlaybackTexts.h"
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

  // Loads the file (session information, configuration, static analysis,
  // inventory, first sample of the requested range) under the playback lock
  // and starts the playback thread. On failure the error text holds the code
  // ("ERR_1001", "ERR_1003", "ERR_1007", "ERR_1002", "ERR_1005", "ERR_1004";
  // none when only the thread could not be created), and the file is closed
  // and the records are released.
  bool Start();
  // Closes the file, sets state 4 and releases the records, once; wakes the
  // playback thread and, unless called on that thread or under the playback
  // lock, waits for it to end. Always true.
  bool Stop();
  // True when the requested range lies within the recorded session (both
  // texts empty: true; no range set: false).
  bool CheckDateRange(const std::string& start, const std::string& end);

  // The moves, each whole under the playback lock. ">" (true when play may go
  // on), ">>" (26 forward), "<", "<<" (26 back), "|<<". A failed load stores
  // "ERR_1006". A move that cannot show the sample it goes to (a file cut
  // inside that sample, or a damaged one) leaves the sample shown, its
  // values, its time, the reading position and the history as they were, and
  // notes the sample for the pages (GetUnreadSampleText); after a cut, the
  // sample shown is the last one. ">>" ends instead on the last sample before
  // the unread one that it passed, if any.
  bool NextSample();
  bool StepSamples();
  bool PreviousSample();
  bool StepSamplesBack();
  bool FirstSample();

  // Navigation history: the time of a sample reached by a forward step to the
  // offset of the sample shown before it; at most 1000 entries, the oldest
  // dropped first; an existing time keeps its offset.
  void PushHistory(const std::string& time, int64_t offset);
  int64_t LookupHistory(const std::string& time) const;

  // Both a requested start and end were given.
  void SetRange(bool range) { m_bRange = range; }
  bool IsLoaded() const { return m_bLoaded; }
  bool IsThreadStarted() const;
  bool IsFileOpen() const;
  std::string GetFirstSampleTime() const {
    PlaybackLockHolder hold;
    return m_strFirstSampleTime;
  }
  // Wakes the playback thread so that it reads the state and rate anew.
  void Wake();
  // The pages' sentence, in the installation's language, for the sample that
  // a move could not show, while the sample shown is the one that move
  // stayed on; empty otherwise. Takes the playback lock.
  std::string GetUnreadSampleText() const;

  // Page data, built with the playback lock held by the caller. The three
  // that take a page's key give an empty list when no record has that NodeId.
  // Inventory: NodeName, Status, InventoryData.
  std::vector<std::string> BuildInventoryPage(const std::string& key) const;
  // Status: NodeName, Status, Data, Analysis, Action, sample time (reformatted),
  // end time (requested end, else recorded end).
  std::vector<std::string> BuildStatusPage(const std::string& key) const;
  // Graph: NodeName, Status, Graph, Data, AnalysisSample, sample time, end time.
  std::vector<std::string> BuildGraphPage(const std::string& key) const;
  // Graph: for each counter of the record with this NodeId, in the order of
  // its graph lines, the recorded value of every point of its graph line,
  // oldest first, joined by ","; the values come from the data lines of the
  // samples that the points stand for (the sample that set the record's
  // values and the samples before it that name the record's key). A point
  // whose sample cannot be read is left empty. An empty list when no record
  // has that NodeId.
  std::vector<std::string> BuildGraphValues(const std::string& key) const;
  // Menu: server name, AnalysisSample, sample rate, start time, end time (the
  // requested end when the recorded end is later), short file name, address.
  std::vector<std::string> BuildMenuPage() const;
  // Summary: short file name, server name, SamplingRate, AnalysisSample,
  // recorded start and end, sample rate, requested start and end.
  std::vector<std::string> BuildSummaryPage() const;
  // Appends "TreeArray[n] = new TreeStatus('id','status');\n" for every record
  // with a subtree status, n counting the lines already in `lines`.
  void BuildTreeStatus(std::vector<std::string>& lines) const;
  // The file's name after its last "/" or "\".
  std::string GetShortFileName() const;

  void SetFileUrl(const std::string& v) {
    PlaybackLockHolder hold;
    m_strFileUrl = v;
  }
  std::string GetFileUrl() const {
    PlaybackLockHolder hold;
    return m_strFileUrl;
  }
  void SetServerName(const std::string& v) {
    PlaybackLockHolder hold;
    m_strServerName = v;
  }
  std::string GetServerName() const {
    PlaybackLockHolder hold;
    return m_strServerName;
  }
  void SetIPAddress(const std::string& v) {
    PlaybackLockHolder hold;
    m_strIPAddress = v;
  }
  std::string GetIPAddress() const {
    PlaybackLockHolder hold;
    return m_strIPAddress;
  }
  void SetServerSerialNo(const std::string& v) {
    PlaybackLockHolder hold;
    m_strServerSerialNo = v;
  }
  void SetAnalysisSample(int32_t v) { m_iAnalysisSample = v; }
  int32_t GetAnalysisSample() const { return m_iAnalysisSample; }
  void SetSampleRate(int32_t v) { m_iSampleRate = v; }
  int32_t GetSampleRate() const { return m_iSampleRate; }
  void SetSamplingRate(int32_t v) { m_iSamplingRate = v; }
  int32_t GetSamplingRate() const { return m_iSamplingRate; }
  void SetSchemaVersion(int32_t v) { m_iSchemaVersion = v; }
  int32_t GetSchemaVersion() const { return m_iSchemaVersion; }
  void SetCfgTime(const std::string& v) {
    PlaybackLockHolder hold;
    m_strCfgTime = v;
  }
  void SetSessionStartTime(const std::string& v) {
    PlaybackLockHolder hold;
    m_strSessionStartTime = v;
  }
  std::string GetSessionStartTime() const {
    PlaybackLockHolder hold;
    return m_strSessionStartTime;
  }
  void SetSessionEndTime(const std::string& v) {
    PlaybackLockHolder hold;
    m_strSessionEndTime = v;
  }
  std::string GetSessionEndTime() const {
    PlaybackLockHolder hold;
    return m_strSessionEndTime;
  }
  void SetStartDate(const std::string& v) {
    PlaybackLockHolder hold;
    m_strStartDate = v;
  }
  std::string GetStartDate() const {
    PlaybackLockHolder hold;
    return m_strStartDate;
  }
  void SetEndDate(const std::string& v) {
    PlaybackLockHolder hold;
    m_strEndDate = v;
  }
  std::string GetEndDate() const {
    PlaybackLockHolder hold;
    return m_strEndDate;
  }
  void SetSampleTime(const std::string& v) {
    PlaybackLockHolder hold;
    m_strSampleTime = v;
  }
  std::string GetSampleTime() const {
    PlaybackLockHolder hold;
    return m_strSampleTime;
  }
  void SetError(const std::string& v) {
    PlaybackLockHolder hold;
    m_strError = v;
  }
  std::string GetError() const {
    PlaybackLockHolder hold;
    return m_strError;
  }
  // Stopped is final: a page command that comes after a stop does not revive
  // the session. Wakes the playback thread, which then ends (4), waits a
  // rate before its next step (2) or waits for a command (5).
  void SetState(int32_t v) {
    int32_t current = m_iState.load();
    while (current != kStopped && !m_iState.compare_exchange_weak(current, v)) {
    }
    Wake();
  }
  int32_t GetState() const { return m_iState; }
  void SetPlayMode(int32_t v) { m_iPlayMode = v; }
  int32_t GetPlayMode() const { return m_iPlayMode; }
  std::string GetStaticAnalysis() const {
    PlaybackLockHolder hold;
    return m_strStaticAnalysis;
  }
  std::vector<std::string> GetConfigurationLines() const {
    PlaybackLockHolder hold;
    return m_CfgLines;
  }
  int64_t GetFirstSampleOffset() const {
    PlaybackLockHolder hold;
    return m_iFirstSampleOffset;
  }
  std::string GetLastSampleTime() const {
    PlaybackLockHolder hold;
    return m_strLastSampleTime;
  }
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
  // A sample head: read, none (no further sample), one that does not parse,
  // or one that the end of the file cuts.
  enum class Head { kRead, kNone, kBroken, kCut };
  // A whole sample: loaded, one that does not parse, or one that the end of
  // the file cuts.
  enum class Load { kLoaded, kBroken, kCut };
  // What a move changes before its sample is loaded; a move that cannot
  // load its sample returns to it.
  struct Mark {
    RecordedFile::Position file;
    std::string sampleTime;
    std::string lastSampleTime;
  };
  // The sample that a move could not show, and the sample shown when it
  // gave up.
  struct Unread {
    UnreadSample why = UnreadSample::kDamaged;
    std::string time;
    std::string shown;
  };

  bool OpenFile();
  bool CloseFile();
  void ReleaseRecords();
  bool StartThread();
  void ThreadProc();
  // Readers of the file's sections.
  bool ReadSessionInfo();
  bool ReadConfiguration();
  bool ReadStaticAnalysis();
  bool ReadInventory();
  bool ReadSamples();
  Load ReadSample();
  bool CheckEndDate(const DateTime& time);
  // The head of the next sample into m_strSampleTime.
  Head ReadHead();
  // Loads the sample at `offset` (-1: nothing, loaded); "ERR_1006" on failure.
  Load LoadAt(int64_t offset);
  // The time of the last sample without a requested end: the recorded end,
  // or, once a move has met the end of a file cut short, the last whole
  // sample's.
  std::string LastSampleTime() const;
  Mark MarkPosition() const;
  void ReturnTo(const Mark& mark);
  // The time of the sample whose head is at `offset`; empty when it has none
  // that parses. Moves the reading position.
  std::string TimeAt(int64_t offset);
  // Notes that the sample at `offset` (-1: not known), of `time` (empty: not
  // known) cannot be shown, `cut` when the file ends inside it, with
  // `shownTime` the time of the sample shown instead.
  void NoteUnread(bool cut, int64_t offset, const std::string& time, const std::string& shownTime);
  // A move that cannot show its sample: back to `mark`, the sample noted.
  // False.
  bool Unshown(const Mark& mark, bool cut, int64_t offset, const std::string& time);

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
  // Where each sample of the file begins, in file order, as far as the file
  // has been read.
  std::vector<int64_t> m_SampleOffsets;
  std::map<std::string, int64_t> m_History;
  std::deque<std::string> m_HistoryOrder;
  std::optional<Unread> m_Unread;
  bool m_bThreadStarted = false;  // under the playback lock

  std::thread m_hThread;
  std::thread::id m_ThreadId;  // written once, before the thread runs
  std::mutex m_JoinGuard;      // one joiner at a time
  std::mutex m_WaitGuard;      // pairs with m_Wake
  std::condition_variable m_Wake;
};
