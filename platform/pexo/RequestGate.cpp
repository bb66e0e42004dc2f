#include "platform/pexo/RequestGate.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/pexo/GateAddress.h"
#include "platform/pexo/GateLoop.h"
#include "platform/pexo/ServerLines.h"

namespace kzr::pexo {
namespace {

// Connections accepted at most before the acceptor looks at the gate again.
constexpr int kAcceptsAtOnce = 64;

// How long a connection waits for a slot at most: half the request's time
// (its time runs from when it is seated), but never less than one that
// stopped moving takes to give way to it.
std::chrono::steady_clock::duration LongestWait(const GateLimits& limits) {
  return std::max<std::chrono::steady_clock::duration>(limits.requestDeadline / 2, GateSlots::kLeastWait);
}

size_t LoopCount(size_t asked) {
  if (asked != 0) return asked;
  const size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores / 2, 2, 4);
}

// Raises `peak` to `now` when `now` is more.
template <class T>
void KeepPeak(std::atomic<T>& peak, T now) {
  T most = peak.load();
  while (now > most && !peak.compare_exchange_weak(most, now)) {
  }
}

// Adds `change` to a count, and keeps its peak.
template <class T>
void Count(std::atomic<T>& count, std::atomic<T>& peak, int64_t change) {
  if (change > 0) {
    KeepPeak(peak, count.fetch_add(static_cast<T>(change)) + static_cast<T>(change));
  } else if (change < 0) {
    count.fetch_sub(static_cast<T>(-change));
  }
}

}  // namespace

RequestGate::RequestGate(const GateLimits& limits, Serve serve, ssl_ctx_st* tls)
    : m_Limits(limits),
      m_Serve(std::move(serve)),
      m_Tls(tls),
      m_Slots(limits.maxConnections, limits.connectionsPerAddress, LongestWait(limits), [this] { WakeAcceptor(); }) {
  m_AcceptWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const size_t loops = LoopCount(m_Limits.loopThreads);
  for (size_t i = 0; i < loops; ++i) m_Loops.push_back(std::make_unique<GateLoop>(*this));
  for (size_t i = 0; i < m_Limits.requestThreads; ++i) {
    m_Workers.emplace_back([this] { WorkerLoop(); });
    pthread_setname_np(m_Workers.back().native_handle(), "gate-request");
  }
  // The one way in, listening or not (HandOver).
  m_Acceptor = std::thread([this] { AcceptLoop(); });
  pthread_setname_np(m_Acceptor.native_handle(), "gate-accept");
}

RequestGate::~RequestGate() {
  Stop();
  if (m_AcceptWake >= 0) ::close(m_AcceptWake);
}

void RequestGate::Listen(int fd, std::function<void()> ended) {
  bool accepting;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Stopping || m_Listen >= 0) return;
    accepting = m_Accepting;
    if (accepting) {
      m_Listen = fd;
      m_ListenEnded = std::move(ended);
    }
  }
  if (!accepting) {
    // The acceptor has ended: no one would accept on it.
    if (ended) ended();
    return;
  }
  // Accepted without waiting: the acceptor takes what has come and waits
  // only in poll, where a stop reaches it.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // A connection is handed over only once its first bytes have come (or a
  // few seconds have passed): connections that only connect, however fast
  // they come again, wait in the system and cost the gate nothing.
  const int defer = static_cast<int>(DeferWait().count());
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
  WakeAcceptor();
}

void RequestGate::HandOver(int fd) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Accepting) {
      m_HandedOver.push_back(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  WakeAcceptor();
}

void RequestGate::AcceptLoop() {
  // Sockets handed over, until their first bytes come or the wait that the
  // system gives a listener's connections has passed (as TCP_DEFER_ACCEPT
  // hands those over); the acceptor's own.
  struct Handed {
    int fd;
    Clock::time_point until;
  };
  std::vector<Handed> handed;
  std::vector<pollfd> waits;
  for (;;) {
    int listen;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_Stopping) break;
      listen = m_Listen;
      for (int fd : m_HandedOver) handed.push_back({fd, Clock::now() + DeferWait()});
      m_HandedOver.clear();
    }
    // While connections wait: at the end of the nearest wait, and a few
    // times a second, when the connections under way may be asked anew.
    Clock::time_point next = LookAtWaiting();
    waits.clear();
    // A socket of -1 (none yet, or failed) is passed over by poll.
    waits.push_back({listen, POLLIN, 0});
    waits.push_back({m_AcceptWake, POLLIN, 0});
    for (const Handed& h : handed) {
      waits.push_back({h.fd, POLLIN | POLLRDHUP, 0});
      next = std::min(next, h.until);
    }
    const int r = ::poll(waits.data(), waits.size(), MillisLeft(next, 250));
    if (r < 0 && errno != EINTR) {
      ServerLine(std::string("waiting for connections failed: ") + std::strerror(errno));
      break;
    }
    if ((waits[1].revents & POLLIN) != 0) {
      uint64_t count;
      (void)!::read(m_AcceptWake, &count, sizeof count);
    }
    // Handed-over sockets whose first bytes (or end) have come, or whose
    // wait is over, decided as accepted ones are; by their peer's address
    // key (a socket pair's is "").
    const Clock::time_point now = Clock::now();
    size_t left = 0;
    for (size_t i = 0; i < handed.size(); ++i) {
      if (waits[i + 2].revents != 0 || now >= handed[i].until) {
        Arrive(handed[i].fd, AddressKey(SocketAddress(handed[i].fd, true)));
      } else {
        handed[left++] = handed[i];
      }
    }
    handed.resize(left);
    // A socket that listens no more (shut down) tells only of its hang-up.
    const bool failed = (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
                        ((waits[0].revents & POLLIN) != 0 && !AcceptSome(listen));
    // The sockets handed over and those that wait go on.
    if (failed) ListenEnded();
  }
  // The acceptor ends (a stop, or its wait failed): no connection comes
  // in any more, listening or handed over; those that wait are turned
  // away, and a listener that has not ended yet ends, said.
  for (const Handed& h : handed) TurnAway(h.fd);
  for (int fd : m_Slots.Stop()) TurnAway(fd);
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Accepting = false;
    for (int fd : m_HandedOver) TurnAway(fd);
    m_HandedOver.clear();
  }
  ListenEnded();
}

void RequestGate::ListenEnded() {
  std::function<void()> ended;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Listen = -1;
    // Told once, and not of a stop: the gate's owner stops it.
    if (m_Stopping) return;
    ended.swap(m_ListenEnded);
  }
  if (ended) ended();
}

std::chrono::seconds RequestGate::DeferWait() const {
  return std::max(std::chrono::seconds(1),
                  std::chrono::duration_cast<std::chrono::seconds>(m_Limits.requestDeadline) / 2);
}

void RequestGate::WakeAcceptor() {
  const uint64_t one = 1;
  (void)!::write(m_AcceptWake, &one, sizeof one);
}

bool RequestGate::AcceptSome(int listen) {
  // Every connection that has come, full gate or not: each is decided at
  // once (a slot, a wait, or turned away), so that the queue never holds a
  // newcomer behind a crowd that connects again as fast as it is turned
  // away.
  for (int i = 0; i < kAcceptsAtOnce; ++i) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listen, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for a moment: the queue waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED &&
                 errno != EPROTO && errno != EPERM) {
        ServerLine(std::string("accepting connections failed: ") + std::strerror(errno));
        return false;
      }
      return true;
    }
    // An address's share counts every connection of its host: an IPv6
    // client by its /64, an IPv4 one seen through a dual-stack listener as
    // its IPv4 address.
    Arrive(fd, AddressKey(AddressText(peer)));
  }
  return true;
}

void RequestGate::Arrive(int fd, const std::string& peer) {
  // Handed over without a byte: it has sent nothing for the system's
  // whole wait (TCP_DEFER_ACCEPT).
  int arrived = 0;
  const bool silent = ::ioctl(fd, FIONREAD, &arrived) == 0 && arrived == 0;
  GateSlots::Slot* slot = nullptr;
  std::vector<int> turnedAway;
  // A waiting one is seated at the next look, before the acceptor waits.
  switch (m_Slots.Arrive(
      fd, peer, silent, [this] { return TakeLeastHeld(); }, &slot, &turnedAway)) {
    case GateSlots::Arrival::kTaken: Start(slot); break;
    case GateSlots::Arrival::kWaiting: break;
    case GateSlots::Arrival::kTurnedAway: TurnAway(fd); break;
  }
  for (int other : turnedAway) TurnAway(other);
}

RequestGate::Clock::time_point RequestGate::LookAtWaiting() {
  std::vector<GateSlots::Slot*> seated;
  std::vector<int> turnedAway;
  const Clock::time_point next = m_Slots.Look([this] { return TakeLeastHeld(); }, &seated, &turnedAway);
  for (GateSlots::Slot* slot : seated) Start(slot);
  for (int fd : turnedAway) TurnAway(fd);
  return next;
}

void RequestGate::TurnAway(int fd) {
  // A reset: nothing of it is kept by the system (no TIME_WAIT), however
  // many a crowd sends.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

GateLoop* RequestGate::TakeLeastHeld() {
  const size_t start = m_NextLoop.fetch_add(1) % m_Loops.size();
  GateLoop* loop = m_Loops[start].get();
  for (size_t i = 1; i < m_Loops.size(); ++i) {
    GateLoop* other = m_Loops[(start + i) % m_Loops.size()].get();
    if (other->Held() < loop->Held()) loop = other;
  }
  loop->m_Held.fetch_add(1);
  return loop;
}

void RequestGate::Start(GateSlots::Slot* slot) {
  // Every owner of the gate's slots is one of its loops.
  auto* loop = static_cast<GateLoop*>(slot->owner);
  auto conn = std::make_unique<GateConnection>(slot->fd, *this, m_Tls, slot);
  conn->m_Loop = loop;
  loop->Take(std::move(conn));
}

void RequestGate::Hand(std::unique_ptr<GateConnection> conn) {
  Count(m_InService, m_PeakInService, 1);
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Stopping) {
      m_InService.fetch_sub(1);
      return;  // closed by the connection's destructor
    }
    m_Jobs.push_back(std::move(conn));
  }
  m_JobReady.notify_one();
}

void RequestGate::WorkerLoop() {
  for (;;) {
    std::unique_ptr<GateConnection> conn;
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_JobReady.wait(lock, [this] { return m_Stopping || !m_Jobs.empty(); });
      if (m_Jobs.empty()) return;  // stopping, and nothing left to answer
      conn = std::move(m_Jobs.front());
      m_Jobs.pop_front();
    }
    bool keep = false;
    // The library answers a handler's exception itself; what still leaves
    // it ends only this connection, and is told.
    try {
      keep = m_Serve(*conn);
    } catch (const std::exception& e) {
      // Its text may carry what the request sent.
      ServerLine("a request failed, its connection is closed: " + ShownRequestValue(e.what()));
    } catch (...) {
      ServerLine("a request failed, its connection is closed: unknown exception");
    }
    // The answer goes back to the connection's loop, which writes it as
    // the socket takes it: this thread never waits for the client.
    conn->DropRequest();
    conn->m_Flags.keep = keep && !conn->LastRequest();
    conn->Recount();
    GateLoop* loop = conn->m_Loop;
    loop->Take(std::move(conn));
    m_InService.fetch_sub(1);
    ThreadsFreed();
  }
}

std::vector<std::pair<std::string, GateConnection::State>> RequestGate::ConnectionStates() const {
  std::vector<std::pair<std::string, GateConnection::State>> states;
  for (const auto& loop : m_Loops) {
    for (auto& state : loop->States()) states.push_back(std::move(state));
  }
  return states;
}

void RequestGate::CountBodies(int64_t change) {
  Count(m_HeldBodies, m_PeakHeldBodies, change);
  // Room again for a body that waits.
  if (change < 0) RoomChanged();
}

bool RequestGate::ReserveBodies(uint64_t bytes, bool beyondRoom) {
  uint64_t held = m_HeldBodies.load();
  do {
    if (!beyondRoom && held + bytes > m_Limits.maxHeldBodies) return false;
  } while (!m_HeldBodies.compare_exchange_weak(held, held + bytes));
  KeepPeak(m_PeakHeldBodies, held + bytes);
  return true;
}

void RequestGate::CountBuffers(int64_t change) { Count(m_Buffered, m_PeakBuffered, change); }

bool RequestGate::ClaimExemption() {
  bool none = false;
  return m_Exempted.compare_exchange_strong(none, true);
}

void RequestGate::ReleaseExemption() {
  m_Exempted = false;
  RoomChanged();
}

void RequestGate::RoomChanged() {
  for (const auto& loop : m_Loops) loop->LookAgain(true, false);
}

void RequestGate::ThreadsFreed() {
  for (const auto& loop : m_Loops) loop->LookAgain(false, true);
}

void RequestGate::Stop() {
  std::call_once(m_Stopped, [this] {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Stopping = true;
    }
    // The acceptor ends, and turns away the connections that waited.
    WakeAcceptor();
    if (m_Acceptor.joinable()) m_Acceptor.join();
    // No new requests, and the answers under way written for a grace at
    // most, from now, whatever their clients take: then cut. The request
    // threads finish what they were given, and each answer given back gets
    // what is left of the grace (or one write, past it).
    const Clock::time_point grace = Clock::now() + GateLimits::kStopGrace;
    for (const auto& loop : m_Loops) loop->Drain(grace);
    m_JobReady.notify_all();
    for (std::thread& t : m_Workers) {
      if (t.joinable()) t.join();
    }
    for (const auto& loop : m_Loops) loop->Stop();
  });
}

}  // namespace kzr::pexo
