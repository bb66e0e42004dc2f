#include "platform/pexo/PasswordFile.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/pexo/HttpText.h"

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

bool VerifyHash(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
  // A failed hash comes back null or starting with "*".
  if (result == nullptr || result[0] == '*') return false;
  return SameText(result, hash);
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  FileStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  return stamp;
}

FileStamp FileStamp::Of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Of(st);
  FileStamp stamp;
  stamp.error = errno;
  return stamp;
}

bool FileStamp::operator==(const FileStamp& other) const {
  return error == other.error && device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

PasswordFile::Reading PasswordFile::Read(const std::string& path, std::string* why) {
  m_Text.clear();
  m_Users.clear();
  m_Skipped.clear();
  m_SkippedCount = 0;
  m_Path = path;
  m_Stamp = FileStamp{};
  const auto refuse = [&](const std::string& reason) {
    m_Text.clear();
    m_Text.shrink_to_fit();
    *why = "cannot read the password file " + path + ": " + reason;
    return Reading::kUnreadable;
  };
  // Not blocking: a named pipe put in the file's place must not hold up a
  // login; it is no file to read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // As stat sees it, so that logins that look at it the same way do not
    // try it again while it stays: a file this process may not read, or
    // nothing at all. One that appeared since is looked at again.
    m_Stamp = FileStamp::Of(path);
    if (m_Stamp.error == 0 && error != EACCES && error != EPERM) {
      m_Stamp = FileStamp{};
      m_Stamp.error = error;
    }
    return refuse(std::strerror(error));
  }
  struct stat st {};
  int error = 0;
  std::string reason;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    m_Stamp.error = error;
  } else {
    // The stamp of what is read (of a folder or a large file in its place
    // too, so that it is not looked into again while it stays).
    m_Stamp = FileStamp::Of(st);
    if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
      reason = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > kMaxBytes) {
      reason = "larger than 1 MiB (" + std::to_string(st.st_size) + " bytes)";
    }
  }
  if (error == 0 && reason.empty()) m_Text.reserve(static_cast<size_t>(st.st_size));
  char buffer[8192];
  for (ssize_t n; error == 0 && reason.empty() && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    // A file that grows while it is read is read no further than the bound,
    // nor kept in more than its size.
    const size_t size = m_Text.size() + static_cast<size_t>(n);
    if (size > kMaxBytes) {
      reason = "larger than 1 MiB";
      continue;
    }
    if (size > m_Text.capacity()) m_Text.reserve(std::min(kMaxBytes, std::max(size, 2 * m_Text.capacity())));
    m_Text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (error != 0) return refuse(std::strerror(error));
  if (!reason.empty()) return refuse(reason);
  m_Users.reserve(Parse(false));
  Parse(true);
  // One entry per name, the last line of a name holding: the lines in the
  // order of the names, and of the file among equal names.
  std::sort(m_Users.begin(), m_Users.end(), [this](uint32_t a, uint32_t b) {
    const int order = NameAt(a).compare(NameAt(b));
    return order < 0 || (order == 0 && a < b);
  });
  size_t kept = 0;
  for (size_t i = 0; i < m_Users.size(); ++i) {
    if (i + 1 < m_Users.size() && NameAt(m_Users[i]) == NameAt(m_Users[i + 1])) continue;
    m_Users[kept++] = m_Users[i];
  }
  m_Users.resize(kept);
  if (m_Users.empty()) {
    *why = "the password file " + path + " names no user";
    if (m_SkippedCount > 0) *why += " (skipped " + SkippedLines() + ": not \"user:hash\")";
    return Reading::kNoUser;
  }
  return Reading::kUsers;
}

size_t PasswordFile::Parse(bool keep) {
  size_t users = 0;
  size_t number = 0;
  for (size_t start = 0; start < m_Text.size();) {
    size_t end = m_Text.find('\n', start);
    if (end == std::string::npos) end = m_Text.size();
    const size_t begin = start;
    std::string_view line(m_Text.data() + start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    // A NUL is in no user name and no hash, and ends each part of a line
    // once it is kept.
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == line.size() || line.size() > kMaxLineBytes ||
        line.find('\0') != std::string_view::npos) {
      if (keep) {
        // The line's number only: it may hold a hash.
        if (m_Skipped.size() < kNamedLines) m_Skipped.push_back(number);
        ++m_SkippedCount;
      }
      continue;
    }
    ++users;
    if (!keep) continue;
    m_Text[begin + colon] = '\0';
    if (begin + line.size() < m_Text.size()) m_Text[begin + line.size()] = '\0';
    m_Users.push_back(static_cast<uint32_t>(begin));
  }
  return users;
}

std::string_view PasswordFile::NameAt(uint32_t at) const { return std::string_view(m_Text.data() + at); }

std::string_view PasswordFile::HashAt(uint32_t at) const {
  const size_t begin = at + NameAt(at).size() + 1;
  // The last line may end with the text, without a NUL of its own.
  const size_t end = std::min(m_Text.find('\0', begin), m_Text.size());
  return std::string_view(m_Text.data() + begin, end - begin);
}

std::string PasswordFile::SkippedLines() const {
  std::string text = m_SkippedCount == 1 ? "line " : "lines ";
  for (size_t i = 0; i < m_Skipped.size(); ++i) {
    if (i > 0) text += (i + 1 == m_Skipped.size() && m_SkippedCount == m_Skipped.size()) ? " and " : ", ";
    text += std::to_string(m_Skipped[i]);
  }
  if (m_SkippedCount > m_Skipped.size()) text += " and " + std::to_string(m_SkippedCount - m_Skipped.size()) + " more";
  return text;
}

std::string PasswordFile::SkippedText() const {
  if (m_SkippedCount == 0) return std::string();
  return "Skipped " + SkippedLines() + " of the password file " + m_Path + ": not \"user:hash\"";
}

bool PasswordFile::SameUsers(const PasswordFile& other) const {
  if (m_Users.size() != other.m_Users.size()) return false;
  for (size_t i = 0; i < m_Users.size(); ++i) {
    if (NameAt(m_Users[i]) != other.NameAt(other.m_Users[i]) || HashAt(m_Users[i]) != other.HashAt(other.m_Users[i]))
      return false;
  }
  return true;
}

std::string PasswordFile::HashFor(const std::string& user, bool* known) const {
  *known = false;
  if (m_Users.empty()) return std::string();
  const std::string_view name(user);
  auto it = std::lower_bound(m_Users.begin(), m_Users.end(), name,
                             [this](uint32_t at, std::string_view n) { return NameAt(at) < n; });
  if (it == m_Users.end() || NameAt(*it) != name) return std::string(HashAt(m_Users.front()));
  *known = true;
  return std::string(HashAt(*it));
}

bool PasswordFile::Matches(const std::string& password, const std::string& hash) {
  return !hash.empty() && VerifyHash(password, hash);
}

bool PasswordFile::Load(const std::string& path, std::string* why) { return Read(path, why) == Reading::kUsers; }

bool PasswordFile::Credentials(const std::string& authorization, std::string* user, std::string* password) {
  user->clear();
  password->clear();
  if (!StartsNoCase(authorization, "Basic ")) return false;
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

std::string PasswordFile::UserName(const std::string& authorization) {
  std::string user;
  std::string password;
  Credentials(authorization, &user, &password);
  return user;
}

}  // namespace kzr::pexo
