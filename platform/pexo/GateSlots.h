#pragma once
// The connection slots of the request gate: how many connections it holds
// at once, how many of them one peer address may hold, and which one is
// asked to make room for a new connection when none is free.
//
// A connection is accepted only into a free slot. When none is free and a
// connection waits to be accepted, the acceptor asks the thread that owns
// a connection that may make room to give it up (SlotOwner::AskToGiveUp),
// and waits: the owner looks at what the connection has read, what waits
// in its socket, what its TLS session holds and what the client has taken
// of its answer, and decides. It gives the connection up (its slot comes
// free when it closes) or says no (Refuse), and the acceptor asks the next.
// The one rule: the connection that moves least gives way. What may be
// asked, in this order:
//   - idle connections (nothing of a request: between two requests), the
//     one idle longest first: its owner gives it up once its answer has
//     arrived (nothing left in the socket);
//   - lingering ones (refused, or answered their last: the gate waits for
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
// never a request. A connection that its owner keeps is not asked again
// for kStall: no ask and refusal go round between the acceptor and a loop.
//
// A peer address at its share makes room among its own connections the
// same way: its new connection is taken while one of its own is asked to
// go (a few over the share at most), or closed at once when none may.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kzr::pexo {

// The thread that owns connections: asked to give one up. Called by the
// acceptor (or a thread in Admit) with the slots' lock held: it only queues
// the ask and wakes its thread.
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
  // Connections asked at once to make room, at most: as many as wait to
  // be accepted, so that a queue of them is taken in a few rounds.
  static constexpr size_t kMostAsks = 32;
  // How far over its share an address may be while its own are asked.
  static constexpr size_t kOverShare = 4;
  struct Slot;

  GateSlots(size_t most, size_t perAddress);
  GateSlots(const GateSlots&) = delete;
  GateSlots& operator=(const GateSlots&) = delete;

  // Waits until a slot is free, asking owners for room meanwhile (for
  // `wanted` slots: the connections waiting to be accepted); false once
  // stopped, or when `until` has passed first.
  bool WaitForFree(size_t wanted = 1, Clock::time_point until = Clock::time_point::max());
  // Whether a slot is free now (nobody is asked).
  bool HasFree() const;
  void Stop();

  // A free slot for the connection on `fd` from `peer` (an address without
  // its port), owned by `owner`, under way since now. Null when none is
  // free, the peer holds its share and none of its own may make room, or
  // the slots have stopped: the caller closes the socket.
  Slot* Take(int fd, const std::string& peer, SlotOwner* owner);
  // The owner says what its connection is now; one that becomes idle or
  // lingering is the newest of its kind.
  void Set(Slot* slot, Kind kind);
  // The owner's connection, moving no more, would be too slow to keep its
  // slot from `slowFrom` on, and would then move at `pace` (bytes a second
  // over its last kPaceWindow).
  static void Paced(Slot* slot, uint32_t pace, Clock::time_point slowFrom);
  // The owner keeps the connection it was asked for (`serial`): it is not
  // asked again for kStall. Nothing when the ask is no longer open.
  void Refuse(uint64_t serial);
  // The connection has ended (its socket is still open); `givenUp` when
  // its owner gave it up for a new connection.
  void Release(Slot* slot, bool givenUp);

  // Connections that hold a slot now, and the most that did.
  size_t Taken() const;
  size_t PeakTaken() const;
  // Connections given up for new ones so far, and the asks made for them.
  size_t GivenUp() const;
  size_t Asks() const;

 private:
  using Queue = std::list<Slot*>;
  Queue* QueueOf(Kind kind);
  void Dequeue(Slot* slot);
  // The connection to ask next (of `peer`, or of any peer when null), or null.
  Slot* Candidate(const std::string* peer, Clock::time_point now);
  void Ask(Slot* slot);
  // Asks for room for `wanted` connections; a lock of m_Mutex is held.
  void AskForRoom(size_t wanted);

  const size_t m_Most;
  const size_t m_PerAddress;
  mutable std::mutex m_Mutex;  // guards everything below
  std::condition_variable m_Room;
  std::list<Slot> m_Slots;  // every slot until released
  Queue m_Idle;             // kIdle, idle longest first
  Queue m_Lingering;        // kLingering, lingering longest first
  Queue m_UnderWay;         // kUnderWay
  std::unordered_map<std::string, size_t> m_PerPeer;
  std::unordered_map<uint64_t, Slot*> m_Asked;  // open asks, by serial
  uint64_t m_NextSerial = 1;
  size_t m_Taken = 0;
  size_t m_Peak = 0;
  size_t m_GivenUp = 0;
  size_t m_Asks = 0;
  int m_Waiters = 0;  // threads in WaitForFree
  bool m_Stopped = false;
};

struct GateSlots::Slot {
  int fd = -1;
  uint64_t serial = 0;
  std::string peer;
  SlotOwner* owner = nullptr;
  Kind kind = Kind::kUnderWay;
  bool asked = false;
  // When its owner last kept it though asked (steady clock ticks; 0 never).
  Clock::rep kept = 0;
  // Its pace as its owner last measured it, and from when it may be asked
  // (steady clock ticks): written by the owner, read by the acceptor.
  std::atomic<uint32_t> pace{0};
  std::atomic<Clock::rep> slowFrom{0};
  std::list<Slot>::iterator self;
  Queue::iterator queued;  // in the queue of its kind, if it has one
};

}  // namespace kzr::pexo
