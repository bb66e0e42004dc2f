#include "platform/pexo/BasicAuth.h"

#include <arpa/inet.h>
#include <crypt.h>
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

bool LoginThrottle::MustWait(const std::string& address, const std::string& user, std::chrono::milliseconds* left) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Entries.find(Key(address, user));
  if (it == m_Entries.end()) return false;
  const auto now = Clock::now();
  if (now >= it->second.until) return false;
  *left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until - now);
  return true;
}

int LoginThrottle::Failed(const std::string& address, const std::string& user) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  const auto now = Clock::now();
  const Key key(address, user);
  if (m_Entries.size() >= kMaxEntries && m_Entries.count(key) == 0) {
    // Forget the pair whose last failure is oldest.
    auto oldest = m_Entries.begin();
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
      if (it->second.last < oldest->second.last) oldest = it;
    }
    m_Entries.erase(oldest);
  }
  Entry& e = m_Entries[key];
  if (e.failures > 0 && now - e.last > kForgetAfter) e.failures = 0;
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
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Entries.erase(Key(address, user));
}

}  // namespace kzr::pexo
