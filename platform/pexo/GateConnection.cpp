#include "platform/pexo/GateConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pexo/GateLoop.h"
#include "platform/pexo/GateTls.h"
#include "platform/pexo/RequestGate.h"
#include "platform/pexo/RequestReader.h"
#include "platform/pexo/ServerLines.h"

namespace kzr::pexo {
namespace {

using Clock = std::chrono::steady_clock;

// The memory a string holds beyond itself (none while it keeps its text
// inside).
uint64_t HeapBytes(const std::string& text) { return text.capacity() > std::string().capacity() ? text.capacity() : 0; }

}  // namespace

std::string AddressText(const sockaddr_storage& addr, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  int number = -1;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    number = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    number = ntohs(a->sin6_port);
  }
  if (port != nullptr) *port = number;
  return text;
}

std::string SocketAddress(int fd, bool peer, int* port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (got != 0) {
    if (port != nullptr) *port = -1;
    return "";
  }
  return AddressText(addr, port);
}

void GateConnection::TlsFree::operator()(ssl_st* tls) const { SSL_free(tls); }

GateConnection::GateConnection(int fd, RequestGate& gate, ssl_ctx_st* tls, GateSlots::Slot* slot)
    : m_Fd(fd),
      m_Gate(gate),
      m_Limits(gate.m_Limits),
      m_Slot(slot),
      m_State(tls != nullptr ? State::kHandshake : State::kSessionNoRequest),
      m_TlsContext(tls),
      m_Deadline(Clock::now() + gate.m_Limits.requestDeadline) {
  m_TakenAt = m_Deadline - gate.m_Limits.requestDeadline;
  StartPace(m_TakenAt);
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // The kernel's buffer of what is sent, fixed rather than grown by the
  // system (to 4 MiB) for a client that does not read.
  const int sendBuffer = GateLimits::kSendBuffer;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0) {
    ServerLine(std::string("cannot bound a connection's send buffer: ") + std::strerror(errno));
  }
  // Every answer is written whole, as the socket takes it: nothing is gained
  // by holding a short write back. Held back, the first answer after a TLS
  // handshake (behind the session tickets, written just before it) waited
  // for the client's delayed acknowledgement, 40 ms. A socket of no TCP
  // (a test's socket pair) has no such option.
  int bare = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &bare, sizeof bare) != 0 && errno != EOPNOTSUPP) {
    ServerLine(std::string("cannot send a connection's writes at once: ") + std::strerror(errno));
  }
}

bool GateConnection::StartTls() {
  if (m_Tls) return true;
  m_Tls.reset(NewServerSession(m_TlsContext, m_Fd));
  Recount();
  return m_Tls != nullptr;
}

GateConnection::~GateConnection() {
  DropRequest();
  std::string().swap(m_Buffer);
  DropOut();
  if (m_PausedHeld != 0) m_Gate.CountPaused(-static_cast<int64_t>(m_PausedHeld));
  if (m_Tls) {
    // Tell the client the session ends, if the socket takes it now (a
    // lingering one has told it already).
    if (Handshaken() && !m_Flags.tlsFailed && !Lingers() && !m_Flags.reset) {
      ERR_clear_error();
      SSL_shutdown(m_Tls.get());
      ERR_clear_error();
    }
    m_Tls.reset();
  }
  Recount();
  // The slot first: only then may the socket's number be taken again.
  if (m_Slot != nullptr) m_Gate.m_Slots.Release(m_Slot, m_Flags.givenUp);
  if (m_Loop != nullptr) m_Loop->m_Held.fetch_sub(1);
  if (m_Fd >= 0) {
    if (m_Flags.reset) {
      // A client that takes nothing: closed with a reset, the answer it
      // left in the socket goes at once, rather than waiting there for it.
      const linger now{1, 0};
      ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(m_Fd);
  }
}

const GateConnection::StateRow& GateConnection::Row(State state) {
  using Kind = GateSlots::Kind;
  auto bit = [](State to) { return 1u << static_cast<unsigned>(to); };
  constexpr uint32_t kReads = EPOLLIN | EPOLLRDHUP;
  // A row for each state, in the enumeration's order: its name, its kind,
  // by what it moves (kNone: not judged by its pace), whether it gives way
  // always when asked and how, whether its deadline holds and what it is
  // told then, what its loop watches for (and while the gate writes to
  // it), the moves it may make.
  static const std::array<StateRow, kStates> rows = {{
      {State::kHandshake, "Handshake", Kind::kUnderWay, Moves::kSentOrTaken, false, GiveWay::kClose, true,
       GiveWay::kClose, kReads, 0, bit(State::kSessionNoRequest)},
      {State::kSessionNoRequest, "SessionNoRequest", Kind::kUnderWay, Moves::kSentOrTaken, false, GiveWay::kClose, true,
       GiveWay::kClose, kReads, 0, bit(State::kHeadArriving)},
      {State::kHeadArriving, "HeadArriving", Kind::kUnderWay, Moves::kSentOrTaken, false, GiveWay::kRefuse, true,
       GiveWay::kRefuse, kReads, 0,
       bit(State::kBodyArriving) | bit(State::kWaitingForThread) | bit(State::kLingeringAnswerOnItsWay)},
      {State::kBodyArriving, "BodyArriving", Kind::kUnderWay, Moves::kSentOrTaken, false, GiveWay::kRefuse, true,
       GiveWay::kRefuse, kReads, 0,
       bit(State::kBodyPaused) | bit(State::kBodyWaitingForRoom) | bit(State::kWaitingForThread) |
           bit(State::kLingeringAnswerOnItsWay)},
      {State::kBodyPaused, "BodyPaused", Kind::kUnderWay, Moves::kSentOrTaken, false, GiveWay::kRefuse, true,
       GiveWay::kRefuse, kReads, 0, bit(State::kBodyWaitingForRoom) | bit(State::kBodyArriving)},
      {State::kBodyWaitingForRoom, "BodyWaitingForRoom", Kind::kBusy, Moves::kNone, false, GiveWay::kNo, true,
       GiveWay::kRefuse, 0, 0,
       bit(State::kBodyArriving) | bit(State::kBodyPaused) | bit(State::kWaitingForThread) |
           bit(State::kLingeringAnswerOnItsWay)},
      {State::kWaitingForThread, "WaitingForThread", Kind::kBusy, Moves::kNone, false, GiveWay::kNo, false,
       GiveWay::kClose, 0, 0, bit(State::kWithThread)},
      {State::kWithThread, "WithThread", Kind::kBusy, Moves::kNone, false, GiveWay::kNo, false, GiveWay::kClose, 0, 0,
       bit(State::kAnswering)},
      {State::kAnswering, "Answering", Kind::kUnderWay, Moves::kTaken, false, GiveWay::kReset, false, GiveWay::kClose,
       kReads, 0, bit(State::kIdleAnswerInSocket) | bit(State::kHeadArriving) | bit(State::kLingeringAnswerOnItsWay)},
      {State::kIdleAnswerInSocket, "IdleAnswerInSocket", Kind::kIdle, Moves::kTaken, false, GiveWay::kClose, true,
       GiveWay::kClose, kReads, 0, bit(State::kIdle) | bit(State::kHeadArriving)},
      {State::kIdle, "Idle", Kind::kIdle, Moves::kNone, true, GiveWay::kClose, true, GiveWay::kClose, kReads, 0,
       bit(State::kHeadArriving)},
      {State::kLingeringAnswerOnItsWay, "LingeringAnswerOnItsWay", Kind::kLingering, Moves::kTaken, false,
       GiveWay::kClose, true, GiveWay::kClose, kReads, kReads, bit(State::kLingering)},
      {State::kLingering, "Lingering", Kind::kLingering, Moves::kNone, true, GiveWay::kClose, true, GiveWay::kClose,
       kReads, kReads, 0},
  }};
  return rows[static_cast<size_t>(state)];
}

const char* GateConnection::StateName(State state) { return Row(state).name; }

void GateConnection::MoveTo(State next) {
  if (next == m_State) return;
  const State was = m_State;
#ifndef NDEBUG
  if ((Row(was).next & (1u << static_cast<unsigned>(next))) == 0) {
    std::fprintf(stderr, "HTTP server: a connection moved from %s to %s, which its state's row does not allow\n",
                 StateName(was), StateName(next));
    std::abort();
  }
#endif
  const Clock::time_point now = Clock::now();
  m_State = next;
  // Waiting for room, in either of its states: the room its body holds is
  // counted once, and given back when it goes on.
  CountWaiting();
  // A body's time without a byte runs while the gate reads it.
  m_BodyDeadline = next == State::kBodyArriving ? now + m_Limits.bodyStall : Clock::time_point::max();
  switch (next) {
    case State::kAnswering:
      // Stalled once the client takes nothing of it for writeStall.
      StartWriting(now);
      break;
    case State::kLingeringAnswerOnItsWay:
      // The client's time to take its answer and close.
      m_Deadline = now + m_Limits.requestDeadline;
      m_DrainAt = now;
      m_Flags.shut = false;
      break;
    case State::kIdleAnswerInSocket:
    case State::kIdle:
    case State::kHeadArriving:
      // The next request's time runs from the end of the answer before.
      if (was == State::kAnswering) m_Deadline = now + m_Limits.requestDeadline;
      break;
    default: break;
  }
  // Judged by its pace afresh: a request that comes after an answer or
  // waited for room, an answer after its request thread. The handshake
  // goes on into the first request, an answer into the time it is taken.
  const bool paced = Row(next).moves != Moves::kNone;
  const bool answerBefore = was == State::kAnswering || was == State::kIdleAnswerInSocket;
  if (paced && (Row(was).moves == Moves::kNone || (next == State::kHeadArriving && answerBefore))) StartPace(now);
  if (m_Slot != nullptr && Row(next).kind != Row(was).kind) m_Gate.m_Slots.Set(m_Slot, Row(next).kind);
}

void GateConnection::CountWaiting() {
  const uint64_t held = WaitsForRoom() ? m_Counted : 0;
  if (held == m_PausedHeld) return;
  m_Gate.CountPaused(static_cast<int64_t>(held) - static_cast<int64_t>(m_PausedHeld));
  m_PausedHeld = held;
}

GateConnection::Clock::time_point GateConnection::StateDeadline() const {
  return Row(m_State).timed ? m_Deadline : Clock::time_point::max();
}

uint64_t GateConnection::Written() const {
  return m_WrittenBytes + (m_Tls ? BIO_number_written(SSL_get_wbio(m_Tls.get())) : 0);
}

int GateConnection::Queued() {
  int queued = 0;
  if (::ioctl(m_Fd, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  m_Queued = queued;
  m_QueuedAt = Written();
  return queued;
}

uint64_t GateConnection::Moved(Clock::time_point now, bool waiting) {
  // What came of the client, on the wire (past the TLS session too), with
  // what waits in its socket where what it sends is movement.
  const bool sent = Row(m_State).moves == Moves::kSentOrTaken;
  uint64_t arrived = m_ReadBytes + (m_Tls ? BIO_number_read(SSL_get_rbio(m_Tls.get())) : 0);
  int count = 0;
  if (sent && waiting && ::ioctl(m_Fd, FIONREAD, &count) == 0 && count > 0) arrived += static_cast<uint64_t>(count);
  // What of the gate's has left the socket's send queue: the client has
  // it. The queue is asked only while it may hold something: after a
  // write, or while it held bytes at the last look.
  const uint64_t written = Written();
  if (written != m_QueuedAt || m_Queued > 0) Queued();
  const uint64_t queued = static_cast<uint64_t>(m_Queued);
  const uint64_t taken = written > queued ? written - queued : 0;
  if (taken > m_Taken) {
    m_Moved += taken - m_Taken;
    m_Taken = taken;
    m_TakenAt = now;
  }
  // What it sent since the last count, where its state counts it; in the
  // answering states what comes waits unread (or is dropped) and moves
  // nothing.
  if (arrived > m_Arrived) {
    if (sent) m_Moved += arrived - m_Arrived;
    m_Arrived = arrived;
  }
  return m_Moved;
}

void GateConnection::StartPace(Clock::time_point now) {
  // Counted before anything of what comes next: a first burst counts.
  m_Pace.Start(now, Moved(now, false));
  if (m_Slot != nullptr) GateSlots::Paced(m_Slot, 0, now + GateSlots::kStall);
}

void GateConnection::Sample(Clock::time_point now, bool waiting) {
  m_Pace.Count(now, Moved(now, waiting));
  if (m_Slot == nullptr) return;
  // The slots compare the ones they may ask by their pace once slow: by
  // then a burst that has left the window counts for nothing.
  const Clock::time_point slowFrom = m_Pace.SlowFrom();
  GateSlots::Paced(m_Slot, m_Pace.Pace(std::max(now, slowFrom)), slowFrom);
}

bool GateConnection::Slow(Clock::time_point now) {
  Sample(now, true);
  return m_Pace.Slow(now);
}

bool GateConnection::Unread() const {
  int waiting = 0;
  return ::ioctl(m_Fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool GateConnection::InputWaiting() const {
  if (!m_Buffer.empty() || Unread()) return true;
  // A record that has come in part sits in the session, not the socket.
  return m_Tls && SSL_has_pending(m_Tls.get()) == 1;
}

ssize_t GateConnection::Read(char* ptr, size_t size) {
  const size_t total = m_Head.size() + m_Body.size();
  if (m_Served >= total) return 0;
  const bool inHead = m_Served < m_Head.size();
  const std::string& part = inHead ? m_Head : m_Body;
  const size_t at = inHead ? m_Served : m_Served - m_Head.size();
  const size_t n = std::min(size, part.size() - at);
  std::memcpy(ptr, part.data() + at, n);
  m_Served += n;
  // The library has its own copy now: the gate's goes at once.
  if (m_Served == total) DropRequest();
  return static_cast<ssize_t>(n);
}

bool GateConnection::Readable() const { return m_Served < m_Head.size() + m_Body.size(); }

bool GateConnection::ReadingBody() const { return m_Reader && m_Reader->HeadDone() && !m_Reader->Done(); }

uint64_t GateConnection::RoomNeeded(size_t capacity) const {
  return capacity > m_Limits.bodyAllowance ? capacity - m_Limits.bodyAllowance : 0;
}

void GateConnection::Recount() {
  const uint64_t room = RoomNeeded(HeapBytes(m_Reader ? m_Reader->Body() : m_Body));
  if (room != m_Counted) {
    m_Gate.CountBodies(static_cast<int64_t>(room) - static_cast<int64_t>(m_Counted));
    m_Counted = room;
  }
  uint64_t buffers = HeapBytes(m_Buffer) + HeapBytes(m_Head) + HeapBytes(m_Body);
  for (const std::string& piece : m_Out) buffers += HeapBytes(piece);
  if (m_Reader) buffers += HeapBytes(m_Reader->Head()) + HeapBytes(m_Reader->Body());
  // What OpenSSL holds for its session, at the most measured.
  if (m_Tls) buffers += Handshaken() ? kTlsSessionBytes : kTlsHandshakeBytes;
  if (buffers != m_CountedBuffers) {
    m_Gate.CountBuffers(static_cast<int64_t>(buffers) - static_cast<int64_t>(m_CountedBuffers));
    m_CountedBuffers = buffers;
  }
}

void GateConnection::SetExempt(bool exempt) {
  if (exempt == m_Flags.exempt) return;
  m_Flags.exempt = exempt;
  // Taken by RequestGate::ClaimExemption; given back here.
  if (!exempt) m_Gate.ReleaseExemption();
}

void GateConnection::DropRequest() {
  m_Reader.reset();
  std::string().swap(m_Head);
  std::string().swap(m_Body);
  m_Served = 0;
  SetExempt(false);
  m_BodyDeadline = Clock::time_point::max();
  Recount();
}

bool GateConnection::PendingInput() const { return m_Tls && !Lingers() && SSL_pending(m_Tls.get()) > 0; }

void GateConnection::Peer(std::string& ip, int& port) const { ip = SocketAddress(m_Fd, true, &port); }

void GateConnection::Local(std::string& ip, int& port) const { ip = SocketAddress(m_Fd, false, &port); }

}  // namespace kzr::pexo
