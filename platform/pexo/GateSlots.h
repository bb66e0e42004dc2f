#pragma once
// The connection slots of the request gate: how many connections it holds
// at once, how many of them one peer address may hold, and which one makes
// room for a new connection when none is free.
//
// A request under way is never given up for a new connection: one whose
// request has sent bytes (read, or waiting in its socket: a connection is
// looked at before it is given up), is with a request thread, or whose
// answer is being written. What makes room, oldest
// first, are the connections that have sent nothing yet and the idle ones
// between two requests (kIdle), then those whose TLS handshake has begun
// but no request yet (kHandshake). When nothing can make room, the gate
// accepts no more (WaitForRoom): new connections wait in the listening
// socket's queue. A peer address that holds its share makes room among its
// own connections, or its new one is closed at once.
//
// A connection given up is shut down here (both directions), so that the
// thread that watches it sees it end and closes it; its slot is free at
// once. The socket stays open until that thread calls Release, so it is
// never shut down once another connection has its number.
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kzr::pexo {

class GateSlots {
 public:
  enum class Kind {
    kUnderWay,   // never given up
    kIdle,       // nothing of a request: makes room first
    kHandshake,  // a TLS handshake without a request yet: makes room next
  };
  struct Slot;

  GateSlots(size_t most, size_t perAddress);
  GateSlots(const GateSlots&) = delete;
  GateSlots& operator=(const GateSlots&) = delete;

  // Waits until a new connection could have a slot (one is free, or one
  // can be given up); false once stopped.
  bool WaitForRoom();
  // The same, without waiting.
  bool HasRoom() const;
  void Stop();

  // A slot for the connection on `fd` from `peer` (an address without its
  // port), kIdle; when none is free, another connection is given up for it
  // (of the same peer when the peer holds its share). Null when there is
  // no room: the caller closes the socket.
  Slot* Take(int fd, const std::string& peer);
  // What the connection is now; false when it was given up meanwhile (the
  // caller then closes it). A kind that makes room queues it as the newest.
  bool Set(Slot* slot, Kind kind);
  // The connection has ended (its socket is still open).
  void Release(Slot* slot);

  // Connections that hold a slot now, and the most that did.
  size_t Taken() const;
  size_t PeakTaken() const;
  // Connections given up for new ones so far.
  size_t GivenUp() const;

 private:
  using Queue = std::list<Slot*>;
  Queue* QueueOf(Kind kind);
  void Dequeue(Slot* slot);
  // The oldest connection that may make room (of `peer`, or of any peer
  // when null): kIdle ones first.
  Slot* Oldest(const std::string* peer);
  void GiveUp(Slot* slot);

  const size_t m_Most;
  const size_t m_PerAddress;
  mutable std::mutex m_Mutex;  // guards everything below
  std::condition_variable m_Room;
  std::list<Slot> m_Slots;  // every slot until released, taken or given up
  Queue m_Idle;
  Queue m_Handshakes;
  std::unordered_map<std::string, size_t> m_PerPeer;
  size_t m_Taken = 0;
  size_t m_Peak = 0;
  size_t m_GivenUp = 0;
  int m_Waiters = 0;  // threads in WaitForRoom
  bool m_Stopped = false;
};

struct GateSlots::Slot {
  int fd = -1;
  std::string peer;
  Kind kind = Kind::kIdle;
  bool givenUp = false;
  std::list<Slot>::iterator self;
  Queue::iterator queued;  // in m_Idle or m_Handshakes, by kind (not once given up)
};

}  // namespace kzr::pexo
