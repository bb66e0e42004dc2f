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
  // ("ERR_1001", "ERR_1008" for what is no regular file, "ERR_1003",
  // "ERR_1007", "ERR_1002", "ERR_1005", "ERR_1004", "ERR_1006", "ERR_1009"
  // for a line or section beyond the reader's bound; none when only the
  // thread could not be created), and the file is closed and the records are
  // released.
  bool Start();
  // Closes the file, sets state 4 and releases the records, once; wakes the
  // playback thread and, unless called on that thread or under the playback
  // lock, waits for it to end. Always true.
  bool Stop();
  // True when the requested range lies within the recorded session (both
  // texts empty: true; no range set: false).
  bool CheckDateRange(const std::string& start, const std::string& end);

  // The moves, each whole under the playback lock. ">" (true when play may go
  // on), ">>" (26 forward), "<", "<<" (26 back), "|<<". They show whole
  // samples only: a sample that the end of the file cuts, that does not
  // parse, or whose SampleTime is no time is not one. ">" and ">>" go over
  // such samples to the next whole one, and "<" and "<<" return over them,
  // naming them for the pages (GetUnreadSampleText). When no whole sample
  // follows the one shown (within a requested end), ">" moves nothing: by
  // hand it succeeds, in automatic play it ends play; the pages then hear
  // why (a file cut inside a sample or between two, samples that cannot be
  // read). A load that fails all the same (the file changed) stores
  // "ERR_1006" and leaves the sample shown, its values, its time, the
  // reading position and the history as they were.
  bool NextSample();
  bool StepSamples();
  bool PreviousSample();
  bool StepSamplesBack();
  bool FirstSample();

  // Navigation history: where a sample reached by a forward step begins, to
  // where the sample shown before it begins. It goes by place, not by time,
  // so that samples of one time are each reached back. At most 1000 entries,
  // the oldest dropped first; an existing entry keeps its offset; a previous
  // offset of -1 changes nothing. The first sample leads back to itself.
  void PushHistory(int64_t reached, int64_t previous);
  int64_t LookupHistory(int64_t reached) const;

  // Both a requested start and end were given.
  void SetRange(bool range) { m_bRange = range; }
  bool IsLoaded() const { return m_bLoaded; }
  bool IsThreadStarted() const;
  bool IsFileOpen() const;
  std::string GetFirstSampleTime() const {
    PlaybackLockHolder hold;
    return m_strFirstSampleTime;
  }
  // The sample shown is the first of the file (or of the requested range):
  // no move goes back from it.
  bool IsFirstSampleShown() const {
    PlaybackLockHolder hold;
    return m_iShownOffset == m_iFirstSampleOffset;
  }
  // Wakes the playback thread so that it reads the state and rate anew.
  void Wake();
  // The pages' sentences, in the installation's language, on the samples
  // that cannot be shown around the sample shown: those that the move to it
  // passed over, and, when nothing follows it, why (a failed start: why it
  // has no sample to show). Empty when there is nothing to say. Takes the
  // playback lock.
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
  // A sample head: read (its SampleTime is a time), none (no further
  // sample), or one that does not parse or the end of the file cuts.
  enum class Head { kRead, kNone, kBroken };
  // A whole sample: where its "<Sample>" line begins, its time, and where
  // the line after its "</Sample>" line begins.
  struct SampleAt {
    int64_t offset = -1;
    std::string time;
    int64_t end = -1;
  };
  // What follows a whole sample (or the inventory) in the file: the next
  // whole sample and the samples before it that cannot be read; or, when
  // no whole sample follows, how the samples end: as written ("</Metrics>"),
  // with the end of the file between two samples, or inside one, or with a
  // line or sample beyond the reader's bound, which ends what can be read.
  struct Ahead {
    enum class End { kNone, kMetrics, kFileEndsEarly, kFileEndsInside, kTooLarge };
    End end = End::kNone;
    SampleAt next;
    // The times of the samples that cannot be read, in file order (empty
    // where a time cannot be read either).
    std::vector<std::string> unreadable;
    // The time of the sample that the end of the file (or the bound) cuts
    // (empty: unknown).
    std::string cutTime;
    // The time of the whole sample that the scan began after (empty: none).
    std::string after;
  };
  // Samples that cannot be read, passed over by a move: the time of the
  // first (empty: unknown), of the whole sample before it, and how many.
  struct Passed {
    std::string first;
    std::string after;
    size_t count = 0;
  };
  // A sample that a move could not load although it was whole (the file
  // changed), and the sample shown before.
  struct Failed {
    std::string time;
    std::string after;
  };
  // What a move changes; a move whose load fails returns to it.
  struct Mark {
    RecordedFile::Position file;
    std::string sampleTime;
    std::string lastSampleTime;
    int64_t shownOffset = -1;
    int64_t shownEnd = -1;
    Ahead ahead;
    std::optional<Passed> passed;
    std::optional<Failed> failed;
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
  // From the end of the inventory to the first whole sample of the range,
  // shown; false with the start's error code in `code` when there is none.
  bool ReadSamples(const char*& code);
  // The whole sample at the reading position into the records (every record
  // that the sample does not name loses its sample values) and
  // m_strSampleTime; false, with nothing changed, when it is not whole.
  bool ReadSample();
  // The head of the next sample into m_strSampleTime.
  Head ReadHead();
  // Loads the sample at `offset` (-1: nothing, true); "ERR_1006" on failure.
  bool LoadAt(int64_t offset);
  // From `position`, the next whole sample and what comes before it.
  Ahead ScanFrom(int64_t position);
  // True when `text` (one sample's lines) parses and its SampleTime is a
  // time, which `time` takes.
  bool WholeSample(const std::string& text, std::string& time);
  // The time in the head of `text` (one sample's lines); empty when the
  // head does not parse or its SampleTime is no time.
  std::string HeadTime(const std::string& text);
  void NoteSampleOffset(int64_t offset);
  // False when `time` lies after the requested end.
  bool WithinEnd(const std::string& time) const;
  // A whole sample follows the one shown, within the requested end.
  bool NextInRange() const;
  // Shows the whole sample at `offset` (of `time`, empty when not known):
  // loads it, and reads on to what follows it. A failed load returns to
  // `mark` and is noted. The move's notes are cleared.
  bool ShowSample(const Mark& mark, int64_t offset, const std::string& time);
  Mark MarkPosition() const;
  void ReturnTo(const Mark& mark);
  // The time of the sample whose head is at `offset`; empty when it has none
  // that parses. Moves the reading position.
  std::string TimeAt(int64_t offset);
  // The samples passed over before the whole sample at `offset` when it was
  // reached from the whole sample before it.
  std::optional<Passed> PassedBefore(int64_t offset) const;
  // The sentences on the samples that `ahead` names, for the pages.
  std::vector<std::string> EndTexts(const Ahead& ahead) const;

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
  // The time of the sample shown when no whole sample follows it within the
  // requested end; empty otherwise.
  std::string m_strLastSampleTime;
  std::vector<std::unique_ptr<InventoryRecord>> m_Records;
  // The sample shown: where it begins and where the line after it begins;
  // what follows it; what the move to it passed over; a load that failed
  // while it was shown.
  int64_t m_iShownOffset = -1;
  int64_t m_iShownEnd = -1;
  Ahead m_Ahead;
  std::optional<Passed> m_Passed;
  std::optional<Failed> m_Failed;
  // Where each sample of the file begins (whole or not), in file order, as
  // far as the file has been scanned.
  std::vector<int64_t> m_SampleOffsets;
  std::map<int64_t, int64_t> m_History;
  std::deque<int64_t> m_HistoryOrder;
  // For a sample in the history: the samples that cannot be read between it
  // and the one before it. Entries leave with the history's.
  std::map<int64_t, Passed> m_PassedBefore;
  bool m_bThreadStarted = false;  // under the playback lock

  std::thread m_hThread;
  std::thread::id m_ThreadId;  // written once, before the thread runs
  std::mutex m_JoinGuard;      // one joiner at a time
  std::mutex m_WaitGuard;      // pairs with m_Wake
  std::condition_variable m_Wake;
};
