#include "platform/pexo/RequestGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/pexo/RequestReader.h"

namespace kzr::pexo {
namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// Waits until the socket is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int wait = MillisLeft(deadline);
    if (wait == 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
  }
}

int ClampedSize(size_t size) { return static_cast<int>(std::min<size_t>(size, INT_MAX)); }

void AddressText(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

}  // namespace

// ------------------------------------------------------------ connection

void GateConnection::TlsFree::operator()(ssl_st* tls) const { SSL_free(tls); }

GateConnection::GateConnection(int fd, RequestGate& gate, ssl_ctx_st* tls)
    : m_Fd(fd), m_Gate(gate), m_Limits(gate.m_Limits), m_Deadline(Clock::now() + gate.m_Limits.requestDeadline) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (tls != nullptr) {
    ERR_clear_error();
    m_Tls.reset(SSL_new(tls));
    if (m_Tls && SSL_set_fd(m_Tls.get(), fd) == 1) {
      // Writes may end part way (the socket is full) and go on from where
      // they stopped, with the rest of the same data.
      SSL_set_mode(m_Tls.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      // A read takes one record at most: one that carries no data (a
      // handshake message, an alert) ends it too, rather than reading on
      // for as long as the client sends such records.
      SSL_clear_mode(m_Tls.get(), SSL_MODE_AUTO_RETRY);
    } else {
      m_Tls.reset();
      m_Usable = false;
    }
    ERR_clear_error();
  }
}

GateConnection::~GateConnection() {
  DropRequest();
  std::string().swap(m_Buffer);
  std::string().swap(m_Out);
  Recount();
  if (m_Tls) {
    // Tell the client the session ends, if the socket takes it now (a
    // refusal has told it already).
    if (m_Handshaken && !m_TlsFailed && !m_Closing) {
      ERR_clear_error();
      SSL_shutdown(m_Tls.get());
      ERR_clear_error();
    }
    m_Tls.reset();
  }
  if (m_Fd >= 0) {
    ::shutdown(m_Fd, SHUT_RDWR);
    ::close(m_Fd);
  }
}

short GateConnection::TlsWait(int result) {
  const int error = SSL_get_error(m_Tls.get(), result);
  // The error queue is the thread's: leave nothing in it for the next call.
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ) return POLLIN;
  if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
  if (error != SSL_ERROR_ZERO_RETURN) m_TlsFailed = true;
  return 0;
}

ssize_t GateConnection::Read(char* ptr, size_t size) {
  const size_t total = m_Head.size() + m_Body.size();
  if (m_Served >= total) return 0;
  const bool inHead = m_Served < m_Head.size();
  const std::string& part = inHead ? m_Head : m_Body;
  const size_t at = inHead ? m_Served : m_Served - m_Head.size();
  const size_t n = std::min(size, part.size() - at);
  std::memcpy(ptr, part.data() + at, n);
  m_Served += n;
  // The library has its own copy now: the gate's goes at once.
  if (m_Served == total) DropRequest();
  return static_cast<ssize_t>(n);
}

bool GateConnection::ReadingBody() const { return m_Reader && m_Reader->HeadDone() && !m_Reader->Done(); }

uint64_t GateConnection::RoomNeeded(size_t capacity) const {
  return capacity > m_Limits.bodyAllowance ? capacity - m_Limits.bodyAllowance : 0;
}

namespace {

// The memory a string holds beyond itself (none while it keeps its text
// inside).
uint64_t HeapBytes(const std::string& text) { return text.capacity() > std::string().capacity() ? text.capacity() : 0; }

}  // namespace

void GateConnection::Recount() {
  const uint64_t room = RoomNeeded(HeapBytes(m_Reader ? m_Reader->Body() : m_Body));
  if (room != m_Counted) {
    m_Gate.CountBodies(static_cast<int64_t>(room) - static_cast<int64_t>(m_Counted));
    m_Counted = room;
  }
  uint64_t buffers = HeapBytes(m_Buffer) + HeapBytes(m_Out) + HeapBytes(m_Head) + HeapBytes(m_Body);
  if (m_Reader) buffers += HeapBytes(m_Reader->Head()) + HeapBytes(m_Reader->Body());
  if (buffers != m_CountedBuffers) {
    m_Gate.CountBuffers(static_cast<int64_t>(buffers) - static_cast<int64_t>(m_CountedBuffers));
    m_CountedBuffers = buffers;
  }
}

void GateConnection::DropRequest() {
  m_Reader.reset();
  std::string().swap(m_Head);
  std::string().swap(m_Body);
  m_Served = 0;
  m_Exempt = false;
  m_BodyDeadline = Clock::time_point::max();
  Recount();
}

ssize_t GateConnection::Write(const char* ptr, size_t size) {
  size_t sent = 0;
  const Clock::time_point deadline = Clock::now() + m_Limits.writeTimeout;
  while (sent < size) {
    short events = POLLOUT;
    if (m_Tls) {
      ERR_clear_error();
      const int n = SSL_write(m_Tls.get(), ptr + sent, ClampedSize(size - sent));
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      events = TlsWait(n);
      if (events == 0) return -1;
    } else {
      const ssize_t n = ::send(m_Fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
    if (!WaitFor(m_Fd, events, deadline)) return -1;
  }
  return static_cast<ssize_t>(sent);
}

void GateConnection::Send(const std::string& text) {
  m_Out += text;
  Flush();
  Recount();
}

bool GateConnection::Flush() {
  m_OutWait = 0;
  while (!m_Out.empty()) {
    if (m_Tls) {
      if (!m_Handshaken || m_TlsFailed) return false;
      ERR_clear_error();
      // After a write that waited, the same bytes again: the session may
      // hold part of them in a record of its own already.
      const int n = SSL_write(m_Tls.get(), m_Out.data(), ClampedSize(m_Out.size()));
      if (n <= 0) {
        m_OutWait = TlsWait(n);
        return m_OutWait != 0;
      }
      m_Out.erase(0, static_cast<size_t>(n));
    } else {
      const ssize_t n = ::send(m_Fd, m_Out.data(), m_Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          m_OutWait = POLLOUT;
          return true;
        }
        return false;
      }
      m_Out.erase(0, static_cast<size_t>(n));
    }
  }
  std::string().swap(m_Out);
  return true;
}

void GateConnection::EndAfterRefusal(Clock::time_point deadline) {
  m_Closing = true;
  m_EndSending = true;
  m_Ready = false;
  m_Paused = false;
  m_WantWrite = false;
  std::string().swap(m_Buffer);
  DropRequest();
  m_Deadline = deadline;
  if (m_Out.empty()) EndSending();
}

void GateConnection::EndSending() {
  if (!m_EndSending) return;
  m_EndSending = false;
  if (m_Tls && m_Handshaken && !m_TlsFailed) {
    ERR_clear_error();
    SSL_shutdown(m_Tls.get());
    ERR_clear_error();
  }
  ::shutdown(m_Fd, SHUT_WR);
}

bool GateConnection::Drain() {
  char chunk[GateLimits::kReadBytes];
  const ssize_t n = ::recv(m_Fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0) return true;
  if (n == 0) return false;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool GateConnection::PendingInput() const { return m_Tls && !m_Closing && SSL_has_pending(m_Tls.get()) == 1; }

bool GateConnection::Readable() const { return m_Served < m_Head.size() + m_Body.size(); }

bool GateConnection::Writable() const { return WaitFor(m_Fd, POLLOUT, Clock::now() + m_Limits.writeTimeout); }

void GateConnection::Peer(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = -1;
  if (::getpeername(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressText(addr, ip, port);
}

void GateConnection::Local(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ip.clear();
  port = -1;
  if (::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressText(addr, ip, port);
}

// ------------------------------------------------------------ gate

RequestGate::RequestGate(const GateLimits& limits, Serve serve, ssl_ctx_st* tls)
    : m_Limits(limits), m_Serve(std::move(serve)), m_Tls(tls) {
  m_Epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m_Wake;
  ::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, m_Wake, &ev);
  m_GateThread = std::thread([this] { GateLoop(); });
  for (size_t i = 0; i < m_Limits.requestThreads; ++i) m_Workers.emplace_back([this] { WorkerLoop(); });
}

RequestGate::~RequestGate() {
  Stop();
  if (m_Wake >= 0) ::close(m_Wake);
  if (m_Epoll >= 0) ::close(m_Epoll);
}

void RequestGate::Admit(int fd) {
  auto conn = std::make_unique<GateConnection>(fd, *this, m_Tls);
  if (!conn->Usable()) return;  // closed by the connection's destructor
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Stopping) return;  // closed by the connection's destructor
    m_Incoming.push_back(std::move(conn));
  }
  const uint64_t one = 1;
  (void)!::write(m_Wake, &one, sizeof one);
}

void RequestGate::GiveBack(std::unique_ptr<GateConnection> conn) {
  // What the request thread left unread (a body it did not want) goes.
  conn->DropRequest();
  conn->m_Ready = false;
  conn->m_Deadline = Clock::now() + m_Limits.requestDeadline;
  // What has come already: a pipelined request, or bytes that the TLS
  // session holds decrypted, of which the socket would never tell.
  const Next next = Progress(*conn);
  if (next == Next::kServe) {
    Hand(std::move(conn));
    return;
  }
  if (next == Next::kClose) return;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Stopping) return;
    m_Incoming.push_back(std::move(conn));
  }
  const uint64_t one = 1;
  (void)!::write(m_Wake, &one, sizeof one);
}

void RequestGate::Hand(std::unique_ptr<GateConnection> conn) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Stopping) return;
    m_Jobs.push_back(std::move(conn));
  }
  m_JobReady.notify_one();
}

uint32_t RequestGate::EventsFor(const GateConnection& conn) {
  const bool writing = !conn.m_Out.empty();
  const uint32_t out = conn.m_OutWait == POLLIN ? EPOLLIN : EPOLLOUT;
  if (conn.m_Closing) return EPOLLIN | EPOLLRDHUP | (writing ? out : 0u);
  if (writing) return out;
  if (conn.m_Paused) return 0;
  return EPOLLIN | EPOLLRDHUP | (conn.m_WantWrite ? EPOLLOUT : 0u);
}

void RequestGate::Watch(std::unique_ptr<GateConnection> conn) {
  if (m_Waiting.size() >= m_Limits.maxConnections) {
    // Full: the connection that has waited longest makes room.
    auto oldest = std::min_element(m_Waiting.begin(), m_Waiting.end(), [](const auto& a, const auto& b) {
      return a.second->m_Deadline < b.second->m_Deadline;
    });
    Unwatch(oldest);
  }
  epoll_event ev{};
  ev.events = EventsFor(*conn);
  ev.data.fd = conn->Fd();
  if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, conn->Fd(), &ev) != 0) return;  // closes it
  conn->m_Events = ev.events;
  if (conn->m_Paused) {
    m_AnyPaused = true;
    m_RoomChanged = true;
  }
  if (conn->PendingInput()) m_Again.push_back(conn->Fd());
  m_Waiting[conn->Fd()] = std::move(conn);
}

void RequestGate::Unwatch(Watched::iterator it) {
  ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, it->first, nullptr);
  m_Waiting.erase(it);
}

void RequestGate::Interest(GateConnection& conn) {
  const uint32_t events = EventsFor(conn);
  if (events == conn.m_Events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = conn.Fd();
  if (::epoll_ctl(m_Epoll, EPOLL_CTL_MOD, conn.Fd(), &ev) == 0) conn.m_Events = events;
}

void RequestGate::Settle(Watched::iterator it, Next next) {
  if (next == Next::kClose) {
    Unwatch(it);
  } else if (next == Next::kWait) {
    Interest(*it->second);
    // Input that the TLS session holds already: no event will tell of it.
    if (it->second->PendingInput()) m_Again.push_back(it->first);
  } else {
    std::unique_ptr<GateConnection> ready = std::move(it->second);
    Unwatch(it);
    Hand(std::move(ready));
  }
}

void RequestGate::Turn(Watched::iterator it, uint32_t events) {
  GateConnection& conn = *it->second;
  if (conn.m_Turn == m_Turn) return;  // its share of this turn is taken
  conn.m_Turn = m_Turn;
  if (!conn.m_Out.empty()) {
    if (!conn.Flush()) {
      Unwatch(it);
      return;
    }
    conn.Recount();
    if (conn.m_Out.empty()) {
      conn.EndSending();
      if (conn.m_Ready) {
        Settle(it, Next::kServe);
        return;
      }
    } else if (!conn.m_Closing) {
      Interest(conn);  // nothing else until it is written
      return;
    }
  }
  if (conn.m_Closing) {
    if (!conn.Drain()) {
      Unwatch(it);
    } else {
      Interest(conn);
    }
    return;
  }
  if (conn.m_Paused) {
    // Watched for nothing while it waits: the client has gone.
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) Unwatch(it);
    return;
  }
  Settle(it, Progress(conn));
}

bool RequestGate::Fill(GateConnection& conn, bool* got) {
  *got = false;
  // A head's size ahead at most: the reader frames it before more is read.
  if (conn.m_Buffer.size() > m_Limits.maxHeadBytes) return true;
  char chunk[GateLimits::kReadBytes];
  ssize_t n;
  if (conn.m_Tls) {
    ssl_st* tls = conn.m_Tls.get();
    conn.m_WantWrite = false;
    ERR_clear_error();
    if (!conn.m_Handshaken) {
      const int done = SSL_accept(tls);
      if (done != 1) {
        const short wait = conn.TlsWait(done);
        conn.m_WantWrite = wait == POLLOUT;
        return wait != 0;
      }
      conn.m_Handshaken = true;
      ERR_clear_error();
    }
    n = SSL_read(tls, chunk, sizeof chunk);
    if (n <= 0) {
      const short wait = conn.TlsWait(static_cast<int>(n));
      conn.m_WantWrite = wait == POLLOUT;
      return wait != 0;
    }
  } else {
    n = ::recv(conn.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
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

int RequestGate::Frame(GateConnection& conn) {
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
  if (reader.HeadDone() && !MustPause(conn, conn.m_Buffer.size())) conn.m_Buffer.erase(0, reader.Take(conn.m_Buffer));
  // An idle connection holds no buffer.
  if (conn.m_Buffer.empty()) std::string().swap(conn.m_Buffer);
  conn.Recount();
  if (reader.Refusal() != 0) return reader.Refusal();
  if (reader.Done()) {
    conn.m_Head = std::move(reader.Head());
    conn.m_Body = std::move(reader.Body());
    conn.m_Reader.reset();
    conn.m_Served = 0;
    conn.m_Ready = true;
    conn.m_Exempt = false;
  } else if (reader.WantsContinue()) {
    // Always at once: a body's first bytes never wait for room.
    conn.Send("HTTP/1.1 100 Continue\r\n\r\n");
    reader.ContinueSent();
  }
  return 0;
}

bool RequestGate::MustPause(const GateConnection& conn, size_t bytes) const {
  if (conn.m_Exempt || !conn.ReadingBody()) return false;
  // What the body's buffer would take past its allowance with `bytes` more.
  const uint64_t needed = conn.RoomNeeded(conn.m_Reader->BodyCapacityAfter(bytes));
  if (needed <= conn.m_Counted) return false;
  return m_HeldBodies.load() + (needed - conn.m_Counted) > m_Limits.maxHeldBodies;
}

void RequestGate::ResumeBodies() {
  std::vector<int> paused;
  for (const auto& [fd, conn] : m_Waiting) {
    if (conn->m_Paused) paused.push_back(fd);
  }
  for (int fd : paused) {
    auto it = m_Waiting.find(fd);
    if (it != m_Waiting.end()) Settle(it, Progress(*it->second));
  }
  // Still waiting: when they hold all the room taken themselves, none would
  // ever end; the one that holds most (its bound is nearest) goes on past
  // the room, one at a time.
  uint64_t pausedHeld = 0;
  GateConnection* most = nullptr;
  bool exempt = false;
  for (const auto& [fd, conn] : m_Waiting) {
    exempt = exempt || conn->m_Exempt;
    if (!conn->m_Paused) continue;
    pausedHeld += conn->m_Counted;
    if (most == nullptr || conn->m_Counted > most->m_Counted) most = conn.get();
  }
  m_AnyPaused = most != nullptr;
  if (exempt || most == nullptr || pausedHeld < m_HeldBodies.load()) return;
  most->m_Exempt = true;
  auto it = m_Waiting.find(most->Fd());
  Settle(it, Progress(*most));
}

RequestGate::Next RequestGate::Progress(GateConnection& conn) {
  bool got = false;
  const Next next = Advance(conn, &got);
  // A body's time without a byte runs only while the gate reads it.
  if (next != Next::kWait || conn.m_Closing || conn.m_Paused || !conn.m_Out.empty() || !conn.ReadingBody()) {
    conn.m_BodyDeadline = Clock::time_point::max();
  } else if (got || conn.m_BodyDeadline == Clock::time_point::max()) {
    conn.m_BodyDeadline = Clock::now() + m_Limits.bodyStall;
  }
  conn.Recount();
  return next;
}

RequestGate::Next RequestGate::Advance(GateConnection& conn, bool* got) {
  const bool waited = conn.m_Paused;
  conn.m_Paused = false;
  // The gate's own answer goes whole before anything else.
  if (!conn.m_Out.empty()) return Next::kWait;
  for (bool read = false;; read = true) {
    const int refuse = Frame(conn);
    if (refuse != 0) {
      Refuse(conn, refuse);  // then waits in the gate until the client has closed
      return Next::kWait;
    }
    if (conn.m_Ready) return conn.m_Out.empty() ? Next::kServe : Next::kWait;
    // One read a turn; and none while a "100 Continue" waits to be written.
    if (read || !conn.m_Out.empty()) return Next::kWait;
    if (MustPause(conn, conn.m_Buffer.size() + GateLimits::kReadBytes)) {
      conn.m_Paused = true;
      m_AnyPaused = true;
      // A body that waits anew: do the waiting ones hold all the room now?
      if (!waited) m_RoomChanged = true;
      return Next::kWait;
    }
    if (!Fill(conn, got)) {
      // The client has closed its side: what came before may be a whole
      // request still, or one to refuse (its answer is written, then the
      // connection ends).
      const int last = Frame(conn);
      if (last != 0) {
        Refuse(conn, last);
        return Next::kWait;
      }
      return conn.m_Ready && conn.m_Out.empty() ? Next::kServe : Next::kClose;
    }
    if (!*got) return Next::kWait;
  }
}

namespace {

// Adds `change` to a count, and keeps its peak.
void Count(std::atomic<uint64_t>& count, std::atomic<uint64_t>& peak, int64_t change) {
  if (change > 0) {
    const uint64_t now = count.fetch_add(static_cast<uint64_t>(change)) + static_cast<uint64_t>(change);
    uint64_t most = peak.load();
    while (now > most && !peak.compare_exchange_weak(most, now)) {
    }
  } else if (change < 0) {
    count.fetch_sub(static_cast<uint64_t>(-change));
  }
}

}  // namespace

void RequestGate::CountBodies(int64_t change) {
  Count(m_HeldBodies, m_PeakHeldBodies, change);
  // Room again for a body that waits.
  if (change < 0 && m_AnyPaused.load()) {
    m_RoomChanged = true;
    const uint64_t one = 1;
    (void)!::write(m_Wake, &one, sizeof one);
  }
}

void RequestGate::CountBuffers(int64_t change) { Count(m_Buffered, m_PeakBuffered, change); }

void RequestGate::Refuse(GateConnection& conn, int status) const {
  const char* text = status == 431   ? "431 Request Header Fields Too Large"
                     : status == 408 ? "408 Request Timeout"
                     : status == 413 ? "413 Payload Too Large"
                     : status == 501 ? "501 Not Implemented"
                                     : "400 Bad Request";
  conn.Send(std::string("HTTP/1.1 ") + text +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(std::strlen(text)) +
            "\r\nContent-Type: text/plain\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: "
            "SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n\r\n" +
            text);
  // The client may still be sending what was refused: closing now, with
  // that unread, would reset the connection and could lose the answer on
  // its way. So the gate reads and drops the rest until the client closes,
  // within the request's time.
  conn.EndAfterRefusal(Clock::now() + m_Limits.requestDeadline);
}

void RequestGate::GateLoop() {
  std::vector<epoll_event> events(256);
  for (;;) {
    std::vector<std::unique_ptr<GateConnection>> incoming;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_Stopping) break;
      incoming.swap(m_Incoming);
    }
    for (auto& conn : incoming) Watch(std::move(conn));

    // Wake at the nearest deadline, and at least every quarter second; at
    // once when a connection has input that no event will tell of.
    int wait = m_Again.empty() ? 250 : 0;
    for (const auto& [fd, conn] : m_Waiting) {
      wait = std::min(wait, MillisLeft(std::min(conn->m_Deadline, conn->m_BodyDeadline)));
    }
    const int n = ::epoll_wait(m_Epoll, events.data(), static_cast<int>(events.size()), wait);
    ++m_Turn;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_Wake) {
        uint64_t count;
        (void)!::read(m_Wake, &count, sizeof count);
        continue;
      }
      auto it = m_Waiting.find(fd);
      if (it != m_Waiting.end()) Turn(it, events[i].events);
    }
    std::vector<int> again;
    again.swap(m_Again);
    for (int fd : again) {
      auto it = m_Waiting.find(fd);
      if (it != m_Waiting.end()) Turn(it, 0);
    }
    if (m_AnyPaused.load() && m_RoomChanged.exchange(false)) ResumeBodies();
    // Requests that did not arrive in time, and bodies that stopped coming.
    const Clock::time_point now = Clock::now();
    for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
      GateConnection& late = *it->second;
      const bool stalled = late.m_BodyDeadline <= now;
      if (late.m_Deadline > now && !stalled) {
        ++it;
        continue;
      }
      const bool begun = !late.m_Buffer.empty() || (late.m_Reader && late.m_Reader->HeadDone());
      if (!late.m_Closing && begun) {
        // Told what it is, with what the socket takes of it, and closed.
        Refuse(late, 408);
      }
      ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, it->first, nullptr);
      it = m_Waiting.erase(it);
    }
  }
  m_Waiting.clear();
}

void RequestGate::WorkerLoop() {
  for (;;) {
    std::unique_ptr<GateConnection> conn;
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_JobReady.wait(lock, [this] { return m_Stopping || !m_Jobs.empty(); });
      if (m_Jobs.empty()) return;  // stopping, and nothing left to answer
      conn = std::move(m_Jobs.front());
      m_Jobs.pop_front();
    }
    bool keep = false;
    // The library answers a handler's exception itself; what still leaves
    // it ends only this connection, and is told.
    try {
      keep = m_Serve(*conn);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "HTTP server: a request failed, its connection is closed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "HTTP server: a request failed, its connection is closed: unknown exception\n");
    }
    if (keep) GiveBack(std::move(conn));
  }
}

void RequestGate::Stop() {
  std::call_once(m_Stopped, [this] {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Stopping = true;
      m_Incoming.clear();
    }
    const uint64_t one = 1;
    (void)!::write(m_Wake, &one, sizeof one);
    m_JobReady.notify_all();
    if (m_GateThread.joinable()) m_GateThread.join();
    for (std::thread& t : m_Workers) {
      if (t.joinable()) t.join();
    }
  });
}

}  // namespace kzr::pexo
