#include "platform/pexo/ServerLines.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/text/LogText.h"
#include "platform/text/ShownValue.h"

namespace kzr::pexo {
namespace {

// Where the server's own log lines go (refused requests, failed logins).
std::atomic<PexoLogSink> g_logSink{nullptr};

}  // namespace

std::string ShownRequestValue(const std::string& value) {
  return ShownValue(value, LogTextPlace::kBare, kShownRequestBytes);
}

void SetLogSink(PexoLogSink sink) { g_logSink.store(sink); }

void ServerLog(const std::string& line) {
  if (PexoLogSink sink = g_logSink.load()) sink(line);
}

void ServerLine(const std::string& line) {
  if (PexoLogSink sink = g_logSink.load()) {
    sink(line);
  } else {
    WriteServerLine(line);
  }
}

void WriteServerLine(const std::string& line) {
  const std::string whole = "HTTP server: " + LogSafeText(line) + "\n";
  // Standard error is unbuffered: printed, a long line went out in pieces
  // of 8 KiB, between which other threads' lines came. One write for the
  // line, and the lines of this process one after another.
  static std::mutex writing;
  std::lock_guard<std::mutex> lock(writing);
  for (size_t done = 0; done < whole.size();) {
    const ssize_t n = ::write(STDERR_FILENO, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Standard error closed or full: there is nowhere left to say so.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace kzr::pexo
