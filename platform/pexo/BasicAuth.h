#pragma once
// Login check of the HTTP server: HTTP Basic authentication against a file
// of crypt(3) hashes, one "user:hash" line per user ("#" lines and blank
// lines are skipped).
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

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
class LoginThrottle {
 public:
  explicit LoginThrottle(std::chrono::milliseconds firstDelay = std::chrono::milliseconds(1000));
  // True, with the time left, while the user name must wait at the address.
  bool MustWait(const std::string& address, const std::string& user, std::chrono::milliseconds* left);
  // Counts a failure; returns the pair's failures so far.
  int Failed(const std::string& address, const std::string& user);
  void Succeeded(const std::string& address, const std::string& user);

 private:
  using Clock = std::chrono::steady_clock;
  using Key = std::pair<std::string, std::string>;  // address, user name
  static constexpr size_t kMaxEntries = 10000;
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};
  struct Entry {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point until;
  };
  std::chrono::milliseconds m_FirstDelay;
  std::mutex m_Mutex;
  std::map<Key, Entry> m_Entries;
};

}  // namespace kzr::pexo
