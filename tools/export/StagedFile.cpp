#include "tools/export/StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace kzr::tools::exporter {
namespace {

// As many links as the system itself follows in one name.
constexpr int kMaxLinks = 40;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Temporary files not yet renamed or removed. A program that ends through
// exit() during an export (a fatal error) unwinds no stack, so they are
// removed at exit as well.
std::mutex& PendingMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& Pending() {
  static std::set<std::string> names;
  return names;
}
void RemovePending() {
  std::lock_guard<std::mutex> guard(PendingMutex());
  for (const std::string& name : Pending()) ::unlink(name.c_str());
  Pending().clear();
}
void Track(const std::string& name) {
  // The set and its mutex exist before the handler is registered, so the
  // handler runs before they are destroyed.
  PendingMutex();
  Pending();
  static const bool registered = std::atexit(RemovePending) == 0;
  static_cast<void>(registered);  // without it, only an exit in the middle of an export leaves the file
  std::lock_guard<std::mutex> guard(PendingMutex());
  Pending().insert(name);
}
void Untrack(const std::string& name) {
  std::lock_guard<std::mutex> guard(PendingMutex());
  Pending().erase(name);
}

// Makes a new file beside `target`: hidden, named after it, with a random
// ending. The mode 0666 is narrowed by the umask as for any new file.
int CreateTemporary(const std::string& target, std::string& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
  // Short enough that the name stays within the system's limit of 255 bytes.
  const std::string stem = Join(FolderOf(target), "." + BaseOf(target).substr(0, 200) + ".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem;
    for (int i = 0; i < 8; ++i) name.push_back(kLetters[letter(random)]);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The replaced file's owner, group and permission bits for the new one. A
// user may give a file only their own owner and one of their groups: what
// the system refuses stays as the new file has it (the user's own).
bool KeepOwnerAndMode(int fd, const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return true;  // nothing replaced
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
  return ::fchmod(fd, old.st_mode & 0777) == 0;
}

}  // namespace

std::string LinkTarget(const std::string& path, int& error) {
  error = 0;
  std::string name = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return name;  // the open then says why
    const std::string target(buffer, static_cast<size_t>(length));
    name = target[0] == '/' ? target : Join(FolderOf(name), target);
  }
  error = ELOOP;
  return "";
}

int TryFolder(const std::string& path) {
  int error = 0;
  const std::string target = LinkTarget(path, error);
  if (error != 0) return error;
  std::string name;
  const int fd = CreateTemporary(target, name);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(name.c_str());
  return 0;
}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Open(const std::string& path) {
  Discard();
  int error = 0;
  const std::string target = LinkTarget(path, error);
  if (error != 0) {
    errno = error;
    return false;
  }
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // A device or a pipe takes the export as it is written; a folder
    // refuses the open.
    m_file = std::fopen(target.c_str(), "wb");
    m_target = target;
    return m_file != nullptr;
  }
  std::string name;
  const int fd = CreateTemporary(target, name);
  if (fd < 0) return false;
  m_file = ::fdopen(fd, "wb");
  if (m_file == nullptr) {
    const int saved = errno;
    ::close(fd);
    ::unlink(name.c_str());
    errno = saved;
    return false;
  }
  Track(name);
  m_target = target;
  m_temporary = name;
  return true;
}

bool StagedFile::Commit() {
  std::FILE* file = std::exchange(m_file, nullptr);
  if (file == nullptr) {
    errno = EBADF;
    return false;
  }
  int error = 0;
  if (std::fflush(file) != 0) error = errno;
  if (error == 0 && !m_temporary.empty()) {
    // On disk, with the old file's permissions, before it takes the name:
    // a crash after the rename must not leave an empty file there.
    const int fd = ::fileno(file);
    if (!KeepOwnerAndMode(fd, m_target) || ::fsync(fd) != 0) error = errno;
  }
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (!m_temporary.empty()) {
    if (error == 0 && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(m_temporary.c_str());
    Untrack(m_temporary);
    m_temporary.clear();
  }
  errno = error;
  return error == 0;
}

void StagedFile::Discard() {
  if (m_file != nullptr) {
    static_cast<void>(std::fclose(std::exchange(m_file, nullptr)));  // given up: what it held is not wanted
  }
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    Untrack(m_temporary);
    m_temporary.clear();
  }
}

}  // namespace kzr::tools::exporter
