#pragma once
// Login check of the HTTP server: HTTP Basic authentication against a file
// of crypt(3) hashes, one "user:hash" line per user ("#" lines and blank
// lines are skipped).
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kzr::pexo {

// True for an address that only this machine can reach: 127.0.0.0/8, ::1,
// "localhost".
bool IsLoopbackAddress(const std::string& address);

class PasswordFile {
 public:
  // Reads the file; false, with the reason in `why`, when it cannot be read,
  // has a malformed line or names no user.
  bool Load(const std::string& path, std::string* why);
  // True when an Authorization header value ("Basic <base64 user:password>",
  // strict Base64) names a user of the file with the right password. The
  // user name it gave, if any, goes to `userName` (never the password).
  bool Check(const std::string& authorization, std::string* userName = nullptr) const;
  // The user name that an Authorization header value gives, unchecked:
  // "" without a Basic value, "(not Base64)" when it does not decode.
  static std::string UserName(const std::string& authorization);

 private:
  std::map<std::string, std::string> m_Users;  // user -> hash
};

// Failed logins per client address and user name together: from the third
// failure on, that user name must wait before its next try from that
// address (the first delay, doubled with each further failure, at most a
// minute). Other user names from the same address, and the same user name
// from other addresses, are not held up, so users behind one shared address
// are not locked out by someone else's guesses. A success, or a quiet
// quarter of an hour, forgets the pair.
//
// Its table holds at most kMaxBytes, whatever the clients send: a user name
// longer than kLongName is kept as its SHA-256 digest (a request's head may
// carry a name of 16 KiB), so that each pair takes a bounded size, and past
// the budget the pair whose last failure is oldest is forgotten.
class LoginThrottle {
 public:
  explicit LoginThrottle(std::chrono::milliseconds firstDelay = std::chrono::milliseconds(1000));
  // True, with the time left, while the user name must wait at the address.
  bool MustWait(const std::string& address, const std::string& user, std::chrono::milliseconds* left);
  // Counts a failure; returns the pair's failures so far.
  int Failed(const std::string& address, const std::string& user);
  void Succeeded(const std::string& address, const std::string& user);
  // The memory its table takes now (as counted against kMaxBytes), and the
  // pairs in it.
  size_t Bytes() const;
  size_t Pairs() const;

  static constexpr size_t kLongName = 64;
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};
  struct Entry {
    std::string key;
    int failures = 0;
    Clock::time_point last;
    Clock::time_point until;
  };
  // Oldest last failure first.
  using Order = std::list<Entry>;

  // The table's key of a pair: the address, then the user name as it is or
  // its digest, each marked so that no name can pass for another's digest.
  static std::string KeyOf(const std::string& address, const std::string& user);
  // What one pair of `key` takes in the table: its key, the list's and the
  // index's nodes and its bucket, with the allocator's overhead.
  static size_t EntryBytes(const std::string& key);
  void Forget(Order::iterator it);

  std::chrono::milliseconds m_FirstDelay;
  mutable std::mutex m_Mutex;
  Order m_Order;
  std::unordered_map<std::string_view, Order::iterator> m_Index;  // views of the entries' keys
  size_t m_Bytes = 0;
};

}  // namespace kzr::pexo
