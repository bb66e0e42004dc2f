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

GateLoop::Shaken GateLoop::Shake(GateConnection& conn) {
  if (!conn.m_Tls) {
    // No session until a byte has come: a connection closed before it
    // sent one (given up, or a client that only connects) costs none.
    char first;
    const ssize_t peeked = ::recv(conn.Fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) return Shaken::kFailed;
    if (peeked < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Shaken::kWaiting : Shaken::kFailed;
    if (!conn.StartTls()) return Shaken::kFailed;
  }
  conn.m_Flags.wantWrite = false;
  ERR_clear_error();
  const int done = SSL_accept(conn.m_Tls.get());
  if (done != 1) {
    const short wait = conn.TlsWait(done);
    conn.m_Flags.wantWrite = wait == POLLOUT;
    return wait != 0 ? Shaken::kWaiting : Shaken::kFailed;
  }
  ERR_clear_error();
  return Shaken::kDone;
}

GateLoop::Filled GateLoop::Fill(GateConnection& conn) {
  // A head's size ahead at most: the reader frames it before more is read.
  if (conn.m_Buffer.size() > m_Limits.maxHeadBytes) return Filled::kNone;
  char chunk[GateLimits::kReadBytes];
  ssize_t n;
  if (conn.Tls()) {
    ssl_st* tls = conn.m_Tls.get();
    conn.m_Flags.wantWrite = false;
    ERR_clear_error();
    n = SSL_read(tls, chunk, sizeof chunk);
    if (n <= 0) {
      // A record that has come in part: a request under way, though the
      // socket holds none of it now.
      const bool begun = SSL_has_pending(tls) == 1;
      const short wait = conn.TlsWait(static_cast<int>(n));
      conn.m_Flags.wantWrite = wait == POLLOUT;
      if (wait == 0) return Filled::kEnd;
      return begun ? Filled::kBegun : Filled::kNone;
    }
  } else {
    n = ::recv(conn.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return Filled::kEnd;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Filled::kNone : Filled::kEnd;
    conn.m_ReadBytes += static_cast<uint64_t>(n);
  }
  if (conn.m_Buffer.empty()) {
    // Room for all that may wait in it, once: a fresh string reserves just
    // that, and it never grows past it.
    std::string fresh;
    fresh.reserve(m_Limits.maxHeadBytes + GateLimits::kReadBytes);
    conn.m_Buffer.swap(fresh);
  }
  conn.m_Buffer.append(chunk, static_cast<size_t>(n));
  return Filled::kGot;
}

GateLoop::Framed GateLoop::Frame(GateConnection& conn, int* refusal) {
  *refusal = 0;
  if (!conn.m_Reader) {
    if (conn.m_Buffer.empty()) return Framed::kPart;  // no request begun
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
  if (reader.Refusal() != 0) {
    *refusal = reader.Refusal();
    return Framed::kRefused;
  }
  if (reader.Done()) {
    conn.m_Head = std::move(reader.Head());
    conn.m_Body = std::move(reader.Body());
    conn.m_Reader.reset();
    conn.m_Served = 0;
    ++conn.m_Requests;
    conn.SetExempt(false);
    return Framed::kWhole;
  }
  if (!reader.HeadDone()) return Framed::kPart;
  if (reader.WantsContinue()) {
    // Always at once: a body's first bytes never wait for room.
    conn.Send("HTTP/1.1 100 Continue\r\n\r\n");
    reader.ContinueSent();
  }
  return Framed::kBody;
}

bool GateLoop::MustPause(const GateConnection& conn, size_t bytes) const {
  if (conn.m_Flags.exempt || !conn.ReadingBody()) return false;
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
  if (!m_Gate.ReserveBodies(needed - conn.m_Counted, conn.m_Flags.exempt)) return false;
  conn.m_Counted = needed;
  return true;
}

void GateLoop::ResumeBodies() {
  StepEach(Event::kRoom, &GateConnection::WaitsForRoom);
  // Still waiting: when the waiting bodies (of every loop) hold all the
  // room taken, none would ever end; one of them (here the one that holds
  // most, its bound nearest) goes on past the room, one at a time.
  GateConnection* most = nullptr;
  for (const auto& [fd, conn] : m_Watched) {
    if (conn->WaitsForRoom() && (most == nullptr || conn->m_Counted > most->m_Counted)) most = conn.get();
  }
  m_AnyPaused = most != nullptr;
  if (most == nullptr || m_Gate.m_PausedHeld.load() < m_Gate.m_HeldBodies.load()) return;
  if (!m_Gate.ClaimExemption()) return;
  most->m_Flags.exempt = true;
  Act(m_Watched.find(most->Fd()), Event::kRoom);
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

}  // namespace kzr::pexo
