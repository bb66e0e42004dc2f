#pragma once
// One loop of the request gate: a thread that waits on its share of the
// connections at once (epoll), does their TLS handshakes, reads and frames
// their requests (GateFraming.cpp), hands each framed request to the
// request threads, and writes the answers they give back as the sockets
// take them (GateAnswers.cpp).
//
// A bounded share per turn: each ready connection gets one read of at most
// kReadBytes (over TLS one record) and one write of at most kWriteBytes,
// then the loop goes on to the next, so that no client holds the loop
// longer than any other and every deadline holds whatever a client sends
// or fails to read.
//
// Deadlines: each connection is filed under its nearest one, and the loop
// wakes for the first of them only, and looks at the connections it is due
// for only: a loop that holds many connections, lingering ones included,
// costs nothing while none of them sends or is due.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pexo/GateConnection.h"

namespace kzr::pexo {

// The milliseconds left until `deadline` (rounded up: a wait that ended
// before it would only wait again), `most` at the most, and for none (max).
int MillisLeft(std::chrono::steady_clock::time_point deadline, int most);

class GateLoop : public SlotOwner {
 public:
  explicit GateLoop(RequestGate& gate);
  ~GateLoop();
  GateLoop(const GateLoop&) = delete;
  GateLoop& operator=(const GateLoop&) = delete;

  // Asks it to give up its connection on `fd` (of slot `serial`) for a new
  // one; its thread decides (GateSlots.h). Any thread.
  void AskToGiveUp(int fd, uint64_t serial) override;

  // Takes a connection to watch: a new one, or one whose answer a request
  // thread has written. Any thread.
  void Take(std::unique_ptr<GateConnection> conn);
  // Looks again at the bodies that wait for room (`room`) or the requests
  // that wait for a request thread (`threads`), if it has any. Any thread.
  void LookAgain(bool room, bool threads);
  // Reads no more requests: closes every connection but those whose answer
  // is under way, which are written on until `grace` ends, then cut (an
  // answer given back after it gets one write: what its socket takes at
  // once). The first call's grace holds. Any thread.
  void Drain(std::chrono::steady_clock::time_point grace);
  // Drains (a grace of GateLimits::kStopGrace from now, unless a drain was
  // asked before), then ends its thread once it holds no connection. Any
  // thread but its own; idempotent.
  void Stop();
  // The connections it holds (watched, or with a request thread).
  size_t Held() const { return m_Held.load(); }
  // What each connection it watches is now, by its peer's address, as its
  // thread tells it (an answer on its way looked at first); none with a
  // request thread. Empty once it has ended. Any thread: it waits for the
  // loop's next turn.
  std::vector<std::pair<std::string, GateConnection::State>> States();

 private:
  friend class GateConnection;
  friend class RequestGate;
  using Clock = std::chrono::steady_clock;
  using Watched = std::map<int, std::unique_ptr<GateConnection>>;
  using State = GateConnection::State;
  using GiveWay = GateConnection::GiveWay;
  // What happened to a connection (Step).
  enum class Event {
    kReadable,    // input has come (EPOLLIN)
    kWritable,    // room in its socket (EPOLLOUT)
    kEnded,       // the client has ended its sending side (EPOLLRDHUP): what it sent before is read first
    kHangUp,      // the connection is gone both ways, or has failed (EPOLLHUP, EPOLLERR)
    kAgain,       // its turn without an event: input that its TLS session or buffer holds, an answer to write
    kHandedBack,  // its request thread gives it back, its answer written into it
    kRoom,        // the room for bodies has changed
    kThreadFree,  // a request thread has come free
    kDue,         // the time it is filed under has come (Due)
    kAsked,       // the acceptor asks it to make room for a new connection
    kLooked,      // asked what it is (States): an answer on its way is looked at
    kDrain,       // the gate reads no more requests (and, past the grace, writes no more answers)
  };
  // What becomes of a connection after Step: watched on, handed to a
  // request thread, or closed.
  enum class Next { kWait, kHand, kClose };

  void Run();
  void Wake();
  void Watch(std::unique_ptr<GateConnection> conn);
  // Stops watching a connection that goes on elsewhere (a request thread).
  std::unique_ptr<GateConnection> Unwatch(Watched::iterator it);
  // Closes a connection; the next one.
  Watched::iterator Close(Watched::iterator it);

  // ---- a connection's life (GateLoop.cpp)
  // The one function of a connection's life: what happened to it (`event`),
  // in the state it is in. Each state's case does the state's work and
  // names the state that comes next (GateConnection::MoveTo), whose work
  // then goes on at once in the same step where the event is its own (a
  // handshake done, its request's first bytes read and framed, ...).
  // What every state does alike with an ask, its time or a drain, as its
  // row says, is Aside's.
  Next Step(GateConnection& conn, Event event);
  Next Aside(GateConnection& conn, Event event, Clock::time_point now);
  // Steps the watched connection at `it` and acts on what comes of it
  // (Apply): what every caller does.
  Next Act(Watched::iterator it, Event event);
  void Apply(Watched::iterator it, Next next);
  // One turn of a watched connection that `events` (of epoll; 0 for none)
  // tell of. False when its share of this turn was taken already.
  bool Turn(Watched::iterator it, uint32_t events);
  // The event that epoll's `events` tell of (0: none, a turn again).
  static Event EventOf(uint32_t events);
  // Watches the connection for what it waits for now, and files it under
  // its nearest deadline.
  void Keep(GateConnection& conn);
  // What the connection's state watches for (its row), with room to write
  // what waits (or for its TLS session), the close_notify of a lingering
  // one, and its input left unwatched while its reading is held.
  static uint32_t EventsFor(const GateConnection& conn);
  void Interest(GateConnection& conn);
  // The nearest of the connection's deadlines (max: none): its state's
  // (GateConnection::StateDeadline), its body's while it is read, the next
  // look at what the client took (GateConnection::Taking), and the end of
  // a wait for reading what a lingering one sends.
  static Clock::time_point Due(const GateConnection& conn);
  // Files the connection under Due (or takes it out of the file).
  void Refile(GateConnection& conn);
  void Unfile(GateConnection& conn);
  // Steps the connections whose deadline has come (kDue).
  void EndLate();
  // Steps every watched connection (of those that `only` names, when
  // given) with `event`: while draining (kDrain), when asked what they are
  // (kLooked), the bodies that wait once the room has changed (kRoom).
  void StepEach(Event event, bool (GateConnection::*only)() const = nullptr);
  // The framed requests that waited for a request thread go to one,
  // oldest first, while threads are free.
  void Unpark();
  void Park(GateConnection& conn);
  // Answers the asks for room: the connection goes when its step gives it
  // up, else it declines (GateSlots::Declined).
  void AnswerAsks(std::vector<std::pair<int, uint64_t>>& asks);
  struct Inquiry;
  // Tells those who asked what its connections are (kLooked first).
  void Tell(std::vector<std::shared_ptr<Inquiry>>& inquiries);
  // Whether the connection gives way when asked now, and how, read from its
  // state's row: always (idle or lingering with its answer arrived), never
  // (busy), or once it has been under way for GateSlots::kStall and moves
  // slower than GateSlots::kMinimumPace; not while bytes of its request
  // wait in its socket unread (the gate is behind, not the client).
  GiveWay MayGiveWay(GateConnection& conn, Clock::time_point now);
  // Its deadline (or its body's) has come: what its row says it is told
  // (408), and closed; before it, what the client took is looked at (a
  // write that waits has stalled when the client took nothing of it for
  // writeStall), and a lingering one's held reading goes on.
  Next Expire(GateConnection& conn, Clock::time_point now);

  // ---- the framing (GateFraming.cpp): the work of the states that read
  // a request, none of it moving a state
  enum class Shaken { kWaiting, kDone, kFailed };
  // One go of the TLS handshake (its session made once a byte has come).
  Shaken Shake(GateConnection& conn);
  enum class Filled {
    kNone,   // nothing has come (or a head's size waits unframed already)
    kBegun,  // a TLS record has begun to come, not yet whole: a request under way
    kGot,    // bytes have come
    kEnd,    // the client has closed, or the connection failed
  };
  // One read of at most kReadBytes (over TLS one record) into its buffer.
  Filled Fill(GateConnection& conn);
  enum class Framed {
    kPart,     // nothing more to frame until more comes
    kBody,     // its head framed, its body being read
    kWhole,    // the request whole, ready for a thread
    kRefused,  // refused (`refusal`: 431, 400, 413, 501)
  };
  // Frames what has been read: the head, then the body as the room allows
  // (a "100 Continue" sent when asked for).
  Framed Frame(GateConnection& conn, int* refusal);
  // Whether the connection's body must wait for room among the held bodies
  // before `bytes` more of it are read.
  bool MustPause(const GateConnection& conn, size_t bytes) const;
  // Takes the room that `bytes` more of the body would take past its
  // allowance; false when the room has not that much left.
  bool ReserveRoom(GateConnection& conn, size_t bytes);
  // Steps the bodies that waited for room (kRoom), once the room has
  // changed; should the waiting ones hold all of it, one goes on past it.
  void ResumeBodies();
  // The gate's answer of `status`, which closes the connection.
  static std::string RefusalText(int status);

  RequestGate& m_Gate;
  const GateLimits& m_Limits;
  int m_Epoll = -1;
  int m_Wake = -1;
  std::atomic<size_t> m_Held{0};
  std::atomic<bool> m_AnyPaused{false};     // bodies wait for room
  std::atomic<bool> m_RoomChanged{false};   // ... and should look again
  std::atomic<bool> m_AnyParked{false};     // requests wait for a thread
  std::atomic<bool> m_ThreadsFreed{false};  // ... and should look again

  std::mutex m_Mutex;  // guards the fields below
  // Draining: the end of the grace of the answers under way (max: not
  // draining).
  Clock::time_point m_DrainGrace = Clock::time_point::max();
  bool m_Finishing = false;  // ends once it holds no connection
  bool m_Ended = false;      // its thread has ended
  std::vector<std::unique_ptr<GateConnection>> m_Incoming;
  std::vector<std::pair<int, uint64_t>> m_Asks;  // fd and slot of each ask for room
  // What States asks, answered by the loop's thread.
  struct Inquiry {
    std::vector<std::pair<std::string, GateConnection::State>> states;
    bool done = false;
  };
  std::vector<std::shared_ptr<Inquiry>> m_Inquiries;
  std::condition_variable m_Told;

  // Loop thread only: the watched connections, the ones to turn again
  // without an event (input that the TLS session holds, an answer to
  // write), the ones that wait for a thread (oldest first), the turn, and
  // the connections by their nearest deadline.
  Watched m_Watched;
  std::vector<int> m_Again;
  std::vector<int> m_Parked;
  uint64_t m_Turn = 0;
  std::set<std::pair<Clock::time_point, int>> m_Timers;
  // Loop thread only: m_DrainGrace as it last took it (max: not draining),
  // and whether its connections have been stepped with kDrain since.
  Clock::time_point m_Grace = Clock::time_point::max();
  bool m_DrainStepped = false;
  std::thread m_Thread;
  std::once_flag m_Stopped;
};

}  // namespace kzr::pexo
