#include "platform/pexo/HashTurns.h"

#include <algorithm>

namespace kzr::pexo {

HashTurns::Outcome HashTurns::Take(const std::string& key, int standing, Clock::time_point deadline,
                                   const std::function<void()>& queued) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  // One hash at a time per address.
  if (!m_Addresses.insert(key).second) return Outcome::kAddressBusy;
  if (m_Running < kAtOnce && m_Waiting.empty()) {
    m_MostRunning = std::max(m_MostRunning, ++m_Running);
    ++m_Taken;
    return Outcome::kTaken;
  }
  Waiter self{standing, m_Next++};
  if (m_Waiting.size() >= kMostWaiting) {
    // A full queue: the waiter that has failed most (the last come among
    // equals) gives its place up to one that has failed less.
    auto worst = m_Waiting.begin();
    for (auto it = m_Waiting.begin(); it != m_Waiting.end(); ++it) {
      if ((*it)->standing > (*worst)->standing ||
          ((*it)->standing == (*worst)->standing && (*it)->order > (*worst)->order)) {
        worst = it;
      }
    }
    if ((*worst)->standing <= standing) {
      m_Addresses.erase(key);
      m_Changed.notify_all();
      return Outcome::kNoTurn;
    }
    (*worst)->dropped = true;
    m_Waiting.erase(worst);
  }
  m_Waiting.push_back(&self);
  if (queued) queued();
  m_Changed.notify_all();
  m_Changed.wait_until(lock, deadline, [&] { return self.granted || self.dropped; });
  if (self.granted) {
    ++m_Taken;
    return Outcome::kTaken;
  }
  if (!self.dropped) m_Waiting.remove(&self);
  m_Addresses.erase(key);
  m_Changed.notify_all();
  return Outcome::kNoTurn;
}

void HashTurns::Give(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Addresses.erase(key);
  if (m_Waiting.empty()) {
    --m_Running;
  } else {
    // The turn goes on to the waiter that has failed least, the first come
    // among equals.
    auto best = m_Waiting.begin();
    for (auto it = m_Waiting.begin(); it != m_Waiting.end(); ++it) {
      if ((*it)->standing < (*best)->standing ||
          ((*it)->standing == (*best)->standing && (*it)->order < (*best)->order)) {
        best = it;
      }
    }
    (*best)->granted = true;
    m_Waiting.erase(best);
  }
  m_Changed.notify_all();
}

size_t HashTurns::MostRunning() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_MostRunning;
}

size_t HashTurns::Taken() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Taken;
}

}  // namespace kzr::pexo
