#include "platform/pexo/LoginLog.h"

#include <pthread.h>

#include <iterator>
#include <utility>

#include "platform/text/ShownValue.h"
#include "platform/text/LogText.h"

namespace kzr::pexo {

LoginLog::LoginLog(Write write, std::chrono::milliseconds fold)
    : m_Write(std::move(write)), m_Fold(fold), m_Timer([this] { WriteOnTime(); }) {
  pthread_setname_np(m_Timer.native_handle(), "login-log");
}

LoginLog::~LoginLog() { Stop(); }

void LoginLog::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Ending = true;
  }
  m_FoldOpened.notify_all();
  if (m_Timer.joinable()) m_Timer.join();
  std::lock_guard<std::mutex> lock(m_Mutex);
  while (!m_Folds.empty()) End(m_Folds.begin());
}

void LoginLog::WriteOnTime() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (!m_Ending) {
    if (m_Folds.empty()) {
      m_FoldOpened.wait(lock);
      continue;
    }
    // A fold opened meanwhile is younger: the oldest's second ends first.
    const Clock::time_point over = m_Folds.front().since + m_Fold;
    if (Clock::now() < over) {
      m_FoldOpened.wait_until(lock, over);
      continue;
    }
    EndOver(Clock::now());
  }
}

std::string LoginLog::ShownName(const std::string& user) {
  return ShownValue(user, LogTextPlace::kQuoted, kShownBytes);
}

void LoginLog::End(Folds::iterator it) {
  if (it->more > 0) {
    m_Write("... and " + std::to_string(it->more) + (it->more == 1 ? " more failure from " : " more failures from ") +
            it->key);
  }
  m_Index.erase(it->key);
  m_Folds.erase(it);
}

void LoginLog::EndOver(Clock::time_point now) {
  while (!m_Folds.empty() && now - m_Folds.front().since >= m_Fold) End(m_Folds.begin());
}

void LoginLog::Failed(const std::string& address, const std::string& key, const std::string& user, int failures) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  const auto now = Clock::now();
  // Those over and not yet written by the log's thread: before this line.
  EndOver(now);
  auto it = m_Index.find(key);
  if (it != m_Index.end()) {
    ++it->second->more;
    return;
  }
  m_Write("Failed login for user " + ShownName(user) + " from " + LogSafeText(address) + " (" +
          std::to_string(failures) + (failures == 1 ? " failure)" : " failures)"));
  // Stopped: no thread would write a fold on time.
  if (m_Ending) return;
  if (m_Folds.size() >= kMostFolds) End(m_Folds.begin());
  const bool first = m_Folds.empty();
  m_Folds.push_back(Fold{key, now});
  m_Index.emplace(m_Folds.back().key, std::prev(m_Folds.end()));
  // The log's thread waits for a fold only when there was none.
  if (first) m_FoldOpened.notify_one();
}

}  // namespace kzr::pexo
