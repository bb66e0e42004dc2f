#include "platform/pexo/LoginThrottle.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/pexo/GateAddress.h"
#include "platform/pexo/TextDigest.h"

namespace kzr::pexo {

LoginThrottle::LoginThrottle(std::chrono::milliseconds firstDelay) : m_FirstDelay(firstDelay) {}

std::string LoginThrottle::KeyOf(const std::string& address, const std::string& user) {
  std::string key = AddressKey(address);
  key += '\0';
  if (user.size() <= kLongName) {
    key += '=';
    key += user;
  } else {
    key += '#';
    key += Sha256(user);
  }
  return key;
}

std::string LoginThrottle::AddressEntryKey(const std::string& address) {
  std::string key = AddressKey(address);
  key += '\0';
  key += '@';
  return key;
}

size_t LoginThrottle::EntryBytes(const std::string& key) {
  // Each block costs the allocator's 16 bytes besides; a short key lives
  // inside its string.
  constexpr size_t kBlock = 16;
  const size_t keyBytes = key.size() < sizeof(std::string) ? 0 : key.size() + 1 + kBlock;
  // The list's node (the entry, two links), the index's node (the key's
  // view, the list position, a link, the cached hash) and its bucket.
  constexpr size_t listNode = sizeof(Entry) + 2 * sizeof(void*) + kBlock;
  constexpr size_t indexNode =
      sizeof(std::pair<const std::string_view, Order::iterator>) + sizeof(void*) + sizeof(size_t) + kBlock;
  return keyBytes + listNode + indexNode + sizeof(void*);
}

void LoginThrottle::Forget(Order::iterator it) {
  m_Bytes -= EntryBytes(it->key);
  m_Index.erase(it->key);
  m_Order.erase(it);
}

std::chrono::milliseconds LoginThrottle::Left(const std::string& key, Clock::time_point now) const {
  auto it = m_Index.find(key);
  if (it == m_Index.end() || now >= it->second->until) return std::chrono::milliseconds(0);
  // Rounded up, so that a wait that has not ended is never 0.
  return std::chrono::ceil<std::chrono::milliseconds>(it->second->until - now);
}

bool LoginThrottle::MustWait(const std::string& address, const std::string& user, std::chrono::milliseconds* left) {
  const std::string pair = KeyOf(address, user);
  const std::string whole = AddressEntryKey(address);
  std::lock_guard<std::mutex> lock(m_Mutex);
  const auto now = Clock::now();
  *left = std::max(Left(pair, now), Left(whole, now));
  return left->count() > 0;
}

bool LoginThrottle::MakeRoom(size_t bytes, Clock::time_point now) {
  // The oldest first, but never one whose wait runs: forgetting it would
  // let its client try again at once. Entries older than the longest wait
  // have ended theirs; among newer ones only a few are looked at, so that a
  // table full of waits costs no walk through it.
  auto it = m_Order.begin();
  for (int looked = 0; m_Bytes + bytes > kMaxBytes && it != m_Order.end();) {
    const bool old = now - it->last > kLongestDelay;
    if (!old && ++looked > kLooksForRoom) break;
    if (now >= it->until) {
      auto next = std::next(it);
      Forget(it);
      it = next;
    } else {
      ++it;
    }
  }
  return m_Bytes + bytes <= kMaxBytes;
}

int LoginThrottle::Count(const std::string& key, int free, Clock::time_point now) {
  Order::iterator it;
  auto found = m_Index.find(key);
  if (found != m_Index.end()) {
    it = found->second;
    // The newest failure goes last.
    m_Order.splice(m_Order.end(), m_Order, it);
  } else {
    const size_t bytes = EntryBytes(key);
    if (!MakeRoom(bytes, now)) return 0;
    it = m_Order.insert(m_Order.end(), Entry{key});
    m_Index.emplace(it->key, it);
    m_Bytes += bytes;
  }
  Entry& e = *it;
  ++e.failures;
  e.last = now;
  // The free failures cost nothing; from the next on, each one doubles the
  // wait before the next try, up to a minute.
  if (e.failures > free) {
    auto delay = m_FirstDelay * (1LL << std::min(e.failures - free - 1, 16));
    delay = std::min<std::chrono::milliseconds>(delay, kLongestDelay);
    e.until = now + delay;
  }
  return e.failures;
}

int LoginThrottle::Failed(const std::string& address, const std::string& user) {
  const std::string pair = KeyOf(address, user);
  const std::string whole = AddressEntryKey(address);
  std::lock_guard<std::mutex> lock(m_Mutex);
  const auto now = Clock::now();
  // Entries quiet for a quarter of an hour are forgotten, oldest first.
  while (!m_Order.empty() && now - m_Order.front().last > kForgetAfter) Forget(m_Order.begin());
  Count(whole, kAddressFreeFailures, now);
  const int failures = Count(pair, kPairFreeFailures, now);
  // A pair without room is still this failure.
  return std::max(failures, 1);
}

void LoginThrottle::Succeeded(const std::string& address, const std::string& user) {
  const std::string key = KeyOf(address, user);
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Index.find(key);
  if (it != m_Index.end()) Forget(it->second);
}

int LoginThrottle::AddressFailures(const std::string& address) const {
  const std::string key = AddressEntryKey(address);
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Index.find(key);
  return it == m_Index.end() ? 0 : it->second->failures;
}

size_t LoginThrottle::Bytes() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Bytes;
}

size_t LoginThrottle::Pairs() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Order.size();
}

}  // namespace kzr::pexo
