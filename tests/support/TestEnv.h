#pragma once
// Small helpers shared by the test programs: temporary folders and a
// settings file pointed at by KZR_REGISTRY_FILE.
#include <sys/resource.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kzr::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kzr-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Writes `text` to `path`, creating parent folders.
void WriteFile(const std::string& path, const std::string& text);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// The seconds since 1970 of the sortable local time at the start of `text`
// ("2026-12-14 10:00:00", as the log stamps its lines); -1 when it begins
// with none.
std::time_t LocalSeconds(const std::string& text);

// The lines of `text` that hold `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part);

// A settings file for the duration of a test: KZR_REGISTRY_FILE points at a
// fresh file holding `text`; the previous value is restored afterwards.
class ScopedRegistry {
 public:
  explicit ScopedRegistry(const std::string& text);
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
  const std::string& Path() const { return m_file; }
  // Replaces the file's contents.
  void Rewrite(const std::string& text);

 private:
  TempDir m_dir;
  std::string m_file;
  std::string m_previous;
  bool m_hadPrevious = false;
};

// An environment variable set (or, for a null value, removed) while the
// object lives, and put back as it was; programs started meanwhile inherit
// it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

// What `body` returns when run in a child under user id and group id `uid`
// (the caller is root), or "child failed" when the child could not become
// that account or did not end well.
std::string AsAccount(uid_t uid, const std::function<std::string()>& body);

// How many files (sockets among them) process `pid` has open; 0 when it
// cannot be read.
int OpenFiles(pid_t pid);

// Leaves the calling process no free descriptor while it lives, as a crowd
// that has taken them all would: the soft open-file limit is lowered to just
// past the highest descriptor open, and every free number below it is
// taken. Gives them back, and the limit, when it goes.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors();
  ~NoFreeDescriptors();
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
  // Whether an open now fails with EMFILE.
  bool Held() const { return m_held; }

 private:
  rlimit m_saved{};
  std::vector<int> m_taken;
  bool m_held = false;
};

// The source tree (KZR_SOURCE_DIR, set by CTest), for data files.
std::string SourceDir();

// Whether a test rewrites its golden files from what it produced: only when
// KZR_UPDATE_GOLDEN is exactly "1" (never set in CI).
bool UpdateGolden();

}  // namespace kzr::test
