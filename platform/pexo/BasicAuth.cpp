#include "platform/pexo/BasicAuth.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <strings.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace kzr::pexo {
namespace {

bool DecodeBase64(const std::string& in, std::string* out) {
  out->clear();
  unsigned buffer = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else {
      return false;
    }
    if (padding != 0) return false;  // data after padding
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return padding <= 2;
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

bool PasswordFile::Check(const std::string& authorization) const {
  if (authorization.size() < 6 || strncasecmp(authorization.c_str(), "Basic ", 6) != 0) return false;
  size_t start = 6;
  while (start < authorization.size() && authorization[start] == ' ') ++start;
  std::string decoded;
  if (!DecodeBase64(authorization.substr(start), &decoded)) return false;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  const std::string user = decoded.substr(0, colon);
  const std::string password = decoded.substr(colon + 1);
  auto it = m_Users.find(user);
  if (it == m_Users.end()) {
    // Spend the same effort on an unknown user, so that the answer time
    // does not tell which users exist.
    Verify(password, m_Users.begin()->second);
    return false;
  }
  return Verify(password, it->second);
}

}  // namespace kzr::pexo
