/*
 * Turns failed file operations into RunErrors and owns the one output stream of a run. An open
 * file is a non-null m_file: Create sets it, Write needs it, Close and Abandon clear it. Close
 * reports a failure of the last flush, while Abandon drops it, which is why the destructor uses
 * the latter.
 */
#include "tools/reporting/RunContext.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kzr::tools::reporting {

RunError RunError::FromErrno(int error, const std::string& path) {
  const std::string description = path + ": " + std::strerror(error);
  switch (error) {
    case ENOSPC:
    case EDQUOT: return RunError(Kind::kDiskFull, description);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return RunError(Kind::kPermissionDenied, description);
    case ENOENT:
    case ENOTDIR: return RunError(Kind::kPathNotFound, description);
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return RunError(Kind::kBadFileName, description);
    default: return RunError(Kind::kOther, description);
  }
}

ReportFile::~ReportFile() { Abandon(); }

void ReportFile::Create(const std::string& path) {
  // A second Create on the same object would otherwise leak the earlier stream.
  Abandon();
  // Non-blocking open, so that a pipe without a reader fails instead of
  // hanging the run; the descriptor writes blocking afterwards.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) throw RunError::FromErrno(errno, path);
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the whole set of status flags, so the flags are read first and only
  // O_NONBLOCK is taken out.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  m_file = ::fdopen(fd, "wb");
  if (m_file == nullptr) {
    // close may change errno, so the reason fdopen failed is kept before it. The file itself has
    // already been created or emptied by then.
    const int error = errno;
    ::close(fd);
    throw RunError::FromErrno(error, path);
  }
  // Stored only once the stream exists; the errors above use the parameter instead.
  m_path = path;
}

void ReportFile::Write(const std::string& text) {
  if (m_file == nullptr) throw RunError(RunError::Kind::kOther, "The output file is not open");
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) {
    throw RunError::FromErrno(errno, m_path);
  }
  // Flushed at every write, so that a full disk is met by the write that
  // fills it.
  if (std::fflush(m_file) != 0) throw RunError::FromErrno(errno, m_path);
}

void ReportFile::WriteLine(const std::string& text) { Write(text + "\r\n"); }

void ReportFile::Close() {
  if (m_file == nullptr) return;
  std::FILE* file = m_file;
  // Cleared before fclose, which releases the stream even when it fails. If the throw below left
  // the pointer set, the destructor would close the same stream twice.
  m_file = nullptr;
  if (std::fclose(file) != 0) throw RunError::FromErrno(errno, m_path);
}

void ReportFile::Abandon() noexcept {
  if (m_file == nullptr) return;
  std::fclose(m_file);
  m_file = nullptr;
}

}  // namespace kzr::tools::reporting
