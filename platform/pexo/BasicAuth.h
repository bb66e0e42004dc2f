#pragma once
// Login check of the HTTP server: HTTP Basic authentication against a file
// of crypt(3) hashes, one "user:hash" line per user ("#" lines and blank
// lines are skipped).
#include <chrono>
#include <map>
#include <mutex>
#include <string>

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

 private:
  std::map<std::string, std::string> m_Users;  // user -> hash
};

// Failed logins per client address: from the third failure on, the address
// must wait before its next try (the first delay, doubled with each further
// failure, at most a minute). A success, or a quiet quarter of an hour,
// forgets the address.
class LoginThrottle {
 public:
  explicit LoginThrottle(std::chrono::milliseconds firstDelay = std::chrono::milliseconds(1000));
  // True, with the time left, while the address must wait.
  bool MustWait(const std::string& address, std::chrono::milliseconds* left);
  // Counts a failure; returns the address's failures so far.
  int Failed(const std::string& address);
  void Succeeded(const std::string& address);

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxAddresses = 10000;
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};
  struct Entry {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point until;
  };
  std::chrono::milliseconds m_FirstDelay;
  std::mutex m_Mutex;
  std::map<std::string, Entry> m_Addresses;
};

}  // namespace kzr::pexo
