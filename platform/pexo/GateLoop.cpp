#include "platform/pexo/GateLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/pexo/RequestGate.h"
#include "platform/pexo/RequestReader.h"

namespace kzr::pexo {
namespace {

using Clock = std::chrono::steady_clock;
using State = GateConnection::State;

}  // namespace

int MillisLeft(Clock::time_point deadline, int most) {
  if (deadline == Clock::time_point::max()) return most;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, most));
}

GateLoop::GateLoop(RequestGate& gate) : m_Gate(gate), m_Limits(gate.m_Limits) {
  m_Epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m_Wake;
  ::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, m_Wake, &ev);
  m_Thread = std::thread([this] { Run(); });
  // Named, so that what it costs can be read off per thread (/proc).
  pthread_setname_np(m_Thread.native_handle(), "gate-loop");
}

GateLoop::~GateLoop() {
  Stop();
  if (m_Wake >= 0) ::close(m_Wake);
  if (m_Epoll >= 0) ::close(m_Epoll);
}

void GateLoop::Wake() {
  const uint64_t one = 1;
  (void)!::write(m_Wake, &one, sizeof one);
}

void GateLoop::Take(std::unique_ptr<GateConnection> conn) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Ended) return;  // closed by the connection's destructor
    first = m_Incoming.empty();
    m_Incoming.push_back(std::move(conn));
  }
  // The loop takes the whole queue once woken: one wake for all of it.
  if (first) Wake();
}

void GateLoop::AskToGiveUp(int fd, uint64_t serial) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    first = m_Asks.empty() && m_Incoming.empty();
    m_Asks.emplace_back(fd, serial);
  }
  if (first) Wake();
}

void GateLoop::LookAgain(bool room, bool threads) {
  bool wake = false;
  if (room && m_AnyPaused.load()) {
    m_RoomChanged = true;
    wake = true;
  }
  if (threads && m_AnyParked.load()) {
    m_ThreadsFreed = true;
    wake = true;
  }
  if (wake) Wake();
}

void GateLoop::Drain(Clock::time_point grace) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_DrainGrace != Clock::time_point::max()) return;
    m_DrainGrace = grace;
  }
  Wake();
}

void GateLoop::Stop() {
  std::call_once(m_Stopped, [this] {
    Drain(Clock::now() + GateLimits::kStopGrace);
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Finishing = true;
    }
    Wake();
    if (m_Thread.joinable()) m_Thread.join();
  });
}

std::vector<std::pair<std::string, GateConnection::State>> GateLoop::States() {
  auto inquiry = std::make_shared<Inquiry>();
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Ended) return {};
    m_Inquiries.push_back(inquiry);
  }
  Wake();
  std::unique_lock<std::mutex> lock(m_Mutex);
  // Told at the loop's next turn, or at its end.
  m_Told.wait(lock, [&] { return inquiry->done; });
  return std::move(inquiry->states);
}

uint32_t GateLoop::EventsFor(const GateConnection& conn) {
  const GateConnection::StateRow& row = GateConnection::Row(conn.m_State);
  // Room to write what waits (over TLS, input the session needs first); a
  // lingering one's close_notify and end wait for room too.
  const uint32_t out = conn.m_OutWait == POLLIN ? EPOLLIN : EPOLLOUT;
  uint32_t events = conn.Writing() ? row.watchWriting | out : row.watch;
  if (conn.Lingers() && !conn.m_Flags.shut) events |= out;
  // A TLS session that waits for room to write, as it reads.
  if (!conn.Writing() && conn.m_Flags.wantWrite) events |= EPOLLOUT;
  if (conn.m_Flags.drainHeld) events &= ~static_cast<uint32_t>(EPOLLIN);
  return events;
}

void GateLoop::Watch(std::unique_ptr<GateConnection> conn) {
  // Back from its request thread: its answer is written from now on.
  if (conn->m_State == State::kWithThread) Step(*conn, Event::kHandedBack);
  epoll_event ev{};
  ev.events = EventsFor(*conn);
  ev.data.fd = conn->Fd();
  if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, conn->Fd(), &ev) != 0) return;  // closes it
  conn->m_Events = ev.events;
  // An answer to write, a request that came behind the one answered, or
  // input that the TLS session holds: no event may tell of them.
  const bool now =
      conn->Writing() || conn->m_State == State::kAnswering || !conn->m_Buffer.empty() || conn->PendingInput();
  const int fd = conn->Fd();
  Refile(*conn);
  m_Watched[fd] = std::move(conn);
  if (now) m_Again.push_back(fd);
}

std::unique_ptr<GateConnection> GateLoop::Unwatch(Watched::iterator it) {
  ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, it->first, nullptr);
  Unfile(*it->second);
  std::unique_ptr<GateConnection> conn = std::move(it->second);
  m_Watched.erase(it);
  return conn;
}

GateLoop::Watched::iterator GateLoop::Close(Watched::iterator it) {
  // Closing its socket takes it out of the epoll set.
  Unfile(*it->second);
  return m_Watched.erase(it);
}

GateLoop::Clock::time_point GateLoop::Due(const GateConnection& conn) {
  Clock::time_point due = conn.StateDeadline();
  // A body's time without a byte runs only while the gate reads it.
  if (conn.m_State == State::kBodyArriving && !conn.Writing()) due = std::min(due, conn.m_BodyDeadline);
  // While something waits to be written, or its answer is on its way: the
  // next look at what the client has taken of it.
  if (conn.Taking()) due = std::min(due, conn.m_TakenLook);
  if (conn.m_Flags.drainHeld) due = std::min(due, conn.m_DrainAt);
  return due;
}

void GateLoop::Refile(GateConnection& conn) {
  const Clock::time_point due = Due(conn);
  if (due == conn.m_Filed) return;
  Unfile(conn);
  if (due != Clock::time_point::max()) m_Timers.emplace(due, conn.Fd());
  conn.m_Filed = due;
}

void GateLoop::Unfile(GateConnection& conn) {
  if (conn.m_Filed != Clock::time_point::max()) m_Timers.erase({conn.m_Filed, conn.Fd()});
  conn.m_Filed = Clock::time_point::max();
}

void GateLoop::Keep(GateConnection& conn) {
  Interest(conn);
  Refile(conn);
}

void GateLoop::Interest(GateConnection& conn) {
  const uint32_t events = EventsFor(conn);
  if (events == conn.m_Events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = conn.Fd();
  if (::epoll_ctl(m_Epoll, EPOLL_CTL_MOD, conn.Fd(), &ev) == 0) conn.m_Events = events;
}

GateLoop::Event GateLoop::EventOf(uint32_t events) {
  if ((events & (EPOLLHUP | EPOLLERR)) != 0) return Event::kHangUp;
  if ((events & EPOLLRDHUP) != 0) return Event::kEnded;
  if ((events & EPOLLIN) != 0) return Event::kReadable;
  if ((events & EPOLLOUT) != 0) return Event::kWritable;
  return Event::kAgain;
}

GateLoop::Next GateLoop::Step(GateConnection& conn, Event event) {
  const Clock::time_point now = Clock::now();
  // An event of its socket, or its turn without one.
  const bool turn = event == Event::kReadable || event == Event::kWritable || event == Event::kEnded ||
                    event == Event::kHangUp || event == Event::kAgain;
  // Whether it has moved in this step: the work of the state it came to
  // goes on at once, whatever brought it there.
  bool moved = false;
  // Its one read of this step, taken; the client's end found by it.
  bool read = false;
  bool ended = false;
  // Refused, or answered its last: it lingers, its answer on its way (and
  // arrived at once when its socket holds nothing of it, its end sent).
  auto linger = [&conn] {
    conn.MoveTo(State::kLingeringAnswerOnItsWay);
    conn.Linger();
    if (conn.m_Flags.shut && conn.AnswerArrived()) conn.MoveTo(State::kLingering);
  };
  for (;; moved = true) {
    // Whether its state's work goes on now: a turn, the room or a thread it
    // waited for, its answer handed back, or a move in this step.
    const bool work =
        turn || moved || event == Event::kRoom || event == Event::kThreadFree || event == Event::kHandedBack;
    switch (conn.m_State) {
      case State::kHandshake: {
        // Its TLS handshake goes on as the client's flights come; done, its
        // session is made, and what came behind it is read at once.
        if (!work) return Aside(conn, event, now);
        const Shaken shaken = Shake(conn);
        if (shaken == Shaken::kFailed) return Next::kClose;
        if (shaken == Shaken::kWaiting) break;
        conn.MoveTo(State::kSessionNoRequest);
        continue;
      }

      case State::kSessionNoRequest:
      case State::kIdleAnswerInSocket:
      case State::kIdle: {
        // Nothing of a request: its first bytes (or a TLS record of them)
        // begin one. An answer on its way has arrived once its socket
        // holds nothing of it, as looked at when asked or at its look.
        if (conn.m_State == State::kIdleAnswerInSocket &&
            (event == Event::kAsked || event == Event::kLooked || event == Event::kDue) && conn.AnswerArrived()) {
          conn.MoveTo(State::kIdle);
        }
        if (event == Event::kAsked && conn.m_State != State::kSessionNoRequest && conn.InputWaiting()) {
          // Bytes have come that nothing has framed yet: a request under
          // way, from now (it declines).
          conn.MoveTo(State::kHeadArriving);
          return Next::kWait;
        }
        if (!work) return Aside(conn, event, now);
        read = true;
        const Filled filled = Fill(conn);
        if (filled == Filled::kEnd) return Next::kClose;
        if (filled == Filled::kNone) break;
        conn.MoveTo(State::kHeadArriving);
        continue;
      }

      case State::kBodyPaused:
        // Its body waits for room before any byte of it came: they come
        // now, and wait for the gate (asked, it declines); or its client has
        // ended its sending side without them, and it can never come whole.
        if (event == Event::kHangUp) return Next::kClose;
        if ((event == Event::kReadable || event == Event::kEnded || event == Event::kAsked) && conn.InputWaiting()) {
          conn.MoveTo(State::kBodyWaitingForRoom);
          return Next::kWait;
        }
        if (event == Event::kEnded) return Next::kClose;
        [[fallthrough]];
      case State::kBodyWaitingForRoom:
        // Unread while it waits for room: watched for its end, and read on
        // once the room has changed, if it may be.
        if (event == Event::kHangUp) return Next::kClose;
        if (event != Event::kRoom) return turn ? Next::kWait : Aside(conn, event, now);
        [[fallthrough]];
      case State::kHeadArriving:
      case State::kBodyArriving: {
        // Its request read and framed, one read a step: the head first, the
        // body as the room allows.
        if (!work) return Aside(conn, event, now);
        const bool waited = conn.WaitsForRoom();
        // What waits to be written (a "100 Continue") goes whole before
        // anything more is read; the body's time runs again after it.
        if (conn.Writing()) {
          if (!conn.WriteSome(now)) return Next::kClose;
          if (conn.Writing()) return Next::kWait;
          if (conn.m_State == State::kBodyArriving) conn.m_BodyDeadline = now + m_Limits.bodyStall;
        }
        int refusal = 0;
        Framed framed = Frame(conn, &refusal);
        if (framed == Framed::kBody && conn.m_State == State::kHeadArriving) conn.MoveTo(State::kBodyArriving);
        if (framed == Framed::kPart || framed == Framed::kBody) {
          // None read while a "100 Continue" waits to be written.
          if (conn.Writing()) return Next::kWait;
          // A body whose next read could pass the room waits, unread, and
          // so does one whose bytes read already the room did not take: no
          // read of its socket would tell of them. Its bytes come (read or
          // waiting to be): it is never given up while it waits. None yet:
          // it may be, as a body arriving.
          if (MustPause(conn, conn.m_Buffer.size() + GateLimits::kReadBytes)) {
            conn.MoveTo(conn.InputWaiting() ? State::kBodyWaitingForRoom : State::kBodyPaused);
            conn.CountWaiting();
            m_AnyPaused = true;
            // A body that waits anew: do the waiting ones hold all the room now?
            if (!waited) m_RoomChanged = true;
            break;
          }
          // Room for its next read: it is read on.
          if (waited) conn.MoveTo(State::kBodyArriving);
          if (read) break;
          read = true;
          const Filled filled = Fill(conn);
          if (filled == Filled::kNone || filled == Filled::kBegun) break;
          if (filled == Filled::kGot) {
            if (conn.m_State == State::kBodyArriving) conn.m_BodyDeadline = now + m_Limits.bodyStall;
            continue;
          }
          // The client has closed its side: what came before may be a
          // whole request still, or one to refuse (its answer is written,
          // then the connection ends).
          ended = true;
          framed = Frame(conn, &refusal);
          if (framed == Framed::kPart || framed == Framed::kBody) return Next::kClose;
        }
        if (framed == Framed::kRefused) {
          // Answered, then it ends: what the client still sends is read
          // and dropped until it closes.
          conn.Send(RefusalText(refusal));
          linger();
          break;
        }
        // Come whole: it waits for a thread, if it must, without a
        // deadline, and is never given up.
        conn.MoveTo(State::kWaitingForThread);
        if (ended && conn.Writing()) return Next::kClose;
        continue;
      }

      case State::kWaitingForThread:
        // Framed whole: to a request thread once what waits to be written
        // has gone and a thread is free; parked until then, watched for its
        // end only.
        if (event == Event::kHangUp && !moved) return Next::kClose;
        if (!work) return Aside(conn, event, now);
        if (conn.Writing()) {
          if (!conn.WriteSome(now)) return Next::kClose;
          if (conn.Writing()) return Next::kWait;
        }
        if (m_Gate.ThreadsBusy()) {
          if (event != Event::kThreadFree) Park(conn);
          return Next::kWait;
        }
        conn.MoveTo(State::kWithThread);
        return Next::kHand;

      case State::kWithThread:
        // Its request thread gives it back: its answer is written now.
        if (event == Event::kHandedBack) conn.MoveTo(State::kAnswering);
        return Next::kWait;

      case State::kAnswering:
        // Its answer, written as the socket takes it; then it waits for its
        // next request, frames the one that came behind it, or lingers
        // after its last.
        if (event == Event::kAsked && !conn.Writing()) {
          // Its answer written whole, not yet looked at: it is idle or
          // lingers at its next turn.
          return Next::kWait;
        }
        if (!work) return Aside(conn, event, now);
        if (conn.Writing()) {
          if (!conn.WriteSome(now)) return Next::kClose;
          if (conn.Writing()) return Next::kWait;
        }
        // Written whole: a stop closes it (what its socket holds goes on).
        if (m_Grace != Clock::time_point::max()) return Next::kClose;
        if (!conn.m_Flags.keep) {
          // Its last answer ("Connection: close"), which may have requests
          // pipelined behind it, unread: it ends as after a refusal, so
          // that the answer reaches the client whole.
          linger();
          return Next::kWait;
        }
        if (conn.m_Buffer.empty() && !conn.PendingInput()) {
          // Idle until its next request: it may make room for a new
          // connection once its answer has arrived (at once when it has).
          conn.MoveTo(State::kIdleAnswerInSocket);
          if (conn.AnswerArrived()) conn.MoveTo(State::kIdle);
          return Next::kWait;
        }
        // The next request came behind the answer.
        conn.MoveTo(State::kHeadArriving);
        continue;

      case State::kLingeringAnswerOnItsWay:
      case State::kLingering:
        // Refused, or answered its last: the rest of its answer and its end
        // (then it has arrived once its socket holds nothing of them, as
        // looked at when asked or at its look), and what the client sends
        // read and dropped, one read a kDrainEvery; a client that has
        // closed is read to its end.
        if (conn.m_State == State::kLingeringAnswerOnItsWay &&
            (event == Event::kAsked || event == Event::kLooked || event == Event::kDue) && conn.AnswerArrived()) {
          conn.MoveTo(State::kLingering);
        }
        if (!work) return Aside(conn, event, now);
        if (conn.Writing() && !conn.WriteSome(now)) return Next::kClose;
        if (!conn.Writing() && !conn.m_Flags.shut) {
          conn.EndSending();
          if (conn.m_Flags.shut && conn.AnswerArrived()) conn.MoveTo(State::kLingering);
        }
        if (event == Event::kReadable || event == Event::kEnded || event == Event::kHangUp) {
          if (event == Event::kReadable && now < conn.m_DrainAt) {
            conn.m_Flags.drainHeld = true;
          } else {
            if (!conn.Drain()) return Next::kClose;
            conn.m_DrainAt = now + GateConnection::kDrainEvery;
          }
        }
        return Next::kWait;
    }
    // Its work done for now: it waits for what its state waits for, and
    // what it moved meanwhile is counted.
    if (GateConnection::Row(conn.m_State).moves != GateConnection::Moves::kNone) conn.Sample(now);
    return Next::kWait;
  }
}

GateLoop::Next GateLoop::Aside(GateConnection& conn, Event event, Clock::time_point now) {
  switch (event) {
    case Event::kAsked: {
      const GiveWay how = MayGiveWay(conn, now);
      if (how == GiveWay::kNo) return Next::kWait;
      conn.m_Flags.givenUp = true;
      if (how == GiveWay::kRefuse) {
        // A request that stalled is told so, if its socket takes it now.
        conn.Send(RefusalText(408));
      } else if (how == GiveWay::kReset) {
        // An answer that the client takes too slowly ends as a stalled one.
        conn.m_Flags.reset = true;
      } else if (conn.Lingers()) {
        // What the client sent last, so that the close is no reset.
        conn.Drain();
      }
      return Next::kClose;
    }
    case Event::kDue: return Expire(conn, now);
    case Event::kDrain:
      // No more requests: only answers being written are written on, until
      // the grace ends. Then what is left of one is cut with a reset, as a
      // stalled answer is: the client may see that its answer is not whole,
      // and the system drops what the socket holds of it at once rather
      // than keep sending it to a client that may never read.
      if (!conn.Writing() && conn.m_State != State::kAnswering) return Next::kClose;
      if (now < m_Grace) return Next::kWait;
      conn.m_Flags.reset = conn.Writing();
      return Next::kClose;
    default: return Next::kWait;
  }
}

GateLoop::Next GateLoop::Act(Watched::iterator it, Event event) {
  const Next next = Step(*it->second, event);
  Apply(it, next);
  return next;
}

void GateLoop::Apply(Watched::iterator it, Next next) {
  GateConnection& conn = *it->second;
  switch (next) {
    case Next::kClose: Close(it); break;
    case Next::kHand: m_Gate.Hand(Unwatch(it)); break;
    case Next::kWait:
      conn.Recount();
      Keep(conn);
      // Input that the TLS session holds already: no event will tell of it.
      if ((EventsFor(conn) & EPOLLIN) != 0 && !conn.Lingers() && !conn.WaitsForRoom() && conn.PendingInput()) {
        m_Again.push_back(it->first);
      }
      break;
  }
}

bool GateLoop::Turn(Watched::iterator it, uint32_t events) {
  GateConnection& conn = *it->second;
  if (conn.m_Turn == m_Turn) return false;  // its share of this turn is taken
  conn.m_Turn = m_Turn;
  Act(it, EventOf(events));
  return true;
}

void GateLoop::Park(GateConnection& conn) {
  m_Parked.push_back(conn.Fd());
  m_AnyParked = true;
}

void GateLoop::Unpark() {
  std::vector<int> parked;
  parked.swap(m_Parked);
  size_t i = 0;
  for (; i < parked.size() && !m_Gate.ThreadsBusy(); ++i) {
    auto it = m_Watched.find(parked[i]);
    if (it == m_Watched.end() || !it->second->Parked()) continue;
    // Another loop may have taken the last thread since: it waits on, first.
    if (Act(it, Event::kThreadFree) != Next::kHand) break;
  }
  // The rest wait on, oldest first, before any parked since.
  m_Parked.insert(m_Parked.begin(), parked.begin() + static_cast<std::ptrdiff_t>(i), parked.end());
  m_AnyParked = !m_Parked.empty();
}

void GateLoop::EndLate() {
  const Clock::time_point now = Clock::now();
  while (!m_Timers.empty() && m_Timers.begin()->first <= now) {
    const int fd = m_Timers.begin()->second;
    m_Timers.erase(m_Timers.begin());
    auto it = m_Watched.find(fd);
    if (it == m_Watched.end()) continue;
    it->second->m_Filed = Clock::time_point::max();
    Act(it, Event::kDue);
  }
}

GateLoop::Next GateLoop::Expire(GateConnection& conn, Clock::time_point now) {
  if (conn.Taking() && conn.m_TakenLook <= now) {
    // What the client has taken since the last look, counted now. A write
    // that waits for room and of which it took nothing for writeStall has
    // stalled.
    conn.Sample(now);
    if (conn.Writing() && now - conn.m_TakenAt >= m_Limits.writeStall) {
      conn.m_Flags.reset = true;
      return Next::kClose;
    }
    conn.m_TakenLook = GateConnection::NextTakenLook(now);
    if (conn.Writing()) conn.m_TakenLook = std::min(conn.m_TakenLook, conn.m_TakenAt + m_Limits.writeStall);
  }
  const bool stalled = conn.m_State == State::kBodyArriving && !conn.Writing() && conn.m_BodyDeadline <= now;
  if (conn.StateDeadline() > now && !stalled) {
    if (conn.m_Flags.drainHeld && conn.m_DrainAt <= now) {
      // A lingering one that sent on: its next read, and its input watched
      // again.
      conn.m_Flags.drainHeld = false;
      if (!conn.Drain()) return Next::kClose;
      conn.m_DrainAt = now + GateConnection::kDrainEvery;
    }
    return Next::kWait;
  }
  // Told what it is (a request begun: 408), with what the socket takes of
  // it, and closed.
  if (GateConnection::Row(conn.m_State).late == GiveWay::kRefuse) conn.Send(RefusalText(408));
  return Next::kClose;
}

GateLoop::GiveWay GateLoop::MayGiveWay(GateConnection& conn, Clock::time_point now) {
  const GateConnection::StateRow& row = GateConnection::Row(conn.m_State);
  if (row.always) return row.how;
  if (row.moves == GateConnection::Moves::kNone) return GiveWay::kNo;
  // Bytes of its request wait in its socket, not yet read: the gate is
  // behind, not the client (it reads them at its next turn).
  if (row.moves == GateConnection::Moves::kSentOrTaken && conn.Unread()) return GiveWay::kNo;
  // An answer written whole and taken too slowly is closed as it is, the
  // system sending on what its socket holds of it, never cut while the
  // client may still read it (its row: kClose).
  return conn.Slow(now) ? row.how : GiveWay::kNo;
}

void GateLoop::AnswerAsks(std::vector<std::pair<int, uint64_t>>& asks) {
  for (const auto& [fd, serial] : asks) {
    auto it = m_Watched.find(fd);
    // Not watched here now (with a request thread, or ended): it stays.
    if (it == m_Watched.end() || it->second->m_Slot == nullptr || it->second->m_Slot->serial != serial ||
        Act(it, Event::kAsked) != Next::kClose) {
      m_Gate.m_Slots.Declined(serial);
    }
  }
  asks.clear();
}

void GateLoop::StepEach(Event event, bool (GateConnection::*only)() const) {
  // Named first: a step may close its connection.
  std::vector<int> fds;
  for (const auto& [fd, conn] : m_Watched) {
    if (only == nullptr || ((*conn).*only)()) fds.push_back(fd);
  }
  for (int fd : fds) {
    auto it = m_Watched.find(fd);
    if (it != m_Watched.end()) Act(it, event);
  }
}

void GateLoop::Tell(std::vector<std::shared_ptr<Inquiry>>& inquiries) {
  StepEach(Event::kLooked);
  std::vector<std::pair<std::string, State>> states;
  for (const auto& [fd, conn] : m_Watched) states.emplace_back(SocketAddress(fd, true), conn->m_State);
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (auto& inquiry : inquiries) {
    inquiry->states = states;
    inquiry->done = true;
  }
  m_Told.notify_all();
}

void GateLoop::Run() {
  std::vector<epoll_event> events(256);
  for (;;) {
    std::vector<std::unique_ptr<GateConnection>> incoming;
    std::vector<std::pair<int, uint64_t>> asks;
    std::vector<std::shared_ptr<Inquiry>> inquiries;
    bool finishing;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      incoming.swap(m_Incoming);
      asks.swap(m_Asks);
      inquiries.swap(m_Inquiries);
      finishing = m_Finishing;
      m_Grace = m_DrainGrace;
    }
    for (auto& conn : incoming) Watch(std::move(conn));
    // After the new ones are watched: an ask may be for one of them.
    if (!asks.empty()) AnswerAsks(asks);
    if (!inquiries.empty()) Tell(inquiries);
    if (finishing && m_Watched.empty()) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_Incoming.empty()) {
        m_Ended = true;
        // Whoever still asks what its connections are: none.
        for (auto& inquiry : m_Inquiries) inquiry->done = true;
        m_Inquiries.clear();
        m_Told.notify_all();
        break;
      }
      continue;
    }

    // Wake at the nearest deadline; at once when a connection has input or
    // an answer that no event will tell of; every quarter second while
    // requests wait for a thread or bodies for room, whose turn another
    // thread may have let pass untold.
    const Clock::time_point nearest = m_Timers.empty() ? Clock::time_point::max() : m_Timers.begin()->first;
    const int most = m_AnyParked.load() || m_AnyPaused.load() ? 250 : 60000;
    int wait = m_Again.empty() ? MillisLeft(nearest, most) : 0;
    // Draining: at once when it has just begun (the idle ones close now),
    // and at the end of the grace while connections are left to cut.
    if (m_Grace != Clock::time_point::max() && !m_Watched.empty()) {
      wait = m_DrainStepped ? std::min(wait, MillisLeft(m_Grace, most)) : 0;
    }
    const int n = ::epoll_wait(m_Epoll, events.data(), static_cast<int>(events.size()), wait);
    ++m_Turn;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_Wake) {
        uint64_t count;
        (void)!::read(m_Wake, &count, sizeof count);
        continue;
      }
      auto it = m_Watched.find(fd);
      if (it != m_Watched.end()) Turn(it, events[i].events);
    }
    // Those whose share of this turn is taken come again in the next one.
    std::vector<int> again;
    again.swap(m_Again);
    for (int fd : again) {
      auto it = m_Watched.find(fd);
      if (it != m_Watched.end() && !Turn(it, 0) && std::find(m_Again.begin(), m_Again.end(), fd) == m_Again.end()) {
        m_Again.push_back(fd);
      }
    }
    if (m_AnyPaused.load() && m_RoomChanged.exchange(false)) ResumeBodies();
    // Threads may have come free before a request waited for one (and so
    // told no one): the count itself is looked at too.
    if (m_AnyParked.load() && (m_ThreadsFreed.exchange(false) || !m_Gate.ThreadsBusy())) Unpark();
    EndLate();
    // Draining: every connection is stepped once as it begins, and each
    // turn once the grace is over, after the turns above, so that an answer
    // given back late has had its one write.
    if (m_Grace != Clock::time_point::max() && (!m_DrainStepped || Clock::now() >= m_Grace)) {
      m_DrainStepped = true;
      StepEach(Event::kDrain);
    }
  }
  m_Parked.clear();
  m_Again.clear();
  m_Timers.clear();
  m_Watched.clear();
}

}  // namespace kzr::pexo
