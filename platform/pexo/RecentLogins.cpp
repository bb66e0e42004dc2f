#include "platform/pexo/RecentLogins.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>

#include "platform/pexo/TextDigest.h"

namespace kzr::pexo {

RecentLogins::RecentLogins() {
  if (RAND_bytes(m_Key, sizeof m_Key) != 1) {
    // Without a random key the digests would be the same in every process:
    // a key from the clock and the address of this table is still one that
    // nobody outside can know beforehand.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string seed = std::to_string(now) + std::to_string(reinterpret_cast<uintptr_t>(this));
    const std::string digest = Sha256(seed);
    std::memcpy(m_Key, digest.data(), sizeof m_Key);
    ERR_clear_error();
  }
}

std::string RecentLogins::DigestOf(const std::string& user, const std::string& password, uint64_t generation) const {
  // The key, the generation, the user's length, the user and the
  // password: no two logins give one text.
  std::string text(reinterpret_cast<const char*>(m_Key), sizeof m_Key);
  text += std::to_string(generation);
  text += '/';
  text += std::to_string(user.size());
  text += ':';
  text += user;
  text += password;
  std::string digest = Sha256(text);
  OPENSSL_cleanse(text.data(), text.size());
  return digest;
}

bool RecentLogins::Has(const std::string& digest) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Index.find(digest);
  if (it == m_Index.end()) return false;
  m_Order.splice(m_Order.begin(), m_Order, it->second);
  return true;
}

void RecentLogins::Follow(uint64_t generation) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (generation <= m_Generation) return;
  m_Generation = generation;
  m_Index.clear();
  m_Order.clear();
}

void RecentLogins::Add(const std::string& digest) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Index.find(digest);
  if (it != m_Index.end()) {
    m_Order.splice(m_Order.begin(), m_Order, it->second);
    return;
  }
  if (m_Order.size() >= kMost) {
    m_Index.erase(m_Order.back());
    m_Order.pop_back();
  }
  m_Order.push_front(digest);
  m_Index.emplace(m_Order.front(), m_Order.begin());
}

}  // namespace kzr::pexo
