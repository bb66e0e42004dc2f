#pragma once
// The connection slots of the request gate: how many connections it holds
// at once, how many of them one peer address may hold, which one is asked
// to make room for a new connection when none is free, and the connections
// that wait for a slot meanwhile.
//
// The acceptor takes every connection off the listening queue as it comes,
// full gate or not, and decides at once, under one lock and at a bounded
// cost (Arrive): a connection whose address holds its share is turned
// away (closed with a reset: no TLS handshake, no buffer), unless one of
// its own connections may make room, which is asked to; any other takes a
// free slot, or, when none is free to it, waits for one, and the one that
// moves least is asked to give way. So a crowd never keeps a newcomer
// behind it in the listening queue, in arrival order: its reconnects are
// turned away or wait beside the newcomer, and the newcomer's address,
// holding fewer connections, takes the first slot that comes free (Look
// seats it). A socket connected elsewhere (a test's) comes the same way.
//
// A connection that has sent nothing (the system hands it over once its
// first bytes have come, or after a few seconds without any: TCP_DEFER_
// ACCEPT) takes a free slot or is turned away: it never waits, so that a
// crowd of connects that send nothing takes no place of a request's.
//
// Waiting holds one descriptor and an entry here, nothing read: at most
// MostWaiting(most) connections wait at once, each longestWait at most
// (then turned away). When they are as many, a new one takes the place of
// the one whose address holds most (its connections and those that wait),
// if that is more than one past what the new one's would hold; otherwise
// the new one is turned away. The last Spare(most) free slots, the spare
// ones, go one to an address, to addresses that hold no connection, so
// that a crowd of a few addresses, each within its share, cannot take every
// slot while a newcomer waits for one of its connections to become slow
// enough to be asked (only a crowd of more addresses than the spare slots,
// each of them as new, can). Every connection turned away is counted
// (TurnedAway), none is logged.
//
// Asking for room: the acceptor asks the thread that owns a connection
// that may make room to give it up (SlotOwner::AskToGiveUp), as many at
// once as connections wait (kMostAsks at most): the owner looks at what the
// connection has read, what waits in its socket, what its TLS session holds
// and what the client has taken of its answer, and decides. It gives the
// connection up (its slot comes free when it closes) or declines
// (Declined), and the acceptor asks the next. The one rule: the connection that moves
// least gives way. What may be asked, in this order:
//   - idle connections (nothing of a request: between two requests), the
//     one idle longest first: its owner gives it up once its answer has
//     arrived (nothing left in the socket);
//   - lingering ones (their request refused, or answered their last: the gate waits for
//     the client to close), the one lingering longest first: its owner
//     gives it up once its answer has arrived (nothing left in the socket);
//     an idle or lingering one whose answer, written whole, the client
//     takes slower than kMinimumPace is closed as it is, the system sending
//     on what its socket holds;
//   - connections under way (a TLS handshake, a head or a body arriving,
//     an answer being taken by the client) that have been under way for
//     kStall or more and moved less than kMinimumPace over their last
//     kPaceWindow, the slowest first (as their owners last measured them:
//     each says when, moving no more, it would be that slow, and how fast
//     it would move then; what it moved counts over the kPaceWindow after
//     its owner saw it move, and no longer: GatePace.h).
// A connection that is busy (its request framed and waiting for a thread,
// with a request thread, or its whole body come and waiting for room) is
// never asked, nor is one moving fast enough. The kinds and paces here are
// the owners' word for what their connections are; an owner checks again
// before it gives one up, so a word that is a moment old costs an ask,
// never a request. A connection that its owner declined to give up is not
// asked again for kStall: no ask and decline go round between the acceptor
// and a loop.
//
// A peer address at its share makes room among its own connections the
// same way: its new connection waits while one of its own is asked to go,
// and then takes that slot, before any other that waits; it is turned away
// at once when none of its own may go. A connection that waits while its
// address comes to hold its share (one of its own seated before it) has
// one of its own asked alike, and takes the slot given up. No address ever
// holds more than its share.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kzr::pexo {

// The thread that owns connections: asked to give one up. Called by the
// acceptor with the slots' lock held: it only queues the ask and wakes its
// thread.
class SlotOwner {
 public:
  virtual ~SlotOwner() = default;
  virtual void AskToGiveUp(int fd, uint64_t serial) = 0;
};

class GateSlots {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Kind {
    kBusy,       // never asked
    kIdle,       // nothing of a request: asked first, idle longest first
    kLingering,  // its last answer given: asked next, lingering longest first
    kUnderWay,   // a handshake, a request or an answer moving: asked when slow, slowest first
  };
  // How long a connection must have been under way before its pace counts:
  // a client's request comes whole well within it.
  static constexpr std::chrono::milliseconds kStall{1000};
  // The pace of a connection under way is what it moved over this last
  // while: the bytes the client sent and those it took (gone from the
  // socket's send queue), or, while its answer is on its way, those it
  // took; a first burst included (GatePace.h).
  static constexpr std::chrono::milliseconds kPaceWindow{4000};
  // Slower than this, in bytes a second, a connection under way may give
  // way: a browser's head and form come whole, and its reads keep pace
  // with its link. So a crowd holds the slots only while each of its
  // connections moves this much at least.
  static constexpr uint32_t kMinimumPace = 1024;
  // The least a connection may wait for a slot: as long as one that has
  // stopped moving takes to be slow enough to give way to it (a window
  // after it last moved, a look at what it moved, the ask), and half a
  // window more, for a busy machine.
  static constexpr std::chrono::milliseconds kLeastWait = kPaceWindow + kPaceWindow / 2;
  // Connections asked at once to make room, at most: as many as wait, so
  // that they are seated in a few rounds.
  static constexpr size_t kMostAsks = 32;
  // The spare slots, for addresses that hold none (a sixteenth), and the
  // connections that may wait for a slot (as many as a quarter of the
  // slots, 4 at least and 128 at most: the newcomers of a full gate's
  // crowds, each waiting for the next slot that comes free).
  static constexpr size_t kSparePart = 16;
  static constexpr size_t kWaitingPart = 4;
  static constexpr size_t kFewestWaiting = 4;
  static constexpr size_t kMostWaiting = 128;
  static size_t Spare(size_t most) { return most / kSparePart; }
  static size_t MostWaiting(size_t most);
  // What became of a connection that came (Arrive).
  enum class Arrival { kTaken, kWaiting, kTurnedAway };
  struct Slot;
  // The owner of a slot about to be made: called with the lock held, once
  // for each slot (the loop that holds fewest connections counts it then).
  using Owner = std::function<SlotOwner*()>;

  // At most `most` connections, `perAddress` of one address; a connection
  // waits for a slot `longestWait` at most. `wake` tells the acceptor to
  // look at the waiting connections again (a slot came free, an ask was
  // declined, a connection may be asked now); it is called without the
  // lock, from any thread.
  GateSlots(size_t most, size_t perAddress, Clock::duration longestWait, std::function<void()> wake);
  GateSlots(const GateSlots&) = delete;
  GateSlots& operator=(const GateSlots&) = delete;

  // ---- the acceptor, the one way in
  // A connection accepted on `fd` from `peer` (an address without its
  // port), `silent` when nothing of it has come: kTaken with its slot in
  // `*slot`, owned by `owner()`, under way since now; kWaiting (the slots
  // hold the socket until Look seats it or ends its wait; never a silent
  // one); or kTurnedAway (the caller closes the socket, with a reset). A
  // waiting connection whose place it took goes to `turnedAway`, for the
  // caller to close alike.
  Arrival Arrive(int fd, const std::string& peer, bool silent, const Owner& owner, Slot** slot,
                 std::vector<int>* turnedAway);
  // Everything the acceptor does for the connections that wait, in one
  // place and under one lock, so that no slot that comes free meanwhile
  // goes untold: seats those that may take a free slot now (to `seated`:
  // the one that one of its own gave a slot up for first, then the one
  // whose address holds fewest, the one waiting longest among equals; each
  // owned by `owner()`), ends the waits that are over
  // (their sockets to `turnedAway`) and asks for room for those that still
  // wait. When to look again (max: nothing waits).
  Clock::time_point Look(const Owner& owner, std::vector<Slot*>* seated, std::vector<int>* turnedAway);
  // Turns everything away from now on; the sockets that waited, to close.
  std::vector<int> Stop();

  // ---- the owners
  // The owner says what its connection is now; one that becomes idle or
  // lingering is the newest of its kind.
  void Set(Slot* slot, Kind kind);
  // The owner's connection, moving no more, would be too slow to keep its
  // slot from `slowFrom` on, and would then move at `pace` (bytes a second
  // over its last kPaceWindow).
  static void Paced(Slot* slot, uint32_t pace, Clock::time_point slowFrom);
  // The owner declines to give up the connection it was asked for
  // (`serial`): it is not asked again for kStall. Nothing when the ask is
  // no longer open.
  void Declined(uint64_t serial);
  // The connection has ended (its socket is still open); `givenUp` when
  // its owner gave it up for a new connection.
  void Release(Slot* slot, bool givenUp);

  // Connections that hold a slot now, and the most that did; the most that
  // one address held at once.
  size_t Taken() const;
  size_t PeakTaken() const;
  size_t PeakOfOneAddress() const;
  // Connections given up for new ones so far, and the asks made for them.
  size_t GivenUp() const;
  size_t Asks() const;
  // Connections that wait for a slot now; those turned away as they came
  // or once their wait was over, so far.
  size_t Waiting() const;
  size_t TurnedAway() const;

 private:
  using Queue = std::list<Slot*>;
  // What a connection that waits waits for: a slot it may take (kAny); one
  // of its address's own connections to give way, the last asked for it in
  // `asked` (kOwn); or the slot that one gave up, its own to take before any
  // other that waits (kOwnGivenUp). One that has asked for its own may
  // take a spare slot too.
  enum class Claim { kAny, kOwn, kOwnGivenUp };
  struct Waiter {
    int fd;
    std::string peer;
    Clock::time_point since;
    Claim claim;
    uint64_t asked;  // the serial of the last of its own asked for it (0: none open)
  };
  Queue* QueueOf(Kind kind);
  void Dequeue(Slot* slot);
  // The connection to ask next (of `peer`, or of any peer when null), or
  // null; then `*next` is brought forward to the soonest that one may be
  // asked.
  Slot* Candidate(const std::string* peer, Clock::time_point now, Clock::time_point* next);
  void Ask(Slot* slot);
  // Asks for room for `wanted` connections; a lock of m_Mutex is held.
  void AskForRoom(size_t wanted, Clock::time_point now, Clock::time_point* next);
  // The connections of `peer` (with a slot; and those that wait).
  size_t HeldBy(const std::string& peer) const;
  size_t WaitingOf(const std::string& peer) const;
  // Whether an address that holds `held` may take a free slot now (`own`:
  // for one of its own that made room).
  bool MayTake(size_t held, bool own) const;
  bool MayTake(const Waiter& waiter) const;
  // A slot for `fd`, under way since now.
  Slot* NewSlot(int fd, const std::string& peer, const Owner& owner);
  // Counts a connection more (or less) of `peer`.
  void Count(const std::string& peer, bool more);
  // Room in the waiting connections for one of `peer`: true when there was
  // some or another's place was taken (its socket to `turnedAway`).
  bool RoomToWait(const std::string& peer, std::vector<int>* turnedAway);
  void DropWaiter(std::list<Waiter>::iterator it);
  // Tells the acceptor to look again, once until it does; a lock is held.
  bool WakeAcceptor();

  const size_t m_Most;
  const size_t m_PerAddress;
  const size_t m_Spare;
  const size_t m_MostWaiting;
  const Clock::duration m_LongestWait;
  const std::function<void()> m_Wake;
  mutable std::mutex m_Mutex;  // guards everything below
  std::list<Slot> m_Slots;     // every slot until released
  Queue m_Idle;                // kIdle, idle longest first
  Queue m_Lingering;           // kLingering, lingering longest first
  Queue m_UnderWay;            // kUnderWay
  std::unordered_map<std::string, size_t> m_PerPeer;
  std::list<Waiter> m_Waiting;  // oldest first
  std::unordered_map<std::string, size_t> m_WaitingPerPeer;
  std::unordered_map<uint64_t, Slot*> m_Asked;  // open asks, by serial
  uint64_t m_NextSerial = 1;
  size_t m_Taken = 0;
  size_t m_Peak = 0;
  size_t m_PeakOfOneAddress = 0;
  size_t m_GivenUp = 0;
  size_t m_Asks = 0;
  size_t m_TurnedAway = 0;
  bool m_Woken = false;  // the acceptor is told to look again
  bool m_Stopped = false;
};

struct GateSlots::Slot {
  int fd = -1;
  uint64_t serial = 0;
  std::string peer;
  SlotOwner* owner = nullptr;
  Kind kind = Kind::kUnderWay;
  bool asked = false;
  // When its owner last declined to give it up (steady clock ticks; 0
  // never).
  Clock::rep declined = 0;
  // Its pace as its owner last measured it, and from when it may be asked
  // (steady clock ticks): written by the owner, read by the acceptor.
  std::atomic<uint32_t> pace{0};
  std::atomic<Clock::rep> slowFrom{0};
  std::list<Slot>::iterator self;
  Queue::iterator queued;  // in the queue of its kind, if it has one
};

}  // namespace kzr::pexo
