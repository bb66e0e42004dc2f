#pragma once
// One client connection of the request gate (RequestGate.h): its socket,
// non-blocking and only ever read or written by the loop that watches it
// (GateLoop.h), its TLS session if any, the bytes read ahead, the request
// being framed, the framed request a request thread reads, and the answer
// that request thread writes, which the loop then writes as the socket
// takes it (GateAnswers.cpp).
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/pexo/GatePace.h"
#include "platform/pexo/GateSlots.h"

// OpenSSL's context and session types (SSL_CTX, SSL).
struct ssl_ctx_st;
struct ssl_st;

namespace kzr::pexo {

struct GateLimits {
  // What one read of a connection takes at most: the gate's share per
  // connection and turn (the largest TLS record's data).
  static constexpr size_t kReadBytes = 16 * 1024;
  // What one write of an answer gives the socket at most in a turn.
  static constexpr size_t kWriteBytes = 64 * 1024;
  // The send buffer asked of the kernel for each connection (it doubles
  // the figure for its own overhead): enough for full speed on loopback
  // and a local network, and a bounded share of the machine's TCP memory
  // for a client that does not read.
  static constexpr int kSendBuffer = 64 * 1024;

  std::chrono::milliseconds requestDeadline{10000};
  // A body that gets no byte for this long, while it is read, is refused.
  std::chrono::milliseconds bodyStall{5000};
  // An answer of which the client takes nothing for this long (nothing
  // leaves the socket's send queue, however full the socket says it is)
  // ends its connection. On a link that loses packets the system's
  // retransmission timer alone can pass 10 s with nothing taken; a
  // connection that moves too little still gives way when the gate is
  // full, so this bounds only how long a silent client keeps a free slot.
  std::chrono::milliseconds writeStall{60000};
  // Once the gate stops, how long an answer under way (or given back by its
  // request thread meanwhile) is still written: then its connection is cut
  // with a reset, so that a stop ends within about this whatever the
  // clients hold, not a writeStall later for each that does not read.
  static constexpr std::chrono::milliseconds kStopGrace{1000};
  size_t maxHeadBytes = 16 * 1024;
  size_t maxHeaderLines = 100;
  uint64_t maxBodyBytes = 1024 * 1024;  // a larger body is refused
  // Each connection's own room for its body; the pages post forms of a
  // few KiB.
  uint64_t bodyAllowance = 64 * 1024;
  // The room that bodies share past their allowance: sixteen at the bound.
  uint64_t maxHeldBodies = 16 * 1024 * 1024;
  size_t maxConnections = 512;
  // The connections that one peer address may hold of them.
  size_t connectionsPerAddress = 64;
  // The requests that one connection carries at most: the last is answered
  // with "Connection: close", and what was sent behind it is not read. A
  // browser opens a new connection then; a client that pipelines requests
  // without end gets no more served than this a connection.
  size_t requestsPerConnection = 100;
  // Enough that action handlers waiting up to 30 s for a busy monitored
  // server do not hold up page loads.
  size_t requestThreads = 64;
  // The threads that read, frame and write the connections (TLS
  // handshakes and records included); 0: one per two cores, 2 to 4.
  size_t loopThreads = 0;
};

class RequestGate;
class GateLoop;
class RequestReader;

// An address as text without its port ("" for one of no IP family), with
// the port in `port` when asked (-1 then).
std::string AddressText(const sockaddr_storage& addr, int* port = nullptr);
// The same of a socket's peer, or with `peer` false of its own end.
std::string SocketAddress(int fd, bool peer, int* port = nullptr);

class GateConnection {
 public:
  // Where a connection is: one value, moved by its owner alone, in one
  // function (GateLoop::Step: what happened to it, in the state it is in,
  // and the state that comes next), through MoveTo, which allows only the
  // moves of its state's row (Row). What a state means, its kind for
  // the slots, whether and how it gives way when the gate is full, its
  // deadline and what its loop watches for, is read from that row
  // (docs/DEVELOPING.md, "The request gate's connections", a row for each).
  enum class State {
    kHandshake,                // its TLS handshake under way
    kSessionNoRequest,         // connected (over TLS, its session made), no byte of a request yet
    kHeadArriving,             // bytes of a request have come, its head not whole
    kBodyArriving,             // its head framed, its body being read
    kBodyPaused,               // its body's next read waits for room, and no byte of it has come
    kBodyWaitingForRoom,       // ... and bytes of it have come (in its socket, the gate's buffer or TLS session)
    kWaitingForThread,         // framed whole, waiting for a request thread
    kWithThread,               // a request thread answers it
    kAnswering,                // that answer being written
    kIdleAnswerInSocket,       // answered, may carry another; its answer still in its socket
    kIdle,                     // ... its answer arrived: it holds nothing of a request
    kLingeringAnswerOnItsWay,  // refused, or answered its last: its answer and its end on their way
    kLingering,                // ... arrived: what the client still sends dropped until it closes
  };
  static constexpr size_t kStates = static_cast<size_t>(State::kLingering) + 1;
  // Beside its state, what is no state: how its TLS session stands, how it
  // ends, what its answer is, how its body and its lingering go on. None
  // changes what a state means; each is set only in the states named.
  struct Flags {
    bool tlsFailed = false;  // any: the session failed, nothing more goes through it
    bool wantWrite = false;  // reading (a handshake, a request, idle): the TLS session waits for room to write
    bool givenUp = false;    // any: it ends given up for a new connection
    bool reset = false;      // any: it ends with a reset (its answer stalled: what waits for the client goes)
    bool keep = true;        // with a thread, answering: its answer leaves it to carry another request
    bool exempt = false;     // a body arriving or waiting for room: read past the room (ResumeBodies)
    // Lingering: its answer, its close_notify and the end of its sending
    // side written (only then may its answer have arrived).
    bool shut = false;
    // Lingering: what the client sends is read again only from m_DrainAt,
    // its input unwatched until then.
    bool drainHeld = false;
  };
  // The state's name in one word ("HeadArriving").
  static const char* StateName(State state);

  // With `tls`, the connection speaks TLS as the server side of that
  // context; `slot` is the one it holds (GateSlots::Arrive or Look).
  GateConnection(int fd, RequestGate& gate, ssl_ctx_st* tls, GateSlots::Slot* slot);
  ~GateConnection();
  GateConnection(const GateConnection&) = delete;
  GateConnection& operator=(const GateConnection&) = delete;

  // What a request thread uses while it answers the framed request:
  int Fd() const { return m_Fd; }
  // Bytes of the framed request (its head, then its body); 0 at its end.
  ssize_t Read(char* ptr, size_t size);
  // Adds to the answer, which the gate writes once the request thread has
  // given the connection back: never waits for the client.
  ssize_t Write(const char* ptr, size_t size);
  // Adds `length` bytes of the open file `fd` from `offset` on to the
  // answer, after what was written: the loop reads them as the socket takes
  // them, a piece of kWriteBytes at a time, so that neither the request
  // thread nor the connection holds more of a large file than a piece. The
  // descriptor is the connection's from now on (closed by it). Should the
  // file end early or fail, the connection ends (its answer's length
  // cannot be kept): false when it did so at once.
  bool WriteFile(int fd, uint64_t offset, uint64_t length);
  // Whether bytes of the framed request are left.
  bool Readable() const;
  // Whether the framed request is the last that the connection carries:
  // its answer closes it.
  bool LastRequest() const { return m_Requests >= m_Limits.requestsPerConnection; }
  // An answer is always taken (the gate writes it as the socket takes it).
  bool Writable() const { return true; }
  // "ip", port of the peer or of this end.
  void Peer(std::string& ip, int& port) const;
  void Local(std::string& ip, int& port) const;

 private:
  friend class GateLoop;
  friend class RequestGate;
  using Clock = std::chrono::steady_clock;
  struct TlsFree {
    void operator()(ssl_st* tls) const;
  };

  // ---- its state
  // What a state means (a row of kStates, in GateConnection.cpp).
  enum class GiveWay {
    kNo,      // never asked, or not now
    kClose,   // closed (a lingering one read first, so that the close is no reset)
    kRefuse,  // a request begun: told 408, with what its socket takes of it, and closed
    kReset,   // an answer being written: cut with a reset, as a stalled one is
  };
  enum class Moves {
    kNone,         // not judged by its pace
    kSentOrTaken,  // the bytes the client sent and those it took of what the gate wrote
    kTaken,        // its answer on its way: what the client took of it (what it sends waits unread)
  };
  struct StateRow {
    State state;
    const char* name;
    GateSlots::Kind kind;  // what the slots know it by
    // Whether it gives way when asked: always (idle, lingering, their
    // answer arrived), when slow (judged by its pace: `moves`), or never
    // (busy); and how.
    Moves moves;
    bool always;
    GiveWay how;
    // Whether its deadline (m_Deadline) holds: a request's time, an idle
    // one's, a lingering one's; and what it is told when it passes (a
    // request begun: 408).
    bool timed;
    GiveWay late;
    // What its loop watches for (epoll), and while something of the gate's
    // waits to be written (then with room to write it: EventsFor).
    uint32_t watch;
    uint32_t watchWriting;
    // The states it may move to (a bit for each).
    uint32_t next;
  };
  static const StateRow& Row(State state);
  // The one move from a state to the next, and what it needs: the slots
  // told its kind, its pace started anew when it comes to be judged by it
  // afresh, the deadline of the state it enters, the room its body holds
  // counted while it waits for room. A move its row does not allow fails
  // at once in a build with assertions (the tests'), naming both states.
  void MoveTo(State next);
  bool Lingers() const { return m_State == State::kLingeringAnswerOnItsWay || m_State == State::kLingering; }
  bool WaitsForRoom() const { return m_State == State::kBodyPaused || m_State == State::kBodyWaitingForRoom; }
  // Something of the gate's waits to be written (an answer, a refusal, a
  // "100 Continue"): data, not a state.
  bool Writing() const { return !m_Out.empty(); }
  // Its answer on its way, what the client takes of it its pace (its row:
  // Moves::kTaken), or something of the gate's to write: looked at every
  // kTakenLook, since no event tells what the client took (the socket
  // tells a writer of room only once much of its buffer is free, and an
  // answer written whole not at all).
  bool Taking() const { return Writing() || Row(m_State).moves == Moves::kTaken; }
  // So what the client took is counted within kTakenLook of when it took
  // it (GatePace's part of its window): one that took a burst and then
  // nothing is slow about a pace window after it last took, not a look
  // later. The looks fall on the steady clock's multiples of kTakenLook,
  // every connection's at once, so that a loop that holds hundreds of
  // answers on their way wakes twice a second for them, not at each one's
  // own time.
  static constexpr auto kTakenLook = GateSlots::kPaceWindow / 8;
  static Clock::time_point NextTakenLook(Clock::time_point now);
  // Framed and waiting, with nothing to write first: filed in its loop's
  // list of those waiting for a thread.
  bool Parked() const { return m_State == State::kWaitingForThread && !Writing(); }
  bool Handshaken() const { return m_Tls != nullptr && m_State != State::kHandshake; }
  // Counts the room its body holds among the bodies that wait for room
  // while it waits (none once it goes on), as it holds it now.
  void CountWaiting();
  // The deadline of its state (max: none): a request's time, an idle
  // one's, a lingering one's.
  Clock::time_point StateDeadline() const;

  // ---- the writing of answers (GateAnswers.cpp)
  // What a TLS call that did not succeed waits for: POLLIN or POLLOUT; 0
  // when the connection has ended (closed, or failed: m_Flags.tlsFailed).
  short TlsWait(int result);
  // Adds the gate's own answer (a refusal, a "100 Continue") after what
  // waits to be written, and writes what the socket takes of it now.
  void Send(const std::string& text);
  // Adds bytes to what waits to be written.
  void Queue(const char* ptr, size_t size);
  // Drops what waits to be written, a file's rest included.
  void DropOut();
  // Reads the next piece of the file being written into what waits, when
  // nothing else does; false when the file could not be read.
  bool NextFilePiece();
  // One write of what waits (at most kWriteBytes); false when the
  // connection failed.
  bool Flush();
  // Starts the clock of a write: stalled once the client takes nothing of
  // what waits for writeStall; the first look at what it took at the next
  // NextTakenLook.
  void StartWriting(Clock::time_point now);
  // One write of what waits (Flush), its buffers counted and what the
  // client took of it after it (Sample); false when the connection failed.
  bool WriteSome(Clock::time_point now);
  // Its work as it begins to linger (kLingeringAnswerOnItsWay), after a
  // refusal or its last answer: drops what was read and the request, and
  // ends the TLS session and the sending side once the answer is written
  // (EndSending); its loop then reads and drops what the client still sends
  // until it closes, for the request's time at most. Closed at once with
  // bytes unread, the socket would send a reset, and the client would lose
  // what it had not yet read of the answer.
  void Linger();
  // Once the answer is written: the TLS session's close_notify, then the
  // sending side's end (m_Flags.shut). A close_notify that the socket has
  // no room for waits for it (m_OutWait), the sending side open meanwhile.
  void EndSending();
  // Whether an answer on its way (idle or lingering) has arrived: written
  // whole, a lingering one's close_notify and end too, and nothing of it
  // left in the socket.
  bool AnswerArrived();
  // What the socket's send queue holds now (what the client has not taken
  // of what was written), as also kept for Moved; and what was written on
  // the wire so far.
  int Queued();
  uint64_t Written() const;
  // Reads and drops what has come (one read); false once the client has
  // closed. A lingering connection is read as what the client sends comes,
  // one read every kDrainEvery at most (its loop stops watching its input
  // until then): a client that sends on cannot make the loop read as fast
  // as it sends, and one that sends now and then costs one read each time.
  bool Drain();
  static constexpr std::chrono::milliseconds kDrainEvery{100};

  // ---- the connection
  // Whether it speaks TLS; StartTls makes its session once input has come
  // (false when it cannot), so that a connection that never sends costs none.
  bool Tls() const { return m_TlsContext != nullptr; }
  bool StartTls();
  // Whether the TLS session holds decrypted input that the socket will not
  // tell of (a record that has only partly come is not such input).
  bool PendingInput() const;
  // ---- how it moves (GateSlots.h): the bytes the client sent or took, or,
  // while its answer is on its way, took
  // The bytes it has moved since its start, counted as its states say
  // (StateRow::moves): those of the gate that the client took (written, and
  // no longer in the socket's send queue), and, in the states that read a
  // request, those of the client that arrived (with `waiting`, those in its
  // socket not yet read too). Never less than the last count. Notes when
  // the client last took some (m_TakenAt).
  uint64_t Moved(Clock::time_point now, bool waiting);
  // Starts its pace anew: under way from `now`, its window beginning at
  // what it has moved so far, so that all it moves from now on counts.
  void StartPace(Clock::time_point now);
  // Counts what it has moved as of `now` (`waiting`: see Moved) and tells
  // the slots its pace.
  void Sample(Clock::time_point now, bool waiting = false);
  // Whether it has been under way for GateSlots::kStall at least and moves
  // slower than GateSlots::kMinimumPace (counted now, and what waits in its
  // socket with it).
  bool Slow(Clock::time_point now);
  // The body being read or framed, and the memory its buffer takes past
  // the connection's own allowance (its part of the shared room).
  bool ReadingBody() const;
  uint64_t RoomNeeded(size_t capacity) const;
  // Counts what the connection's buffers hold now in the gate's counts.
  void Recount();
  // Drops the request framed or being framed, and its count.
  void DropRequest();
  // Whether bytes have come that nothing has framed yet: in the gate's own
  // buffer, in its socket (Unread), or held by its TLS session (a record
  // that has come only in part too).
  bool InputWaiting() const;
  bool Unread() const;
  // Lets its body be read past the room (or no longer).
  void SetExempt(bool exempt);

  int m_Fd;
  RequestGate& m_Gate;
  const GateLimits& m_Limits;
  GateSlots::Slot* m_Slot;
  State m_State;
  GateLoop* m_Loop = nullptr;  // the loop that watches it
  ssl_ctx_st* m_TlsContext;
  std::unique_ptr<ssl_st, TlsFree> m_Tls;
  Flags m_Flags;
  uint32_t m_Events = 0;  // what its loop's epoll watches for
  uint64_t m_Turn = 0;    // its loop's last turn that read or wrote it
  std::string m_Buffer;   // read ahead, not yet framed
  // The answer, not yet written, in pieces of at most kOutPiece (a large
  // answer takes no one large block), and how much of the first is written.
  std::deque<std::string> m_Out;
  size_t m_OutAt = 0;
  // A file whose bytes follow them (WriteFile): its descriptor (-1 for
  // none), where its next piece begins and how much is left. While bytes
  // of it are left, m_Out holds its next piece at least, so that what
  // waits to be written shows in m_Out alone.
  int m_File = -1;
  uint64_t m_FileAt = 0;
  uint64_t m_FileLeft = 0;
  static constexpr size_t kOutPiece = GateLimits::kWriteBytes;
  short m_OutWait = 0;  // what writing it waits for (POLLOUT, or POLLIN over TLS)
  // The deadline of its state: a request's, an idle one's, a lingering one's.
  Clock::time_point m_Deadline;
  // When the body being read must have sent more (max: no body is read).
  Clock::time_point m_BodyDeadline = Clock::time_point::max();
  // While something waits to be written: when the client last took bytes
  // (or the write began). While something waits to be written or its
  // answer is on its way: when the loop next looks at what the client has
  // taken (TakenLook).
  Clock::time_point m_TakenAt;
  Clock::time_point m_TakenLook = Clock::time_point::max();
  // While it lingers: when what the client sends may be read again
  // (m_Flags.drainHeld).
  Clock::time_point m_DrainAt;
  // The time its loop has it filed under (GateLoop::Refile; max: none).
  Clock::time_point m_Filed = Clock::time_point::max();
  // Its pace (GatePace.h), the bytes moved as last counted, what the gate
  // itself read and wrote, past its TLS session, how much of what was
  // written the send queue held when last asked, and what the client has
  // taken of it.
  GatePace m_Pace;
  uint64_t m_Moved = 0;
  uint64_t m_ReadBytes = 0;
  uint64_t m_WrittenBytes = 0;
  uint64_t m_QueuedAt = 0;                  // written, as of the last look at the send queue
  int m_Queued = 0;                         // what the send queue held then
  uint64_t m_Taken = 0;                     // written and gone from the send queue
  uint64_t m_Arrived = 0;                   // what came of the client, as last counted
  std::unique_ptr<RequestReader> m_Reader;  // the request being framed
  uint64_t m_Counted = 0;                   // its body's part of the shared room, as counted
  uint64_t m_CountedBuffers = 0;            // all its buffers, as counted
  uint64_t m_PausedHeld = 0;                // its part of the room, as counted while it waits for room
  std::string m_Head;                       // the framed request ...
  std::string m_Body;
  size_t m_Served = 0;    // ... and how much of it a request thread has read
  size_t m_Requests = 0;  // the requests framed on it so far
};

}  // namespace kzr::pexo
