#include "platform/pexo/BasicAuth.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/pexo/GateAddress.h"
#include "platform/pexo/HttpText.h"
#include "platform/text/LogText.h"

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


// The SHA-256 digest of `text`, 32 bytes.
std::string Sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  if (SameNoCase(address, "localhost")) return true;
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

// ---- CurrentUsers

CurrentUsers::CurrentUsers(std::shared_ptr<const PasswordFile> loaded, Write log)
    : m_Path(loaded->Path()),
      m_Log(std::move(log)),
      m_Users(std::move(loaded)),
      m_Seen(m_Users->Stamp()),
      m_Settled(Settled(m_Seen)),
      m_SkippedTold(m_Users->SkippedText()) {
  if (!m_SkippedTold.empty()) m_Log(LogSafeText(m_SkippedTold));
}

bool CurrentUsers::Settled(const FileStamp& stamp) {
  if (stamp.error != 0) return true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto at = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto last = std::max(at(stamp.modified), at(stamp.changed));
  // A time ahead of the clock has not settled either.
  return at(now) - last >= kSettle || last - at(now) >= kSettle;
}

CurrentUsers::Login CurrentUsers::LoginOf(const std::string& user) const {
  Login login;
  login.generation = m_Generation;
  if (!m_Users) return login;
  login.readable = true;
  login.hash = m_Users->HashFor(user, &login.known);
  return login;
}

CurrentUsers::Login CurrentUsers::Find(const std::string& user) {
  if (m_Path.empty()) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return LoginOf(user);
  }
  // Looked at before the lock: a login whose file has not changed waits
  // for no other's stat.
  const FileStamp seen = FileStamp::Of(m_Path);
  std::unique_lock<std::mutex> lock(m_Mutex);
  // A read begun from now on reads the file as it is now or later.
  const uint64_t looked = m_ReadsBegun;
  for (;;) {
    if ((seen == m_Seen && m_Settled) || m_ReadsEnded > looked) return LoginOf(user);
    if (m_Reading) {
      m_ReadEnded.wait(lock);
    } else {
      ReadAgain(lock);
    }
  }
}

void CurrentUsers::ReadAgain(std::unique_lock<std::mutex>& lock) {
  m_Reading = true;
  ++m_ReadsBegun;
  // The read ends however it ends, so that no login waits for it in vain.
  struct Ending {
    CurrentUsers& users;
    std::unique_lock<std::mutex>& lock;
    ~Ending() {
      if (!lock.owns_lock()) lock.lock();
      users.m_Reading = false;
      ++users.m_ReadsEnded;
      users.m_ReadEnded.notify_all();
    }
  } ending{*this, lock};
  lock.unlock();
  auto fresh = std::make_shared<PasswordFile>();
  std::string why;
  const PasswordFile::Reading reading = fresh->Read(m_Path, &why);
  std::vector<std::string> lines;
  std::shared_ptr<const PasswordFile> old;
  lock.lock();
  Apply(std::move(fresh), reading, why, &lines, &old);
  lock.unlock();
  // Still the only reader: the lines of one read come before the next's.
  for (const std::string& line : lines) m_Log(line);
  old.reset();
}

void CurrentUsers::Apply(std::shared_ptr<const PasswordFile> fresh, PasswordFile::Reading reading,
                         const std::string& why, std::vector<std::string>* lines,
                         std::shared_ptr<const PasswordFile>* old) {
  const bool fileChanged = fresh->Stamp() != m_Seen;
  m_Seen = fresh->Stamp();
  m_Settled = Settled(m_Seen);
  // A log line of what is wrong, once for each trouble.
  const auto tell = [&](const std::string& tail) {
    if (why == m_Trouble) return;
    m_Trouble = why;
    std::string line = LogSafeText(why);
    line[0] = kzr::text::UpperLetter(line[0]);
    lines->push_back(line + tail);
  };
  const auto users = [](size_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); };
  if (reading == PasswordFile::Reading::kUnreadable) {
    // No login passes on users that the file may no longer hold.
    if (m_Users) {
      *old = std::move(m_Users);
      ++m_Generation;
    }
    m_SkippedTold.clear();
    tell("; every login is refused (503) until it can be read");
    return;
  }
  const bool changed = !m_Users || !fresh->SameUsers(*m_Users);
  const std::string skipped = fresh->SkippedText();
  if (changed) {
    *old = std::move(m_Users);
    m_Users = std::move(fresh);
    ++m_Generation;
  }
  if (reading == PasswordFile::Reading::kNoUser) {
    // Its skipped lines are in `why`.
    m_SkippedTold.clear();
    tell(": no login passes until it names one");
    return;
  }
  // Skipped lines once each time the file changes, not at each read while
  // it settles.
  if (!skipped.empty() && (fileChanged || skipped != m_SkippedTold)) lines->push_back(LogSafeText(skipped));
  m_SkippedTold = skipped;
  if (changed || !m_Trouble.empty())
    lines->push_back("Read the password file " + LogSafeText(m_Path) + " again: " + users(m_Users->Users()));
  m_Trouble.clear();
}

// ---- LoginThrottle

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

// ---- HashTurns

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

// ---- HashesUnderWay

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

// ---- RecentLogins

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

// ---- LoginLog

LoginLog::LoginLog(Write write) : m_Write(std::move(write)), m_Timer([this] { WriteOnTime(); }) {
  pthread_setname_np(m_Timer.native_handle(), "login-log");
}

LoginLog::~LoginLog() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Ending = true;
  }
  m_FoldOpened.notify_all();
  m_Timer.join();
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
    const Clock::time_point over = m_Folds.front().since + kFold;
    if (Clock::now() < over) {
      m_FoldOpened.wait_until(lock, over);
      continue;
    }
    EndOver(Clock::now());
  }
}

std::string LoginLog::ShownName(const std::string& user) {
  size_t end = user.size();
  if (end > kShownBytes) {
    // Cut between two characters.
    end = kShownBytes;
    while (end > 0 && (static_cast<unsigned char>(user[end]) & 0xC0) == 0x80) --end;
  }
  std::string shown = "\"" + LogSafeText(user.substr(0, end), LogTextPlace::kQuoted) + "\"";
  if (end < user.size()) {
    shown += "... (" + std::to_string(user.size()) + " bytes, SHA-256 " + Hex(Sha256(user).substr(0, 8)) + ")";
  }
  return shown;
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
  while (!m_Folds.empty() && now - m_Folds.front().since >= kFold) End(m_Folds.begin());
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
  if (m_Folds.size() >= kMostFolds) End(m_Folds.begin());
  const bool first = m_Folds.empty();
  m_Folds.push_back(Fold{key, now});
  m_Index.emplace(m_Folds.back().key, std::prev(m_Folds.end()));
  // The log's thread waits for a fold only when there was none.
  if (first) m_FoldOpened.notify_one();
}

// ---- Logins

Logins::Logins(std::shared_ptr<const PasswordFile> users, LoginLog::Write log, std::chrono::milliseconds firstDelay)
    : m_Users(std::move(users), log), m_Throttle(firstDelay), m_Log(std::move(log)) {}

Logins::Answer Logins::Failed(const std::string& address, const std::string& key, const std::string& user) {
  const int failures = m_Throttle.Failed(key, user);
  m_Log.Failed(address, key, user, failures);
  return {Verdict::kWrong};
}

Logins::Answer Logins::Check(const std::string& address, const std::string& authorization) {
  std::string user;
  std::string password;
  const bool given = PasswordFile::Credentials(authorization, &user, &password);
  // The users as the file is now: what was checked against older ones is
  // forgotten. A file that cannot be read lets no one in, and is no
  // client's failure.
  const CurrentUsers::Login users = m_Users.Find(user);
  if (!users.readable) return {Verdict::kNoFile, kNoFileRetry};
  // A request without credentials is a browser's first try, not a failure.
  if (authorization.empty()) return {Verdict::kNone};
  m_Recent.Follow(users.generation);
  const std::string key = AddressKey(address);
  const auto deadline = HashTurns::Clock::now() + kLongestTurnWait;
  std::string digest;
  for (;;) {
    // A user name guessed wrong several times from an address, or an
    // address that failed with many names, waits there before it may be
    // tried again; its tries meanwhile are not even checked.
    std::chrono::milliseconds left{0};
    if (m_Throttle.MustWait(key, user, &left)) {
      return {Verdict::kWait, std::chrono::ceil<std::chrono::seconds>(left)};
    }
    if (!given) break;
    if (digest.empty()) digest = m_Recent.DigestOf(user, password, users.generation);
    if (m_Recent.Has(digest)) {
      m_Throttle.Succeeded(key, user);
      return {Verdict::kIn};
    }
    // The same credentials under way, from whatever address: their outcome
    // is this request's too.
    switch (m_Hashes.Join(digest, deadline)) {
      case HashesUnderWay::Outcome::kMine: break;
      case HashesUnderWay::Outcome::kIn: m_Throttle.Succeeded(key, user); return {Verdict::kIn};
      case HashesUnderWay::Outcome::kWrong: return Failed(address, key, user);
      case HashesUnderWay::Outcome::kAgain: continue;
      case HashesUnderWay::Outcome::kLate: return {Verdict::kFull, std::chrono::seconds(1)};
      case HashesUnderWay::Outcome::kCrowded: return {Verdict::kBusy, std::chrono::seconds(1)};
    }
    // This request makes the hash. It ends however the hash ends, and only
    // once its outcome is known (a success is recent, a failure counted):
    // the same credentials that come after it need no hash of their own.
    struct Made {
      HashesUnderWay& hashes;
      const std::string& digest;
      HashesUnderWay::Outcome outcome = HashesUnderWay::Outcome::kAgain;
      ~Made() { hashes.End(digest, outcome); }
    } made{m_Hashes, digest};
    const auto queued = [&] { m_Hashes.Queued(digest); };
    switch (m_Turns.Take(key, m_Throttle.AddressFailures(key), deadline, queued)) {
      case HashTurns::Outcome::kTaken: break;
      case HashTurns::Outcome::kAddressBusy: return {Verdict::kBusy, std::chrono::seconds(1)};
      case HashTurns::Outcome::kNoTurn: return {Verdict::kFull, std::chrono::seconds(1)};
    }
    m_Hashes.Running(digest);
    bool right;
    {
      struct Held {
        HashTurns& turns;
        const std::string& key;
        ~Held() { turns.Give(key); }
      } held{m_Turns, key};
      // An unknown user costs the same hash as a known one.
      right = PasswordFile::Matches(password, users.hash) && users.known;
    }
    if (right) {
      m_Recent.Add(digest);
      m_Throttle.Succeeded(key, user);
      made.outcome = HashesUnderWay::Outcome::kIn;
      return {Verdict::kIn};
    }
    const Answer answer = Failed(address, key, user);
    made.outcome = HashesUnderWay::Outcome::kWrong;
    return answer;
  }
  // No credentials to hash: a failure all the same.
  return Failed(address, key, user);
}

}  // namespace kzr::pexo
