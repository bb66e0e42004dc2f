#include "analyser/foundation/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/Utilities.h"

namespace {

// Built once, by the first call that finds it empty, under the log lock.
std::string& LogPath() {
  static std::string path;
  return path;
}

// The log file kept open while it exists (nullptr: none), and which file
// that is, under the log lock. A line then needs no descriptor of its own,
// so it lands however few the process has to spare.
struct KeptLog {
  FILE* file = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
};

KeptLog& Kept() {
  static KeptLog kept;
  return kept;
}

void CloseKept(KeptLog& kept) {
  if (kept.file != nullptr) std::fclose(kept.file);
  kept = KeptLog{};
}

// The common frame of every log function: lock, open, stamp, write, flush.
bool WriteLines(const std::function<void(FILE*, const char* stamp)>& write) {
  LockHolder hold(GetLogLock());
  bool written = false;
  if (FILE* f = OpenLogFile()) {
    std::string stamp;
    FormatLocalTime(stamp);
    write(f, stamp.c_str());
    std::fflush(f);
    written = true;
  }
  return written;
}

}  // namespace

Lock& GetLogLock() {
  static Lock lock;
  return lock;
}

bool IsLoggingEnabled() { return true; }

FILE* OpenLogFile() {
  std::string& path = LogPath();
  if (path.empty()) path = JoinPath(GetInstallFolder(), "VDXLog.txt");
  KeptLog& kept = Kept();
  // Whether the file exists, and which one it is, asked without a
  // descriptor. Removed or renamed, logging is off (and the file kept open
  // is let go); made anew, it is opened anew.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    CloseKept(kept);
    return nullptr;
  }
  if (kept.file != nullptr && named.st_dev == kept.device && named.st_ino == kept.inode) return kept.file;
  CloseKept(kept);
  // Only an existing file is appended to; the log never creates it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat opened {};
  FILE* file = ::fstat(fd, &opened) == 0 ? ::fdopen(fd, "a") : nullptr;
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  kept = KeptLog{file, opened.st_dev, opened.st_ino};
  return file;
}

bool LogMessage(const std::string& text) {
  return WriteLines([&](FILE* f, const char* stamp) { std::fprintf(f, "%s: %s\n", stamp, LogSafeText(text).c_str()); });
}

bool LogSubjectMessage(const std::string& subject, const std::string& message) {
  return WriteLines([&](FILE* f, const char* stamp) {
    std::fprintf(f, "%s: %s - %s\n", stamp, LogSafeText(subject).c_str(), LogSafeText(message).c_str());
  });
}

bool LogServerState(const std::string& serverName, int32_t stateCode) {
  return WriteLines([&](FILE* f, const char* stamp) {
    const std::string safeName = LogSafeText(serverName);
    const char* name = safeName.c_str();
    switch (stateCode) {
      case 0: std::fprintf(f, "%s: %s OK.\n", stamp, name); break;
      case 2: std::fprintf(f, "%s: %s SNMP open failed\n", stamp, name); break;
      case 3: std::fprintf(f, "%s: %s load configuration failed\n", stamp, name); break;
      case 4: std::fprintf(f, "%s: %s configuration invalidated\n", stamp, name); break;
      case 5: std::fprintf(f, "%s: %s sample failed\n", stamp, name); break;
      case 6: std::fprintf(f, "%s: %s check overflow failed\n", stamp, name); break;
      default: std::fprintf(f, "%s: %s had an unknown critical state (%d)\n", stamp, name, static_cast<int>(stateCode));
    }
  });
}

namespace {
void WriteComError(FILE* f, const char* stamp, const std::string& context, int32_t errorCode,
                   const std::string& message, const std::string& description) {
  std::fprintf(f, "%s: %s failed.\n", stamp, LogSafeText(context).c_str());
  std::fprintf(f, "%s: Error = %d\n", stamp, static_cast<int>(errorCode));
  std::fprintf(f, "%s: Message = %s\n", stamp, LogSafeText(message).c_str());
  std::fprintf(f, "%s: Description = %s\n", stamp, LogSafeText(description).c_str());
}
}  // namespace

bool LogComError(const std::string& context, int32_t errorCode, const std::string& message,
                 const std::string& description) {
  return WriteLines(
      [&](FILE* f, const char* stamp) { WriteComError(f, stamp, context, errorCode, message, description); });
}

bool LogComErrorWithQuery(const std::string& context, int32_t errorCode, const std::string& message,
                          const std::string& description, const std::string& query) {
  return WriteLines([&](FILE* f, const char* stamp) {
    WriteComError(f, stamp, context, errorCode, message, description);
    std::fprintf(f, "%s: Query = %s\n", stamp, LogSafeText(query).c_str());
  });
}
