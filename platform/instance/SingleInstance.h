#pragma once
// Only one copy of a program runs per installation: an exclusive lock
// (flock) on a file that belongs to the installation it serves, so that
// every start of the account (a desktop, ssh, su, cron, a service, with or
// without XDG_RUNTIME_DIR or a login session) finds the same lock and no
// other account can make it first. The installation is a folder (the one
// Playback serves) or a file (the settings file of the window programs);
// the lock lies in that folder (or the file's folder) as a hidden file of
// mode 0600, where only this account writes that folder (its own, not a
// link, without write for group or others) and it may write there.
// Elsewhere (a folder of another account or one that others may write, such
// as /tmp) it lies in the account's runtime folder (RuntimeFolder), named
// after the installation's real path. Every use checks the folder and the
// lock file (a regular file of this account alone) and opens nothing
// through a link, so another account can neither hold a copy's lock nor
// speak for it; what stands in the way is told with its owner and what the
// user can do. The lock goes with the process, so a crashed copy never
// blocks the next one. The holder may describe itself in a file beside the
// lock, which it replaces whole, so that a refused copy reads the old lines
// or the new ones, never a part.
#include <string>

#include "platform/text/Language.h"

namespace kzr::instance {

class SingleInstance {
 public:
  enum Result { kAcquired, kHeldElsewhere, kFailed };

  // The lock of program `name` for `installation`: a folder, or a file
  // (any other path). Every way of naming it (through a link, with "..")
  // finds the same lock; a path that does not exist is taken as it stands,
  // made absolute.
  SingleInstance(std::string name, std::string installation);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock without waiting: kAcquired (again when this object holds
  // it), kHeldElsewhere when another copy holds it, kFailed when the lock
  // cannot be made (Problem says why). What an earlier holder wrote about
  // itself is cleared.
  Result Acquire();
  bool Held() const { return m_fd >= 0; }
  void Release();
  // Why the last Acquire failed: what stands in the way (its path as plain
  // text), its owner, and what the user can do.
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

  // The lock file as it stands now: in the installation, or in the runtime
  // folder (see above). Names in it keep letters, digits, ".", "_" and "-";
  // any other character becomes "_".
  std::string LockPath() const;
  // The account's runtime folder: "kzr-<uid>" under /run/lock (under /tmp
  // where the account cannot write /run/lock), which the first copy makes
  // with mode 0700. It depends neither on the environment nor on the
  // account's login sessions: every start of the account finds it, and a
  // logout does not take it away.
  static std::string RuntimeFolder();

 private:
  struct Place;
  Place Locate() const;

  std::string m_name;
  std::string m_installation;
  std::string m_problem;
  std::string m_holderFile;  // while held: the holder's file in m_folder
  int m_fd = -1;
  int m_folder = -1;
};

}  // namespace kzr::instance
