#pragma once
// Slow-client protection of the HTTP server: no client holds a request
// thread, a connection slot that a request under way needs, or a core.
//
// The gate accepts the connections itself (Listen), each once its first
// bytes have come (TCP_DEFER_ACCEPT: one that only connects waits in the
// system, some seconds at most), and gives each to one of its loops
// (GateLoop.h), a few threads that each wait on their share of the
// connections at once. A loop reads what arrives and frames each
// request there (RequestReader.h): the head is checked strictly, the body
// read whole (de-chunked) within its bound, and the loop itself tells a
// client that asks for it to go on ("100 Continue"). Only then is the
// request handed to one of the request threads, which reads it as framed
// (the head with one plain Content-Length, then the body) and writes its
// whole answer into the connection, never to the socket. The connection
// goes back to its loop, which writes the answer as the socket takes it,
// ending it should the client take nothing of it for writeStall, and frames the
// connection's next request only once that answer is written. So idle
// keep-alive connections, clients that send a request slowly, head or
// body, and clients that do not read their answers wait in a loop, costing
// a buffer and one answer, never a thread.
//
// Threads: when every request thread is busy, the loops still read and
// frame requests, each within its time; a framed request waits in its loop,
// whole and without a deadline, until a thread is free. So the requests
// handed over and not yet answered stay about as many as the threads.
//
// A bounded share per turn: a loop gives each ready connection one read of
// at most kReadBytes (over TLS one read of at most one record) and one
// write of at most kWriteBytes, and then goes on to the next. A request may
// take at most ReaderLimits::MaxRequestBytes on the wire, chunk lines and
// empty lines included (413 past it).
//
// HTTPS: given a TLS context, the loops also do each connection's TLS
// handshake, without blocking, read the decrypted request and write the
// answer through the same TLS session.
//
// Slots: at most maxConnections connections at once, of which one peer
// address holds at most connectionsPerAddress; every connection counts,
// whether a loop watches it or a request thread answers it, until it ends.
// The acceptor takes every connection off the listening queue as it comes,
// full gate or not, and decides there (GateSlots::Arrive), at a bounded
// cost, nothing read: one whose address holds its share is turned away at
// once (closed with a reset, no TLS handshake, no buffer), unless one of its
// own may make room; any other takes a free slot, or waits for one (a few
// at once, requestDeadline / 2 at most, or GateSlots::kLeastWait when that
// is more, then turned away), and the acceptor
// asks the loops to give up connections that may make room, the one that
// moves least first: idle ones, then lingering ones, once their answer has
// arrived, then handshakes, requests and answers moving slower than
// GateSlots::kMinimumPace (GateSlots.h). The first slot that comes free
// goes to the waiting connection whose address holds fewest, and the spare
// ones go one to an address, to addresses that hold none: a newcomer is
// never kept behind a crowd's reconnects. The acceptor is the one way in:
// a socket connected elsewhere (HandOver: a test's) is decided by it too. The loop that owns a connection
// decides, by its state (GateConnection::State); one that moves fast
// enough, one whose request has come whole and one whose body's bytes have
// come and wait for room are never given up.
//
// Limits: a request must arrive within requestDeadline from the start of
// its connection (or from the end of the answer before it; over HTTPS the
// first one counts its handshake): otherwise the gate refuses it, 408
// (nothing when no byte of a request came), and closes the connection. A body that
// gets no byte for bodyStall while the gate reads it gets 408 too. A head
// longer than maxHeadBytes (with the empty lines before it) or with more
// than maxHeaderLines header lines gets 431; a body over maxBodyBytes gets
// 413 as soon as its length, or the chunks so far, pass it.
//
// Bodies held: each body's first bodyAllowance bytes are its connection's
// own, so that a small body never waits for another's. Past them, bodies
// share a room of maxHeldBodies: a body whose next read could take the
// memory they hold past it waits, unread (heads are read still), until
// bodies are answered or refused; one that waits still has its request's
// time. Should the waiting bodies hold all of the room themselves, one of
// them is read on alone, so that some body always ends. Memory is counted
// as the buffers hold it (their capacity): together the bodies past their
// allowance never hold more than maxHeldBodies + maxBodyBytes. Each
// connection holds besides at most its read buffer (maxHeadBytes +
// kReadBytes), one head, its allowance and one answer.
//
// The gate's own answers (a refusal, "100 Continue") go after what waits to
// be written, as answers do: nothing is read or handed on until they are
// written.
//
// Framing: every request is read strictly before a request thread sees
// it; one whose framing has no one plain reading gets 400 (501 for a coding
// other than chunked). A refusal ends the connection: the gate answers,
// closes its sending side, and then reads and drops what the client still
// sends until it closes (at most for the request's time), so that the
// answer is not lost to a reset and nothing after the refused request is
// read as a request. A connection's last answer ("Connection: close":
// the client asked for it, an error answer, or the connection's last
// request) ends it the same way once the answer is written: requests
// pipelined behind it are read and dropped, not left to reset it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pexo/GateConnection.h"
#include "platform/pexo/GateSlots.h"

namespace kzr::pexo {

class GateLoop;

class RequestGate {
 public:
  using Clock = std::chrono::steady_clock;
  // `serve` answers one request from the connection; it returns true when
  // the connection may carry another.
  using Serve = std::function<bool(GateConnection&)>;

  // With `tls` (kept by the caller for the gate's lifetime), every
  // connection speaks TLS.
  RequestGate(const GateLimits& limits, Serve serve, ssl_ctx_st* tls = nullptr);
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Accepts the connections of the listening socket `fd` (kept open by the
  // caller until Stop) on the acceptor's thread, as they come. `ended` is
  // called once, should the socket or the acceptor fail (not at a stop): on
  // the acceptor's thread, or, when the acceptor has ended already, at once
  // on the caller's, before Listen returns.
  void Listen(int fd, std::function<void()> ended = {});
  // A socket connected elsewhere (a test's socket pair), which the acceptor
  // decides as one it accepted, once its first bytes have come or the
  // system's wait for them has passed (DeferWait): a slot, a wait for one,
  // or turned away. Closed at once once the gate has stopped.
  void HandOver(int fd);
  // Stops accepting, closes every connection (an answer under way once it
  // is written or GateLimits::kStopGrace has passed, then cut with a reset),
  // lets the request threads finish what they were given, and ends all
  // threads. Idempotent.
  void Stop();

  // The memory of bodies past their allowance (the shared room) that the
  // connections hold now, and the most they held.
  uint64_t HeldBodyBytes() const { return m_HeldBodies.load(); }
  uint64_t PeakHeldBodyBytes() const { return m_PeakHeldBodies.load(); }
  // The memory of all the connections' buffers (read ahead, heads, bodies,
  // answers) now, and the most it was.
  uint64_t BufferedBytes() const { return m_Buffered.load(); }
  uint64_t PeakBufferedBytes() const { return m_PeakBuffered.load(); }
  // Connections held now, the most held (and of one address), and how many
  // were given up to make room for new ones.
  size_t Connections() const { return m_Slots.Taken(); }
  size_t PeakConnections() const { return m_Slots.PeakTaken(); }
  size_t PeakOfOneAddress() const { return m_Slots.PeakOfOneAddress(); }
  size_t GivenUp() const { return m_Slots.GivenUp(); }
  // The owners asked to give a connection up so far.
  size_t AsksForRoom() const { return m_Slots.Asks(); }
  // Connections accepted that wait for a slot now, and those turned away
  // as they came (their address at its share, no room to wait) or once
  // they had waited their longest, so far.
  size_t WaitingForSlots() const { return m_Slots.Waiting(); }
  size_t TurnedAway() const { return m_Slots.TurnedAway(); }
  // Requests framed and not yet answered (waiting for or with a thread),
  // and the most there were.
  size_t InService() const { return m_InService.load(); }
  size_t PeakInService() const { return m_PeakInService.load(); }
  // What each connection that a loop watches is now (its state), by its
  // peer's address, as its loop's thread tells it; none with a request
  // thread. Waits for each loop's next turn.
  std::vector<std::pair<std::string, GateConnection::State>> ConnectionStates() const;

 private:
  friend class GateConnection;
  friend class GateLoop;

  void AcceptLoop();
  // The listener has ended (its socket failed, or the acceptor ends): told
  // to the one who listens, once, unless the gate stops.
  void ListenEnded();
  // How long the system holds a new connection that sends nothing before
  // it hands it over (TCP_DEFER_ACCEPT), and the acceptor a socket handed
  // over alike: half the request's time, a second at least.
  std::chrono::seconds DeferWait() const;
  // Wakes the acceptor to look at the slots again (or at its end).
  void WakeAcceptor();
  // Accepts what waits in the listening queue `fd` (a bounded number);
  // false when the socket has failed.
  bool AcceptSome(int fd);
  // What the acceptor decides of a connection that has come from `peer`
  // (its address key): a slot, a wait, or turned away.
  void Arrive(int fd, const std::string& peer);
  // The slots' look at the connections that wait (GateSlots::Look), and
  // what comes of it done: the seated started, the turned away closed.
  // When to look again.
  Clock::time_point LookAtWaiting();
  // The loop that holds fewest connections (the next in turn among
  // equals), which counts the one it is about to take.
  GateLoop* TakeLeastHeld();
  // A connection that has its slot, given to the loop that owns the slot.
  void Start(GateSlots::Slot* slot);
  // Closes a connection turned away as it came or after its wait: with a
  // reset.
  static void TurnAway(int fd);
  void WorkerLoop();
  // From a loop: a framed request for the request threads.
  void Hand(std::unique_ptr<GateConnection> conn);
  // Whether every request thread has a request (framed requests wait).
  bool ThreadsBusy() const { return m_InService.load() >= m_Limits.requestThreads; }
  // Counts body bytes held past the allowances (a positive `change`) or
  // given up, and all buffers alike.
  void CountBodies(int64_t change);
  // Adds `bytes` to the bodies held when the room takes them (or, with
  // `beyondRoom`, in any case); false when it does not.
  bool ReserveBodies(uint64_t bytes, bool beyondRoom);
  void CountBuffers(int64_t change);
  // Bodies that wait for room: the memory they hold, and whether one is
  // read past the room.
  void CountPaused(int64_t change) { m_PausedHeld.fetch_add(static_cast<uint64_t>(change)); }
  // One body at a time may be read past the room: true when this caller's
  // is to be (ReleaseExemption gives it back).
  bool ClaimExemption();
  void ReleaseExemption();
  // Tells the loops that the room or the threads have changed.
  void RoomChanged();
  void ThreadsFreed();

  GateLimits m_Limits;
  Serve m_Serve;
  ssl_ctx_st* m_Tls;
  GateSlots m_Slots;
  std::atomic<uint64_t> m_HeldBodies{0};
  std::atomic<uint64_t> m_PeakHeldBodies{0};
  std::atomic<uint64_t> m_Buffered{0};
  std::atomic<uint64_t> m_PeakBuffered{0};
  std::atomic<uint64_t> m_PausedHeld{0};
  std::atomic<bool> m_Exempted{false};
  std::atomic<size_t> m_InService{0};
  std::atomic<size_t> m_PeakInService{0};
  std::atomic<size_t> m_NextLoop{0};

  std::vector<std::unique_ptr<GateLoop>> m_Loops;

  std::mutex m_Mutex;  // guards the fields below
  bool m_Stopping = false;
  bool m_Accepting = true;                             // the acceptor takes connections (until it ends)
  std::deque<std::unique_ptr<GateConnection>> m_Jobs;  // for the request threads
  std::condition_variable m_JobReady;
  // The listening socket (-1: none, or it failed) and what is called
  // should it fail; the sockets handed over, for the acceptor.
  int m_Listen = -1;
  std::function<void()> m_ListenEnded;
  std::vector<int> m_HandedOver;

  int m_AcceptWake = -1;
  std::thread m_Acceptor;
  std::vector<std::thread> m_Workers;
  std::once_flag m_Stopped;
};

}  // namespace kzr::pexo
