#pragma once
// The log lines of failed logins: a user name as its first kShownBytes,
// escaped, and a digest of the whole name when it is longer; and the
// failures of one address (its key) within a second of its line folded into
// one line after it ("... and 37 more failures from 192.0.2.7"), written
// as that second ends, whatever comes next, by a thread of its own that
// sleeps while no fold is open (and, for those still open, at the end: the
// server's stop writes them before its own line). So an address writes two
// lines a second at most while at most kMostFolds addresses fail within a
// second; past them, the oldest fold is written early as a new address
// fails, and each failure may be a line of its own (thousands of addresses
// failing in turn make it so). Each line is of a bounded length, written at
// the time of what it tells.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace kzr::pexo {

class LoginLog {
 public:
  using Write = std::function<void(const std::string&)>;
  // `write` is called from the thread of a failed login and from the
  // log's own thread, one line at a time. `fold` is kFold but in tests.
  explicit LoginLog(Write write, std::chrono::milliseconds fold = kFold);
  ~LoginLog();
  LoginLog(const LoginLog&) = delete;
  LoginLog& operator=(const LoginLog&) = delete;

  // A failed login of `user` from `address`, whose key is `key`: the pair's
  // `failures`-th.
  void Failed(const std::string& address, const std::string& key, const std::string& user, int failures);
  // Writes what is folded and ends the log's own thread, at once; a failure
  // after it is written alone, at once. The end does so if it was not done.
  void Stop();
  // `user` as the log shows it, quoted.
  static std::string ShownName(const std::string& user);

  static constexpr size_t kShownBytes = 64;
  static constexpr std::chrono::milliseconds kFold{1000};
  // Addresses whose failures are being folded at once, at most; past them
  // the oldest fold is written early.
  static constexpr size_t kMostFolds = 4096;

 private:
  using Clock = std::chrono::steady_clock;
  struct Fold {
    std::string key;
    Clock::time_point since;
    int more = 0;
  };
  using Folds = std::list<Fold>;
  // Writes and forgets the oldest fold; the lock is held.
  void End(Folds::iterator it);
  // Writes and forgets the folds whose second is over at `now`; the lock
  // is held.
  void EndOver(Clock::time_point now);
  // The log's own thread: waits until the oldest fold's second is over,
  // and writes it, until the log ends.
  void WriteOnTime();

  Write m_Write;
  const std::chrono::milliseconds m_Fold;
  std::mutex m_Mutex;                    // guards the folds and m_Ending, and orders the lines
  std::condition_variable m_FoldOpened;  // a fold opened where none was, or the end
  Folds m_Folds;                         // oldest first
  std::unordered_map<std::string_view, Folds::iterator> m_Index;
  bool m_Ending = false;  // Stop has been called: no fold opens
  std::thread m_Timer;    // last: started once all above is made
};

}  // namespace kzr::pexo
