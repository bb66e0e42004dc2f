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

int MillisLeft(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return 60000;
  // Rounded up: a wait that ends before the deadline would only wait again.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

}  // namespace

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

void GateLoop::Drain() {
  m_Draining = true;
  Wake();
}

void GateLoop::Stop() {
  std::call_once(m_Stopped, [this] {
    m_Draining = true;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Finishing = true;
    }
    Wake();
    if (m_Thread.joinable()) m_Thread.join();
  });
}

uint32_t GateLoop::EventsFor(const GateConnection& conn) {
  const bool writing = !conn.m_Out.empty();
  const uint32_t out = conn.m_OutWait == POLLIN ? EPOLLIN : EPOLLOUT;
  switch (conn.m_State) {
    case State::kLingeringAnswerOnItsWay:
    case State::kLingering:
      // Room for the rest of its answer and its close_notify, its end (then
      // what is left is read to it), and what it sends, unless it waits to
      // be read again.
      return EPOLLRDHUP | (writing || !conn.m_Shut ? out : 0u) | (conn.m_DrainHeld ? 0u : EPOLLIN);
    case State::kBodyPaused:
      // Whether its bytes come.
      return EPOLLIN | EPOLLRDHUP;
    case State::kBodyWaitingForRoom:
    case State::kWaitingForThread:
    case State::kWithThread:
      // Only its end (and what the gate still writes before it).
      return writing ? out : 0u;
    default: break;
  }
  if (writing) return out;
  return EPOLLIN | EPOLLRDHUP | (conn.m_WantWrite ? EPOLLOUT : 0u);
}

void GateLoop::Watch(std::unique_ptr<GateConnection> conn) {
  epoll_event ev{};
  ev.events = EventsFor(*conn);
  ev.data.fd = conn->Fd();
  if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, conn->Fd(), &ev) != 0) return;  // closes it
  conn->m_Events = ev.events;
  // An answer to write, a request that came behind the one answered, or
  // input that the TLS session holds: no event may tell of them.
  const bool now =
      !conn->m_Out.empty() || conn->m_State == State::kAnswering || !conn->m_Buffer.empty() || conn->PendingInput();
  const int fd = conn->Fd();
  Refile(*conn);
  m_Waiting[fd] = std::move(conn);
  if (now) m_Again.push_back(fd);
}

std::unique_ptr<GateConnection> GateLoop::Unwatch(Watched::iterator it) {
  ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, it->first, nullptr);
  Unfile(*it->second);
  std::unique_ptr<GateConnection> conn = std::move(it->second);
  m_Waiting.erase(it);
  return conn;
}

GateLoop::Watched::iterator GateLoop::Close(Watched::iterator it) {
  // Closing its socket takes it out of the epoll set.
  Unfile(*it->second);
  return m_Waiting.erase(it);
}

GateLoop::Clock::time_point GateLoop::Due(const GateConnection& conn) {
  Clock::time_point due = conn.StateDeadline();
  if (conn.m_State == State::kBodyArriving) due = std::min(due, conn.m_BodyDeadline);
  // While something waits to be written: the next look at what the client
  // has taken of it.
  if (!conn.m_Out.empty()) due = std::min(due, conn.m_WriteLook);
  if (conn.m_DrainHeld) due = std::min(due, conn.m_DrainAt);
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

void GateLoop::Settle(Watched::iterator it, Next next) {
  if (next == Next::kClose) {
    Close(it);
  } else if (next == Next::kWait) {
    GateConnection& conn = *it->second;
    Keep(conn);
    // Input that the TLS session holds already: no event will tell of it.
    if (!conn.WaitsForRoom() && !conn.Parked() && conn.PendingInput()) m_Again.push_back(it->first);
  } else if (m_Gate.ThreadsBusy()) {
    // Framed while every request thread has a request: it waits here,
    // watched for its end only, until one is free.
    Park(*it->second);
    Keep(*it->second);
  } else {
    m_Gate.Hand(Unwatch(it));
  }
}

GateLoop::Next GateLoop::Answered(GateConnection& conn) {
  if (m_Draining.load()) return Next::kClose;
  if (!conn.m_Keep) {
    // Its last answer ("Connection: close"), which may have requests
    // pipelined behind it, unread: it ends as after a refusal, so that
    // the answer reaches the client whole.
    conn.Linger();
    return Next::kWait;
  }
  if (conn.m_Buffer.empty() && !conn.PendingInput()) {
    // Idle until its next request: it may make room for a new connection
    // once its answer has arrived (at once when it has).
    conn.MoveTo(State::kIdleAnswerInSocket);
    conn.Arrived();
    return Next::kWait;
  }
  // The next request came behind the answer.
  conn.MoveTo(State::kHeadArriving);
  return Progress(conn);
}

bool GateLoop::Turn(Watched::iterator it, uint32_t events) {
  GateConnection& conn = *it->second;
  if (conn.m_Turn == m_Turn) return false;  // its share of this turn is taken
  conn.m_Turn = m_Turn;
  // A body that waited for room before its bytes came: they come now, and
  // wait for room, unread.
  if (conn.m_State == State::kBodyPaused && (events & (EPOLLIN | EPOLLRDHUP)) != 0) {
    conn.MoveTo(State::kBodyWaitingForRoom);
  }
  if (conn.Parked() || conn.WaitsForRoom()) {
    // Watched for its end only while it waits: the client has gone.
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
      Close(it);
    } else {
      Keep(conn);
    }
    return true;
  }
  if (!conn.m_Out.empty()) {
    if (!conn.Flush()) {
      Close(it);
      return true;
    }
    conn.Recount();
    // How fast the client takes it.
    conn.Sample(Clock::now());
    if (!conn.m_Out.empty()) {
      if (!conn.Lingers()) {
        Keep(conn);  // nothing else until it is written
        return true;
      }
    } else if (conn.m_State == State::kAnswering) {
      Settle(it, Answered(conn));
      return true;
    } else if (conn.m_State == State::kWaitingForThread) {
      Settle(it, Next::kServe);
      return true;
    }
  } else if (conn.m_State == State::kAnswering) {
    Settle(it, Answered(conn));
    return true;
  }
  if (conn.Lingers()) {
    LingerTurn(it, events);
    return true;
  }
  const Next next = Progress(conn);
  if (GateConnection::Paced(conn.m_State)) conn.Sample(Clock::now());
  Settle(it, next);
  return true;
}

void GateLoop::LingerTurn(Watched::iterator it, uint32_t events) {
  GateConnection& conn = *it->second;
  conn.EndSending();
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    const Clock::time_point now = Clock::now();
    // A client that has closed is read to its end; one that sends on, one
    // read a kDrainEvery.
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0 && now < conn.m_DrainAt) {
      conn.m_DrainHeld = true;
    } else {
      if (!conn.Drain()) {
        Close(it);
        return;
      }
      conn.m_DrainAt = now + GateConnection::kDrainEvery;
    }
  }
  Keep(conn);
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
    auto it = m_Waiting.find(parked[i]);
    if (it == m_Waiting.end() || !it->second->Parked()) continue;
    m_Gate.Hand(Unwatch(it));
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
    auto it = m_Waiting.find(fd);
    if (it == m_Waiting.end()) continue;
    it->second->m_Filed = Clock::time_point::max();
    Expire(it, now);
  }
}

void GateLoop::Expire(Watched::iterator it, Clock::time_point now) {
  GateConnection& late = *it->second;
  if (!late.m_Out.empty() && late.m_WriteLook <= now) {
    // A write that waits for room: has the client taken anything since the
    // last look? One that took nothing for writeStall has stalled.
    late.Sample(now);
    if (now - late.m_TakenAt >= m_Limits.writeStall) {
      late.m_Reset = true;
      Close(it);
      return;
    }
    late.m_WriteLook = std::min(now + m_Limits.writeStall / 4, late.m_TakenAt + m_Limits.writeStall);
  }
  const bool stalled = late.m_State == State::kBodyArriving && late.m_BodyDeadline <= now;
  if (late.StateDeadline() > now && !stalled) {
    if (late.m_DrainHeld && late.m_DrainAt <= now) {
      // A lingering one that sent on: its next read, and its input watched
      // again.
      late.m_DrainHeld = false;
      if (!late.Drain()) {
        Close(it);
        return;
      }
      late.m_DrainAt = now + GateConnection::kDrainEvery;
    }
    Keep(late);
    return;
  }
  switch (late.m_State) {
    case State::kHeadArriving:
    case State::kBodyArriving:
    case State::kBodyPaused:
    case State::kBodyWaitingForRoom:
      // Told what it is, with what the socket takes of it, and closed.
      Refuse(late, 408);
      break;
    default: break;
  }
  Close(it);
}

GateLoop::GiveUp GateLoop::MayGiveUp(GateConnection& conn, Clock::time_point now) {
  switch (conn.m_State) {
    case State::kBodyWaitingForRoom:
    case State::kWaitingForThread:
    case State::kWithThread:
      // Its request has come, or its bytes wait for the gate: never.
      return GiveUp::kNo;
    case State::kAnswering:
      // Its answer written whole, not yet looked at: it is idle or lingers
      // at its next turn.
      if (conn.m_Out.empty()) return GiveUp::kNo;
      break;
    case State::kIdleAnswerInSocket:
    case State::kIdle:
      // Bytes have come that nothing has framed yet: a request under way,
      // from now.
      if (conn.InputWaiting()) {
        conn.MoveTo(State::kHeadArriving);
        return GiveUp::kNo;
      }
      break;
    case State::kBodyPaused:
      // Its bytes came since: they wait for the gate.
      if (conn.InputWaiting()) {
        conn.MoveTo(State::kBodyWaitingForRoom);
        return GiveUp::kNo;
      }
      break;
    default: break;
  }
  // Answered, its answer arrived: it holds nothing that the client needs.
  if (conn.Arrived()) return GiveUp::kClose;
  // Bytes of its request wait in its socket, not yet read: the gate is
  // behind, not the client (it reads them at its next turn).
  if (GateConnection::KindOf(conn.m_State) == GateSlots::Kind::kUnderWay && conn.m_State != State::kAnswering &&
      conn.Unread()) {
    return GiveUp::kNo;
  }
  if (!conn.Slow(now)) return GiveUp::kNo;
  switch (conn.m_State) {
    case State::kHeadArriving:
    case State::kBodyArriving:
    case State::kBodyPaused: return GiveUp::kRefuse;
    case State::kAnswering: return GiveUp::kReset;
    default: break;
  }
  // A handshake, or a session with no request: closed. An answer written
  // whole and taken too slowly: closed as it is, the system sending on what
  // its socket holds of it, never cut while the client may still read it.
  return GiveUp::kClose;
}

void GateLoop::AnswerAsks(std::vector<std::pair<int, uint64_t>>& asks) {
  const Clock::time_point now = Clock::now();
  for (const auto& [fd, serial] : asks) {
    auto it = m_Waiting.find(fd);
    // Not watched here now (with a request thread, or ended): it stays.
    const GiveUp how = it == m_Waiting.end() || it->second->m_Slot == nullptr || it->second->m_Slot->serial != serial
                           ? GiveUp::kNo
                           : MayGiveUp(*it->second, now);
    if (how == GiveUp::kNo) {
      m_Gate.m_Slots.Refuse(serial);
      continue;
    }
    GateConnection& conn = *it->second;
    conn.m_GivenUp = true;
    if (how == GiveUp::kRefuse) {
      // A request that stalled is told so, if its socket takes it now.
      conn.Send(RefusalText(408));
    } else if (how == GiveUp::kReset) {
      // An answer that the client takes too slowly ends as a stalled one.
      conn.m_Reset = true;
    } else if (conn.Lingers()) {
      // What the client sent last, so that the close is no reset.
      conn.Drain();
    }
    Close(it);
  }
  asks.clear();
}

void GateLoop::CloseIdle() {
  for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
    if (it->second->m_Out.empty() && it->second->m_State != State::kAnswering) {
      it = Close(it);
    } else {
      ++it;
    }
  }
}

void GateLoop::Run() {
  std::vector<epoll_event> events(256);
  for (;;) {
    std::vector<std::unique_ptr<GateConnection>> incoming;
    std::vector<std::pair<int, uint64_t>> asks;
    bool finishing;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      incoming.swap(m_Incoming);
      asks.swap(m_Asks);
      finishing = m_Finishing;
    }
    for (auto& conn : incoming) Watch(std::move(conn));
    // After the new ones are watched: an ask may be for one of them.
    if (!asks.empty()) AnswerAsks(asks);
    if (m_Draining.load()) CloseIdle();
    if (finishing && m_Waiting.empty()) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_Incoming.empty()) {
        m_Ended = true;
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
    const int wait = m_Again.empty() ? std::min(most, MillisLeft(nearest)) : 0;
    const int n = ::epoll_wait(m_Epoll, events.data(), static_cast<int>(events.size()), wait);
    ++m_Turn;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == m_Wake) {
        uint64_t count;
        (void)!::read(m_Wake, &count, sizeof count);
        continue;
      }
      auto it = m_Waiting.find(fd);
      if (it != m_Waiting.end()) Turn(it, events[i].events);
    }
    // Those whose share of this turn is taken come again in the next one.
    std::vector<int> again;
    again.swap(m_Again);
    for (int fd : again) {
      auto it = m_Waiting.find(fd);
      if (it != m_Waiting.end() && !Turn(it, 0) && std::find(m_Again.begin(), m_Again.end(), fd) == m_Again.end()) {
        m_Again.push_back(fd);
      }
    }
    if (m_AnyPaused.load() && m_RoomChanged.exchange(false)) ResumeBodies();
    // Threads may have come free before a request waited for one (and so
    // told no one): the count itself is looked at too.
    if (m_AnyParked.load() && (m_ThreadsFreed.exchange(false) || !m_Gate.ThreadsBusy())) Unpark();
    EndLate();
  }
  m_Parked.clear();
  m_Again.clear();
  m_Timers.clear();
  m_Waiting.clear();
}

}  // namespace kzr::pexo
