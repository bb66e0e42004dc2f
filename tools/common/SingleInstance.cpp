#include "tools/common/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "analyser/foundation/Sha256.h"

namespace kzr::tools {
namespace {

bool IsFolder(const char* path) {
  struct stat st;
  return path != nullptr && *path == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Empties a held lock file. A failure (none is expected on a file open for
// writing) leaves a description that the next holder clears or replaces.
void ClearDescription(int fd) { static_cast<void>(ftruncate(fd, 0)); }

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

std::string SingleInstance::LockPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = IsFolder(runtime) ? runtime : "/run/lock";
  std::string file;
  for (char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    file.push_back(plain ? c : '_');
  }
  if (file.empty() || file.find_first_not_of('.') == std::string::npos) file = "_" + file;
  return folder + "/" + file + ".lock";
}

bool SingleInstance::Acquire() {
  if (m_fd >= 0) return true;
  const std::string path = LockPath(m_name);
  // Read-write, to describe the holder; read-only is enough for flock, and
  // lets another account's copy use a file made in a shared folder.
  bool writable = true;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == EACCES) {
    writable = false;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return false;
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(fd);
    return false;
  }
  m_fd = fd;
  m_writable = writable;
  // What a copy that ended without releasing (killed) wrote is not ours.
  if (m_writable) ClearDescription(m_fd);
  return true;
}

bool SingleInstance::Describe(const std::string& text) {
  if (m_fd < 0 || !m_writable) return false;
  if (ftruncate(m_fd, 0) != 0) return false;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = pwrite(m_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string SingleInstance::Holder() const {
  const int fd = open(LockPath(m_name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
  return text;
}

void SingleInstance::Release() {
  if (m_fd < 0) return;
  // The file stays: removing it could let two copies lock different files.
  // Its description goes, so that it never names a copy that has ended.
  if (m_writable) ClearDescription(m_fd);
  flock(m_fd, LOCK_UN);
  close(m_fd);
  m_fd = -1;
  m_writable = false;
}

}  // namespace kzr::tools
