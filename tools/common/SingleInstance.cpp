#include "tools/common/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kzr::tools {
namespace {

bool IsFolder(const char* path) {
  struct stat st;
  return path != nullptr && *path == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

SingleInstance::SingleInstance(std::string name) : m_name(std::move(name)) {}

SingleInstance::~SingleInstance() { Release(); }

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
  // Read-only is enough for flock, and lets another account's copy open the
  // same file in a shared folder.
  const int fd = open(LockPath(m_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

void SingleInstance::Release() {
  if (m_fd < 0) return;
  // The file stays: removing it could let two copies lock different files.
  flock(m_fd, LOCK_UN);
  close(m_fd);
  m_fd = -1;
}

}  // namespace kzr::tools
