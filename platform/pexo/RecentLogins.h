#pragma once
// Logins checked lately, kept as a keyed digest of user and password (the
// key made at random for the process, so that the table tells nothing of
// a password): a browser sends its credentials with every request, and
// only the first of them costs a hash. At most kMost, the least recently
// used going first. Looked up only after the throttle, so that it never
// lets a guess be tried faster than a hash would. A login holds for the
// users it was checked against: the digest takes in their generation, and
// a newer generation forgets every digest (Follow).
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kzr::pexo {

class RecentLogins {
 public:
  RecentLogins();
  std::string DigestOf(const std::string& user, const std::string& password, uint64_t generation) const;
  bool Has(const std::string& digest);
  void Add(const std::string& digest);
  // Forgets every login when `generation` is newer than the last one seen.
  void Follow(uint64_t generation);

  static constexpr size_t kMost = 256;

 private:
  unsigned char m_Key[32];
  std::mutex m_Mutex;
  uint64_t m_Generation = 0;
  std::list<std::string> m_Order;  // most recently used first
  std::unordered_map<std::string_view, std::list<std::string>::iterator> m_Index;
};

}  // namespace kzr::pexo
