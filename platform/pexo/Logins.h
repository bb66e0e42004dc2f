#pragma once
// Login check of the HTTP server: HTTP Basic authentication against a file
// of crypt(3) hashes, one "user:hash" line per user ("#" lines and blank
// lines are skipped). The file is followed as it is now: each login looks
// at it (CurrentUsers) and reads it again when it has changed. It is applied
// as it is: a line that is not "user:hash" is skipped and the other lines
// hold; a file that cannot be read lets no login pass until it can.
//
// A password hash is made to be slow: the system's default, yescrypt, takes
// about 100 ms of a core and 16 MiB each. So a login that must be hashed
// goes through Logins, which bounds what clients can make the server hash:
// a few hashes at a time (HashTurns), one at a time per client address,
// identical credentials side by side checked by one hash (HashesUnderWay),
// failures slowed per user and address and per address as a whole
// (LoginThrottle), logins just checked taken again without a hash
// (RecentLogins), and failures written to the log in bounded lines
// (LoginLog).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/pexo/CurrentUsers.h"
#include "platform/pexo/HashTurns.h"
#include "platform/pexo/HashesUnderWay.h"
#include "platform/pexo/LoginLog.h"
#include "platform/pexo/LoginThrottle.h"
#include "platform/pexo/PasswordFile.h"
#include "platform/pexo/RecentLogins.h"

namespace kzr::pexo {

// The login check of every request, with the bounds above.
class Logins {
 public:
  enum class Verdict {
    kIn,      // a user of the file with the right password
    kNone,    // no credentials: a browser's first try
    kWrong,   // a failed login, counted and logged
    kWait,    // the user name or the address must wait (throttle)
    kBusy,    // the address has a hash of other credentials under way
    kFull,    // no hash turn came in time
    kNoFile,  // the password file cannot be read: no login passes
  };
  struct Answer {
    Verdict verdict;
    std::chrono::seconds retryAfter{0};  // for kWait, kBusy, kFull and kNoFile
  };
  // A request waits this long at most for a hash turn, or for the hash of
  // its credentials under way.
  static constexpr std::chrono::milliseconds kLongestTurnWait{3000};
  // The wait that a request is told while the password file cannot be read:
  // until someone puts it right, which takes a while.
  static constexpr std::chrono::seconds kNoFileRetry{10};

  // `users` as the file was read at the start: followed as it changes
  // (CurrentUsers); lines about it and failed logins go to `log`.
  // `fold` is LoginLog::kFold but in tests.
  Logins(std::shared_ptr<const PasswordFile> users, LoginLog::Write log,
         std::chrono::milliseconds firstDelay = std::chrono::milliseconds(1000),
         std::chrono::milliseconds fold = LoginLog::kFold);
  // Checks the Authorization header value of a request from `address`.
  Answer Check(const std::string& address, const std::string& authorization);
  // The most hashes that ran at once so far, the hashes run, and the
  // requests that took the outcome of another's hash.
  size_t MostHashesAtOnce() const { return m_Turns.MostRunning(); }
  size_t Hashes() const { return m_Turns.Taken(); }
  size_t SharedHashes() const { return m_Hashes.Shared(); }
  // The failures that the log still folds written, at the server's stop
  // (see LoginLog::Stop).
  void StopLog() { m_Log.Stop(); }

 private:
  // A failed login of `user` from `address` (its key `key`): counted and
  // logged.
  Answer Failed(const std::string& address, const std::string& key, const std::string& user);

  CurrentUsers m_Users;
  LoginThrottle m_Throttle;
  HashTurns m_Turns;
  HashesUnderWay m_Hashes;
  RecentLogins m_Recent;
  LoginLog m_Log;
};

}  // namespace kzr::pexo
