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

int MillisLeft(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return 60000;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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
  // A lingering one (refused, or after its last answer): its end (then
  // what is left is read to it), and what it sends now and then (EndLate).
  if (conn.m_Closing) return EPOLLRDHUP | (writing ? out : 0u);
  if (writing) return out;
  if (conn.m_Paused || conn.m_Parked) return 0;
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
  const bool now = !conn->m_Out.empty() || conn->m_Answering || !conn->m_Buffer.empty() || conn->PendingInput();
  const int fd = conn->Fd();
  m_Waiting[fd] = std::move(conn);
  if (now) m_Again.push_back(fd);
}

void GateLoop::Unwatch(Watched::iterator it) {
  ::epoll_ctl(m_Epoll, EPOLL_CTL_DEL, it->first, nullptr);
  m_Waiting.erase(it);
}

GateLoop::Watched::iterator GateLoop::Close(Watched::iterator it) {
  // Closing its socket takes it out of the epoll set.
  return m_Waiting.erase(it);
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
    Interest(conn);
    // Input that the TLS session holds already: no event will tell of it.
    if (!conn.m_Paused && !conn.m_Parked && conn.PendingInput()) m_Again.push_back(it->first);
  } else if (m_Gate.ThreadsBusy()) {
    // Framed while every request thread has a request: it waits here,
    // watched for its end only, until one is free.
    Park(*it->second);
    Interest(*it->second);
  } else {
    std::unique_ptr<GateConnection> ready = std::move(it->second);
    Unwatch(it);
    m_Gate.Hand(std::move(ready));
  }
}

GateLoop::Next GateLoop::Answered(GateConnection& conn) {
  conn.m_Answering = false;
  if (m_Draining.load()) return Next::kClose;
  if (!conn.m_Keep) {
    // Its last answer ("Connection: close"), which may have requests
    // pipelined behind it, unread: it ends as after a refusal, so that
    // the answer reaches the client whole.
    conn.Linger(Clock::now() + m_Limits.requestDeadline);
    return Next::kWait;
  }
  conn.m_Deadline = Clock::now() + m_Limits.requestDeadline;
  if (conn.m_Buffer.empty() && !conn.PendingInput()) {
    // Idle until its next request: it may make room for a new connection.
    conn.Mark(GateSlots::Kind::kIdle);
    return Next::kWait;
  }
  // The next request came behind the answer: under way from now.
  conn.Heard(Clock::now());
  conn.Mark(GateSlots::Kind::kSilent);
  return Progress(conn);
}

bool GateLoop::Turn(Watched::iterator it, uint32_t events) {
  GateConnection& conn = *it->second;
  if (conn.m_Turn == m_Turn) return false;  // its share of this turn is taken
  conn.m_Turn = m_Turn;
  // Something has come: it is not silent (its slot is kept).
  if ((events & EPOLLIN) != 0) conn.Heard(Clock::now());
  if (conn.m_Parked || conn.m_Paused) {
    // Watched for nothing while it waits: the client has gone.
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) Close(it);
    return true;
  }
  if (!conn.m_Out.empty()) {
    if (!conn.Flush()) {
      Close(it);
      return true;
    }
    conn.Recount();
    if (!conn.m_Out.empty()) {
      if (!conn.m_Closing) {
        Interest(conn);  // nothing else until it is written
        return true;
      }
    } else {
      conn.EndSending();
      if (conn.m_Answering) {
        Settle(it, Answered(conn));
        return true;
      }
      if (conn.m_Ready) {
        Settle(it, Next::kServe);
        return true;
      }
    }
  } else if (conn.m_Answering) {
    Settle(it, Answered(conn));
    return true;
  }
  if (conn.m_Closing) {
    if (!conn.Drain()) {
      Close(it);
    } else {
      Interest(conn);
    }
    return true;
  }
  Settle(it, Progress(conn));
  return true;
}

void GateLoop::Park(GateConnection& conn) {
  if (conn.m_Parked) return;
  conn.m_Parked = true;
  m_Parked.push_back(conn.Fd());
  m_AnyParked = true;
}

void GateLoop::Unpark() {
  std::vector<int> parked;
  parked.swap(m_Parked);
  size_t i = 0;
  for (; i < parked.size() && !m_Gate.ThreadsBusy(); ++i) {
    auto it = m_Waiting.find(parked[i]);
    if (it == m_Waiting.end() || !it->second->m_Parked) continue;
    it->second->m_Parked = false;
    std::unique_ptr<GateConnection> ready = std::move(it->second);
    Unwatch(it);
    m_Gate.Hand(std::move(ready));
  }
  // The rest wait on, oldest first, before any parked since.
  m_Parked.insert(m_Parked.begin(), parked.begin() + static_cast<std::ptrdiff_t>(i), parked.end());
  m_AnyParked = !m_Parked.empty();
}

GateLoop::Clock::time_point GateLoop::NextScan() const {
  return m_ScanDue ? std::min(m_Nearest, m_LastScan + kScanEvery) : m_Nearest;
}

void GateLoop::EndLate() {
  const Clock::time_point now = Clock::now();
  m_LastScan = now;
  m_ScanDue = false;
  m_Nearest = Clock::time_point::max();
  for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
    GateConnection& late = *it->second;
    const bool unwritten = !late.m_Out.empty() && late.m_WriteDeadline <= now;
    const bool stalled = late.m_BodyDeadline <= now;
    if (!unwritten && late.m_Deadline > now && !stalled) {
      if (late.m_Closing && late.m_Out.empty() && late.m_DrainAt <= now) {
        if (!late.Drain()) {
          it = Close(it);
          continue;
        }
        late.m_DrainAt = now + GateConnection::kDrainEvery;
      }
      m_Nearest = std::min({m_Nearest, late.m_Deadline, late.m_BodyDeadline,
                            late.m_Out.empty() ? Clock::time_point::max() : late.m_WriteDeadline,
                            late.m_Closing && late.m_Out.empty() ? late.m_DrainAt : Clock::time_point::max()});
      ++it;
      continue;
    }
    const bool begun = !late.m_Buffer.empty() || (late.m_Reader && late.m_Reader->HeadDone());
    late.m_Reset = unwritten;
    if (!unwritten && !late.m_Closing && begun) {
      // Told what it is, with what the socket takes of it, and closed.
      Refuse(late, 408);
    }
    it = Close(it);
  }
}

bool GateLoop::MayGiveUp(GateConnection& conn, Clock::time_point now) {
  // Framed, answered, refused or with a request thread: never.
  if (conn.m_Kind == GateSlots::Kind::kBusy || conn.m_Ready || conn.m_Parked || conn.m_Answering || conn.m_Closing ||
      !conn.m_Out.empty()) {
    return false;
  }
  if (conn.InputWaiting()) {
    // Bytes have come that nothing has framed yet: a request under way.
    conn.Heard(now);
    conn.Mark(GateSlots::Kind::kSilent);
    return false;
  }
  if (conn.m_Kind == GateSlots::Kind::kIdle) return true;
  return now - conn.m_Heard >= GateSlots::kStall;
}

void GateLoop::AnswerAsks(std::vector<std::pair<int, uint64_t>>& asks) {
  const Clock::time_point now = Clock::now();
  for (const auto& [fd, serial] : asks) {
    auto it = m_Waiting.find(fd);
    // Not watched here now (with a request thread, or ended): it stays.
    if (it == m_Waiting.end() || it->second->m_Slot == nullptr || it->second->m_Slot->serial != serial ||
        !MayGiveUp(*it->second, now)) {
      m_Gate.m_Slots.Refuse(serial);
      continue;
    }
    GateConnection& conn = *it->second;
    conn.m_GivenUp = true;
    // A request that stalled is told so, if its socket takes it now.
    if (conn.RequestBegun() || !conn.m_Buffer.empty()) conn.Send(RefusalText(408));
    Close(it);
  }
  asks.clear();
}

void GateLoop::CloseIdle() {
  for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
    if (it->second->m_Out.empty() && !it->second->m_Answering) {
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
    if (!incoming.empty()) m_ScanDue = true;
    if (m_Draining.load()) CloseIdle();
    if (finishing && m_Waiting.empty()) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_Incoming.empty()) {
        m_Ended = true;
        break;
      }
      continue;
    }

    // Wake at the nearest deadline, and at least every quarter second; at
    // once when a connection has input or an answer that no event will
    // tell of.
    const int wait = m_Again.empty() ? std::min(250, MillisLeft(NextScan())) : 0;
    const int n = ::epoll_wait(m_Epoll, events.data(), static_cast<int>(events.size()), wait);
    ++m_Turn;
    if (n > 0 || !m_Again.empty()) m_ScanDue = true;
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
    if (Clock::now() >= NextScan()) EndLate();
  }
  m_Parked.clear();
  m_Again.clear();
  m_Waiting.clear();
}

}  // namespace kzr::pexo
