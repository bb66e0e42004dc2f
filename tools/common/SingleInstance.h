#pragma once
// Only one copy of a program runs: an exclusive lock (flock) on a file named
// by the program's lock name, in a folder that only the account writes:
// $XDG_RUNTIME_DIR when it is such a folder, else "kzr-<uid>" under
// /run/lock (under /tmp where the account cannot write /run/lock), made 0700.
// Every use checks the folder (a real folder, not a link, owned by the
// account, without write for group or others) and opens nothing through a
// link, so another account can neither hold a copy's lock nor speak for it.
// The lock goes with the process, so a crashed copy never blocks the next
// one. A program that serves one installation names its lock after that
// installation (ForInstallation), so that copies serving different
// installations run side by side. The holder may describe itself in a file
// beside the lock ("<name>.holder"), which it replaces whole, so that a
// refused copy reads the old lines or the new ones, never a part.
#include <string>

#include "tools/common/StringTable.h"

namespace kzr::tools {

class SingleInstance {
 public:
  enum Result { kAcquired, kHeldElsewhere, kFailed };

  explicit SingleInstance(std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The lock name of program `name` for the installation that the folder
  // or file `installation` stands for: the name, ".", and a digest of the
  // installation's real path, so that every way of naming it (through a
  // link, with "..") finds the same lock. A path that does not exist is
  // taken as it stands, made absolute.
  static std::string ForInstallation(const std::string& name, const std::string& installation);

  // Takes the lock without waiting: kAcquired (again when this object holds
  // it), kHeldElsewhere when another copy holds it, kFailed when the lock
  // cannot be made (Problem says why). What an earlier holder wrote about
  // itself is cleared.
  Result Acquire();
  bool Held() const { return m_fd >= 0; }
  void Release();
  // Why the last Acquire failed: the folder or file and the reason.
  const std::string& Problem() const { return m_problem; }
  // The sentence that tells the user so, in `language`.
  std::string FailureText(Language language) const;

  // While the lock is held: replaces what the holder says about itself.
  // False when it cannot be written.
  bool Describe(const std::string& text);
  // What the holder of the lock wrote about itself, each line as plain
  // printable text (control characters and bytes of no UTF-8 written as
  // \xHH); "" when it wrote nothing or it cannot be read.
  std::string Holder() const;

  // The folder of this account's locks (see above); LockPath the lock file
  // of a name in it: characters other than letters, digits, ".", "_" and
  // "-" become "_", so a name cannot leave the folder.
  static std::string LockFolder();
  static std::string LockPath(const std::string& name);

 private:
  std::string m_name;
  std::string m_problem;
  int m_fd = -1;
  int m_folder = -1;
};

}  // namespace kzr::tools
