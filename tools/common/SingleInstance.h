#pragma once
// Only one copy of a program runs: an exclusive lock (flock) on a file named
// by the program's mutex name, in $XDG_RUNTIME_DIR or /run/lock. The lock
// goes with the process, so a crashed copy never blocks the next one.
#include <string>

namespace kzr::tools {

class SingleInstance {
 public:
  explicit SingleInstance(std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock without waiting; false when another copy holds it or the
  // lock file cannot be opened. True again when this object holds it.
  bool Acquire();
  bool Held() const { return m_fd >= 0; }
  void Release();

  // The lock file of a name: characters other than letters, digits, ".",
  // "_" and "-" become "_", so a name cannot leave the folder.
  static std::string LockPath(const std::string& name);

 private:
  std::string m_name;
  int m_fd = -1;
};

}  // namespace kzr::tools
