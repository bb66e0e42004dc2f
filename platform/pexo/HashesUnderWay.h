#pragma once
// The hashes of credentials under way, by the credentials' digest (of user,
// password and the users' generation): identical credentials that come
// while their hash is made, from any address, wait for that one hash and
// take its outcome, rather than making their own or being refused. A
// browser opens several connections at once with the same credentials, and
// a page's first requests all carry them. Waiting for a hash that runs, or
// is about to, costs at most that hash; for one queued for its turn (see
// HashTurns), at most kMostAlike requests wait (of all credentials), and
// the others are refused.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kzr::pexo {

class HashesUnderWay {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMostAlike = 16;

  enum class Outcome {
    kMine,     // none under way: the caller makes the hash, and Ends it
    kIn,       // the hash under way found the credentials right
    kWrong,    // ... or wrong
    kAgain,    // it ended without an outcome (no turn): look again
    kLate,     // the deadline came first
    kCrowded,  // too many wait for hashes queued for their turn
  };
  Outcome Join(const std::string& digest, Clock::time_point deadline);
  // The hash of `digest`, made by the caller of Join, waits in the queue of
  // the turns; and runs now.
  void Queued(const std::string& digest);
  void Running(const std::string& digest);
  // It has ended with `outcome` (kIn, kWrong or kAgain).
  void End(const std::string& digest, Outcome outcome);
  // The requests that wait for another's hash now, and that took the
  // outcome of another's hash so far.
  size_t Waiting() const;
  size_t Shared() const;

 private:
  struct Hash {
    bool queued = false;
    bool ended = false;
    Outcome outcome = Outcome::kAgain;
  };

  mutable std::mutex m_Mutex;  // guards everything below
  std::condition_variable m_Ended;
  std::unordered_map<std::string, std::shared_ptr<Hash>> m_Hashes;
  size_t m_Waiting = 0;
  size_t m_WaitingForTurn = 0;  // of them, those that came while their hash was queued
  size_t m_Shared = 0;
};

}  // namespace kzr::pexo
