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
#include <cstring>

#include "platform/pexo/RequestHead.h"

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

GateConnection::GateConnection(int fd, const GateLimits& limits, ssl_ctx_st* tls)
    : m_Fd(fd), m_Limits(limits), m_Deadline(Clock::now() + limits.requestDeadline) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (tls != nullptr) {
    ERR_clear_error();
    m_Tls.reset(SSL_new(tls));
    if (m_Tls && SSL_set_fd(m_Tls.get(), fd) == 1) {
      // Writes may end part way (the socket is full) and go on from where
      // they stopped, with the rest of the same data.
      SSL_set_mode(m_Tls.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    } else {
      m_Tls.reset();
      m_Usable = false;
    }
    ERR_clear_error();
  }
}

GateConnection::~GateConnection() {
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
  if (m_Pos < m_Buffer.size()) {
    const size_t n = std::min(size, m_Buffer.size() - m_Pos);
    std::memcpy(ptr, m_Buffer.data() + m_Pos, n);
    m_Pos += n;
    if (m_Pos == m_Buffer.size()) {
      m_Buffer.clear();
      m_Pos = 0;
    }
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    // The request's deadline bounds a slow body as it bounds a slow head.
    if (MillisLeft(m_Deadline) == 0) return -1;
    short events = POLLIN;
    if (m_Tls) {
      ERR_clear_error();
      const int n = SSL_read(m_Tls.get(), ptr, ClampedSize(size));
      if (n > 0) return n;
      events = TlsWait(n);
      if (events == 0) return m_TlsFailed ? -1 : 0;
    } else {
      const ssize_t n = ::recv(m_Fd, ptr, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
    if (!WaitFor(m_Fd, events, m_Deadline)) return -1;
  }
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

void GateConnection::SendNow(const std::string& text) {
  if (!m_Tls) {
    ::send(m_Fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } else if (m_Handshaken && !m_TlsFailed) {
    ERR_clear_error();
    SSL_write(m_Tls.get(), text.data(), ClampedSize(text.size()));
    ERR_clear_error();
  }
}

void GateConnection::EndAfterRefusal(Clock::time_point deadline) {
  if (m_Tls && m_Handshaken && !m_TlsFailed) {
    ERR_clear_error();
    SSL_shutdown(m_Tls.get());
    ERR_clear_error();
  }
  ::shutdown(m_Fd, SHUT_WR);
  m_Closing = true;
  m_Ready = false;
  m_WantWrite = false;
  m_Buffer.clear();
  m_Pos = 0;
  m_Deadline = deadline;
}

bool GateConnection::Drain() {
  char chunk[16384];
  // A bounded share of the gate thread at a time; the rest at the next wake.
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = ::recv(m_Fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  return true;
}

bool GateConnection::Readable() const {
  if (m_Pos < m_Buffer.size()) return true;
  if (m_Tls && SSL_pending(m_Tls.get()) > 0) return true;
  return WaitFor(m_Fd, POLLIN, m_Deadline);
}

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
  auto conn = std::make_unique<GateConnection>(fd, m_Limits, m_Tls);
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
  conn->m_Ready = false;
  conn->m_Deadline = Clock::now() + m_Limits.requestDeadline;
  // What has come already: a pipelined request, or bytes that the TLS
  // session holds decrypted, of which the socket would never tell.
  const bool open = Fill(*conn);
  int refuse = 0;
  CheckComplete(*conn, &refuse);
  if (refuse != 0) {
    Refuse(*conn, refuse);  // then waits in the gate until it has closed
  } else if (conn->m_Ready) {
    Hand(std::move(conn));
    return;
  }
  if (!open) return;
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

void RequestGate::Watch(std::unique_ptr<GateConnection> conn) {
  if (m_Waiting.size() >= m_Limits.maxConnections) {
    // Full: the connection that has waited longest makes room.
    auto oldest = std::min_element(m_Waiting.begin(), m_Waiting.end(), [](const auto& a, const auto& b) {
      return a.second->m_Deadline < b.second->m_Deadline;
    });
    ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, oldest->first, nullptr);
    m_Waiting.erase(oldest);
  }
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | (conn->m_WantWrite ? EPOLLOUT : 0u);
  ev.data.fd = conn->Fd();
  if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, conn->Fd(), &ev) != 0) return;  // closes it
  conn->m_Events = ev.events;
  m_Waiting[conn->Fd()] = std::move(conn);
}

void RequestGate::Interest(GateConnection& conn) {
  const uint32_t events = EPOLLIN | EPOLLRDHUP | (conn.m_WantWrite ? EPOLLOUT : 0u);
  if (events == conn.m_Events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = conn.Fd();
  if (::epoll_ctl(m_Epoll, EPOLL_CTL_MOD, conn.Fd(), &ev) == 0) conn.m_Events = events;
}

bool RequestGate::Fill(GateConnection& conn) {
  char chunk[8192];
  for (;;) {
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
    conn.m_Buffer.append(chunk, static_cast<size_t>(n));
    // Enough for a whole head and a buffered body: the connection is then
    // either ready or refused, so nothing is left waiting unseen.
    if (conn.m_Buffer.size() - conn.m_Pos > m_Limits.maxHeadBytes + m_Limits.bufferedBody) return true;
  }
}

void RequestGate::CheckComplete(GateConnection& conn, int* refuse) const {
  *refuse = 0;
  // Empty lines before a request line are skipped (a client may end a body
  // with one CRLF too many).
  while (conn.m_Buffer.compare(conn.m_Pos, 2, "\r\n") == 0) conn.m_Pos += 2;
  if (conn.m_Pos == conn.m_Buffer.size()) {
    conn.m_Buffer.clear();
    conn.m_Pos = 0;
  }
  const std::string_view data(conn.m_Buffer.data() + conn.m_Pos, conn.m_Buffer.size() - conn.m_Pos);
  // The head ends with its first empty line: found whatever its line ends
  // are, so that a head with a line ended by LF alone is refused, not
  // waited for.
  size_t headEnd = std::string_view::npos;
  for (size_t lf = data.find('\n'); lf != std::string_view::npos && lf + 1 < data.size();
       lf = data.find('\n', lf + 1)) {
    if (data[lf + 1] == '\n') {
      headEnd = lf + 2;
      break;
    }
    if (data[lf + 1] == '\r' && lf + 2 < data.size() && data[lf + 2] == '\n') {
      headEnd = lf + 3;
      break;
    }
  }
  const size_t headSize = headEnd == std::string_view::npos ? data.size() : headEnd;
  const std::string_view head = data.substr(0, headSize);
  if (headSize > m_Limits.maxHeadBytes ||
      static_cast<size_t>(std::count(head.begin(), head.end(), '\n')) > m_Limits.maxHeaderLines + 1) {
    *refuse = 431;
    return;
  }
  if (headEnd == std::string_view::npos) return;
  const HeadFraming framing = CheckRequestHead(head, m_Limits.maxBodyBytes);
  if (framing.refuse != 0) {
    *refuse = framing.refuse;
    return;
  }
  // No body, chunks, a client that waits to be told to send its body, or a
  // body larger than the buffer: read by the request thread within the
  // deadline.
  if (framing.chunked || framing.expectContinue || framing.length == 0 || framing.length > m_Limits.bufferedBody) {
    conn.m_Ready = true;
    return;
  }
  conn.m_Ready = data.size() >= headSize + framing.length;
}

void RequestGate::Refuse(GateConnection& conn, int status) const {
  const char* text = status == 431   ? "431 Request Header Fields Too Large"
                     : status == 408 ? "408 Request Timeout"
                     : status == 413 ? "413 Payload Too Large"
                     : status == 501 ? "501 Not Implemented"
                                     : "400 Bad Request";
  conn.SendNow(std::string("HTTP/1.1 ") + text +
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

    // Wake at the nearest deadline, and at least every quarter second.
    int wait = 250;
    for (const auto& [fd, conn] : m_Waiting) wait = std::min(wait, MillisLeft(conn->m_Deadline));
    const int n = ::epoll_wait(m_Epoll, events.data(), static_cast<int>(events.size()), wait);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_Wake) {
        uint64_t count;
        (void)!::read(m_Wake, &count, sizeof count);
        continue;
      }
      auto it = m_Waiting.find(fd);
      if (it == m_Waiting.end()) continue;
      GateConnection& conn = *it->second;
      if (conn.m_Closing) {
        if (!conn.Drain()) {
          ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, fd, nullptr);
          m_Waiting.erase(it);
        }
        continue;
      }
      const bool open = Fill(conn);
      int refuse = 0;
      CheckComplete(conn, &refuse);
      if (refuse != 0) Refuse(conn, refuse);  // then waits here until it has closed
      if (!open && !conn.m_Ready) {
        ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_Waiting.erase(it);
        continue;
      }
      if (!conn.m_Ready) {
        Interest(conn);
        continue;
      }
      ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, fd, nullptr);
      std::unique_ptr<GateConnection> ready = std::move(it->second);
      m_Waiting.erase(it);
      Hand(std::move(ready));
    }
    // Requests that did not arrive in time.
    const Clock::time_point now = Clock::now();
    for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
      if (it->second->m_Deadline <= now) {
        const GateConnection& late = *it->second;
        if (!late.m_Closing && late.m_Buffer.size() > late.m_Pos) Refuse(*it->second, 408);
        ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, it->first, nullptr);
        it = m_Waiting.erase(it);
      } else {
        ++it;
      }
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
    try {
      keep = m_Serve(*conn);
    } catch (...) {
      keep = false;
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
