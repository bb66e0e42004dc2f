#include "tools/common/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "analyser/foundation/Log.h"
#include "analyser/foundation/Sha256.h"

namespace kzr::tools {
namespace {

// A folder that only this account writes: a real folder (lstat or fstat of
// a descriptor opened without following links), owned by the effective
// user, without write for group or others.
bool OnlyThisAccountWrites(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string SystemReason(int error) { return std::strerror(error); }

// The lock folder open, made 0700 first when `make` is set and it is
// missing; -1 with `problem` said when it is no folder of this account alone.
int OpenLockFolder(const std::string& folder, bool make, std::string& problem) {
  if (make && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "the folder " + folder + " cannot be made: " + SystemReason(errno);
    return -1;
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    problem = error == ELOOP || error == ENOTDIR ? folder + " is a link or a file, not a folder"
                                                 : folder + ": " + SystemReason(error);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    problem = folder + ": " + SystemReason(errno);
    close(fd);
    return -1;
  }
  if (!OnlyThisAccountWrites(st)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    problem = folder + " is not a folder of this account alone (owner " + std::to_string(st.st_uid) + ", mode " + mode +
              "); remove it, or set XDG_RUNTIME_DIR to a folder that only this account writes";
    close(fd);
    return -1;
  }
  return fd;
}

std::string FileName(const std::string& name) {
  std::string file;
  for (char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    file.push_back(plain ? c : '_');
  }
  if (file.empty() || file.find_first_not_of('.') == std::string::npos) file = "_" + file;
  return file;
}

std::string HolderFile(const std::string& name) { return FileName(name) + ".holder"; }

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Removes what a holder wrote about itself. Only a holder calls it, and a
// file that stays (none is expected to) is replaced by its next Describe or
// removed by the next holder.
void ClearDescription(int folder, const std::string& name) {
  static_cast<void>(unlinkat(folder, HolderFile(name).c_str(), 0));
}

}  // namespace

SingleInstance::SingleInstance(std::string name) : m_name(std::move(name)) {}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::ForInstallation(const std::string& name, const std::string& installation) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(installation, error);
  if (error) real = std::filesystem::absolute(installation, error).lexically_normal();
  // 64 bits of the digest: a file name of fixed length, whatever the path.
  return name + "." + Sha256Hex(real.string()).substr(0, 16);
}

std::string SingleInstance::LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime != nullptr && runtime[0] == '/' && lstat(runtime, &st) == 0 && OnlyThisAccountWrites(st)) return runtime;
  // Every account may write /run/lock (or /tmp): a folder of this account's
  // own there, by a name that each of its copies finds.
  const char* shared = faccessat(AT_FDCWD, "/run/lock", W_OK | X_OK, AT_EACCESS) == 0 ? "/run/lock" : "/tmp";
  return std::string(shared) + "/kzr-" + std::to_string(geteuid());
}

std::string SingleInstance::LockPath(const std::string& name) { return LockFolder() + "/" + FileName(name) + ".lock"; }

SingleInstance::Result SingleInstance::Acquire() {
  if (m_fd >= 0) return kAcquired;
  m_problem.clear();
  const std::string folderPath = LockFolder();
  const int folder = OpenLockFolder(folderPath, true, m_problem);
  if (folder < 0) return kFailed;
  // Read-only is enough for flock; the lock file is never written nor
  // replaced, so every copy locks the same file.
  const std::string file = FileName(m_name) + ".lock";
  const int fd = openat(folder, file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    m_problem = folderPath + "/" + file + ": " + SystemReason(errno);
    close(folder);
    return kFailed;
  }
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    close(fd);
    close(folder);
    if (error == EWOULDBLOCK) return kHeldElsewhere;
    m_problem = folderPath + "/" + file + ": " + SystemReason(error);
    return kFailed;
  }
  m_fd = fd;
  m_folder = folder;
  // What a copy that ended without releasing (killed) wrote is not ours.
  ClearDescription(m_folder, m_name);
  return kAcquired;
}

std::string SingleInstance::FailureText(Language language) const {
  if (language == Language::kJapanese) return "二重起動を防ぐロックを作成できません: " + m_problem;
  return "The lock that lets only one copy run cannot be made: " + m_problem;
}

bool SingleInstance::Describe(const std::string& text) {
  if (m_fd < 0) return false;
  // Written whole under another name, then renamed over the description: a
  // reader opens the old file or the new one.
  const std::string holder = HolderFile(m_name);
  const std::string temporary = holder + ".tmp";
  const int fd = openat(m_folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text);
  if (close(fd) == 0 && written && renameat(m_folder, temporary.c_str(), m_folder, holder.c_str()) == 0) return true;
  static_cast<void>(unlinkat(m_folder, temporary.c_str(), 0));  // the failure is reported above
  return false;
}

std::string SingleInstance::Holder() const {
  std::string unused;
  const int folder = OpenLockFolder(LockFolder(), false, unused);
  if (folder < 0) return std::string();
  const int fd = openat(folder, HolderFile(m_name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  close(folder);
  if (fd < 0) return std::string();
  std::string text;
  char buffer[1024];
  // A holder writes a few lines; more than this is not a description.
  while (text.size() < 4096) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // The lines reach a terminal: each as the log writes a text, no control
  // character nor stray byte passing raw.
  std::string plain;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    plain += LogSafeText(text.substr(begin, end - begin));
    if (ended) plain += '\n';
    begin = end + 1;
  }
  return plain;
}

void SingleInstance::Release() {
  if (m_fd < 0) return;
  // The lock file stays: removing it could let two copies lock different
  // files. The description goes, so that it never names a copy that has
  // ended.
  ClearDescription(m_folder, m_name);
  flock(m_fd, LOCK_UN);
  close(m_fd);
  close(m_folder);
  m_fd = -1;
  m_folder = -1;
}

}  // namespace kzr::tools
