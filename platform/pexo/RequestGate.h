#pragma once
// Slow-client protection of the HTTP server: a connection holds no request
// thread until its whole request head (and a small body) has arrived.
//
// One gate thread waits on every open connection at once. It reads what
// arrives into the connection's buffer until the head is complete ("\r\n\r\n")
// and, when the head announces a Content-Length of at most bufferedBody (and
// does not wait for "100 Continue"), until that body is there too; only
// then is the connection handed to one of
// the request threads, which answers exactly one request from the buffer
// (larger bodies are read there, within the same deadline) and gives the
// connection back to the gate for its next request. So idle keep-alive
// connections and clients that send a request slowly wait in the gate,
// costing a buffer, never a thread.
//
// HTTPS: given a TLS context, the gate also does each connection's TLS
// handshake, without blocking, and buffers the decrypted request; the
// request threads then read and write through the same TLS session.
//
// Limits: a request must arrive within requestDeadline from its first byte
// (or from the end of the answer before it; for the first request of an
// HTTPS connection, from the start of its handshake): otherwise the gate
// answers 408 (nothing when no byte of a request came) and closes the
// connection. A head longer than maxHeadBytes or with more than
// maxHeaderLines lines gets 431. At most maxConnections connections wait
// in the gate; a new one beyond that pushes out the one that has waited
// longest.
//
// Framing: every request head is checked strictly (RequestHead.h) before a
// request thread sees it: one whose body length has no one plain reading
// gets 400 (501 for a coding other than chunked), one that declares a body
// over maxBodyBytes gets 413 at once, before any "100 Continue". A refusal
// ends the connection: the gate answers, closes its sending side, and then
// reads and drops what the client still sends until it closes (at most for
// the request's time), so that the answer is not lost to a reset and
// nothing after the refused head is read as a request.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// OpenSSL's context and session types (SSL_CTX, SSL).
struct ssl_ctx_st;
struct ssl_st;

namespace kzr::pexo {

struct GateLimits {
  std::chrono::milliseconds requestDeadline{10000};
  std::chrono::milliseconds writeTimeout{15000};
  size_t maxHeadBytes = 16 * 1024;
  size_t maxHeaderLines = 100;
  size_t bufferedBody = 64 * 1024;
  uint64_t maxBodyBytes = 1024 * 1024;  // a larger declared body is refused
  size_t maxConnections = 512;
  // Enough that action handlers waiting up to 30 s for a busy monitored
  // server do not hold up page loads.
  size_t requestThreads = 64;
};

// One client connection: its socket (non-blocking; every wait is a poll
// bounded by a deadline), its TLS session if any, the bytes read ahead, and
// the deadline of the request being read. Reads serve the buffer first.
class GateConnection {
 public:
  // With `tls`, the connection speaks TLS as the server side of that context.
  GateConnection(int fd, const GateLimits& limits, ssl_ctx_st* tls);
  ~GateConnection();
  GateConnection(const GateConnection&) = delete;
  GateConnection& operator=(const GateConnection&) = delete;

  int Fd() const { return m_Fd; }
  // Bytes from the buffer, then from the socket until the deadline; -1 after
  // it, 0 at the end of the stream.
  ssize_t Read(char* ptr, size_t size);
  // Sends everything (waits up to the write time-out for room); -1 on failure.
  ssize_t Write(const char* ptr, size_t size);
  bool Readable() const;
  bool Writable() const;
  // False when the connection could not be set up (no TLS session).
  bool Usable() const { return m_Usable; }
  // "ip", port of the peer or of this end.
  void Peer(std::string& ip, int& port) const;
  void Local(std::string& ip, int& port) const;

 private:
  friend class RequestGate;
  struct TlsFree {
    void operator()(ssl_st* tls) const;
  };
  // What a TLS call that did not succeed waits for: POLLIN or POLLOUT; 0
  // when the connection has ended (closed, or failed: m_TlsFailed).
  short TlsWait(int result);
  // Sends what the socket takes at once (a refusal before closing).
  void SendNow(const std::string& text);
  // After a refusal: ends the TLS session and the sending side, drops what
  // was read, and waits until `deadline` at most for the client to close.
  void EndAfterRefusal(std::chrono::steady_clock::time_point deadline);
  // Reads and drops what has come; false once the client has closed.
  bool Drain();

  int m_Fd;
  const GateLimits& m_Limits;
  std::unique_ptr<ssl_st, TlsFree> m_Tls;
  bool m_Usable = true;
  bool m_Handshaken = false;
  bool m_TlsFailed = false;
  bool m_WantWrite = false;  // the TLS session waits for room to write
  uint32_t m_Events = 0;     // what the gate's epoll watches for
  std::string m_Buffer;      // read ahead, not yet consumed
  size_t m_Pos = 0;          // first unconsumed byte of m_Buffer
  std::chrono::steady_clock::time_point m_Deadline;
  bool m_Ready = false;    // the head (and small body) is complete
  bool m_Closing = false;  // refused: waits for the client to close
};

class RequestGate {
 public:
  // `serve` answers one request from the connection; it returns true when
  // the connection may carry another request.
  using Serve = std::function<bool(GateConnection&)>;

  // With `tls` (kept by the caller for the gate's lifetime), every
  // connection speaks TLS.
  RequestGate(const GateLimits& limits, Serve serve, ssl_ctx_st* tls = nullptr);
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Takes over a freshly accepted socket (closes it once stopped).
  void Admit(int fd);
  // Closes every waiting connection, lets the request threads finish what
  // they were given, and ends all threads. Idempotent.
  void Stop();

 private:
  void GateLoop();
  void WorkerLoop();
  void Hand(std::unique_ptr<GateConnection> conn);      // to a request thread
  void GiveBack(std::unique_ptr<GateConnection> conn);  // after an answer
  void Watch(std::unique_ptr<GateConnection> conn);     // gate thread only
  // Reads what the socket has (doing the TLS handshake first); false when
  // the connection must close.
  bool Fill(GateConnection& conn);
  // Watches for what the connection waits for (room to write for TLS).
  void Interest(GateConnection& conn);
  // Whether the buffered bytes hold a whole request (sets m_Ready); a reply
  // code (431, 400, 413, 501) in `refuse` when the request is refused.
  void CheckComplete(GateConnection& conn, int* refuse) const;
  // Answers `status` and ends the connection (EndAfterRefusal).
  void Refuse(GateConnection& conn, int status) const;

  GateLimits m_Limits;
  Serve m_Serve;
  ssl_ctx_st* m_Tls;
  int m_Epoll = -1;
  int m_Wake = -1;

  std::mutex m_Mutex;  // guards the fields below
  bool m_Stopping = false;
  std::vector<std::unique_ptr<GateConnection>> m_Incoming;  // for the gate thread
  std::deque<std::unique_ptr<GateConnection>> m_Jobs;       // for the request threads
  std::condition_variable m_JobReady;

  std::map<int, std::unique_ptr<GateConnection>> m_Waiting;  // gate thread only
  std::thread m_GateThread;
  std::vector<std::thread> m_Workers;
  std::once_flag m_Stopped;
};

}  // namespace kzr::pexo
