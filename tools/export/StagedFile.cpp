#include "tools/export/StagedFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/service/SignalsBlocked.h"

namespace kzr::tools::exporter {
namespace {

using kzr::service::SignalsBlocked;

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

// The signals by which a user, a terminal or the system ends a program.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Temporary files not yet renamed or removed, where a signal handler can
// read them: fixed entries whose state says who may touch the name. A name
// is written only while its entry is kWriting, which the handler waits out.
// The handler must never wait for a thread that waits for it: the writing
// thread blocks the signals meanwhile, so it never waits on itself, and
// every thread blocks them while it holds the handlers' mutex, for which a
// writing thread may be waiting. A held name goes to whoever first takes
// it out of kHeld: its owner, once the file is renamed or removed, or the
// handler (or the removal at exit), which removes the file and marks it
// kRemoved; an entry taken so is never used again, the program is ending.
// Handlers on two threads at once each wait until the other's taken files
// are removed, as the first to return ends the program. Once a handler
// begins, no entry becomes kWriting any more: one that it has passed as
// free would otherwise name a file that outlives the program.
enum EntryState : int { kFree, kWriting, kHeld, kTaken, kRemoved };
struct Entry {
  std::atomic<int> state{kFree};
  char name[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");
Entry g_entries[16];  // one export holds one at a time
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "written by a signal handler");

// Removes every held file; async-signal-safe.
void RemoveHeld() {
  g_ending.store(true);  // before the entries are read: see CreateTemporary
  for (Entry& entry : g_entries) {
    for (;;) {
      int state = entry.state.load();
      if (state == kWriting || state == kTaken) {
        const struct timespec nap { 0, 1000000 };
        ::nanosleep(&nap, nullptr);
        continue;
      }
      if (state != kHeld) break;
      if (entry.state.compare_exchange_strong(state, kTaken)) {
        ::unlink(entry.name);
        entry.state.store(kRemoved);
        break;
      }
    }
  }
}

// The end signals as a set: blocked on a thread for a scope (SignalsBlocked)
// and while a handler runs.
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndSignals) sigaddset(&set, signal);
  return set;
}

// A program that ends through exit() during an export (a fatal error)
// unwinds no stack: its temporary files go at exit.
void RemoveHeldAtExit() {
  const SignalsBlocked blocked(EndSignals());  // a handler on this thread would pass over the entry being taken
  RemoveHeld();
}

// The file goes first; then the signal's default action ends the program
// as it would have without the export.
void OnEndSignal(int signal) {
  const int saved = errno;
  RemoveHeld();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // blocked while the handler runs: it ends the program as the handler returns
  errno = saved;
}

// The handlers are in place only while a temporary file exists, and only
// for a signal left at its default action: a program that ignores or
// handles one itself keeps that.
std::mutex g_handlersMutex;
int g_held = 0;
bool g_installed[std::size(kEndSignals)] = {};

void InstallHandlers() {
  // See the entries above: no handler runs on a thread that holds the mutex.
  const SignalsBlocked blocked(EndSignals());
  std::lock_guard<std::mutex> guard(g_handlersMutex);
  if (g_held++ > 0) return;
  static const bool registered = std::atexit(RemoveHeldAtExit) == 0;
  static_cast<void>(registered);  // without it, only an exit in the middle of an export leaves the file
  struct sigaction ours {};
  ours.sa_handler = OnEndSignal;
  ours.sa_mask = EndSignals();
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction current {};
    g_installed[i] = sigaction(kEndSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
                     current.sa_handler == SIG_DFL && sigaction(kEndSignals[i], &ours, nullptr) == 0;
  }
}

void RestoreHandlers() {
  const SignalsBlocked blocked(EndSignals());  // as in InstallHandlers
  std::lock_guard<std::mutex> guard(g_handlersMutex);
  if (--g_held > 0) return;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction current {};
    // A handler set meanwhile by the program itself stays.
    if (g_installed[i] && sigaction(kEndSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == OnEndSignal) {
      sigaction(kEndSignals[i], &fallback, nullptr);
    }
    g_installed[i] = false;
  }
}

// Makes a new file beside `target`, hidden, named after it with a random
// ending, and holds its name where a signal removes it. Mode 0600, whatever
// the umask. -1 with errno set when it cannot be made.
int CreateTemporary(const std::string& target, int& held) {
  // Short enough that the name stays within the system's limit of 255 bytes.
  const std::string pattern = Join(FolderOf(target), "." + BaseOf(target).substr(0, 200) + ".XXXXXX");
  if (pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const SignalsBlocked blocked(EndSignals());
  for (int i = 0; i < static_cast<int>(std::size(g_entries)); ++i) {
    Entry& entry = g_entries[i];
    int state = kFree;
    if (!entry.state.compare_exchange_strong(state, kWriting)) continue;
    // The program is ending: a handler that read this entry as free before
    // it became kWriting would leave the file behind.
    if (g_ending.load()) {
      entry.state.store(kFree);
      errno = EINTR;
      return -1;
    }
    std::memcpy(entry.name, pattern.c_str(), pattern.size() + 1);
    InstallHandlers();  // before the file exists: a signal on another thread waits for its name
    const int fd = ::mkostemp(entry.name, O_CLOEXEC);
    if (fd < 0) {
      const int saved = errno;
      entry.state.store(kFree);
      RestoreHandlers();
      errno = saved;
      return -1;
    }
    entry.state.store(kHeld);
    held = i;
    return fd;
  }
  errno = EMFILE;
  return -1;
}

// The file of `held` is renamed or removed: its name is let go.
void LetGo(int held) {
  int state = kHeld;
  // Taken by a handler or at exit: the program is ending.
  if (g_entries[held].state.compare_exchange_strong(state, kFree)) RestoreHandlers();
}

// The process's umask, read without changing it where the system tells it
// (/proc/self/status), as other threads may be making files meanwhile;
// elsewhere by setting one for a moment: 0777, so that such a file is
// narrower, never wider.
mode_t CurrentUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(0777);
  ::umask(mask);
  return mask;
}

// The mode the file takes with its name: a replaced file's owner, group and
// permission bits (a user may give a file only their own owner and one of
// their groups: what the system refuses stays as the new file has it);
// for a new file, what any new file gets, 0666 less the umask.
bool SetFinalMode(int fd, const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
  }
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
  return ::fchmod(fd, old.st_mode & 0777) == 0;
}

// Puts the folder's entries on disk. A folder that this account may write
// but not read (a drop folder) cannot be opened: the file system that holds
// `file` is synced whole then.
bool SyncFolder(const std::string& folder, int file) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES && ::syncfs(file) == 0;
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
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
  int held = -1;
  const int fd = CreateTemporary(target, held);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(g_entries[held].name);
  LetGo(held);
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
  int held = -1;
  const int fd = CreateTemporary(target, held);
  if (fd < 0) return false;
  m_file = ::fdopen(fd, "wb");
  if (m_file == nullptr) {
    const int saved = errno;
    ::close(fd);
    ::unlink(g_entries[held].name);
    LetGo(held);
    errno = saved;
    return false;
  }
  m_target = target;
  m_temporary = g_entries[held].name;
  m_held = held;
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
  if (!m_temporary.empty()) {
    const int fd = ::fileno(file);
    // On disk, with its final mode, before it takes the name: a power loss
    // after the rename must not leave an empty or a private file there.
    if (error == 0 && (!SetFinalMode(fd, m_target) || ::fsync(fd) != 0)) error = errno;
    bool renamed = false;
    if (error == 0) {
      renamed = ::rename(m_temporary.c_str(), m_target.c_str()) == 0;
      if (!renamed) error = errno;
    }
    if (!renamed) ::unlink(m_temporary.c_str());
    LetGo(std::exchange(m_held, -1));
    m_temporary.clear();
    // The new name lasts only once the folder is on disk too.
    if (renamed && !SyncFolder(FolderOf(m_target), fd)) error = errno;
  }
  if (std::fclose(file) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
}

void StagedFile::Discard() {
  if (m_file != nullptr) {
    static_cast<void>(std::fclose(std::exchange(m_file, nullptr)));  // given up: what it held is not wanted
  }
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    LetGo(std::exchange(m_held, -1));
    m_temporary.clear();
  }
}

}  // namespace kzr::tools::exporter
