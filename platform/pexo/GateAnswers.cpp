// The writing of answers: a request thread adds its answer to the
// connection (Write, and WriteFile for a large file), the gate its own
// short ones (Send); the loop that watches the connection writes them as
// the socket takes them, one write of at most kWriteBytes a turn (Flush),
// reading a file a piece at a time as it goes, and gives up the connection
// when the client takes nothing of it for writeStall (what the socket's send
// queue holds does not go down), or at a stop once its grace is over
// (GateLimits::kStopGrace).
#include <linux/sockios.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/pexo/GateConnection.h"
#include "platform/pexo/RequestGate.h"
#include "platform/pexo/ServerLines.h"

namespace kzr::pexo {

short GateConnection::TlsWait(int result) {
  const int error = SSL_get_error(m_Tls.get(), result);
  // The error queue is the thread's: leave nothing in it for the next call.
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ) return POLLIN;
  if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
  if (error != SSL_ERROR_ZERO_RETURN) m_Flags.tlsFailed = true;
  return 0;
}

void GateConnection::Queue(const char* ptr, size_t size) {
  while (size > 0) {
    // Small writes go together (a head and a short body, one send), large
    // ones in pieces of their own size at most.
    if (m_Out.empty() || m_Out.back().size() >= kOutPiece) {
      m_Out.emplace_back();
      m_Out.back().reserve(std::min(size, kOutPiece));
    }
    std::string& back = m_Out.back();
    const size_t n = std::min(size, kOutPiece - back.size());
    back.append(ptr, n);
    ptr += n;
    size -= n;
  }
}

void GateConnection::DropOut() {
  std::deque<std::string>().swap(m_Out);
  m_OutAt = 0;
  if (m_File >= 0) ::close(m_File);
  m_File = -1;
  m_FileLeft = 0;
}

bool GateConnection::NextFilePiece() {
  if (m_File < 0 || !m_Out.empty()) return true;
  std::string piece(static_cast<size_t>(std::min<uint64_t>(m_FileLeft, kOutPiece)), '\0');
  size_t got = 0;
  while (got < piece.size()) {
    const ssize_t n = ::pread(m_File, piece.data() + got, piece.size() - got, static_cast<off_t>(m_FileAt + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ServerLine(std::string("a file being answered could not be read (") +
                 (n == 0 ? "it has become shorter" : std::strerror(errno)) + "): its connection is closed");
      DropOut();
      return false;
    }
    got += static_cast<size_t>(n);
  }
  m_FileAt += got;
  m_FileLeft -= got;
  m_Out.push_back(std::move(piece));
  m_OutAt = 0;
  if (m_FileLeft == 0) {
    ::close(m_File);
    m_File = -1;
  }
  return true;
}

bool GateConnection::WriteFile(int fd, uint64_t offset, uint64_t length) {
  if (m_File >= 0) ::close(m_File);
  m_File = fd;
  m_FileAt = offset;
  m_FileLeft = length;
  if (length == 0) {
    ::close(m_File);
    m_File = -1;
  }
  // Its first piece now when nothing waits before it (the head always
  // does): what waits to be written shows in m_Out.
  const bool read = NextFilePiece();
  Recount();
  return read;
}

ssize_t GateConnection::Write(const char* ptr, size_t size) {
  if (m_Out.empty()) m_OutAt = 0;
  // Nothing is added while a file is written: the next request is framed
  // only once its answer has gone.
  if (m_File >= 0) return -1;
  Queue(ptr, size);
  Recount();
  return static_cast<ssize_t>(size);
}

GateConnection::Clock::time_point GateConnection::NextTakenLook(Clock::time_point now) {
  const Clock::duration every = std::chrono::duration_cast<Clock::duration>(kTakenLook);
  return Clock::time_point((now.time_since_epoch() / every + 1) * every);
}

void GateConnection::StartWriting(Clock::time_point now) {
  m_TakenAt = now;
  m_TakenLook = NextTakenLook(now);
}

void GateConnection::Send(const std::string& text) {
  if (m_Out.empty()) {
    m_OutAt = 0;
    StartWriting(Clock::now());
  }
  Queue(text.data(), text.size());
  Flush();
  Recount();
}

bool GateConnection::Flush() {
  m_OutWait = 0;
  if (m_Out.empty()) {
    DropOut();
    return true;
  }
  const std::string& front = m_Out.front();
  const size_t piece = std::min(front.size() - m_OutAt, GateLimits::kWriteBytes);
  ssize_t n;
  if (Tls()) {
    if (!Handshaken() || m_Flags.tlsFailed) return false;
    ERR_clear_error();
    // After a write that waited, the same bytes again: the session may
    // hold part of them in a record of its own already.
    const int written = SSL_write(m_Tls.get(), front.data() + m_OutAt, static_cast<int>(piece));
    if (written <= 0) {
      m_OutWait = TlsWait(written);
      return m_OutWait != 0;
    }
    n = written;
  } else {
    n = ::send(m_Fd, front.data() + m_OutAt, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        m_OutWait = POLLOUT;
        return true;
      }
      return false;
    }
    m_WrittenBytes += static_cast<uint64_t>(n);
  }
  // What the socket took is not what the client took: the stall is
  // measured by what leaves the send queue (Moved).
  m_OutAt += static_cast<size_t>(n);
  if (m_OutAt >= front.size()) {
    m_Out.pop_front();
    m_OutAt = 0;
    if (!NextFilePiece()) return false;
  }
  if (m_Out.empty()) {
    DropOut();
  } else {
    // The rest in a later turn, when the socket has room.
    m_OutWait = POLLOUT;
  }
  return true;
}

bool GateConnection::WriteSome(Clock::time_point now) {
  if (!Flush()) return false;
  Recount();
  // How fast the client takes it.
  Sample(now);
  return true;
}

void GateConnection::Linger() {
  m_Flags.wantWrite = false;
  std::string().swap(m_Buffer);
  DropRequest();
  EndSending();
}

void GateConnection::EndSending() {
  if (!Lingers() || m_Flags.shut || Writing()) return;
  if (Handshaken() && !m_Flags.tlsFailed) {
    ERR_clear_error();
    const int sent = SSL_shutdown(m_Tls.get());
    // No room in the socket for the close_notify: it waits in the session
    // for room, and the sending side stays open until it has gone.
    if (sent < 0 && SSL_get_error(m_Tls.get(), sent) == SSL_ERROR_WANT_WRITE) {
      ERR_clear_error();
      m_OutWait = POLLOUT;
      return;
    }
    ERR_clear_error();
  }
  m_Flags.shut = true;
  m_OutWait = 0;
  ::shutdown(m_Fd, SHUT_WR);
}

bool GateConnection::AnswerArrived() {
  if (Writing() || (Lingers() && !m_Flags.shut)) return false;
  return Queued() == 0;
}

bool GateConnection::Drain() {
  char chunk[GateLimits::kReadBytes];
  const ssize_t n = ::recv(m_Fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0) {
    m_ReadBytes += static_cast<uint64_t>(n);
    return true;
  }
  if (n == 0) return false;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace kzr::pexo
