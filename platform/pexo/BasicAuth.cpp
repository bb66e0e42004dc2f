#include "platform/pexo/BasicAuth.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

#include "platform/pexo/GateAddress.h"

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

// The bytes of a UTF-8 character that `text` begins with (1 to 4), or 0
// when it begins with no whole, valid one.
size_t CharacterBytes(std::string_view text) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (n == 0 || text.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  // No overlong form, no surrogate, nothing past U+10FFFF.
  if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) > 0x9F) || (lead == 0xF0 && b(1) < 0x90) ||
      (lead == 0xF4 && b(1) > 0x8F)) {
    return 0;
  }
  return n;
}

// A client's text for a log line: printable characters as they are; a
// quote, a backslash, a control character (C1 ones too) and a byte that
// starts no UTF-8 character as \xHH each byte, so that no text can end a
// line or pass for the log's own.
std::string EscapedForLog(std::string_view text) {
  std::string out;
  char code[5];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = CharacterBytes(text.substr(i));
    const bool control = n == 0 || (n == 1 && (c < 0x20 || c == 0x7F || c == '"' || c == '\\')) ||
                         (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (!control) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    for (n = std::max<size_t>(n, 1); n > 0; --n, ++i) {
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += code;
    }
  }
  return out;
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

bool PasswordFile::Credentials(const std::string& authorization, std::string* user, std::string* password) {
  user->clear();
  password->clear();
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

std::string PasswordFile::UserName(const std::string& authorization) {
  std::string user;
  std::string password;
  Credentials(authorization, &user, &password);
  return user;
}

bool PasswordFile::Verify(const std::string& user, const std::string& password) const {
  if (m_Users.empty()) return false;
  auto it = m_Users.find(user);
  if (it == m_Users.end()) {
    // Spend the same effort on an unknown user, so that the answer time
    // does not tell which users exist.
    VerifyHash(password, m_Users.begin()->second);
    return false;
  }
  return VerifyHash(password, it->second);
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

HashTurns::Outcome HashTurns::Take(const std::string& key, const std::string& credentials, int standing,
                                   Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  auto busy = m_Addresses.find(key);
  if (busy != m_Addresses.end()) {
    // One hash at a time per address. The same credentials side by side
    // wait for it: once it is done, its outcome is known (a success is
    // recent, a failure counted).
    if (busy->second.credentials != credentials || m_Alike >= kMostAlike) return Outcome::kAddressBusy;
    const uint64_t serial = busy->second.serial;
    ++m_Alike;
    const bool ended = m_Changed.wait_until(lock, deadline, [&] {
      auto it = m_Addresses.find(key);
      return it == m_Addresses.end() || it->second.serial != serial;
    });
    --m_Alike;
    return ended ? Outcome::kAgain : Outcome::kNoTurn;
  }
  m_Addresses.emplace(key, Address{credentials, m_Next++});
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

std::string RecentLogins::DigestOf(const std::string& user, const std::string& password) const {
  // The key, the user's length, the user and the password: no two pairs
  // give one text.
  std::string text(reinterpret_cast<const char*>(m_Key), sizeof m_Key);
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

LoginLog::LoginLog(Write write) : m_Write(std::move(write)) {}

LoginLog::~LoginLog() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  while (!m_Folds.empty()) End(m_Folds.begin());
}

std::string LoginLog::ShownName(const std::string& user) {
  size_t end = user.size();
  if (end > kShownBytes) {
    // Cut between two characters.
    end = kShownBytes;
    while (end > 0 && (static_cast<unsigned char>(user[end]) & 0xC0) == 0x80) --end;
  }
  std::string shown = "\"" + EscapedForLog(std::string_view(user).substr(0, end)) + "\"";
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

void LoginLog::WriteEnded() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  const auto now = Clock::now();
  while (!m_Folds.empty() && now - m_Folds.front().since >= kFold) End(m_Folds.begin());
}

void LoginLog::Failed(const std::string& address, const std::string& key, const std::string& user, int failures) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  const auto now = Clock::now();
  while (!m_Folds.empty() && now - m_Folds.front().since >= kFold) End(m_Folds.begin());
  auto it = m_Index.find(key);
  if (it != m_Index.end()) {
    ++it->second->more;
    return;
  }
  m_Write("Failed login for user " + ShownName(user) + " from " + EscapedForLog(address) + " (" +
          std::to_string(failures) + (failures == 1 ? " failure)" : " failures)"));
  if (m_Folds.size() >= kMostFolds) End(m_Folds.begin());
  m_Folds.push_back(Fold{key, now});
  m_Index.emplace(m_Folds.back().key, std::prev(m_Folds.end()));
}

// ---- Logins

Logins::Logins(std::shared_ptr<const PasswordFile> users, LoginLog::Write log, std::chrono::milliseconds firstDelay)
    : m_Users(std::move(users)), m_Throttle(firstDelay), m_Log(std::move(log)) {}

Logins::Answer Logins::Check(const std::string& address, const std::string& authorization) {
  m_Log.WriteEnded();
  // A request without credentials is a browser's first try, not a failure.
  if (authorization.empty()) return {Verdict::kNone};
  const std::string key = AddressKey(address);
  std::string user;
  std::string password;
  const bool given = PasswordFile::Credentials(authorization, &user, &password);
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
    if (digest.empty()) digest = m_Recent.DigestOf(user, password);
    if (m_Recent.Has(digest)) {
      m_Throttle.Succeeded(key, user);
      return {Verdict::kIn};
    }
    switch (m_Turns.Take(key, digest, m_Throttle.AddressFailures(key), deadline)) {
      case HashTurns::Outcome::kTaken: {
        int failures;
        {
          // The turn goes back however the hash ends, and only once its
          // outcome is known: the same credentials that wait for it need
          // no hash of their own.
          struct Held {
            HashTurns& turns;
            const std::string& key;
            ~Held() { turns.Give(key); }
          } held{m_Turns, key};
          if (m_Users->Verify(user, password)) {
            m_Recent.Add(digest);
            m_Throttle.Succeeded(key, user);
            return {Verdict::kIn};
          }
          failures = m_Throttle.Failed(key, user);
        }
        m_Log.Failed(address, key, user, failures);
        return {Verdict::kWrong};
      }
      case HashTurns::Outcome::kAgain: continue;
      case HashTurns::Outcome::kAddressBusy: return {Verdict::kBusy, std::chrono::seconds(1)};
      case HashTurns::Outcome::kNoTurn: return {Verdict::kFull, std::chrono::seconds(1)};
    }
  }
  // No credentials to hash: a failure all the same.
  const int failures = m_Throttle.Failed(key, user);
  m_Log.Failed(address, key, user, failures);
  return {Verdict::kWrong};
}

}  // namespace kzr::pexo
