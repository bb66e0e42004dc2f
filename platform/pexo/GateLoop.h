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
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
  void Unwatch(Watched::iterator it);
  // Closes a connection; the next one.
  Watched::iterator Close(Watched::iterator it);
  // Acts on what Progress found for the watched connection at `it`.
  void Settle(Watched::iterator it, Next next);
  // One turn of a watched connection that `events` (of epoll; 0 for none)
  // tell of: writes what waits, drains a refused one, or goes on (Progress).
  // False when its share of this turn was taken already.
  bool Turn(Watched::iterator it, uint32_t events);
  // After its answer: the connection waits for its next request.
  Next Answered(GateConnection& conn);
  // Watches for what the connection waits for (room to write its answer or
  // for its TLS session; only its end while it waits for room or a thread).
  static uint32_t EventsFor(const GateConnection& conn);
  void Interest(GateConnection& conn);
  // Requests that did not arrive in time, bodies that stopped coming and
  // answers that the socket stopped taking. It looks at every connection,
  // so it runs at the nearest deadline it found, and after turns that may
  // have set new ones at most every kScanEvery.
  void EndLate();
  Clock::time_point NextScan() const;
  static constexpr std::chrono::milliseconds kScanEvery{50};
  // While draining: closes the connections that have no answer to write.
  void CloseIdle();
  // The framed requests that waited for a request thread go to one,
  // oldest first, while threads are free.
  void Unpark();
  void Park(GateConnection& conn);
  // Answers the asks for room: gives the connection up when it may make
  // room, else tells the slots it stays.
  void AnswerAsks(std::vector<std::pair<int, uint64_t>>& asks);
  // Whether the connection may go for a new one now: idle with nothing
  // come, or silent for GateSlots::kStall with nothing come.
  bool MayGiveUp(GateConnection& conn, Clock::time_point now);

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
  void SetPaused(GateConnection& conn, bool paused);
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
  // write), the ones that wait for a thread (oldest first), and the turn.
  Watched m_Waiting;
  std::vector<int> m_Again;
  std::vector<int> m_Parked;
  uint64_t m_Turn = 0;
  Clock::time_point m_Nearest = Clock::time_point::max();  // as the last scan found it
  Clock::time_point m_LastScan;
  bool m_ScanDue = false;  // turns since that scan may have set nearer deadlines
  std::thread m_Thread;
  std::once_flag m_Stopped;
};

}  // namespace kzr::pexo
