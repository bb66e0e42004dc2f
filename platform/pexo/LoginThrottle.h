#pragma once
// Failed logins per client address and user name together: from the third
// failure on, that user name must wait before its next try from that
// address (the first delay, doubled with each further failure, at most a
// minute). Other user names from the same address, and the same user name
// from other addresses, are not held up, so users behind one shared address
// are not locked out by someone else's guesses. An address whose failures
// come with many names waits as a whole, from its tenth failure, whatever
// name it sends, the same way. A success forgets its pair; a quiet quarter
// of an hour forgets a pair or an address. The address is taken by its key
// (AddressKey: an IPv6 client by its /64).
//
// Its table holds at most kMaxBytes, whatever the clients send: a user name
// longer than kLongName is kept as its SHA-256 digest (a request's head may
// carry a name of 16 KiB), so that each entry takes a bounded size. Past
// the budget, the entries whose last failure is oldest and whose wait has
// ended are forgotten; an entry that must wait is never forgotten before
// its wait has ended. Should every entry near the oldest wait, a new pair
// or address is not recorded (its hashes are still bounded by HashTurns).
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kzr::pexo {

class LoginThrottle {
 public:
  explicit LoginThrottle(std::chrono::milliseconds firstDelay = std::chrono::milliseconds(1000));
  // True, with the time left, while the user name, or the whole address,
  // must wait.
  bool MustWait(const std::string& address, const std::string& user, std::chrono::milliseconds* left);
  // Counts a failure for the pair and for its address; returns the pair's
  // failures so far.
  int Failed(const std::string& address, const std::string& user);
  void Succeeded(const std::string& address, const std::string& user);
  // The address's failures counted now.
  int AddressFailures(const std::string& address) const;
  // The memory its table takes now (as counted against kMaxBytes), and the
  // entries (pairs and addresses) in it.
  size_t Bytes() const;
  size_t Pairs() const;

  static constexpr size_t kLongName = 64;
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
  // Failures that cost nothing yet: a pair waits from its third, an
  // address from its tenth.
  static constexpr int kPairFreeFailures = 2;
  static constexpr int kAddressFreeFailures = 9;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};
  // Entries looked at, oldest first, for one whose wait has ended, when
  // the table must make room.
  static constexpr int kLooksForRoom = 64;
  struct Entry {
    std::string key;
    int failures = 0;
    Clock::time_point last;
    Clock::time_point until;
  };
  // Oldest last failure first.
  using Order = std::list<Entry>;

  // The table's key of a pair: the address's key, then the user name as it
  // is or its digest, each marked so that no name can pass for another's
  // digest or for the address's own entry.
  static std::string KeyOf(const std::string& address, const std::string& user);
  static std::string AddressEntryKey(const std::string& address);
  // What one entry of `key` takes in the table: its key, the list's and the
  // index's nodes and its bucket, with the allocator's overhead.
  static size_t EntryBytes(const std::string& key);
  void Forget(Order::iterator it);
  // Counts a failure of the entry `key`, which waits from the failure after
  // `free` ones on; its failures, or 0 when there is no room for it.
  int Count(const std::string& key, int free, Clock::time_point now);
  // Forgets entries whose wait has ended until `bytes` more fit; false
  // when they do not.
  bool MakeRoom(size_t bytes, Clock::time_point now);
  // The time that entry `key` must still wait; 0 for none.
  std::chrono::milliseconds Left(const std::string& key, Clock::time_point now) const;

  std::chrono::milliseconds m_FirstDelay;
  mutable std::mutex m_Mutex;
  Order m_Order;
  std::unordered_map<std::string_view, Order::iterator> m_Index;  // views of the entries' keys
  size_t m_Bytes = 0;
};

}  // namespace kzr::pexo
