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
// A bounded share per turn: the gate gives each ready connection one read
// of at most kReadBytes (over TLS one read of at most one record) and then
// goes on to the next, so that a client that never stops sending holds the
// gate no longer than any other, and every deadline holds whatever a client
// sends. A request may take at most ReaderLimits::MaxRequestBytes on the
// wire, chunk lines and empty lines included (413 past it).
//
// HTTPS: given a TLS context, the gate also does each connection's TLS
// handshake, without blocking, and reads the decrypted request; the
// request threads then write their answers through the same TLS session.
//
// Limits: a request must arrive within requestDeadline from the start of
// its connection (or from the end of the answer before it; over HTTPS the
// first one counts its handshake): otherwise the gate answers 408 (nothing
// when no byte of a request came) and closes the connection. A body that
// gets no byte for bodyStall while the gate reads it gets 408 too. A head
// longer than maxHeadBytes (with the empty lines before it) or with more
// than maxHeaderLines header lines gets 431; a body over maxBodyBytes gets
// 413 as soon as its length, or the chunks so far, pass it. At most
// maxConnections connections wait in the gate; a new one beyond that pushes
// out the one that has waited longest.
//
// Bodies held: each body's first bodyAllowance bytes are its connection's
// own, so that a small body never waits for another's. Past them, bodies
// share a room of maxHeldBodies: a body whose next read could take the
// memory they hold past it waits, unread (heads are read still), until
// bodies are answered or refused; one that waits still has its request's
// time. Should the waiting bodies hold all of the room themselves, the one
// that holds most is read on alone, so that some body always ends. Memory
// is counted as the buffers hold it (their capacity): together the bodies
// past their allowance never hold more than maxHeldBodies + maxBodyBytes.
// Each waiting connection holds besides at most its read buffer
// (maxHeadBytes + kReadBytes), one head and its allowance.
//
// The gate's own answers (a refusal, "100 Continue") are written whole
// before anything else is written on the connection: what the socket does
// not take at once waits in the gate until it does, and the connection goes
// to a request thread only once it is written; one not written by the
// request's deadline ends the connection.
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
  // What one read of a connection takes at most: the gate's share per
  // connection and turn (the largest TLS record's data).
  static constexpr size_t kReadBytes = 16 * 1024;

  std::chrono::milliseconds requestDeadline{10000};
  // A body that gets no byte for this long, while it is read, is refused.
  std::chrono::milliseconds bodyStall{5000};
  std::chrono::milliseconds writeTimeout{15000};
  size_t maxHeadBytes = 16 * 1024;
  size_t maxHeaderLines = 100;
  uint64_t maxBodyBytes = 1024 * 1024;  // a larger body is refused
  // Each connection's own room for its body; the pages post forms of a
  // few KiB.
  uint64_t bodyAllowance = 64 * 1024;
  // The room that bodies share past their allowance: sixteen at the bound.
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
  using Clock = std::chrono::steady_clock;
  struct TlsFree {
    void operator()(ssl_st* tls) const;
  };
  // What a TLS call that did not succeed waits for: POLLIN or POLLOUT; 0
  // when the connection has ended (closed, or failed: m_TlsFailed).
  short TlsWait(int result);
  // Writes the gate's own answer (a refusal, a "100 Continue") after what
  // waits to be written; what the socket does not take waits in m_Out.
  void Send(const std::string& text);
  // Writes what the socket takes of m_Out; false when the connection failed.
  bool Flush();
  // After a refusal: drops what was read and the request, waits until
  // `deadline` at most for the client to close, and ends the TLS session
  // and the sending side once the answer is written (EndSending).
  void EndAfterRefusal(Clock::time_point deadline);
  void EndSending();
  // Reads and drops what has come (one read); false once the client has closed.
  bool Drain();
  // Whether the TLS session holds input that the socket will not tell of.
  bool PendingInput() const;
  // The body being read or framed, and the memory its buffer takes past
  // the connection's own allowance (its part of the shared room).
  bool ReadingBody() const;
  uint64_t RoomNeeded(size_t capacity) const;
  // Counts what the connection's buffers hold now in the gate's counts.
  void Recount();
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
  uint64_t m_Turn = 0;       // the gate's last turn that read it
  std::string m_Buffer;      // read ahead, not yet framed
  std::string m_Out;         // the gate's own answer, not yet written
  short m_OutWait = 0;       // what writing it waits for (POLLOUT, or POLLIN over TLS)
  Clock::time_point m_Deadline;
  // When the body being read must have sent more (max: no body is read).
  Clock::time_point m_BodyDeadline = Clock::time_point::max();
  std::unique_ptr<RequestReader> m_Reader;  // the request being framed
  uint64_t m_Counted = 0;                   // its body's part of the shared room, as counted
  uint64_t m_CountedBuffers = 0;            // all its buffers, as counted
  std::string m_Head;                       // the framed request ...
  std::string m_Body;
  size_t m_Served = 0;        // ... and how much of it a request thread has read
  bool m_Ready = false;       // the request is framed
  bool m_Paused = false;      // its body is not read while the room is full
  bool m_Exempt = false;      // its body is read all the same (ResumeBodies)
  bool m_Closing = false;     // refused: waits for the client to close
  bool m_EndSending = false;  // ... and ends its sending side once m_Out is written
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
  // The memory of bodies past their allowance (the shared room) that the
  // connections hold now, and the most they held.
  uint64_t HeldBodyBytes() const { return m_HeldBodies.load(); }
  uint64_t PeakHeldBodyBytes() const { return m_PeakHeldBodies.load(); }
  // The memory of all the connections' buffers (read ahead, heads, bodies,
  // answers of the gate's own) now, and the most it was.
  uint64_t BufferedBytes() const { return m_Buffered.load(); }
  uint64_t PeakBufferedBytes() const { return m_PeakBuffered.load(); }

 private:
  friend class GateConnection;
  using Clock = std::chrono::steady_clock;
  using Watched = std::map<int, std::unique_ptr<GateConnection>>;
  // What a connection waits for after Progress.
  enum class Next { kWait, kServe, kClose };

  void GateLoop();
  void WorkerLoop();
  void Hand(std::unique_ptr<GateConnection> conn);      // to a request thread
  void GiveBack(std::unique_ptr<GateConnection> conn);  // after an answer
  void Watch(std::unique_ptr<GateConnection> conn);     // gate thread only
  void Unwatch(Watched::iterator it);
  // Acts on what Progress found for the watched connection at `it`.
  void Settle(Watched::iterator it, Next next);
  // One turn of a watched connection that `events` (of epoll; 0 for none)
  // tell of: writes what waits, drains a refused one, or goes on (Progress).
  void Turn(Watched::iterator it, uint32_t events);
  // Reads once (doing the TLS handshake first) while the request is not
  // framed, up to a head's size ahead; `got` tells whether anything came.
  // False when the connection has ended.
  bool Fill(GateConnection& conn, bool* got);
  // Frames what has been read and, as long as the request is not framed
  // and its body may be read, reads once more and frames that; refuses the
  // request (Refuse) when it must. Times the body (bodyStall) and counts
  // the connection's buffers after it (Advance does the rest).
  Next Progress(GateConnection& conn);
  Next Advance(GateConnection& conn, bool* got);
  // Frames what has been read; a reply code (431, 400, 413, 501) when the
  // request is refused, else 0.
  int Frame(GateConnection& conn);
  // Whether the connection's body must wait for room among the held bodies
  // before `bytes` more of it are read.
  bool MustPause(const GateConnection& conn, size_t bytes) const;
  // Reads on the bodies that waited for room, once the room has changed.
  void ResumeBodies();
  // Watches for what the connection waits for (room to write its answer or
  // for its TLS session; nothing while paused).
  static uint32_t EventsFor(const GateConnection& conn);
  void Interest(GateConnection& conn);
  // Answers `status` and ends the connection (EndAfterRefusal).
  void Refuse(GateConnection& conn, int status) const;
  // Counts body bytes held past the allowances (a positive `change`) or
  // given up, and all buffers alike.
  void CountBodies(int64_t change);
  void CountBuffers(int64_t change);

  GateLimits m_Limits;
  Serve m_Serve;
  ssl_ctx_st* m_Tls;
  int m_Epoll = -1;
  int m_Wake = -1;
  std::atomic<uint64_t> m_HeldBodies{0};
  std::atomic<uint64_t> m_PeakHeldBodies{0};
  std::atomic<uint64_t> m_Buffered{0};
  std::atomic<uint64_t> m_PeakBuffered{0};
  std::atomic<bool> m_AnyPaused{false};    // bodies wait for room
  std::atomic<bool> m_RoomChanged{false};  // ... and should look again

  std::mutex m_Mutex;  // guards the fields below
  bool m_Stopping = false;
  std::vector<std::unique_ptr<GateConnection>> m_Incoming;  // for the gate thread
  std::deque<std::unique_ptr<GateConnection>> m_Jobs;       // for the request threads
  std::condition_variable m_JobReady;

  // Gate thread only: the waiting connections, the ones to turn again
  // without an event (input that the TLS session holds), and the turn.
  Watched m_Waiting;
  std::vector<int> m_Again;
  uint64_t m_Turn = 0;
  std::thread m_GateThread;
  std::vector<std::thread> m_Workers;
  std::once_flag m_Stopped;
};

}  // namespace kzr::pexo
