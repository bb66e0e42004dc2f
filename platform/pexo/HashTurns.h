#pragma once
// The password hashes that run at once: at most kAtOnce, and one at a time
// per client address (its key), so that no address takes every turn. A
// request of an address whose hash runs is refused at once (identical
// credentials never come here: they wait for the hash under way, see
// HashesUnderWay). A request of another address waits for a free turn, at
// most until its deadline, among at most kMostWaiting: the address that has
// failed least goes first (the first come among equals), and one that has
// failed more gives its place in a full queue up to one that has failed
// less. So a login from an address that has failed less than the waiting
// ones waits for at most the hashes under way when it comes; beside a crowd
// of addresses that have failed no more than its own (fresh ones), it
// waits only if the queue has room when it comes, and has no turn
// otherwise: nothing before the hash tells it from theirs. Each hash takes
// what the password file's hash asks (yescrypt's default 16 MiB): kAtOnce
// of them at most. So logins hold kAtOnce + kMostWaiting request threads at
// most, and HashesUnderWay::kMostAlike more for hashes not yet running.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_set>

namespace kzr::pexo {

class HashTurns {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kAtOnce = 2;
  static constexpr size_t kMostWaiting = 16;

  enum class Outcome {
    kTaken,        // the hash may run; Give when it is done
    kAddressBusy,  // the address has a hash under way
    kNoTurn,       // no turn came before the deadline, or the queue is full
  };
  // A turn for the address `key`, its `standing` being the failures the
  // address has so far; `queued`, when given, is called (under the turns'
  // lock) when the request must wait in the queue.
  Outcome Take(const std::string& key, int standing, Clock::time_point deadline,
               const std::function<void()>& queued = nullptr);
  void Give(const std::string& key);
  // The most hashes that ran at once so far, and the turns taken.
  size_t MostRunning() const;
  size_t Taken() const;

 private:
  struct Waiter {
    int standing;
    uint64_t order;
    bool granted = false;
    bool dropped = false;
  };

  mutable std::mutex m_Mutex;  // guards everything below
  std::condition_variable m_Changed;
  std::unordered_set<std::string> m_Addresses;  // each address with a hash running or waiting
  std::list<Waiter*> m_Waiting;
  size_t m_Running = 0;
  size_t m_MostRunning = 0;
  size_t m_Taken = 0;
  uint64_t m_Next = 0;
};

}  // namespace kzr::pexo
