// The framing of requests in a gate loop: one bounded read at a time, the
// head first, the body as the room for bodies allows, refusals answered by
// the gate itself.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/pexo/GateLoop.h"
#include "platform/pexo/RequestGate.h"
#include "platform/pexo/RequestReader.h"

namespace kzr::pexo {

bool GateLoop::Fill(GateConnection& conn, bool* got) {
  *got = false;
  // A head's size ahead at most: the reader frames it before more is read.
  if (conn.m_Buffer.size() > m_Limits.maxHeadBytes) return true;
  char chunk[GateLimits::kReadBytes];
  ssize_t n;
  if (conn.Tls()) {
    if (!conn.m_Tls) {
      // No session until a byte has come: a connection closed before it
      // sent one (given up, or a client that only connects) costs none.
      char first;
      const ssize_t peeked = ::recv(conn.Fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
      if (peeked == 0) return false;
      if (peeked < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (!conn.StartTls()) return false;
    }
    ssl_st* tls = conn.m_Tls.get();
    conn.m_WantWrite = false;
    ERR_clear_error();
    if (conn.m_State == GateConnection::State::kHandshake) {
      const int done = SSL_accept(tls);
      if (done != 1) {
        const short wait = conn.TlsWait(done);
        conn.m_WantWrite = wait == POLLOUT;
        return wait != 0;
      }
      conn.MoveTo(GateConnection::State::kSessionNoRequest);
      ERR_clear_error();
    }
    n = SSL_read(tls, chunk, sizeof chunk);
    if (n <= 0) {
      // A record that has come in part: a request under way, though the
      // socket holds none of it now.
      if (SSL_has_pending(tls) == 1) conn.RequestBegins();
      const short wait = conn.TlsWait(static_cast<int>(n));
      conn.m_WantWrite = wait == POLLOUT;
      return wait != 0;
    }
  } else {
    n = ::recv(conn.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    conn.m_ReadBytes += static_cast<uint64_t>(n);
  }
  // A request under way from its first byte: it is given up for a new
  // connection only while it moves too slowly.
  conn.RequestBegins();
  if (conn.m_Buffer.empty()) {
    // Room for all that may wait in it, once: a fresh string reserves just
    // that, and it never grows past it.
    std::string fresh;
    fresh.reserve(m_Limits.maxHeadBytes + GateLimits::kReadBytes);
    conn.m_Buffer.swap(fresh);
  }
  conn.m_Buffer.append(chunk, static_cast<size_t>(n));
  *got = true;
  return true;
}

int GateLoop::Frame(GateConnection& conn) {
  if (!conn.m_Reader) {
    if (conn.m_Buffer.empty()) return 0;  // no request begun
    ReaderLimits limits;
    limits.maxHeadBytes = m_Limits.maxHeadBytes;
    limits.maxHeaderLines = m_Limits.maxHeaderLines;
    limits.maxBodyBytes = m_Limits.maxBodyBytes;
    conn.m_Reader = std::make_unique<RequestReader>(limits);
  }
  RequestReader& reader = *conn.m_Reader;
  // The head first; the bytes of its body only as the room allows: until
  // then they wait in the read buffer.
  if (!reader.HeadDone()) conn.m_Buffer.erase(0, reader.Take(conn.m_Buffer, false));
  if (reader.HeadDone() && ReserveRoom(conn, conn.m_Buffer.size())) conn.m_Buffer.erase(0, reader.Take(conn.m_Buffer));
  // An idle connection holds no buffer.
  if (conn.m_Buffer.empty()) std::string().swap(conn.m_Buffer);
  conn.Recount();
  if (reader.Refusal() != 0) return reader.Refusal();
  if (reader.Done()) {
    conn.m_Head = std::move(reader.Head());
    conn.m_Body = std::move(reader.Body());
    conn.m_Reader.reset();
    conn.m_Served = 0;
    ++conn.m_Requests;
    conn.SetExempt(false);
    // Come whole: it waits for a thread, if it must, without a deadline,
    // and is never given up.
    conn.MoveTo(GateConnection::State::kWaitingForThread);
    return 0;
  }
  if (reader.HeadDone() && conn.m_State == GateConnection::State::kHeadArriving) {
    conn.MoveTo(GateConnection::State::kBodyArriving);
  }
  if (reader.WantsContinue()) {
    // Always at once: a body's first bytes never wait for room.
    conn.Send("HTTP/1.1 100 Continue\r\n\r\n");
    reader.ContinueSent();
  }
  return 0;
}

bool GateLoop::MustPause(const GateConnection& conn, size_t bytes) const {
  if (conn.m_Exempt || !conn.ReadingBody()) return false;
  // What the body's buffer would take past its allowance with `bytes` more.
  const uint64_t needed = conn.RoomNeeded(conn.m_Reader->BodyCapacityAfter(bytes));
  if (needed <= conn.m_Counted) return false;
  return m_Gate.m_HeldBodies.load() + (needed - conn.m_Counted) > m_Limits.maxHeldBodies;
}

bool GateLoop::ReserveRoom(GateConnection& conn, size_t bytes) {
  if (!conn.ReadingBody()) return true;
  const uint64_t needed = conn.RoomNeeded(conn.m_Reader->BodyCapacityAfter(bytes));
  if (needed <= conn.m_Counted) return true;
  // Taken at once, before another loop can take the same room; what the
  // read does not use goes back when the buffers are counted after it.
  if (!m_Gate.ReserveBodies(needed - conn.m_Counted, conn.m_Exempt)) return false;
  conn.m_Counted = needed;
  return true;
}

void GateLoop::ResumeBodies() {
  std::vector<int> paused;
  for (const auto& [fd, conn] : m_Waiting) {
    if (conn->WaitsForRoom()) paused.push_back(fd);
  }
  for (int fd : paused) {
    auto it = m_Waiting.find(fd);
    if (it != m_Waiting.end()) Settle(it, Progress(*it->second));
  }
  // Still waiting: when the waiting bodies (of every loop) hold all the
  // room taken, none would ever end; one of them (here the one that holds
  // most, its bound nearest) goes on past the room, one at a time.
  GateConnection* most = nullptr;
  for (const auto& [fd, conn] : m_Waiting) {
    if (conn->WaitsForRoom() && (most == nullptr || conn->m_Counted > most->m_Counted)) most = conn.get();
  }
  m_AnyPaused = most != nullptr;
  if (most == nullptr || m_Gate.m_PausedHeld.load() < m_Gate.m_HeldBodies.load()) return;
  if (!m_Gate.ClaimExemption()) return;
  most->m_Exempt = true;
  auto it = m_Waiting.find(most->Fd());
  Settle(it, Progress(*most));
}

GateLoop::Next GateLoop::Progress(GateConnection& conn) {
  bool got = false;
  const Next next = Advance(conn, &got);
  // A body's time without a byte runs only while the gate reads it.
  if (next != Next::kWait || conn.m_State != GateConnection::State::kBodyArriving || !conn.m_Out.empty()) {
    conn.m_BodyDeadline = Clock::time_point::max();
  } else if (got || conn.m_BodyDeadline == Clock::time_point::max()) {
    conn.m_BodyDeadline = Clock::now() + m_Limits.bodyStall;
  }
  conn.Recount();
  return next;
}

GateLoop::Next GateLoop::Advance(GateConnection& conn, bool* got) {
  const bool waited = conn.WaitsForRoom();
  // What waits to be written goes whole before anything else.
  if (!conn.m_Out.empty()) return Next::kWait;
  for (bool read = false;; read = true) {
    const int refuse = Frame(conn);
    if (refuse != 0) {
      Refuse(conn, refuse);  // then waits in the gate until the client has closed
      return Next::kWait;
    }
    if (conn.m_State == GateConnection::State::kWaitingForThread)
      return conn.m_Out.empty() ? Next::kServe : Next::kWait;
    // None while a "100 Continue" waits to be written.
    if (!conn.m_Out.empty()) return Next::kWait;
    // A body whose next read could pass the room waits, unread, and so does
    // one whose bytes read already the room did not take: no read of its
    // socket would tell of them.
    if (MustPause(conn, conn.m_Buffer.size() + GateLimits::kReadBytes)) {
      // Its bytes come (read or waiting to be): it is never given up while
      // it waits. None yet: it may be, as a body arriving.
      conn.MoveTo(conn.InputWaiting() ? GateConnection::State::kBodyWaitingForRoom
                                      : GateConnection::State::kBodyPaused);
      conn.CountWaiting();
      m_AnyPaused = true;
      // A body that waits anew: do the waiting ones hold all the room now?
      if (!waited) m_RoomChanged = true;
      return Next::kWait;
    }
    // Room for its next read: it is read on.
    if (conn.WaitsForRoom()) conn.MoveTo(GateConnection::State::kBodyArriving);
    // One read a turn.
    if (read) return Next::kWait;
    if (!Fill(conn, got)) {
      // The client has closed its side: what came before may be a whole
      // request still, or one to refuse (its answer is written, then the
      // connection ends).
      const int last = Frame(conn);
      if (last != 0) {
        Refuse(conn, last);
        return Next::kWait;
      }
      return conn.m_State == GateConnection::State::kWaitingForThread && conn.m_Out.empty() ? Next::kServe
                                                                                            : Next::kClose;
    }
    if (!*got) return Next::kWait;
  }
}

std::string GateLoop::RefusalText(int status) {
  const char* text = status == 431   ? "431 Request Header Fields Too Large"
                     : status == 408 ? "408 Request Timeout"
                     : status == 413 ? "413 Payload Too Large"
                     : status == 501 ? "501 Not Implemented"
                                     : "400 Bad Request";
  return std::string("HTTP/1.1 ") + text +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(std::strlen(text)) +
         "\r\nContent-Type: text/plain\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: "
         "SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n" +
         text;
}

void GateLoop::Refuse(GateConnection& conn, int status) const {
  conn.Send(RefusalText(status));
  // The client may still be sending what was refused: closing now, with
  // that unread, would reset the connection and could lose the answer on
  // its way. So the gate reads and drops the rest until the client closes,
  // within the request's time.
  conn.Linger();
}

}  // namespace kzr::pexo
