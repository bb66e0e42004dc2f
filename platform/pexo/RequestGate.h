#pragma once
// Slow-client protection of the HTTP server: a connection holds no request
// thread until its whole request, head and body, has arrived.
//
// One gate thread waits on every open connection at once. It reads what
// arrives and frames each request there (RequestReader.h): the head is
// checked strictly, the body read whole (de-chunked) within its bound, and
// the gate itself tells a client that asks for it to go on ("100
// Continue"). Only then is the connection handed to one of the request
// threads, which answers exactly one request, read from what the gate has
// framed (the head with one plain Content-Length, then the body), and gives
// the connection back to the gate for its next request. So idle keep-alive
// connections and clients that send a request slowly, head or body, wait
// in the gate, costing a buffer, never a thread.
//
// HTTPS: given a TLS context, the gate also does each connection's TLS
// handshake, without blocking, and reads the decrypted request; the
// request threads then write their answers through the same TLS session.
//
// Limits: a request must arrive within requestDeadline from its first byte
// (or from the end of the answer before it; for the first request of an
// HTTPS connection, from the start of its handshake): otherwise the gate
// answers 408 (nothing when no byte of a request came) and closes the
// connection. A head longer than maxHeadBytes or with more than
// maxHeaderLines header lines gets 431; a body over maxBodyBytes gets 413
// as soon as its length, or the chunks so far, pass it. At most
// maxConnections connections wait in the gate; a new one beyond that pushes
// out the one that has waited longest.
//
// Bodies held: once the gate's connections hold maxHeldBodies of body
// bytes together, the gate stops reading bodies (not heads) until bodies
// are answered or refused, so that many large or slow bodies cannot take
// the memory, and a request without a body is never held up by them. A body
// whose reading is stopped still has its request's time to arrive. Should
// the stopped bodies hold all the room themselves, the one that holds most
// is read on alone, so that some body always ends: together they never
// hold more than maxHeldBodies + maxBodyBytes and one read.
//
// Framing: every request is read strictly before a request thread sees
// it; one whose framing has no one plain reading gets 400 (501 for a coding
// other than chunked). A refusal ends the connection: the gate answers,
// closes its sending side, and then reads and drops what the client still
// sends until it closes (at most for the request's time), so that the
// answer is not lost to a reset and nothing after the refused request is
// read as a request.
#include <sys/types.h>

#include <atomic>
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
  uint64_t maxBodyBytes = 1024 * 1024;  // a larger body is refused
  // Sixteen bodies at the bound; the pages post forms of a few KiB.
  uint64_t maxHeldBodies = 16 * 1024 * 1024;
  size_t maxConnections = 512;
  // Enough that action handlers waiting up to 30 s for a busy monitored
  // server do not hold up page loads.
  size_t requestThreads = 64;
};

class RequestGate;
class RequestReader;

// One client connection: its socket (non-blocking; every wait is a poll
// bounded by a deadline), its TLS session if any, the bytes read ahead, the
// request being framed and its deadline. A request thread reads the framed
// request and writes its answer.
class GateConnection {
 public:
  // With `tls`, the connection speaks TLS as the server side of that context.
  GateConnection(int fd, RequestGate& gate, ssl_ctx_st* tls);
  ~GateConnection();
  GateConnection(const GateConnection&) = delete;
  GateConnection& operator=(const GateConnection&) = delete;

  int Fd() const { return m_Fd; }
  // Bytes of the framed request (its head, then its body); 0 at its end.
  ssize_t Read(char* ptr, size_t size);
  // Sends everything (waits up to the write time-out for room); -1 on failure.
  ssize_t Write(const char* ptr, size_t size);
  // Whether bytes of the framed request are left.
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
  // Sends what the socket takes at once (a refusal before closing, a
  // "100 Continue").
  void SendNow(const std::string& text);
  // After a refusal: ends the TLS session and the sending side, drops what
  // was read, and waits until `deadline` at most for the client to close.
  void EndAfterRefusal(std::chrono::steady_clock::time_point deadline);
  // Reads and drops what has come; false once the client has closed.
  bool Drain();
  // Counts the body bytes that the request being read holds now.
  void CountBody();
  // Drops the request framed or being framed, and its count.
  void DropRequest();

  int m_Fd;
  RequestGate& m_Gate;
  const GateLimits& m_Limits;
  std::unique_ptr<ssl_st, TlsFree> m_Tls;
  bool m_Usable = true;
  bool m_Handshaken = false;
  bool m_TlsFailed = false;
  bool m_WantWrite = false;  // the TLS session waits for room to write
  uint32_t m_Events = 0;     // what the gate's epoll watches for
  std::string m_Buffer;      // read ahead, not yet framed
  std::chrono::steady_clock::time_point m_Deadline;
  std::unique_ptr<RequestReader> m_Reader;  // the request being framed
  uint64_t m_Counted = 0;                   // its body bytes in the gate's count
  std::string m_Head;                       // the framed request ...
  std::string m_Body;
  size_t m_Served = 0;     // ... and how much of it a request thread has read
  bool m_Ready = false;    // the request is framed
  bool m_Paused = false;   // its body is not read while the gate holds enough
  bool m_Exempt = false;   // its body is read all the same (ResumeBodies)
  bool m_Closing = false;  // refused: waits for the client to close
};

class RequestGate {
 public:
  // `serve` answers one request from the connection; it returns true when
  // the connection may carry another.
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
  // The body bytes that the connections hold now, and the most they held.
  uint64_t HeldBodyBytes() const { return m_HeldBodies.load(); }
  uint64_t PeakHeldBodyBytes() const { return m_PeakHeldBodies.load(); }

 private:
  friend class GateConnection;
  // What a connection waits for after Progress.
  enum class Next { kWait, kServe, kClose };

  void GateLoop();
  void WorkerLoop();
  void Hand(std::unique_ptr<GateConnection> conn);      // to a request thread
  void GiveBack(std::unique_ptr<GateConnection> conn);  // after an answer
  void Watch(std::unique_ptr<GateConnection> conn);     // gate thread only
  void Unwatch(std::map<int, std::unique_ptr<GateConnection>>::iterator it);
  // Reads what the socket has (doing the TLS handshake first), as long as
  // the request is not framed, up to a head's size ahead; `got` tells
  // whether anything came. False when the connection has ended.
  bool Fill(GateConnection& conn, bool* got);
  // Reads and frames the connection's request as far as what has come
  // allows; refuses it (Refuse) when it must.
  Next Progress(GateConnection& conn);
  // Frames what has been read; a reply code (431, 400, 413, 501) when the
  // request is refused, else 0.
  int Frame(GateConnection& conn);
  // Whether the connection's body must wait for room among the held bodies.
  bool MustPause(const GateConnection& conn) const;
  // Reads on the bodies that waited for room, once there is some; `settle`
  // acts on what Progress finds for each.
  template <class Settle>
  void ResumeBodies(Settle settle);
  // Watches for what the connection waits for (room to write for TLS;
  // nothing while paused).
  void Interest(GateConnection& conn);
  // Answers `status` and ends the connection (EndAfterRefusal).
  void Refuse(GateConnection& conn, int status) const;
  // Counts body bytes held (a positive `change`) or given up.
  void CountBodies(int64_t change);

  GateLimits m_Limits;
  Serve m_Serve;
  ssl_ctx_st* m_Tls;
  int m_Epoll = -1;
  int m_Wake = -1;
  std::atomic<uint64_t> m_HeldBodies{0};
  std::atomic<uint64_t> m_PeakHeldBodies{0};
  std::atomic<bool> m_AnyPaused{false};  // the gate thread waits for room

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
