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
  const int64_t shown = m_File.GetSampleOffset();
  const std::string before = m_strSampleTime;
  const Head head = ReadHead();
  if (head == Head::kNone) {
    m_strLastSampleTime = before;
    return m_iPlayMode == kPlayModeManual;
  }
  if (head == Head::kBroken) return false;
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
    m_strLastSampleTime = m_strSessionEndTime;
  }
  PushHistory(m_strSampleTime, shown);
  return LoadAt(m_File.GetSampleOffset());
}

bool PlaybackSession::StepSamples() {
  PlaybackLockHolder hold;
  for (int pass = 0; pass < kStepPasses; ++pass) {
    const int64_t shown = m_File.GetSampleOffset();
    const std::string before = m_strSampleTime;
    const Head head = ReadHead();
    if (head == Head::kNone) {
      m_strSampleTime = before;
      m_strLastSampleTime = before;
      return LoadAt(shown);
    }
    if (head == Head::kBroken) return false;
    if (m_bRange) {
      DateTime time;
      time.Parse(m_strSampleTime);
      if (!CheckEndDate(time) && m_iPlayMode == kPlayModeManual) {
        m_strSampleTime = before;
        m_strLastSampleTime = before;
        return LoadAt(shown);
      }
    } else {
      m_strLastSampleTime = m_strSessionEndTime;
    }
    PushHistory(m_strSampleTime, shown);
  }
  return LoadAt(m_File.GetSampleOffset());
}

bool PlaybackSession::PreviousSample() {
  PlaybackLockHolder hold;
  return LoadAt(LookupHistory(m_strSampleTime));
}

bool PlaybackSession::StepSamplesBack() {
  PlaybackLockHolder hold;
  int64_t back = -1;
  for (int pass = 0; pass < kStepPasses; ++pass) {
    back = LookupHistory(m_strSampleTime);
    if (back != -1) m_File.Seek(back);
    if (ReadHead() != Head::kRead) return false;
  }
  return LoadAt(back);
}

bool PlaybackSession::FirstSample() {
  PlaybackLockHolder hold;
  return LoadAt(m_iFirstSampleOffset);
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
