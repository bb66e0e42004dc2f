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
  // A section that a line or its size puts beyond the reader's bound has a
  // code of its own, whichever it is.
  auto failRead = [this, &fail](const char* code) { return fail(m_File.IsTooLarge() ? "ERR_1009" : code); };
  if (!OpenFile()) return fail(m_File.IsNotAFile() ? "ERR_1008" : "ERR_1001");
  if (!ReadSessionInfo()) return failRead("ERR_1003");
  if (!CheckDateRange(m_strStartDate, m_strEndDate)) return fail("ERR_1007");
  if (!ReadConfiguration() || !ReadStaticAnalysis()) return failRead("ERR_1002");
  if (!ReadInventory()) return failRead("ERR_1005");
  if (m_bRange) {
    m_RangeStart.Parse(m_strStartDate);
    m_RangeEnd.Parse(m_strEndDate);
  }
  const char* code = nullptr;
  if (!ReadSamples(code)) return fail(code);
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
  if (!NextInRange()) {
    // Nothing further to show: the end of the data or of the requested
    // range, or of what the file holds whole (the pages hear why).
    m_strLastSampleTime = m_strSampleTime;
    return m_iPlayMode == kPlayModeManual;
  }
  const Mark mark = MarkPosition();
  const Ahead ahead = m_Ahead;
  if (!ShowSample(mark, ahead.next.offset, ahead.next.time)) return false;
  PushHistory(ahead.next.offset, mark.shownOffset);
  if (!ahead.unreadable.empty()) {
    m_Passed = Passed{ahead.unreadable.front(), ahead.after, ahead.unreadable.size()};
    m_PassedBefore.emplace(ahead.next.offset, *m_Passed);
  }
  return true;
}

bool PlaybackSession::StepSamples() {
  PlaybackLockHolder hold;
  const Mark mark = MarkPosition();
  // The whole samples passed: each one, the place of the one before it (its
  // history entry), and the samples that cannot be read before it.
  struct Hop {
    SampleAt sample;
    int64_t previous;
    std::optional<Passed> passed;
  };
  std::vector<Hop> hops;
  Ahead ahead = m_Ahead;
  int64_t previous = m_iShownOffset;
  for (int pass = 0; pass < kStepPasses; ++pass) {
    if (ahead.end != Ahead::End::kNone) break;
    // By hand the requested end ends the move; otherwise the sample counts
    // as inside the range.
    if (m_iPlayMode == kPlayModeManual && !WithinEnd(ahead.next.time)) break;
    std::optional<Passed> passed;
    if (!ahead.unreadable.empty()) passed = Passed{ahead.unreadable.front(), ahead.after, ahead.unreadable.size()};
    hops.push_back({ahead.next, previous, passed});
    previous = ahead.next.offset;
    if (pass + 1 < kStepPasses) {
      const std::string after = ahead.next.time;
      ahead = ScanFrom(ahead.next.end);
      ahead.after = after;
    }
  }
  // No whole sample passed: the one shown, loaded again.
  const int64_t offset = hops.empty() ? mark.shownOffset : hops.back().sample.offset;
  const std::string time = hops.empty() ? mark.sampleTime : hops.back().sample.time;
  if (!ShowSample(mark, offset, time)) return false;
  for (const Hop& hop : hops) {
    PushHistory(hop.sample.offset, hop.previous);
    if (!hop.passed) continue;
    m_PassedBefore.emplace(hop.sample.offset, *hop.passed);
    if (!m_Passed) {
      m_Passed = hop.passed;
    } else {
      m_Passed->count += hop.passed->count;
    }
  }
  return true;
}

bool PlaybackSession::PreviousSample() {
  PlaybackLockHolder hold;
  const Mark mark = MarkPosition();
  const int64_t offset = LookupHistory(m_iShownOffset);
  if (offset == -1) return true;
  const std::optional<Passed> passed = offset == m_iShownOffset ? std::nullopt : PassedBefore(m_iShownOffset);
  if (!ShowSample(mark, offset, "")) return false;
  m_Passed = passed;
  return true;
}

bool PlaybackSession::StepSamplesBack() {
  PlaybackLockHolder hold;
  const Mark mark = MarkPosition();
  // Back from history entry to history entry; a sample without an entry
  // ends the passes.
  int64_t reached = m_iShownOffset;
  std::optional<Passed> passed;
  for (int pass = 0; pass < kStepPasses; ++pass) {
    const int64_t back = LookupHistory(reached);
    if (back == -1) break;
    if (back != reached) {
      // The passes go back in the file, so the first sample passed over is
      // the one found last.
      if (const std::optional<Passed> before = PassedBefore(reached)) {
        const size_t count = passed ? passed->count : 0;
        passed = before;
        passed->count += count;
      }
    }
    reached = back;
  }
  if (!ShowSample(mark, reached, "")) return false;
  m_Passed = passed;
  return true;
}

bool PlaybackSession::FirstSample() {
  PlaybackLockHolder hold;
  return ShowSample(MarkPosition(), m_iFirstSampleOffset, m_strFirstSampleTime);
}

bool PlaybackSession::ShowSample(const Mark& mark, int64_t offset, const std::string& time) {
  if (offset == -1) return true;
  if (!LoadAt(offset)) {
    const std::string own = time.empty() ? TimeAt(offset) : time;
    ReturnTo(mark);
    m_Failed = Failed{own, mark.sampleTime};
    return false;
  }
  m_iShownOffset = offset;
  m_iShownEnd = m_File.GetPosition().at;
  m_Ahead = ScanFrom(m_iShownEnd);
  m_Ahead.after = m_strSampleTime;
  m_Passed.reset();
  m_Failed.reset();
  m_strLastSampleTime = NextInRange() ? std::string() : m_strSampleTime;
  // The reading goes on after the sample shown.
  m_File.SetPosition({m_iShownEnd, offset});
  return true;
}

bool PlaybackSession::WithinEnd(const std::string& time) const {
  if (!m_bRange) return true;
  DateTime parsed;
  parsed.Parse(time);
  return !DateTime::IsLater(parsed, m_RangeEnd);
}

bool PlaybackSession::NextInRange() const { return m_Ahead.end == Ahead::End::kNone && WithinEnd(m_Ahead.next.time); }

PlaybackSession::Mark PlaybackSession::MarkPosition() const {
  return {m_File.GetPosition(),
          m_strSampleTime,
          m_strLastSampleTime,
          m_iShownOffset,
          m_iShownEnd,
          m_Ahead,
          m_Passed,
          m_Failed};
}

void PlaybackSession::ReturnTo(const Mark& mark) {
  m_File.SetPosition(mark.file);
  m_strSampleTime = mark.sampleTime;
  m_strLastSampleTime = mark.lastSampleTime;
  m_iShownOffset = mark.shownOffset;
  m_iShownEnd = mark.shownEnd;
  m_Ahead = mark.ahead;
  m_Passed = mark.passed;
  m_Failed = mark.failed;
}

std::string PlaybackSession::TimeAt(int64_t offset) {
  if (offset == -1 || !m_File.Seek(offset)) return std::string();
  const std::string shown = m_strSampleTime;
  const std::string time = ReadHead() == Head::kRead ? m_strSampleTime : std::string();
  m_strSampleTime = shown;
  return time;
}

std::optional<PlaybackSession::Passed> PlaybackSession::PassedBefore(int64_t offset) const {
  const auto it = m_PassedBefore.find(offset);
  if (it == m_PassedBefore.end()) return std::nullopt;
  return it->second;
}

void PlaybackSession::PushHistory(int64_t reached, int64_t previous) {
  if (previous == -1) return;
  if (m_History.size() >= kHistoryLimit && !m_HistoryOrder.empty()) {
    m_History.erase(m_HistoryOrder.front());
    m_PassedBefore.erase(m_HistoryOrder.front());
    m_HistoryOrder.pop_front();
  }
  // The order list holds each sample once, so it stays as long as the map.
  if (m_History.emplace(reached, previous).second) m_HistoryOrder.push_back(reached);
}

int64_t PlaybackSession::LookupHistory(int64_t reached) const {
  if (reached == m_iFirstSampleOffset) return m_iFirstSampleOffset;
  const auto it = m_History.find(reached);
  return it == m_History.end() ? -1 : it->second;
}
