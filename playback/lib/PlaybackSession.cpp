#include "playback/lib/PlaybackSession.h"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace {

constexpr size_t kHistoryLimit = 1000;
constexpr int kStepPasses = 26;
constexpr int32_t kPlayModeManual = 2;

}  // namespace

PlaybackSession::PlaybackSession() { m_Xml.Create(); }

PlaybackSession::~PlaybackSession() {
  m_iState = kStopped;
  Wake();
  std::lock_guard<std::mutex> join(m_JoinGuard);
  if (m_hThread.joinable()) m_hThread.join();
}

InventoryRecord* PlaybackSession::FindNodeById(const std::string& id) const {
  for (const auto& record : m_Records) {
    if (record->NodeIdRef() == id) return record.get();
  }
  return nullptr;
}

InventoryRecord* PlaybackSession::FindNodeByKey(const std::string& key) const {
  for (const auto& record : m_Records) {
    if (record->KeyRef() == key) return record.get();
  }
  return nullptr;
}

bool PlaybackSession::IsThreadStarted() const {
  PlaybackLockHolder hold;
  return m_bThreadStarted;
}

bool PlaybackSession::IsFileOpen() const {
  PlaybackLockHolder hold;
  return m_File.IsOpen();
}

void PlaybackSession::Wake() {
  // Taking the wait's mutex orders this wake after the thread's test of the
  // state, so the wake cannot fall between its test and its wait.
  { std::lock_guard<std::mutex> guard(m_WaitGuard); }
  m_Wake.notify_all();
}

bool PlaybackSession::Start() {
  PlaybackLockHolder hold;
  m_iState = kPlaying;
  // A failed start closes its file and lets its records go: the caller drops
  // the session.
  auto fail = [this](const char* code) {
    if (code != nullptr) SetError(code);
    CloseFile();
    ReleaseRecords();
    return false;
  };
  if (!OpenFile()) return fail("ERR_1001");
  if (!ReadSessionInfo()) return fail("ERR_1003");
  if (!CheckDateRange(m_strStartDate, m_strEndDate)) return fail("ERR_1007");
  if (!ReadConfiguration() || !ReadStaticAnalysis()) return fail("ERR_1002");
  if (!ReadInventory()) return fail("ERR_1005");
  if (m_bRange) {
    m_RangeStart.Parse(m_strStartDate);
    m_RangeEnd.Parse(m_strEndDate);
  }
  do {
    if (!ReadSamples()) return fail("ERR_1004");
  } while (!m_bLoaded);
  // The first sample of the range could not be loaded (a file cut inside
  // it): there is nothing to show.
  if (m_Unread) return fail("ERR_1006");
  if (!StartThread()) return fail(nullptr);
  return true;
}

bool PlaybackSession::StartThread() {
  m_bThreadStarted = true;
  try {
    std::lock_guard<std::mutex> join(m_JoinGuard);
    m_hThread = std::thread([this] { ThreadProc(); });
    m_ThreadId = m_hThread.get_id();
  } catch (const std::system_error&) {
    m_bThreadStarted = false;
    std::printf("Error in beginning the thread\n");
    std::fflush(stdout);
    return false;
  }
  return true;
}

void PlaybackSession::ThreadProc() {
  for (;;) {
    {
      std::unique_lock<std::mutex> wait(m_WaitGuard);
      if (m_iState == kPaused) {
        // Paused or stepped by hand: nothing to do until a command resumes
        // or stops play; a resume then waits one rate before its first step.
        m_Wake.wait(wait, [this] { return m_iState != kPaused; });
        continue;
      }
      // The rate is read anew in every pass; a negative one waits not at all.
      const int64_t rate = m_iSampleRate;
      m_Wake.wait_for(wait, std::chrono::seconds(rate > 0 ? rate : 0), [this] { return m_iState == kStopped; });
    }
    if (m_iState == kStopped) break;
    if (m_iState != kPaused) {
      PlaybackLockHolder hold;
      // A page command may have paused or stopped play while this waited.
      if (m_iState == kPlaying && !NextSample()) {
        SetError("ERR_1006");
        m_iState = kStopped;
        break;
      }
    }
  }
  m_iState = kStopped;
  Stop();
}

bool PlaybackSession::Stop() {
  {
    PlaybackLockHolder hold;
    if (m_bThreadStarted) {
      CloseFile();
      m_iState = kStopped;
      ReleaseRecords();
      m_bThreadStarted = false;
    }
  }
  Wake();
  // The thread ends at its next wake; wait for it unless this is the thread
  // itself, or the caller holds the lock that the thread may be waiting for.
  if (std::this_thread::get_id() == m_ThreadId || PlaybackLock::HeldByThisThread()) return true;
  std::lock_guard<std::mutex> join(m_JoinGuard);
  if (m_hThread.joinable()) m_hThread.join();
  return true;
}

bool PlaybackSession::CloseFile() { return m_File.Close(); }

void PlaybackSession::ReleaseRecords() {
  m_Records.clear();
  m_Xml.Release();
}

bool PlaybackSession::CheckDateRange(const std::string& start, const std::string& end) {
  if (start.empty() && end.empty()) return true;
  DateTime sessionStart, sessionEnd;
  sessionStart.Parse(m_strSessionStartTime);
  sessionEnd.Parse(m_strSessionEndTime);
  if (!m_bRange) return false;
  DateTime requestedStart, requestedEnd;
  requestedStart.Parse(start);
  requestedEnd.Parse(end);
  return DateTime::IsLaterOrEqual(requestedStart, sessionStart) && DateTime::IsEarlierOrEqual(requestedEnd, sessionEnd);
}

bool PlaybackSession::NextSample() {
  PlaybackLockHolder hold;
  const Mark mark = MarkPosition();
  const int64_t shown = m_File.GetSampleOffset();
  const std::string before = m_strSampleTime;
  const Head head = ReadHead();
  if (head == Head::kNone) {
    m_strLastSampleTime = before;
    return m_iPlayMode == kPlayModeManual;
  }
  if (head != Head::kRead) return Unshown(mark, head == Head::kCut, -1, "");
  if (m_bRange) {
    DateTime time;
    time.Parse(m_strSampleTime);
    if (!CheckEndDate(time)) {
      if (m_iPlayMode != kPlayModeManual) return false;
      m_strLastSampleTime = before;
      m_strSampleTime = before;
      return true;
    }
  } else {
    m_strLastSampleTime = LastSampleTime();
  }
  const std::string time = m_strSampleTime;
  const int64_t offset = m_File.GetSampleOffset();
  const Load load = LoadAt(offset);
  if (load != Load::kLoaded) return Unshown(mark, load == Load::kCut, offset, time);
  PushHistory(time, shown);
  return true;
}

bool PlaybackSession::StepSamples() {
  PlaybackLockHolder hold;
  const Mark mark = MarkPosition();
  // The samples passed: each one's time and place, and the place of the
  // sample before it (its history entry).
  struct Passed {
    std::string time;
    int64_t offset;
    int64_t previous;
  };
  std::vector<Passed> passed;
  std::optional<Head> unreadHead;
  for (int pass = 0; pass < kStepPasses; ++pass) {
    const int64_t shown = m_File.GetSampleOffset();
    const std::string before = m_strSampleTime;
    const Head head = ReadHead();
    if (head == Head::kNone) {
      m_strSampleTime = before;
      m_strLastSampleTime = before;
      break;
    }
    if (head != Head::kRead) {
      unreadHead = head;
      break;
    }
    if (m_bRange) {
      DateTime time;
      time.Parse(m_strSampleTime);
      if (!CheckEndDate(time) && m_iPlayMode == kPlayModeManual) {
        m_strSampleTime = before;
        m_strLastSampleTime = before;
        break;
      }
    } else {
      m_strLastSampleTime = LastSampleTime();
    }
    passed.push_back({m_strSampleTime, m_File.GetSampleOffset(), shown});
  }
  // The move ends on the last sample passed (none passed: the one shown,
  // loaded again). One that cannot be loaded gives way to the sample passed
  // before it; the sample right after the one it ends on is noted.
  bool shownAll = true;
  bool cut = false;
  if (unreadHead) {
    cut = *unreadHead == Head::kCut;
    if (passed.empty()) return Unshown(mark, cut, -1, "");
    shownAll = false;
    NoteUnread(cut, -1, "", passed.back().time);
  }
  for (;;) {
    const int64_t offset = passed.empty() ? mark.file.sampleOffset : passed.back().offset;
    const std::string time = passed.empty() ? mark.sampleTime : passed.back().time;
    const Load load = LoadAt(offset);
    if (load == Load::kLoaded) break;
    shownAll = false;
    if (passed.empty()) return Unshown(mark, load == Load::kCut, offset, time);
    passed.pop_back();
    cut = load == Load::kCut;
    NoteUnread(cut, offset, time, passed.empty() ? mark.sampleTime : passed.back().time);
  }
  for (const Passed& p : passed) PushHistory(p.time, p.previous);
  // Nothing after the sample it ends on can be shown.
  if (cut) m_strLastSampleTime = m_strSampleTime;
  return shownAll;
}

bool PlaybackSession::PreviousSample() {
  PlaybackLockHolder hold;
  const Mark mark = MarkPosition();
  const int64_t offset = LookupHistory(m_strSampleTime);
  const Load load = LoadAt(offset);
  return load == Load::kLoaded || Unshown(mark, load == Load::kCut, offset, "");
}

bool PlaybackSession::StepSamplesBack() {
  PlaybackLockHolder hold;
  const Mark mark = MarkPosition();
  int64_t back = -1;
  for (int pass = 0; pass < kStepPasses; ++pass) {
    back = LookupHistory(m_strSampleTime);
    if (back != -1) m_File.Seek(back);
    const Head head = ReadHead();
    if (head == Head::kNone) {
      ReturnTo(mark);
      return false;
    }
    if (head != Head::kRead) return Unshown(mark, head == Head::kCut, -1, "");
  }
  const Load load = LoadAt(back);
  return load == Load::kLoaded || Unshown(mark, load == Load::kCut, back, "");
}

bool PlaybackSession::FirstSample() {
  PlaybackLockHolder hold;
  const Mark mark = MarkPosition();
  const Load load = LoadAt(m_iFirstSampleOffset);
  return load == Load::kLoaded || Unshown(mark, load == Load::kCut, m_iFirstSampleOffset, m_strFirstSampleTime);
}

std::string PlaybackSession::LastSampleTime() const {
  const bool cut = m_Unread && (m_Unread->why == UnreadSample::kFileEndsInside ||
                                m_Unread->why == UnreadSample::kFileEndsInsideNext);
  return cut ? m_Unread->shown : m_strSessionEndTime;
}

PlaybackSession::Mark PlaybackSession::MarkPosition() const {
  return {m_File.GetPosition(), m_strSampleTime, m_strLastSampleTime};
}

void PlaybackSession::ReturnTo(const Mark& mark) {
  m_File.SetPosition(mark.file);
  m_strSampleTime = mark.sampleTime;
  m_strLastSampleTime = mark.lastSampleTime;
}

std::string PlaybackSession::TimeAt(int64_t offset) {
  if (offset == -1 || !m_File.Seek(offset)) return std::string();
  const std::string shown = m_strSampleTime;
  const std::string time = ReadHead() == Head::kRead ? m_strSampleTime : std::string();
  m_strSampleTime = shown;
  return time;
}

void PlaybackSession::NoteUnread(bool cut, int64_t offset, const std::string& time, const std::string& shownTime) {
  const std::string own = time.empty() ? TimeAt(offset) : time;
  Unread unread;
  if (own.empty()) {
    unread.why = cut ? UnreadSample::kFileEndsInsideNext : UnreadSample::kDamagedNext;
    unread.time = shownTime;
  } else {
    unread.why = cut ? UnreadSample::kFileEndsInside : UnreadSample::kDamaged;
    unread.time = own;
  }
  unread.shown = shownTime;
  m_Unread = unread;
}

bool PlaybackSession::Unshown(const Mark& mark, bool cut, int64_t offset, const std::string& time) {
  NoteUnread(cut, offset, time, mark.sampleTime);
  ReturnTo(mark);
  // Nothing after the sample shown can be shown.
  if (cut) m_strLastSampleTime = mark.sampleTime;
  return false;
}

void PlaybackSession::PushHistory(const std::string& time, int64_t offset) {
  if (offset == -1) return;
  if (m_History.size() >= kHistoryLimit && !m_HistoryOrder.empty()) {
    m_History.erase(m_HistoryOrder.front());
    m_HistoryOrder.pop_front();
  }
  // The order list holds each time once, so it stays as long as the map.
  if (m_History.emplace(time, offset).second) m_HistoryOrder.push_back(time);
}

int64_t PlaybackSession::LookupHistory(const std::string& time) const {
  if (time == m_strFirstSampleTime) return m_iFirstSampleOffset;
  const auto it = m_History.find(time);
  return it == m_History.end() ? -1 : it->second;
}
