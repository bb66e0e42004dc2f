#include "platform/pexo/BasicAuth.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <openssl/sha.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace kzr::pexo {
namespace {

// Strict Base64: whole groups of four, padding only at the end of the last
// group, no other character, and no bits set beyond the last byte, so that
// one password has exactly one accepted spelling.
bool DecodeBase64(const std::string& in, std::string* out) {
  out->clear();
  if (in.empty() || in.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < in.size() && in[in.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return false;
  unsigned buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size() - padding; ++i) {
    const char c = in[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return false;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Left-over bits of a padded group must be zero.
  return (buffer & ((1u << bits) - 1)) == 0;
}

// Compares without stopping at the first difference.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool Verify(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
  // A failed hash comes back null or starting with "*".
  if (result == nullptr || result[0] == '*') return false;
  return SameText(result, hash);
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  if (strcasecmp(address.c_str(), "localhost") == 0) return true;
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMapped4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kLoopback6, 16) == 0) return true;
    return std::memcmp(bytes, kMapped4, 12) == 0 && bytes[12] == 127;
  }
  return false;
}

bool PasswordFile::Load(const std::string& path, std::string* why) {
  m_Users.clear();
  std::ifstream in(path);
  if (!in) {
    *why = "cannot read the password file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 == line.size()) {
      *why = "line " + std::to_string(number) + " of the password file " + path + " is not \"user:hash\"";
      m_Users.clear();
      return false;
    }
    m_Users[line.substr(0, colon)] = line.substr(colon + 1);
  }
  if (m_Users.empty()) {
    *why = "the password file " + path + " names no user";
    return false;
  }
  return true;
}

namespace {

// The decoded "user:password" of a Basic value; false (with `user` saying
// why) when there is none.
bool DecodeBasic(const std::string& authorization, std::string* user, std::string* password) {
  user->clear();
  if (authorization.size() < 6 || strncasecmp(authorization.c_str(), "Basic ", 6) != 0) return false;
  size_t start = 6;
  while (start < authorization.size() && authorization[start] == ' ') ++start;
  *user = "(not Base64)";
  std::string decoded;
  if (!DecodeBase64(authorization.substr(start), &decoded)) return false;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  *user = decoded.substr(0, colon);
  *password = decoded.substr(colon + 1);
  return true;
}

}  // namespace

std::string PasswordFile::UserName(const std::string& authorization) {
  std::string user;
  std::string password;
  DecodeBasic(authorization, &user, &password);
  return user;
}

bool PasswordFile::Check(const std::string& authorization, std::string* userName) const {
  std::string user;
  std::string password;
  const bool decoded = DecodeBasic(authorization, &user, &password);
  if (userName != nullptr) *userName = user;
  if (!decoded) return false;
  auto it = m_Users.find(user);
  if (it == m_Users.end()) {
    // Spend the same effort on an unknown user, so that the answer time
    // does not tell which users exist.
    Verify(password, m_Users.begin()->second);
    return false;
  }
  return Verify(password, it->second);
}

LoginThrottle::LoginThrottle(std::chrono::milliseconds firstDelay) : m_FirstDelay(firstDelay) {}

std::string LoginThrottle::KeyOf(const std::string& address, const std::string& user) {
  std::string key = address;
  key += '\0';
  if (user.size() <= kLongName) {
    key += '=';
    key += user;
  } else {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(user.data()), user.size(), digest);
    key += '#';
    key.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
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

bool LoginThrottle::MustWait(const std::string& address, const std::string& user, std::chrono::milliseconds* left) {
  const std::string key = KeyOf(address, user);
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Index.find(key);
  if (it == m_Index.end()) return false;
  const auto now = Clock::now();
  const Entry& e = *it->second;
  if (now >= e.until) return false;
  *left = std::chrono::duration_cast<std::chrono::milliseconds>(e.until - now);
  return true;
}

int LoginThrottle::Failed(const std::string& address, const std::string& user) {
  const std::string key = KeyOf(address, user);
  std::lock_guard<std::mutex> lock(m_Mutex);
  const auto now = Clock::now();
  // Pairs quiet for a quarter of an hour are forgotten, oldest first.
  while (!m_Order.empty() && now - m_Order.front().last > kForgetAfter) Forget(m_Order.begin());
  Order::iterator it;
  auto found = m_Index.find(key);
  if (found != m_Index.end()) {
    it = found->second;
    // The newest failure goes last.
    m_Order.splice(m_Order.end(), m_Order, it);
  } else {
    // Within the budget: the pairs whose last failure is oldest make room.
    const size_t bytes = EntryBytes(key);
    while (!m_Order.empty() && m_Bytes + bytes > kMaxBytes) Forget(m_Order.begin());
    it = m_Order.insert(m_Order.end(), Entry{key});
    m_Index.emplace(it->key, it);
    m_Bytes += bytes;
  }
  Entry& e = *it;
  ++e.failures;
  e.last = now;
  // The first two failures cost nothing; from the third on, each one doubles
  // the wait before the next try, up to a minute.
  if (e.failures >= 3) {
    auto delay = m_FirstDelay * (1LL << std::min(e.failures - 3, 16));
    delay = std::min<std::chrono::milliseconds>(delay, kLongestDelay);
    e.until = now + delay;
  }
  return e.failures;
}

void LoginThrottle::Succeeded(const std::string& address, const std::string& user) {
  const std::string key = KeyOf(address, user);
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Index.find(key);
  if (it != m_Index.end()) Forget(it->second);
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
