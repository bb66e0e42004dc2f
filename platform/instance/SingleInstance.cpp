#include "platform/instance/SingleInstance.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/text/LogText.h"
#include "platform/text/WriteText.h"

namespace kzr::instance {
namespace {

// A descriptor, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(Descriptor&& other) noexcept : m_fd(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }
  int Release() { return std::exchange(m_fd, -1); }
  void Reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// A folder that only this account writes: a real folder (lstat, or fstat of
// a descriptor opened without following links), owned by the effective
// user, without write for group or others.
bool OnlyThisAccountWrites(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A lock file that no other account can open, and so hold: a regular file
// of the effective user, without any right for group or others.
bool OwnLockFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string SystemReason(int error) { return std::strerror(error); }

// A path as the user reads it: any byte that is no plain text as \xHH.
std::string Shown(const std::string& path) { return LogSafeText(path); }

std::string Account(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const std::string id = "user id " + std::to_string(uid);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return LogSafeText(found->pw_name) + " (" + id + ")";
  }
  return id;
}

// What stands at a path, and whose it is: "a folder of bob (user id 1001)
// with mode 0700".
std::string What(const struct stat& st) {
  const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISLNK(st.st_mode)  ? "a link"
                     : S_ISREG(st.st_mode)  ? "a file"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISFIFO(st.st_mode) ? "a pipe"
                                            : "a device";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string(kind) + " of " + Account(st.st_uid) + " with mode " + mode;
}

// What the user can do about an entry of a folder that others share.
std::string RemoveRemedy(const struct stat& st) {
  if (st.st_uid == geteuid() || geteuid() == 0) return "remove it";
  return "ask its owner or an administrator to remove it";
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The account's runtime folder open, made 0700 first when `make` is set and
// it is missing; -1 with `problem` said when it is no folder of this
// account alone, or cannot be made.
Descriptor OpenRuntimeFolder(const std::string& folder, bool make, std::string& problem) {
  if (make && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    struct stat st;
    problem = "the folder " + Shown(folder) + " cannot be made: " + SystemReason(error);
    if (lstat(parent.c_str(), &st) == 0) problem += "; " + Shown(parent) + " is " + What(st);
    problem += "; ask an administrator to let this account make it";
    return Descriptor();
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    problem = Shown(folder) + ": " + SystemReason(errno);
    return Descriptor();
  }
  auto notOurs = [&](const struct stat& found) {
    problem =
        Shown(folder) + " is not a folder of this account alone: it is " + What(found) + "; " + RemoveRemedy(found);
  };
  if (!OnlyThisAccountWrites(st)) {
    notOurs(st);
    return Descriptor();
  }
  Descriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) {
    problem = Shown(folder) + ": " + SystemReason(errno) + "; it is " + What(st) + "; " + RemoveRemedy(st);
    return Descriptor();
  }
  // What was looked at is what was opened: not replaced meanwhile.
  if (fstat(fd.Get(), &st) != 0 || !OnlyThisAccountWrites(st)) {
    notOurs(st);
    return Descriptor();
  }
  return fd;
}

// The first 64 bits of the SHA-256 digest of `text`, as 16 hex digits: a
// file name of fixed length, whatever the path.
std::string ShortDigest(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 8) {
    // Only an out-of-memory can fail here; a name without its digest would
    // let two installations share one lock.
    throw std::runtime_error("SHA-256 failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 8; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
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

// Removes what a holder wrote about itself. Only a holder calls it, and a
// file that stays (none is expected to) is replaced by its next Describe or
// removed by the next holder.
void ClearDescription(int folder, const std::string& holder) { static_cast<void>(unlinkat(folder, holder.c_str(), 0)); }

}  // namespace

// Where the lock lies: the folder (open, when it is the installation's),
// and the names of the lock file and the holder's file in it.
struct SingleInstance::Place {
  std::string folder;
  std::string lock;
  std::string holder;
  Descriptor open;
};

SingleInstance::SingleInstance(std::string name, std::string installation)
    : m_name(std::move(name)), m_installation(std::move(installation)) {}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::RuntimeFolder() {
  // Every account may write /run/lock (or /tmp), which stands from boot to
  // shutdown whatever the account's sessions: a folder of this account's own
  // there, by a name that each of its copies finds. Not /run/user/<uid>,
  // which stands only while the account has a login session, and goes, with
  // a held lock in it, at its last logout.
  const char* shared = faccessat(AT_FDCWD, "/run/lock", W_OK | X_OK, AT_EACCESS) == 0 ? "/run/lock" : "/tmp";
  return std::string(shared) + "/kzr-" + std::to_string(geteuid());
}

SingleInstance::Place SingleInstance::Locate() const {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(m_installation, error);
  if (error) real = std::filesystem::absolute(m_installation, error).lexically_normal();
  if (!real.has_filename()) real = real.parent_path();  // "/x/" as "/x"
  const bool folder = std::filesystem::is_directory(real, error);
  const std::string where = folder ? real.string() : real.parent_path().string();
  const std::string base = folder ? FileName(m_name) : FileName(real.filename().string()) + "." + FileName(m_name);
  // In the installation where only this account writes its folder, and may:
  // no other account can make the lock there first.
  Descriptor fd(open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (fd.Get() >= 0 && fstat(fd.Get(), &st) == 0 && OnlyThisAccountWrites(st) &&
      faccessat(AT_FDCWD, where.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return Place{where, "." + base + ".lock", "." + base + ".holder", std::move(fd)};
  }
  const std::string file = FileName(m_name) + "." + ShortDigest(real.string());
  return Place{RuntimeFolder(), file + ".lock", file + ".holder", Descriptor()};
}

std::string SingleInstance::LockPath() const {
  const Place place = Locate();
  return Join(place.folder, place.lock);
}

SingleInstance::Result SingleInstance::Acquire() {
  if (m_fd >= 0) return kAcquired;
  m_problem.clear();
  Place place = Locate();
  Descriptor folder = place.open.Get() >= 0 ? std::move(place.open) : OpenRuntimeFolder(place.folder, true, m_problem);
  if (folder.Get() < 0) return kFailed;
  const std::string path = Shown(Join(place.folder, place.lock));
  // Read-only is enough for flock; the lock file is never written nor
  // replaced, so every copy locks the same file. Never through a link, and
  // never waiting on a pipe.
  Descriptor fd(
      openat(folder.Get(), place.lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st;
  if (fd.Get() < 0) {
    const int error = errno;
    if (fstatat(folder.Get(), place.lock.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      m_problem = OwnLockFile(st)
                      ? path + " cannot be opened: " + SystemReason(error) + "; it is " + What(st) + "; remove it"
                      : path + " is not a lock file of this account alone: it is " + What(st) + "; remove it";
    } else {
      m_problem = path + " cannot be made: " + SystemReason(error);
      if (fstat(folder.Get(), &st) == 0) m_problem += "; the folder is " + What(st);
      m_problem += error == EACCES || error == EPERM
                       ? "; let this account write it (chmod 700 " + Shown(place.folder) + "), or remove it"
                       : "; ask an administrator";
    }
    return kFailed;
  }
  // The folder is this account's alone, so only an administrator could have
  // put another account's file there, or one that others may open.
  if (fstat(fd.Get(), &st) != 0) {
    m_problem = path + ": " + SystemReason(errno) + "; ask an administrator";
    return kFailed;
  }
  if (!OwnLockFile(st)) {
    m_problem = path + " is not a lock file of this account alone: it is " + What(st) + "; remove it";
    return kFailed;
  }
  int rc;
  while ((rc = flock(fd.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return kHeldElsewhere;
    m_problem = path + " cannot be locked: " + SystemReason(error) + "; it is " + What(st) +
                "; ask an administrator for a file system that takes locks";
    return kFailed;
  }
  m_fd = fd.Release();
  m_folder = folder.Release();
  m_holderFile = place.holder;
  // What a copy that ended without releasing (killed) wrote is not ours.
  ClearDescription(m_folder, m_holderFile);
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
  const std::string temporary = m_holderFile + ".tmp";
  const int fd = openat(m_folder, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text);
  if (close(fd) == 0 && written && renameat(m_folder, temporary.c_str(), m_folder, m_holderFile.c_str()) == 0) {
    return true;
  }
  static_cast<void>(unlinkat(m_folder, temporary.c_str(), 0));  // the failure is reported above
  return false;
}

std::string SingleInstance::Holder() const {
  Place place = Locate();
  std::string unused;
  const Descriptor folder =
      place.open.Get() >= 0 ? std::move(place.open) : OpenRuntimeFolder(place.folder, false, unused);
  if (folder.Get() < 0) return std::string();
  const Descriptor fd(openat(folder.Get(), place.holder.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.Get() < 0) return std::string();
  std::string text;
  char buffer[1024];
  // A holder writes a few lines; more than this is not a description.
  while (text.size() < 4096) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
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
  ClearDescription(m_folder, m_holderFile);
  flock(m_fd, LOCK_UN);
  close(m_fd);
  close(m_folder);
  m_fd = -1;
  m_folder = -1;
}

}  // namespace kzr::instance
