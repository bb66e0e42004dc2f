#pragma once
// The users of the password file as it is now. Each login asks (Find): the
// file is looked at with stat, outside any lock, and read again when its
// stamp has changed, so that the login is checked against what the file
// holds when it comes, with no restart. The file is read by one login at a
// time and outside the lock, which is taken only to look at the stamp and
// the users and to put the new users in place: a login whose file has not
// changed never waits for a read, and one that finds it changed waits for
// the read begun after it looked (its own, or another login's), which is
// bounded by PasswordFile::kMaxBytes. A line that is not "user:hash" is
// skipped and said in the log with the file and its number, once each time
// the file changes; a file that cannot be read lets no login pass until it
// can, and says so once in the log with the reason; a file that names no
// user lets none pass either. The log never gets a hash. Each change of the
// users is a new generation: what was checked against the users of an
// older one (RecentLogins) no longer counts.
//
// In memory: the users in force and, while the file is read, those being
// read, each at most twice kMaxBytes; a login takes a copy of one hash.
//
// A stamp can miss a second write within one tick of the file system's
// clock when the size stays the same; so a file read within kSettle of its
// last change is read again at the next login, until it has settled.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pexo/PasswordFile.h"

namespace kzr::pexo {

class CurrentUsers {
 public:
  // What a login is checked against.
  struct Login {
    bool readable = false;    // false: the file cannot be read, no login passes
    uint64_t generation = 0;  // of the users
    bool known = false;       // the user is one of the file's
    std::string hash;         // see PasswordFile::HashFor
  };
  using Write = std::function<void(const std::string&)>;
  // `loaded` as the file was read at the start; followed when it has a path.
  CurrentUsers(std::shared_ptr<const PasswordFile> loaded, Write log);
  // A login of `user`, against the file as it is now.
  Login Find(const std::string& user);

  static constexpr std::chrono::seconds kSettle{2};

 private:
  // Reads the file outside the lock, puts what it holds in place under it,
  // and writes what the log must be told; `lock` is held on entry and exit.
  void ReadAgain(std::unique_lock<std::mutex>& lock);
  // The users read in `fresh` put in place; the lines for the log added to
  // `lines`, the users replaced to `old` (let go outside the lock).
  void Apply(std::shared_ptr<const PasswordFile> fresh, PasswordFile::Reading reading, const std::string& why,
             std::vector<std::string>* lines, std::shared_ptr<const PasswordFile>* old);
  // The login of `user` against the users in force; the lock is held.
  Login LoginOf(const std::string& user) const;
  // True when the file's last change was kSettle ago or more.
  static bool Settled(const FileStamp& stamp);

  const std::string m_Path;
  const Write m_Log;
  std::mutex m_Mutex;  // guards everything below
  std::condition_variable m_ReadEnded;
  std::shared_ptr<const PasswordFile> m_Users;  // null while the file cannot be read
  uint64_t m_Generation = 0;
  FileStamp m_Seen;           // the stamp of the last read, good or not
  bool m_Settled;             // false: read again at the next login
  bool m_Reading = false;     // a login reads the file now
  uint64_t m_ReadsBegun = 0;  // the reads of the file so far
  uint64_t m_ReadsEnded = 0;
  std::string m_Trouble;      // what the log was told is wrong with the file ("" for nothing)
  std::string m_SkippedTold;  // the skipped lines it was told of last ("" for none)
};

}  // namespace kzr::pexo
