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
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pexo/GateConnection.h"

namespace kzr::pexo {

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
  // is yet to be written. Any thread.
  void Drain();
  // Drains, then ends its thread once the answers it holds are written (or
  // their sockets have stopped taking them). Idempotent.
  void Stop();
  // The connections it holds (watched, or with a request thread).
  size_t Held() const { return m_Held.load(); }

 private:
  friend class GateConnection;
  friend class RequestGate;
  using Clock = std::chrono::steady_clock;
  using Watched = std::map<int, std::unique_ptr<GateConnection>>;
  // What a connection waits for after Progress.
  enum class Next { kWait, kServe, kClose };

  void Run();
  void Wake();
  void Watch(std::unique_ptr<GateConnection> conn);
  // Stops watching a connection that goes on elsewhere (a request thread).
  std::unique_ptr<GateConnection> Unwatch(Watched::iterator it);
  // Closes a connection; the next one.
  Watched::iterator Close(Watched::iterator it);
  // Acts on what Progress found for the watched connection at `it`.
  void Settle(Watched::iterator it, Next next);
  // Watches the connection for what it waits for now, and files it under
  // its nearest deadline.
  void Keep(GateConnection& conn);
  // One turn of a watched connection that `events` (of epoll; 0 for none)
  // tell of: writes what waits, drains a lingering one, or goes on
  // (Progress). False when its share of this turn was taken already.
  bool Turn(Watched::iterator it, uint32_t events);
  // The turn of a lingering one (refused, or after its last answer): the
  // rest of its answer and its end (EndSending), and what the client sends
  // read and dropped, one read a kDrainEvery at most.
  void LingerTurn(Watched::iterator it, uint32_t events);
  // After its answer: the connection waits for its next request (idle),
  // frames the one that came behind it, or lingers after its last.
  Next Answered(GateConnection& conn);
  // Watches for what the connection waits for (room to write its answer or
  // for its TLS session; only its end while it waits for room or a thread).
  static uint32_t EventsFor(const GateConnection& conn);
  void Interest(GateConnection& conn);
  // The nearest of the connection's deadlines (max: none): its state's
  // (GateConnection::StateDeadline), its body's while it is read, the next
  // look at what the client took of what waits to be written, and the end
  // of a wait for reading what a lingering one sends.
  static Clock::time_point Due(const GateConnection& conn);
  // Files the connection under Due (or takes it out of the file).
  void Refile(GateConnection& conn);
  void Unfile(GateConnection& conn);
  // Acts on the connections whose deadline has come: requests that did not
  // arrive in time, bodies that stopped coming, answers that the client
  // stopped taking, lingering ones whose reading may go on.
  void EndLate();
  void Expire(Watched::iterator it, Clock::time_point now);
  // While draining: closes the connections that have no answer to write.
  void CloseIdle();
  // The framed requests that waited for a request thread go to one,
  // oldest first, while threads are free.
  void Unpark();
  void Park(GateConnection& conn);
  // Answers the asks for room: gives the connection up when it may make
  // room, else tells the slots it stays.
  void AnswerAsks(std::vector<std::pair<int, uint64_t>>& asks);
  // Whether the connection may go for a new one now, and how: the one rule
  // (GateSlots.h), read from its state. Idle or lingering with its answer
  // arrived: closed. Judged by its pace (GateConnection::Paced), under way
  // for GateSlots::kStall and slower than GateSlots::kMinimumPace: a
  // request begun is told 408, an answer being written is cut as a stalled
  // one is (a reset), a handshake or a session with no request closed, and
  // so is an idle or lingering one whose answer, written whole, is taken
  // too slowly (the system sends on what its socket holds). Never one
  // framed, with or waiting for a thread, or a body whose bytes have come
  // and wait for room.
  enum class GiveUp { kNo, kClose, kRefuse, kReset };
  GiveUp MayGiveUp(GateConnection& conn, Clock::time_point now);

  // ---- the framing (GateFraming.cpp)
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
  // Takes the room that `bytes` more of the body would take past its
  // allowance; false when the room has not that much left.
  bool ReserveRoom(GateConnection& conn, size_t bytes);
  // Reads on the bodies that waited for room, once the room has changed.
  void ResumeBodies();
  // Answers `status` and ends the connection (Linger).
  void Refuse(GateConnection& conn, int status) const;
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
  std::atomic<bool> m_Draining{false};      // no more requests are read

  std::mutex m_Mutex;        // guards the four fields below
  bool m_Finishing = false;  // ends once its answers are written
  bool m_Ended = false;      // its thread has ended
  std::vector<std::unique_ptr<GateConnection>> m_Incoming;
  std::vector<std::pair<int, uint64_t>> m_Asks;  // fd and slot of each ask for room

  // Loop thread only: the watched connections, the ones to turn again
  // without an event (input that the TLS session holds, an answer to
  // write), the ones that wait for a thread (oldest first), the turn, and
  // the connections by their nearest deadline.
  Watched m_Waiting;
  std::vector<int> m_Again;
  std::vector<int> m_Parked;
  uint64_t m_Turn = 0;
  std::set<std::pair<Clock::time_point, int>> m_Timers;
  std::thread m_Thread;
  std::once_flag m_Stopped;
};

}  // namespace kzr::pexo
