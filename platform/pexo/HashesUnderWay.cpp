#include "platform/pexo/HashesUnderWay.h"

namespace kzr::pexo {

HashesUnderWay::Outcome HashesUnderWay::Join(const std::string& digest, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  auto found = m_Hashes.find(digest);
  if (found == m_Hashes.end()) {
    m_Hashes.emplace(digest, std::make_shared<Hash>());
    return Outcome::kMine;
  }
  // Held here, so that it outlives its place in the table.
  const std::shared_ptr<Hash> hash = found->second;
  // A hash that runs, or is about to, ends within its own time; one queued
  // for its turn may take until the deadline, and holds a request thread
  // for each request that waits for it.
  const bool forTurn = hash->queued;
  if (forTurn) {
    if (m_WaitingForTurn >= kMostAlike) return Outcome::kCrowded;
    ++m_WaitingForTurn;
  }
  ++m_Waiting;
  const bool ended = m_Ended.wait_until(lock, deadline, [&] { return hash->ended; });
  --m_Waiting;
  if (forTurn) --m_WaitingForTurn;
  if (!ended) return Outcome::kLate;
  if (hash->outcome != Outcome::kAgain) ++m_Shared;
  return hash->outcome;
}

void HashesUnderWay::Queued(const std::string& digest) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto found = m_Hashes.find(digest);
  if (found != m_Hashes.end()) found->second->queued = true;
}

void HashesUnderWay::Running(const std::string& digest) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto found = m_Hashes.find(digest);
  if (found != m_Hashes.end()) found->second->queued = false;
}

void HashesUnderWay::End(const std::string& digest, Outcome outcome) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto found = m_Hashes.find(digest);
  if (found == m_Hashes.end()) return;
  found->second->ended = true;
  found->second->outcome = outcome;
  m_Hashes.erase(found);
  m_Ended.notify_all();
}

size_t HashesUnderWay::Waiting() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Waiting;
}

size_t HashesUnderWay::Shared() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Shared;
}

}  // namespace kzr::pexo
