#pragma once
// Only one copy of a program runs: an exclusive lock (flock) on a file named
// by the program's mutex name, in $XDG_RUNTIME_DIR or /run/lock. The lock
// goes with the process, so a crashed copy never blocks the next one. A
// program that serves one installation names its lock after that
// installation (ForInstallation), so that copies serving different
// installations run side by side. The holder may write a few lines about
// itself into the lock file, for a refused copy to say where it runs.
#include <string>

namespace kzr::tools {

class SingleInstance {
 public:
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

  // Takes the lock without waiting; false when another copy holds it or the
  // lock file cannot be opened. True again when this object holds it. What
  // an earlier holder wrote about itself is cleared.
  bool Acquire();
  bool Held() const { return m_fd >= 0; }
  void Release();

  // While the lock is held: replaces what the lock file says about its
  // holder. False when it cannot be written (a file that another account
  // made in a shared folder still locks, but only its maker writes it).
  bool Describe(const std::string& text);
  // What the holder of the lock wrote about itself; "" when it wrote
  // nothing or the file cannot be read.
  std::string Holder() const;

  // The lock file of a name: characters other than letters, digits, ".",
  // "_" and "-" become "_", so a name cannot leave the folder.
  static std::string LockPath(const std::string& name);

 private:
  std::string m_name;
  int m_fd = -1;
  bool m_writable = false;
};

}  // namespace kzr::tools
