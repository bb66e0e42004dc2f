// The gate's limits, with short deadlines: a request that does not arrive in
// time is answered 408 and closed, an oversized head 431, and a connection
// carries several requests, pipelined ones included; a body is whole before
// a thread sees it, the bodies held stay within their bound, and no body or
// client that never stops sending holds up another; the gate's own answers
// go whole; the same over TLS, where the handshake counts in the request's
// time.
#include "platform/pexo/RequestGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <cstring>
#include <chrono>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HostileNeighbours.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::pexo::GateConnection;
using kzr::pexo::GateLimits;
using kzr::pexo::GateSlots;
using kzr::pexo::RequestGate;
using kzr::test::EndOf;
using kzr::test::RawClient;
using kzr::test::Receive;
using kzr::test::SendAll;

// Reads one line-based request head and answers "ok <first line>".
bool AnswerHead(GateConnection& conn) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (conn.Read(&c, 1) != 1) return false;
    head += c;
  }
  const std::string answer = "ok " + head.substr(0, head.find("\r\n")) + "\n";
  return conn.Write(answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
}

// Everything the other end sends until it closes (or a while passes).
std::string ReadAll(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// What the gate's loops say the connections from `from` are ("" for a
// socket pair's), by their states' names ("none" when they watch none from
// there).
std::string StatesOf(const RequestGate& gate, const std::string& from) {
  std::string names;
  for (const auto& [peer, state] : gate.ConnectionStates()) {
    if (peer == from) names += (names.empty() ? "" : ", ") + std::string(GateConnection::StateName(state));
  }
  return names.empty() ? "none" : names;
}

// Whether `state` is one of the `names` that StatesOf gives.
bool Among(const std::string& names, const std::string& state) {
  return (", " + names + ", ").find(", " + state + ", ") != std::string::npos;
}

// Waits, 10 s at most, until a connection from `from` is in `state` as its
// loop names it; what the loops said last.
std::string WaitForState(const RequestGate& gate, const std::string& from, const std::string& state) {
  std::string names = StatesOf(gate, from);
  for (int i = 0; i < 500 && !Among(names, state); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    names = StatesOf(gate, from);
  }
  return names;
}

class RequestGateTest : public ::testing::Test {
 protected:
  RequestGateTest() {
    m_limits.requestDeadline = std::chrono::milliseconds(300);
    m_limits.maxHeadBytes = 256;
    m_limits.maxHeaderLines = 5;
    m_limits.requestThreads = 2;
  }
  // One end of a fresh socket pair; the gate gets the other.
  int Connect(RequestGate& gate) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    gate.HandOver(fds[1]);
    return fds[0];
  }
  GateLimits m_limits;
};

TEST_F(RequestGateTest, AnswersRequestsOneAfterAnotherOnOneConnection) {
  RequestGate gate(m_limits, &AnswerHead);
  const int fd = Connect(gate);
  const std::string two = "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
  // Both answers, then the idle connection is closed at its deadline.
  EXPECT_EQ(ReadAll(fd), "ok GET /a HTTP/1.1\nok GET /b HTTP/1.1\n");
  close(fd);
}

TEST_F(RequestGateTest, ARequestThatDoesNotArriveInTimeIsRefused) {
  std::atomic<int> served{0};
  RequestGate gate(m_limits, [&](GateConnection& conn) {
    ++served;
    return AnswerHead(conn);
  });
  const int fd = Connect(gate);
  ASSERT_GT(send(fd, "GET /slow HTTP/1.1\r\n", 20, 0), 0);
  EXPECT_EQ(ReadAll(fd).rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);
  EXPECT_EQ(served, 0);
  close(fd);
}

TEST_F(RequestGateTest, AnOversizedHeadIsRefused) {
  RequestGate gate(m_limits, &AnswerHead);
  for (const std::string& head : {std::string("GET / HTTP/1.1\r\nX: ") + std::string(400, 'x'),
                                  std::string("GET / HTTP/1.1\r\na: 1\r\nb: 1\r\nc: 1\r\nd: 1\r\ne: 1\r\nf: 1\r\n")}) {
    const int fd = Connect(gate);
    ASSERT_GT(send(fd, head.data(), head.size(), 0), 0);
    EXPECT_EQ(ReadAll(fd).rfind("HTTP/1.1 431 ", 0), 0u);
    close(fd);
  }
}

// Reads the whole framed request and answers "ok <its body's size>".
bool AnswerBody(GateConnection& conn) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = conn.Read(buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  const size_t end = all.find("\r\n\r\n");
  const std::string answer = "ok " + std::to_string(end == std::string::npos ? 0 : all.size() - end - 4) + "\n";
  return conn.Write(answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
}

// "GET /fill" is answered with kFill bytes that fill the socket: the
// client reads none of them yet, and the socket then takes nothing more
// (its send buffer is made smaller than what it holds). Every other request
// as AnswerBody.
constexpr size_t kFill = 64 * 1024;
bool FillThenAnswer(GateConnection& conn) {
  char start[9] = {};
  if (conn.Read(start, 9) != 9) return false;
  if (std::string(start, 9) != "GET /fill") {
    std::string all(start, 9);
    char buf[4096];
    for (ssize_t n; (n = conn.Read(buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    const size_t end = all.find("\r\n\r\n");
    const std::string answer = "ok " + std::to_string(all.size() - end - 4) + "\n";
    return conn.Write(answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  }
  char buf[4096];
  while (conn.Read(buf, sizeof buf) > 0) {
  }
  const std::string fill(kFill, 'f');
  if (conn.Write(fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) return false;
  const int smallest = 1;
  setsockopt(conn.Fd(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
  return true;
}

TEST_F(RequestGateTest, WaitsForTheWholeBodyBeforeAThreadIsUsed) {
  // Time for the test's own pauses, on a busy machine too: the request must
  // not be refused as late meanwhile.
  m_limits.requestDeadline = std::chrono::milliseconds(5000);
  std::atomic<int> served{0};
  RequestGate gate(m_limits, [&](GateConnection& conn) {
    ++served;
    std::string all;
    char buf[64];
    for (ssize_t n; (n = conn.Read(buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    conn.Write(all.data(), all.size());
    return false;
  });
  const int fd = Connect(gate);
  const std::string start = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_GT(send(fd, start.data(), start.size(), 0), 0);
  EXPECT_EQ(Receive(fd, 5, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  const std::string part = "5;x=1\r\nhel";
  ASSERT_GT(send(fd, part.data(), part.size(), 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(served, 0);  // the body is not there yet
  const std::string rest = "lo\r\n0\r\n\r\n";
  ASSERT_GT(send(fd, rest.data(), rest.size(), 0), 0);
  // The library gets the body whole, with one plain length.
  EXPECT_EQ(ReadAll(fd), "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(served, 1);
  close(fd);
}

// Waits (a few seconds at most) until the gate holds `bytes` of bodies.
void WaitUntilHeld(const RequestGate& gate, uint64_t bytes) {
  for (int i = 0; i < 500 && gate.HeldBodyBytes() < bytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The most the gate's buffers may hold with `connections` connections:
// each its read buffer, one head and its body's allowance; the bodies past
// their allowance their room and one body.
uint64_t BufferBound(const GateLimits& limits, uint64_t connections) {
  return connections *
             (limits.maxHeadBytes + GateLimits::kReadBytes + limits.maxHeadBytes + 64 + limits.bodyAllowance) +
         limits.maxHeldBodies + limits.maxBodyBytes;
}

// Bodies on many connections: the gate holds no more than its room of
// them past their allowance (and one body over it), reads on as they are
// answered, and meanwhile answers a request without a body and a small
// body that comes after its head: neither waits for the held bodies.
TEST_F(RequestGateTest, HoldsBodiesWithinTheirBound) {
  m_limits.requestDeadline = std::chrono::milliseconds(8000);
  m_limits.maxBodyBytes = 64 * 1024;
  m_limits.bodyAllowance = 8 * 1024;
  m_limits.maxHeldBodies = 256 * 1024;
  const uint64_t most = m_limits.maxHeldBodies + m_limits.maxBodyBytes;
  RequestGate gate(m_limits, &AnswerBody);
  const std::string head = "PUT / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nf000\r\n";
  const std::string data(0xf000, 'b');
  std::vector<int> bodies;
  for (int i = 0; i < 12; ++i) {
    bodies.push_back(Connect(gate));
    ASSERT_EQ(send(bodies.back(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(send(bodies.back(), data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  }
  // The room is full: more of the twelve bodies than it holds wait, unread.
  WaitUntilHeld(gate, m_limits.maxHeldBodies - m_limits.maxBodyBytes);
  EXPECT_GE(gate.HeldBodyBytes(), m_limits.maxHeldBodies - m_limits.maxBodyBytes);
  EXPECT_LE(gate.HeldBodyBytes(), most);
  // A request without a body, and one whose small body comes after its
  // head, are answered at once all the same.
  const int plain = Connect(gate);
  ASSERT_TRUE(SendAll(plain, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(Receive(plain, 2, 5), "ok 0\n");
  close(plain);
  const int small = Connect(gate);
  ASSERT_TRUE(SendAll(small, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(SendAll(small, "device_key=1"));
  EXPECT_EQ(Receive(small, 2, 6), "ok 12\n");
  close(small);
  // The bodies still wait: read on, they would pass the room.
  EXPECT_LE(gate.HeldBodyBytes(), most);
  // Each body ends: every one is read and answered as room comes.
  for (int fd : bodies) ASSERT_EQ(send(fd, "\r\n0\r\n\r\n", 7, 0), 7);
  for (int fd : bodies) {
    EXPECT_EQ(Receive(fd, 3, 9), "ok 61440\n");
    close(fd);
  }
  EXPECT_LE(gate.PeakHeldBodyBytes(), most);
  EXPECT_LE(gate.PeakBufferedBytes(), BufferBound(m_limits, bodies.size() + 2));
  std::printf("bodies held at most: %llu bytes past their allowance (room %llu); all buffers at most %llu bytes\n",
              static_cast<unsigned long long>(gate.PeakHeldBodyBytes()),
              static_cast<unsigned long long>(m_limits.maxHeldBodies),
              static_cast<unsigned long long>(gate.PeakBufferedBytes()));
  for (int i = 0; i < 50 && gate.BufferedBytes() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gate.HeldBodyBytes(), 0u);
  EXPECT_EQ(gate.BufferedBytes(), 0u);
}

// Bodies that wait for room and hold it all themselves: one goes on past
// the room, so that they all end, rather than each waiting for its time.
TEST_F(RequestGateTest, BodiesThatHoldAllTheRoomStillEnd) {
  m_limits.requestDeadline = std::chrono::milliseconds(5000);
  m_limits.maxBodyBytes = 64 * 1024;
  m_limits.bodyAllowance = 0;
  m_limits.maxHeldBodies = 32 * 1024;
  RequestGate gate(m_limits, &AnswerBody);
  const std::string head = "PUT / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nf000\r\n";
  const std::string data(0xf000, 'b');
  std::vector<int> bodies;
  for (int i = 0; i < 3; ++i) {
    bodies.push_back(Connect(gate));
    ASSERT_EQ(send(bodies.back(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(send(bodies.back(), data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  }
  // One body, waiting with all the room, was let past it.
  WaitUntilHeld(gate, m_limits.maxHeldBodies + 1);
  ASSERT_GT(gate.HeldBodyBytes(), m_limits.maxHeldBodies);
  const auto start = std::chrono::steady_clock::now();
  for (int fd : bodies) ASSERT_EQ(send(fd, "\r\n0\r\n\r\n", 7, 0), 7);
  for (int fd : bodies) {
    EXPECT_EQ(Receive(fd, 4, 9), "ok 61440\n");
    close(fd);
  }
  // Well before the requests' time runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  EXPECT_LE(gate.PeakHeldBodyBytes(), m_limits.maxHeldBodies + m_limits.maxBodyBytes);
}

// Bodies that stop coming are refused once they have sent nothing for the
// body's time, long before their request's time, and give their room to a
// body that waits for it.
TEST_F(RequestGateTest, StalledBodiesAreRefusedAndGiveWay) {
  m_limits.requestDeadline = std::chrono::milliseconds(8000);
  m_limits.bodyStall = std::chrono::milliseconds(300);
  m_limits.maxBodyBytes = 64 * 1024;
  m_limits.bodyAllowance = 0;
  m_limits.maxHeldBodies = 64 * 1024;
  RequestGate gate(m_limits, &AnswerBody);
  const std::string head = "PUT / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nf000\r\n";
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(Connect(gate));
    ASSERT_TRUE(SendAll(stalled.back(), head + std::string(48 * 1024, 's')));
  }
  // One of them holds (most of) the room.
  WaitUntilHeld(gate, m_limits.maxHeldBodies / 2);
  const int whole = Connect(gate);
  ASSERT_TRUE(SendAll(whole, head + std::string(0xf000, 'b') + "\r\n0\r\n\r\n"));
  EXPECT_EQ(Receive(whole, 4, 9), "ok 61440\n");
  close(whole);
  for (int fd : stalled) {
    EXPECT_EQ(Receive(fd, 4).rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);
    close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000));
}

// Clients that never stop sending (chunk lines with long extensions, empty
// lines) hold the gate no longer than any other: a request beside them is
// answered at once, and each of them is refused once its request passes
// what it may take on the wire (its head's size, for empty lines).
TEST_F(RequestGateTest, ClientsThatNeverStopSendingHoldNoOneUp) {
  m_limits.requestDeadline = std::chrono::milliseconds(8000);
  m_limits.maxHeadBytes = 16 * 1024;
  RequestGate gate(m_limits, &AnswerBody);
  // Sent faster than they can be read: many lines at a time into a large
  // socket buffer.
  const std::string extensions = Repeat("1;e=" + std::string(8000, 'x') + "\r\na\r\n", 32);
  struct Stream {
    std::string head;
    std::string piece;
    const char* refusal;
  };
  const std::vector<Stream> streams = {
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", extensions, "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", extensions, "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", extensions, "HTTP/1.1 413 "},
      {"", Repeat("\r\n", 131072), "HTTP/1.1 431 "},
  };
  std::atomic<bool> sending{true};
  std::vector<int> fds;
  std::vector<std::thread> senders;
  for (const Stream& stream : streams) {
    fds.push_back(Connect(gate));
    const int large = 1 << 20;
    setsockopt(fds.back(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    senders.emplace_back([&sending, fd = fds.back(), &stream] {
      if (!SendAll(fd, stream.head)) return;
      while (sending && SendAll(fd, stream.piece)) {
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 3; ++i) {
    const int plain = Connect(gate);
    ASSERT_TRUE(SendAll(plain, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(Receive(plain, 2, 5), "ok 0\n") << "request " << i;
    close(plain);
  }
  // Each is refused while it still sends.
  for (size_t i = 0; i < fds.size(); ++i) {
    EXPECT_EQ(Receive(fds[i], 5, std::strlen(streams[i].refusal)), streams[i].refusal) << "stream " << i;
  }
  sending = false;
  for (size_t i = 0; i < fds.size(); ++i) {
    shutdown(fds[i], SHUT_RDWR);
    senders[i].join();
    close(fds[i]);
  }
}

// The gate's own answers ("100 Continue", a refusal) are written whole,
// however full the socket is when the gate writes them, and before anything
// after them: here the answer before fills the socket, and the client
// reads nothing until the gate has tried to write its own.
void TheGatesOwnAnswersAreWrittenWhole(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(5000);
  RequestGate gate(limits, &FillThenAnswer, tls);
  struct Case {
    const char* what;
    std::string request;
    std::string own;    // what the gate answers itself
    std::string body;   // sent once that has come ...
    std::string after;  // ... and the answer then
  };
  const std::vector<Case> cases = {
      {"100 Continue", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n", "hello", "ok 5\n"},
      {"a refusal", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0x3\r\na=1\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(tls != nullptr ? "TLS, " : "") + c.what);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    gate.HandOver(fds[1]);
    RawClient client(fds[0], tls != nullptr, std::chrono::milliseconds(3000));
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(client.Send("GET /fill HTTP/1.1\r\nHost: h\r\n\r\n" + c.request));
    // Time for the gate to try its answer on the full socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(client.ReadBytes(kFill), std::string(kFill, 'f'));
    EXPECT_EQ(client.ReadBytes(c.own.size()), c.own);
    if (!c.body.empty()) {
      ASSERT_TRUE(client.Send(c.body));
      EXPECT_EQ(client.ReadBytes(c.after.size()), c.after);
    }
  }
}

TEST_F(RequestGateTest, TheGatesOwnAnswersAreWrittenWhole) { TheGatesOwnAnswersAreWrittenWhole(m_limits, nullptr); }

// A listening socket on 127.0.0.1 and a free port, closed with the object.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
    EXPECT_EQ(listen(fd, 64), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  int port = 0;
};

// Whether the other end has closed (or reset) the connection: a read that
// gets nothing more within `seconds`, and not for want of time.
bool Closed(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  for (;;) {
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Whether the other end closes the connection within `seconds`, told
// without reading what it sent before (a reader would let it write on).
bool Hangs(int fd, int seconds) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, seconds * 1000) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// A client over TLS (`tls` set) or plain TCP, from `from`, to the port.
std::unique_ptr<RawClient> Open(int port, const char* from, SSL_CTX* tls) {
  return std::make_unique<RawClient>(RawClient::Connect(port, from), tls != nullptr);
}

// A full gate takes a new connection only into a slot that is free: the
// idle connections make room, the requests under way that keep coming
// (at 4 KB a second, four times what one under way must move) are never
// given up, and every connection it accepts is answered, however many come
// and go meanwhile.
void AFullGateTakesNewConnectionsOnlyIntoFreeSlots(GateLimits limits, SSL_CTX* tls) {
  // Far from the trickled requests' time, which their handshakes (slow on
  // a busy machine) count in.
  limits.requestDeadline = std::chrono::milliseconds(30000);
  limits.maxConnections = 6;
  limits.connectionsPerAddress = 64;
  limits.requestThreads = 4;
  limits.maxHeadBytes = 16 * 1024;
  RequestGate gate(limits, &AnswerBody, tls);
  Listener listener;
  gate.Listen(listener.fd);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(Open(listener.port, "127.0.0.3", tls));
    ASSERT_TRUE(idle.back()->Send("GET /i HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(idle.back()->ReadBytes(5), "ok 0\n");
  }
  // A head and a body that come 600 bytes every 150 ms.
  auto head = Open(listener.port, "127.0.0.2", tls);
  auto body = Open(listener.port, "127.0.0.2", tls);
  ASSERT_TRUE(head->Ok() && body->Ok());
  std::atomic<int> answered{0};
  std::atomic<int> lost{0};
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    // From their first bytes on, by the clock: a piece that a busy machine
    // sends late is made up at once, so that they keep their pace.
    head->Send("GET /a HTTP/1.1\r\nHost: h\r\n");
    body->Send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 6000\r\n\r\n");
    const std::string headRest = "X-Slow: " + std::string(5992, 's') + "\r\n\r\n";
    const std::string bodyRest(6000, 'b');
    auto next = std::chrono::steady_clock::now();
    for (size_t i = 0; i < headRest.size(); i += 600) {
      next += std::chrono::milliseconds(150);
      std::this_thread::sleep_until(next);
      head->Send(headRest.substr(i, 600));
      if (i < bodyRest.size()) body->Send(bodyRest.substr(i, 600));
    }
    // The crowd goes on while the gate is full of idle connections, until
    // enough have come and gone (a busy machine makes fewer in the trickle).
    for (int i = 0; i < 600 && answered <= 20 && lost == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    trickling = false;
  });
  // Meanwhile connections that ask and close, one after another from two
  // threads, and a client of its own address that does the same.
  auto crowd = [&](const char* from) {
    while (trickling) {
      auto client = Open(listener.port, from, tls);
      if (client->Ok() && client->Send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n") && client->ReadBytes(5) == "ok 0\n") {
        ++answered;
      } else {
        ++lost;
      }
    }
  };
  std::thread one(crowd, "127.0.0.4");
  std::thread two(crowd, "127.0.0.4");
  std::thread own(crowd, "127.0.0.5");
  trickle.join();
  one.join();
  two.join();
  own.join();
  EXPECT_EQ(head->ReadBytes(5), "ok 0\n");
  EXPECT_EQ(body->ReadBytes(8), "ok 6000\n");
  EXPECT_EQ(lost, 0) << "connections accepted and then closed unanswered, of " << answered + lost;
  EXPECT_GT(answered, 20);
  // Four more, kept: how many slots the crowd wanted at once depends on how
  // fast its connections came and went, but these four take the place of
  // every idle connection of the start that is left, the one idle longest
  // first.
  std::vector<std::unique_ptr<RawClient>> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(Open(listener.port, "127.0.0.6", tls));
    EXPECT_TRUE(kept.back()->Send("GET /k HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(kept.back()->ReadBytes(5), "ok 0\n");
  }
  EXPECT_LE(gate.PeakConnections(), limits.maxConnections);
  EXPECT_GE(gate.GivenUp(), 4u);
  for (auto& client : idle) {
    bool closed = false;
    client->ReadUntilClosed(&closed);
    EXPECT_TRUE(closed) << "an idle connection makes room";
  }
}

TEST_F(RequestGateTest, AFullGateTakesNewConnectionsOnlyIntoFreeSlots) {
  AFullGateTakesNewConnectionsOnlyIntoFreeSlots(m_limits, nullptr);
}

// Answers as AnswerHead (or only "ok" when not `namingTheRequest`), but
// holds "GET /hold" requests until Open.
class Holding {
 public:
  explicit Holding(bool namingTheRequest = true) : m_Naming(namingTheRequest) {}
  bool Serve(GateConnection& conn) {
    std::string all;
    char buf[512];
    for (ssize_t n; (n = conn.Read(buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    Hold(all);
    const std::string answer = m_Naming ? "ok " + all.substr(0, all.find("\r\n")) + "\n" : "ok\n";
    return conn.Write(answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  }
  // Waits until Open when `request` is a "GET /hold", a minute at most: a
  // test that fails before it opens the hold still ends.
  void Hold(const std::string& request) {
    if (request.rfind("GET /hold", 0) != 0) return;
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Open = true;
    }
    m_Changed.notify_all();
  }

 private:
  const bool m_Naming;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  bool m_Open = false;
};

// A keep-alive client whose next request comes in two parts, 200 ms apart,
// is never given up for the connections that want its slot meanwhile (the
// others are busy): over TLS the first part is half a record, which the
// session holds, and the socket nothing.
void ARequestThatComesInPartsIsNeverGivenUp(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(8000);
  limits.maxConnections = 4;
  limits.connectionsPerAddress = 64;
  limits.requestThreads = 4;
  Holding holding;
  RequestGate gate(
      limits, [&](GateConnection& conn) { return holding.Serve(conn); }, tls);
  Listener listener;
  gate.Listen(listener.fd);
  // The keeper: a connection that has been answered and so sits idle.
  std::unique_ptr<RawClient> keeper;
  auto idleKeeper = [&] {
    keeper = Open(listener.port, "127.0.0.2", tls);
    ASSERT_TRUE(keeper->Send("GET /k HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(keeper->ReadBytes(19), "ok GET /k HTTP/1.1\n");
  };
  idleKeeper();
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(Open(listener.port, "127.0.0.3", tls));
    ASSERT_TRUE(busy.back()->Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  for (int i = 0; i < 300 && gate.InService() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::atomic<int> answered{0};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Idle, it may have made room while the last round's churn ended; no
    // one asks for room now.
    if (Hangs(keeper->Fd(), 0)) idleKeeper();
    const std::string wire = keeper->Seal("GET /k HTTP/1.1\r\nHost: h\r\n\r\n");
    const size_t half = wire.size() / 2;
    ASSERT_EQ(send(keeper->Fd(), wire.data(), half, MSG_NOSIGNAL), static_cast<ssize_t>(half));
    // Two at a time want the one slot left, while the rest is on its way.
    std::atomic<bool> churning{true};
    auto churn = [&] {
      while (churning) {
        auto client = Open(listener.port, "127.0.0.4", tls);
        if (client->Ok() && client->Send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n") &&
            client->ReadBytes(19) == "ok GET /c HTTP/1.1\n") {
          ++answered;
        }
      }
    };
    std::thread one(churn);
    std::thread two(churn);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    churning = false;
    ASSERT_EQ(send(keeper->Fd(), wire.data() + half, wire.size() - half, MSG_NOSIGNAL),
              static_cast<ssize_t>(wire.size() - half));
    EXPECT_EQ(keeper->ReadBytes(19), "ok GET /k HTTP/1.1\n");
    one.join();
    two.join();
  }
  EXPECT_GT(answered, 5);
  holding.Open();
  for (auto& client : busy) EXPECT_EQ(client->ReadBytes(22), "ok GET /hold HTTP/1.1\n");
}

TEST_F(RequestGateTest, ARequestThatComesInPartsIsNeverGivenUp) {
  ARequestThatComesInPartsIsNeverGivenUp(m_limits, nullptr);
}

// With every slot held by requests that sent a byte and then nothing, a new
// connection waits about a second: then one of them (they moved alike) is
// told 408 and gives its slot up, the others stay.
void RequestsThatStallGiveWayWhenTheGateIsFull(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(20000);
  limits.maxConnections = 4;
  limits.connectionsPerAddress = 2;
  RequestGate gate(limits, &AnswerHead, tls);
  Listener listener;
  gate.Listen(listener.fd);
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
    stalled.push_back(Open(listener.port, from, tls));
    ASSERT_TRUE(stalled.back()->Ok());
    ASSERT_TRUE(stalled.back()->Send("G"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto start = std::chrono::steady_clock::now();
  auto late = Open(listener.port, "127.0.0.4", tls);
  ASSERT_TRUE(late->Ok());
  ASSERT_TRUE(late->Send("GET /n HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(late->ReadBytes(19), "ok GET /n HTTP/1.1\n");
  // Well before the request's time; at least the second of silence.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(gate.GivenUp(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int told = 0;
  for (auto& client : stalled) {
    if (!Hangs(client->Fd(), 0)) continue;
    ++told;
    bool closed = false;
    EXPECT_EQ(client->ReadUntilClosed(&closed).rfind("HTTP/1.1 408 ", 0), 0u);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(told, 1);
}

TEST_F(RequestGateTest, RequestsThatStallGiveWayWhenTheGateIsFull) {
  RequestsThatStallGiveWayWhenTheGateIsFull(m_limits, nullptr);
}

// A body that comes whole in one read while the room cannot take it waits
// for room, and, the only one waiting, is read on past the room at once,
// not left unread until its request's time is out.
void ABodyThatComesInOneReadWaitsForRoomAndIsRead(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(6000);
  limits.bodyAllowance = 0;
  limits.maxHeldBodies = 1024;
  RequestGate gate(limits, &AnswerBody, tls);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  gate.HandOver(fds[1]);
  RawClient client(fds[0], tls != nullptr);
  ASSERT_TRUE(client.Ok());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Send("PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 1500\r\n\r\n" + std::string(1500, 'b')));
  EXPECT_EQ(client.ReadBytes(8), "ok 1500\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST_F(RequestGateTest, ABodyThatComesInOneReadWaitsForRoomAndIsRead) {
  ABodyThatComesInOneReadWaitsForRoomAndIsRead(m_limits, nullptr);
}

// Sends `piece` on `client` every `every`, from a thread of its own, until
// Stop or the end of its scope, or until the connection ends.
class Trickle {
 public:
  Trickle(RawClient& client, std::string piece, std::chrono::milliseconds every)
      : m_Thread([this, &client, piece = std::move(piece), every] {
          while (m_On && client.Send(piece)) std::this_thread::sleep_for(every);
        }) {}
  ~Trickle() { Stop(); }
  Trickle(const Trickle&) = delete;
  Trickle& operator=(const Trickle&) = delete;
  void Stop() {
    m_On = false;
    if (m_Thread.joinable()) m_Thread.join();
  }

 private:
  std::atomic<bool> m_On{true};
  std::thread m_Thread;
};

// A body whose bytes have all come and that waits for room among the held
// bodies (its reading paused, its bytes in the gate's buffer, none in its
// socket) is never given up for a new connection, however long the gate is
// full: the body that holds the room and moves a byte every 0.3 s gives
// way, told 408, and the waiting one is then read and answered.
void AWholeBodyWaitingForRoomIsNeverGivenUp(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(20000);
  limits.bodyStall = std::chrono::milliseconds(20000);
  limits.maxConnections = 2;
  limits.bodyAllowance = 0;
  limits.maxHeldBodies = 1024;
  RequestGate gate(limits, &AnswerBody, tls);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  gate.HandOver(fds[1]);
  RawClient holder(fds[0], tls != nullptr);
  ASSERT_TRUE(holder.Ok());
  // Read past the room, alone: it holds all of it.
  ASSERT_TRUE(holder.Send("PUT /a HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" + std::string(1500, 'a')));
  Trickle trickle(holder, "a", std::chrono::milliseconds(300));
  WaitUntilHeld(gate, limits.maxHeldBodies + 1);
  ASSERT_GT(gate.HeldBodyBytes(), limits.maxHeldBodies);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  gate.HandOver(fds[1]);
  RawClient whole(fds[0], tls != nullptr);
  ASSERT_TRUE(whole.Ok());
  ASSERT_TRUE(whole.Send("PUT /b HTTP/1.1\r\nHost: h\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'b')));
  // Both have been under way for more than a second: the holder moves at a
  // few bytes a second, the whole body has waited silent all that while.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  gate.HandOver(fds[1]);
  RawClient late(fds[0], tls != nullptr);
  ASSERT_TRUE(late.Ok());
  ASSERT_TRUE(late.Send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(late.ReadBytes(5), "ok 0\n");
  EXPECT_EQ(whole.ReadBytes(7), "ok 600\n") << "the whole body waiting for room was given up";
  trickle.Stop();
  EXPECT_EQ(holder.ReadUntilClosed().rfind("HTTP/1.1 408 ", 0), 0u) << "the holder moved least";
}

TEST_F(RequestGateTest, AWholeBodyWaitingForRoomIsNeverGivenUp) {
  AWholeBodyWaitingForRoomIsNeverGivenUp(m_limits, nullptr);
}

// A body that waits for room before any byte of it has come (its head
// framed, the room held by another body, which comes at 2 KB/s) moves no
// more than a head that stopped: when the gate is full it gives way, told
// 408. One whose client ends its sending side instead, no byte of its body
// sent, can never come whole: it ends at once, never taken for a body whose
// bytes have come and wait for room (which never gives way).
void ABodyPausedBeforeItsBytesCameGivesWay(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(20000);
  limits.bodyStall = std::chrono::milliseconds(20000);
  limits.maxConnections = 2;
  limits.bodyAllowance = 0;
  limits.maxHeldBodies = 1024;
  struct Case {
    const char* name;
    bool ends;  // its client ends its sending side
  };
  for (const Case& c : {Case{"silent", false}, Case{"its sending side ended", true}}) {
    SCOPED_TRACE(c.name);
    RequestGate gate(limits, &AnswerBody, tls);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    gate.HandOver(fds[1]);
    RawClient holder(fds[0], tls != nullptr);
    ASSERT_TRUE(holder.Ok());
    // Read past the room, alone: it holds all of it, and goes on coming.
    ASSERT_TRUE(holder.Send("PUT /a HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" + std::string(1500, 'a')));
    const Trickle trickle(holder, std::string(200, 'a'), std::chrono::milliseconds(100));
    WaitUntilHeld(gate, limits.maxHeldBodies + 1);
    ASSERT_GT(gate.HeldBodyBytes(), limits.maxHeldBodies);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    gate.HandOver(fds[1]);
    RawClient paused(fds[0], tls != nullptr);
    ASSERT_TRUE(paused.Ok());
    // Its head only: the body's first read waits for room, and nothing of
    // it comes.
    ASSERT_TRUE(paused.Send("PUT /b HTTP/1.1\r\nHost: h\r\nContent-Length: 600\r\n\r\n"));
    const std::string states = WaitForState(gate, "", "BodyPaused");
    EXPECT_TRUE(Among(states, "BodyPaused")) << states;
    if (c.ends) {
      ASSERT_EQ(shutdown(paused.Fd(), SHUT_WR), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    gate.HandOver(fds[1]);
    RawClient late(fds[0], tls != nullptr);
    EXPECT_TRUE(late.Send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(late.ReadBytes(5), "ok 0\n");
    bool closed = false;
    const std::string seen = paused.ReadUntilClosed(&closed);
    if (c.ends) {
      EXPECT_EQ(seen, "") << "ended at once, with nothing to tell";
    } else {
      EXPECT_EQ(seen.rfind("HTTP/1.1 408 ", 0), 0u) << "the paused body moved least";
    }
    EXPECT_TRUE(closed);
    EXPECT_FALSE(Hangs(holder.Fd(), 0)) << "the body that holds the room moves fast enough";
  }
}

TEST_F(RequestGateTest, ABodyPausedBeforeItsBytesCameGivesWay) {
  ABodyPausedBeforeItsBytesCameGivesWay(m_limits, nullptr);
}

// "GET /hold" is held until Open; "GET /big/N" answered with N bytes 'b'
// ("GET /hold/big/N" too, once let go);
// "GET /fill" fills the socket itself (raw: no answer is written), so that
// whatever the gate writes next waits; a request with a body "ok <its
// size>\n", any other "ok <its first line>\n"; "Connection: close" is the
// connection's last answer.
class RuleServer {
 public:
  bool Serve(GateConnection& conn) {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = conn.Read(buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    const std::string line = all.substr(0, all.find("\r\n"));
    if (line.rfind("GET /fill", 0) == 0) {
      const std::string fill(64 * 1024, 'f');
      while (send(conn.Fd(), fill.data(), fill.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      }
      return true;
    }
    m_Holding.Hold(all);
    std::string answer = "ok " + line + "\n";
    size_t big = 0;
    if (std::sscanf(line.c_str(), "GET /big/%zu ", &big) == 1 ||
        std::sscanf(line.c_str(), "GET /hold/big/%zu ", &big) == 1) {
      answer = std::string(big, 'b');
    }
    const size_t end = all.find("\r\n\r\n");
    if (line.rfind("POST", 0) == 0) answer = "ok " + std::to_string(all.size() - end - 4) + "\n";
    if (conn.Write(answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return false;
    return all.find("Connection: close") == std::string::npos;
  }
  void Open() { m_Holding.Open(); }

 private:
  Holding m_Holding;
};

// However a test ends, the requests that the RuleServer holds go before its
// gate stops (declared after the gate).
struct OpenAtTheEnd {
  RuleServer& server;
  ~OpenAtTheEnd() { server.Open(); }
};

// A request from 127.0.0.9 that `server` holds with a thread until it
// opens: a slot that never gives way. Null (a failure told) when it got no
// thread within 20 s: a bound for a crowded machine only (two cores under
// ThreadSanitizer beside another test have taken over 5 s while a test
// played its rows at once), as the client's own waits are.
std::unique_ptr<RawClient> HeldRequest(const RequestGate& gate, int port, SSL_CTX* tls) {
  auto held = std::make_unique<RawClient>(RawClient::Connect(port, "127.0.0.9"), tls != nullptr,
                                          std::chrono::milliseconds(20000));
  if (!held->Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n")) {
    ADD_FAILURE() << "the held request was not sent";
    return nullptr;
  }
  for (int i = 0; i < 2000 && gate.InService() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (gate.InService() != 1) {
    // Whether the gate had taken its connection tells where it waited.
    ADD_FAILURE() << "the held request got no thread within 20 s; the gate holds " << gate.Connections()
                  << " connection(s)";
    return nullptr;
  }
  return held;
}

// A request whose "100 Continue" waits on a full socket, the client reading
// nothing, and whose body has come behind its head (it waits unread until
// the "100 Continue" is written: the loop declines each ask), while a new
// connection waits for its slot (the other slot held by a request with a
// thread): the waiting connection asks for it once in a while, not over and
// over as fast as the loop can say no, and it makes room once the stalled
// "100 Continue" ends it, as a stalled answer does.
void AStalledContinueIsNotAskedForOverAndOver(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(20000);
  limits.writeStall = std::chrono::milliseconds(3000);
  limits.maxConnections = 2;
  RuleServer serve;
  RequestGate gate(
      limits, [&](GateConnection& conn) { return serve.Serve(conn); }, tls);
  const OpenAtTheEnd openAtTheEnd{serve};
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  gate.HandOver(fds[1]);
  RawClient stalled(fds[0], tls != nullptr);
  ASSERT_TRUE(stalled.Ok());
  ASSERT_TRUE(stalled.Send("GET /fill HTTP/1.1\r\nHost: h\r\n\r\n"
                           "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  const std::string state = WaitForState(gate, "", "BodyArriving");
  ASSERT_TRUE(Among(state, "BodyArriving")) << state;
  ASSERT_TRUE(stalled.Send("hello"));
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  gate.HandOver(fds[1]);
  RawClient held(fds[0], tls != nullptr);
  ASSERT_TRUE(held.Ok());
  ASSERT_TRUE(held.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (int i = 0; i < 300 && gate.InService() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gate.InService(), 1u);
  const size_t before = gate.AsksForRoom();
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto start = std::chrono::steady_clock::now();
  gate.HandOver(fds[1]);
  {
    RawClient late(fds[0], tls != nullptr);
    EXPECT_TRUE(late.Ok() && late.Send("GET /n HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(late.ReadBytes(19), "ok GET /n HTTP/1.1\n") << "the stalled one made no room";
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const size_t asks = gate.AsksForRoom() - before;
  std::printf("a connection waited %lld ms for a slot and its answer; %zu asks for room meanwhile\n",
              static_cast<long long>(waited.count()), asks);
  EXPECT_LE(asks, 10u);
  serve.Open();
  EXPECT_EQ(held.ReadBytes(22), "ok GET /hold HTTP/1.1\n");
}

TEST_F(RequestGateTest, AStalledContinueIsNotAskedForOverAndOver) {
  AStalledContinueIsNotAskedForOverAndOver(m_limits, nullptr);
}

// ---- the one rule of a full gate, a row for each state a connection can
// be in (docs/DEVELOPING.md): with every slot held by a request with a
// thread and a connection in that state, a new connection waits for a
// slot. A connection that moves too little gives way to it soon; one that
// moves fast enough, or may not go, goes on to its end, and only then (idle
// or lingering, its answer arrived) makes room.

using Clock = std::chrono::steady_clock;

// What a row's client is given: the time by which it stops, whatever the
// gate does (no row runs past its bound), and what it calls once its
// connection is in the row's state, so that the new connection comes only
// then.
struct Cue {
  Clock::time_point until;
  std::function<void()> inState;
  // What is left of the bound, at least a millisecond: a read's wait.
  std::chrono::milliseconds Left() const {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
  }
};

// What a row's client did: what it read, and, for a row that goes on to
// its end, when its client began the last thing its connection needed of
// it (its last piece sent, the last part of its answer taken, which the
// server's socket still held): the gate cannot have made room before.
struct Played {
  std::string seen;
  Clock::time_point through;
};

// Sends `bytes` in pieces of `piece` bytes every `every`, until `until` at
// most; `last` is when the last piece began. False when the connection
// ended or the time ran out first.
bool SendPaced(RawClient& client, const std::string& bytes, size_t piece, std::chrono::milliseconds every,
               Clock::time_point until, Clock::time_point* last = nullptr) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (at > 0) std::this_thread::sleep_for(every);
    if (Clock::now() >= until) return false;
    if (last != nullptr) *last = Clock::now();
    if (!client.Send(bytes.substr(at, piece))) return false;
  }
  return true;
}

// Reads `count` bytes, `piece` every `every`, until `until` at most; fewer
// when the connection ends or the time runs out first. `tail` is when it
// began to read the last `tailBytes` of them.
std::string ReadPaced(RawClient& client, size_t count, size_t piece, std::chrono::milliseconds every,
                      Clock::time_point until, Clock::time_point* tail = nullptr, size_t tailBytes = 0) {
  std::string out;
  while (out.size() < count && Clock::now() < until) {
    if (tail != nullptr && count - out.size() <= tailBytes && *tail == Clock::time_point()) *tail = Clock::now();
    const std::string got = client.ReadBytes(std::min(piece, count - out.size()));
    if (got.empty()) break;
    out += got;
    std::this_thread::sleep_for(every);
  }
  return out;
}

// A ClientHello of about 12 KB (a padding extension), as a client that
// sends it over a slow link would.
int AddRulePadding(SSL*, unsigned int, unsigned int, const unsigned char** out, size_t* outlen, X509*, size_t, int*,
                   void*) {
  static const std::string padding(12000, 'p');
  *out = reinterpret_cast<const unsigned char*>(padding.data());
  *outlen = padding.size();
  return 1;
}

// A TLS client on `fd` whose first flight (its ClientHello) is sent by
// `send` as it likes; the rest of the handshake as usual. Null when it
// fails.
struct FreeSsl {
  void operator()(SSL* s) const { SSL_free(s); }
};
std::unique_ptr<SSL, FreeSsl> ShakeHandsSlowly(int fd, bool padded,
                                               const std::function<bool(const std::string&)>& send) {
  static SSL_CTX* plain = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    return c;
  }();
  static SSL_CTX* large = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_add_custom_ext(c, 0xff43, SSL_EXT_CLIENT_HELLO, &AddRulePadding, nullptr, nullptr, nullptr, nullptr);
    return c;
  }();
  std::unique_ptr<SSL, FreeSsl> tls(SSL_new(padded ? large : plain));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(tls.get(), in, out);
  SSL_connect(tls.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  const std::string hello(data, static_cast<size_t>(size > 0 ? size : 0));
  ERR_clear_error();
  if (hello.empty() || !send(hello)) return nullptr;
  // The rest over the socket itself.
  SSL_set_fd(tls.get(), fd);
  const int done = SSL_connect(tls.get());
  ERR_clear_error();
  if (done != 1) return nullptr;
  return tls;
}

struct RuleRow {
  const char* state;
  // The state its connection reaches, as its loop names it
  // (GateConnection::StateName), before the new connection comes.
  const char* reaches;
  bool tlsOnly;
  // Whether it gives way to the new connection, or goes on to its end.
  bool givesWay;
  // How it begins and moves: `client` connected from its own address.
  std::function<Played(int port, SSL_CTX* tls, const Cue& cue)> play;
  // What it must have seen: its answer, or its end.
  std::function<bool(const std::string&)> saw;
  // Request threads: one, held, leaves it waiting for a thread, until the
  // hold opens this long after the new connection came.
  size_t threads = 2;
  std::chrono::milliseconds openAfter{0};
};

bool Starts(const std::string& seen, const std::string& with) { return seen.rfind(with, 0) == 0; }

// The address of a row's connection.
constexpr const char* kRowFrom = "127.0.0.2";

std::vector<RuleRow> RuleRows() {
  using std::chrono::milliseconds;
  constexpr const char* kFrom = kRowFrom;
  auto open = [](int port, SSL_CTX* tls) {
    return std::make_unique<RawClient>(RawClient::Connect(port, kFrom), tls != nullptr);
  };
  auto reader = [](int port, SSL_CTX* tls) {
    return std::make_unique<RawClient>(RawClient::Connect(port, kFrom, 2048), tls != nullptr,
                                       std::chrono::milliseconds(10000));
  };
  auto sendsOn = [](RawClient& client, Clock::time_point until) {
    // A byte every 0.3 s, raw (over TLS no record), until the gate lets go.
    while (Clock::now() < until && send(client.Fd(), "x", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(milliseconds(300));
    }
  };
  constexpr size_t kBig = 300000;
  // What the server's socket still holds when a reader of kBig begins its
  // last kTail bytes: more than the client's socket and TLS session take.
  constexpr size_t kTail = 64 * 1024;
  std::vector<RuleRow> rows;
  rows.push_back({"idle", "Idle", false, true,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = open(port, tls);
                    client->Send("GET /i HTTP/1.1\r\nHost: h\r\n\r\n");
                    std::string seen = client->ReadBytes(19);
                    cue.inState();
                    client->SetWait(cue.Left());
                    bool closed = false;
                    seen += client->ReadUntilClosed(&closed);
                    if (closed) seen += " closed";
                    return Played{seen, Clock::now()};
                  },
                  [](const std::string& seen) { return seen == "ok GET /i HTTP/1.1\n closed"; }});
  rows.push_back({"lingering, its answer arrived (it never reads, and sends a byte every 0.3 s)", "Lingering", false,
                  true,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = open(port, tls);
                    client->Send("GET /i HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
                    // Its answer has arrived once it waits on this side.
                    pollfd answer{client->Fd(), POLLIN, 0};
                    poll(&answer, 1, 10000);
                    cue.inState();
                    sendsOn(*client, cue.until);
                    const Clock::time_point through = Clock::now();
                    return Played{client->ReadUntilClosed(), through};
                  },
                  [](const std::string& seen) { return seen == "ok GET /i HTTP/1.1\n"; }});
  rows.push_back({"lingering, its answer being taken at 160 KiB/s", "LingeringAnswerOnItsWay", false, false,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = reader(port, tls);
                    client->Send("GET /big/" + std::to_string(kBig) +
                                 " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
                    std::string seen = client->ReadBytes(1);
                    cue.inState();
                    Clock::time_point tail;
                    seen += ReadPaced(*client, kBig - seen.size(), 16384, milliseconds(100), cue.until, &tail, kTail);
                    return Played{seen.size() == kBig ? "whole" : std::to_string(seen.size()), tail};
                  },
                  [](const std::string& seen) { return seen == "whole"; }});
  rows.push_back({"an answer being taken at 320 bytes a second", "Answering", false, true,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = reader(port, tls);
                    client->Send("GET /big/" + std::to_string(kBig) + " HTTP/1.1\r\nHost: h\r\n\r\n");
                    // Off the socket itself, as they come on the wire.
                    size_t got = 0;
                    char piece[64];
                    for (;;) {
                      if (got >= kBig) return Played{"whole", Clock::now()};
                      if (Clock::now() >= cue.until) return Played{"still taken at the row's bound", Clock::now()};
                      const ssize_t n = recv(client->Fd(), piece, sizeof piece, 0);
                      if (n <= 0) {
                        const bool waited = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
                        return Played{waited ? "nothing came for 10 s" : "cut", Clock::now()};
                      }
                      if (got == 0) cue.inState();
                      got += static_cast<size_t>(n);
                      std::this_thread::sleep_for(milliseconds(200));
                    }
                  },
                  [](const std::string& seen) { return seen == "cut"; }});
  rows.push_back({"an answer never taken, its client sending 2 KiB a second", "Answering", false, true,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = reader(port, tls);
                    client->Send("GET /big/" + std::to_string(kBig) + " HTTP/1.1\r\nHost: h\r\n\r\n");
                    // Its answer is being written once its first bytes wait
                    // on this side.
                    pollfd answer{client->Fd(), POLLIN, 0};
                    poll(&answer, 1, 10000);
                    cue.inState();
                    // 200 bytes every 0.1 s, raw (over TLS no record), while
                    // nothing of the answer is read: what it sends is no
                    // movement while its answer waits for it.
                    const std::string bytes(200, 'x');
                    while (Clock::now() < cue.until) {
                      if (send(client->Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                          errno != EAGAIN && errno != EWOULDBLOCK) {
                        return Played{"cut", Clock::now()};
                      }
                      pollfd end{client->Fd(), POLLRDHUP, 0};
                      if (poll(&end, 1, 100) == 1 && (end.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) {
                        return Played{"cut", Clock::now()};
                      }
                    }
                    return Played{"still sending at the row's bound", Clock::now()};
                  },
                  [](const std::string& seen) { return seen == "cut"; }});
  rows.push_back({"an answer being taken at 160 KiB/s", "Answering", false, false,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = reader(port, tls);
                    client->Send("GET /big/" + std::to_string(kBig) + " HTTP/1.1\r\nHost: h\r\n\r\n");
                    std::string seen = client->ReadBytes(1);
                    cue.inState();
                    Clock::time_point tail;
                    seen += ReadPaced(*client, kBig - seen.size(), 16384, milliseconds(100), cue.until, &tail, kTail);
                    return Played{seen.size() == kBig ? "whole" : std::to_string(seen.size()), tail};
                  },
                  [](const std::string& seen) { return seen == "whole"; }});
  rows.push_back({"a head arriving a byte every 0.3 s", "HeadArriving", false, true,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = open(port, tls);
                    const std::string head = "GET /h HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(100, 's');
                    client->Send(head.substr(0, 1));
                    cue.inState();
                    std::this_thread::sleep_for(milliseconds(300));
                    SendPaced(*client, head.substr(1), 1, milliseconds(300), cue.until);
                    return Played{client->ReadUntilClosed(), Clock::now()};
                  },
                  [](const std::string& seen) { return Starts(seen, "HTTP/1.1 408 "); }});
  rows.push_back({"a head arriving at 8 KiB/s", "HeadArriving", false, false,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = open(port, tls);
                    const std::string head =
                        "GET /h HTTP/1.1\r\nHost: h\r\nX-Fast: " + std::string(24000, 'f') + "\r\n\r\n";
                    client->Send(head.substr(0, 800));
                    cue.inState();
                    std::this_thread::sleep_for(milliseconds(100));
                    Clock::time_point last;
                    SendPaced(*client, head.substr(800), 800, milliseconds(100), cue.until, &last);
                    return Played{client->ReadBytes(19), last};
                  },
                  [](const std::string& seen) { return seen == "ok GET /h HTTP/1.1\n"; }});
  rows.push_back({"a body arriving a byte every 0.3 s", "BodyArriving", false, true,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = open(port, tls);
                    client->Send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 10000\r\n\r\n");
                    cue.inState();
                    SendPaced(*client, std::string(100, 'b'), 1, milliseconds(300), cue.until);
                    return Played{client->ReadUntilClosed(), Clock::now()};
                  },
                  [](const std::string& seen) { return Starts(seen, "HTTP/1.1 408 "); }});
  rows.push_back({"a body arriving at 8 KiB/s", "BodyArriving", false, false,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = open(port, tls);
                    client->Send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 24000\r\n\r\n");
                    cue.inState();
                    Clock::time_point last;
                    SendPaced(*client, std::string(24000, 'b'), 800, milliseconds(100), cue.until, &last);
                    return Played{client->ReadBytes(9), last};
                  },
                  [](const std::string& seen) { return seen == "ok 24000\n"; }});
  RuleRow parked{"a request waiting for a thread",
                 "WaitingForThread",
                 false,
                 false,
                 [=](int port, SSL_CTX* tls, const Cue& cue) {
                   auto client = open(port, tls);
                   client->SetWait(milliseconds(10000));
                   const Clock::time_point sent = Clock::now();
                   client->Send("GET /w HTTP/1.1\r\nHost: h\r\n\r\n");
                   cue.inState();
                   return Played{client->ReadBytes(19), sent};
                 },
                 [](const std::string& seen) { return seen == "ok GET /w HTTP/1.1\n"; }};
  parked.threads = 1;
  parked.openAfter = milliseconds(3000);
  rows.push_back(parked);
  // An answer that fits in the sockets, taken by a client that reads it
  // `after` its first byte came (its receive buffer small: most of it waits
  // in the server's socket meanwhile); the connection kept alive or not.
  auto lateReader = [=](bool last, milliseconds after) {
    return [=](int port, SSL_CTX* tls, const Cue& cue) {
      RawClient client(RawClient::Connect(port, kFrom, 4096), tls != nullptr, milliseconds(10000));
      client.Send("GET /big/50000 HTTP/1.1\r\nHost: h\r\n" + std::string(last ? "Connection: close\r\n" : "") + "\r\n");
      std::string seen = client.ReadBytes(1);
      cue.inState();
      std::this_thread::sleep_for(after);
      const Clock::time_point reads = Clock::now();
      seen += client.ReadBytes(50000 - seen.size());
      return Played{(seen.size() == 50000 ? "whole " : std::to_string(seen.size()) + " ") + EndOf(client.Fd(), 8),
                    reads};
    };
  };
  // Asked while its answer is on its way, it makes room only once the
  // answer has arrived, with a clean end: the client reads it whole.
  rows.push_back({"idle, its answer in its socket until read 1.6 s later", "IdleAnswerInSocket", false, false,
                  lateReader(false, milliseconds(1600)),
                  [](const std::string& seen) { return seen == "whole closed"; }});
  rows.push_back({"lingering, its answer on its way until read 1.6 s later", "LingeringAnswerOnItsWay", false, false,
                  lateReader(true, milliseconds(1600)),
                  [](const std::string& seen) { return seen == "whole closed"; }});
  rows.push_back({"lingering, its answer on its way too slowly (read 6 s later)", "LingeringAnswerOnItsWay", false,
                  true, lateReader(true, milliseconds(6000)),
                  // Given up, it is closed as it is: what its socket holds
                  // still reaches the client, and then its end.
                  [](const std::string& seen) { return seen == "whole closed"; }});
  rows.push_back({"a TLS session made, no request yet", "SessionNoRequest", true, true,
                  [=](int port, SSL_CTX* tls, const Cue& cue) {
                    auto client = open(port, tls);
                    if (!client->Ok()) return Played{"no handshake", Clock::now()};
                    cue.inState();
                    client->SetWait(cue.Left());
                    bool closed = false;
                    const std::string seen = client->ReadUntilClosed(&closed);
                    return Played{closed ? "closed" + seen : "open" + seen, Clock::now()};
                  },
                  [](const std::string& seen) { return seen == "closed"; }});
  rows.push_back({"a TLS handshake arriving a byte every 0.2 s", "Handshake", true, true,
                  [=](int port, SSL_CTX*, const Cue& cue) {
                    RawClient client(RawClient::Connect(port, kFrom), false, milliseconds(10000));
                    const auto tls = ShakeHandsSlowly(client.Fd(), false, [&](const std::string& hello) {
                      for (size_t at = 0; at < std::min<size_t>(60, hello.size()); ++at) {
                        if (Clock::now() >= cue.until || send(client.Fd(), &hello[at], 1, MSG_NOSIGNAL) != 1) {
                          return false;
                        }
                        if (at == 0) cue.inState();
                        std::this_thread::sleep_for(milliseconds(200));
                      }
                      return false;
                    });
                    bool closed = false;
                    const std::string seen = client.ReadUntilClosed(&closed);
                    return Played{closed ? "closed" + seen : "open", Clock::now()};
                  },
                  [](const std::string& seen) { return seen == "closed"; }});
  rows.push_back({"a TLS handshake arriving at 8 KiB/s (a hello of 12 KB)", "Handshake", true, false,
                  [=](int port, SSL_CTX*, const Cue& cue) {
                    const int fd = RawClient::Connect(port, kFrom);
                    // Each wait of the handshake and the answer bounded, as a
                    // RawClient's are.
                    const timeval wait{10, 0};
                    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
                    Clock::time_point last;
                    const auto tls = ShakeHandsSlowly(fd, true, [&](const std::string& hello) {
                      for (size_t at = 0; at < hello.size(); at += 800) {
                        if (at > 0) std::this_thread::sleep_for(milliseconds(100));
                        if (Clock::now() >= cue.until) return false;
                        last = Clock::now();
                        const std::string piece = hello.substr(at, 800);
                        if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) {
                          return false;
                        }
                        if (at == 0) cue.inState();
                      }
                      return true;
                    });
                    std::string seen = "no handshake";
                    if (tls) {
                      const std::string request = "GET /t HTTP/1.1\r\nHost: h\r\n\r\n";
                      SSL_write(tls.get(), request.data(), static_cast<int>(request.size()));
                      char answer[19] = {};
                      int got = 0;
                      for (int n; got < 19 && (n = SSL_read(tls.get(), answer + got, 19 - got)) > 0;) got += n;
                      seen.assign(answer, static_cast<size_t>(got));
                      ERR_clear_error();
                    }
                    close(fd);
                    return Played{seen, last};
                  },
                  [](const std::string& seen) { return seen == "ok GET /t HTTP/1.1\n"; }});
  return rows;
}

// Plays every row at once, each beside a gate of its own.
void TheConnectionThatMovesLeastGivesWay(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(20000);
  limits.writeStall = std::chrono::milliseconds(20000);
  limits.bodyStall = std::chrono::milliseconds(20000);
  limits.maxHeadBytes = 32 * 1024;
  limits.maxConnections = 2;
  limits.loopThreads = 1;
  // A row's client stops by then, past the deadlines that end its
  // connection anyway: a row that the gate leaves going fails, never hangs.
  const auto bound = std::chrono::seconds(30);
  // A row that gives way does so well before a deadline of its own could
  // end it (half of it, 10 s): the gate made it go, not a timer. The bound
  // rests on the rule itself: a connection may be asked once it has been
  // under way for GateSlots::kStall and moved less than kMinimumPace over
  // its last kPaceWindow (4 s), what it moved counted within
  // GateConnection::kTakenLook (0.5 s); the latest of the rows, an answer
  // whose first part filled the client's socket at once, goes a window and
  // a look after that, which leaves the other half for a busy machine.
  const std::chrono::milliseconds soon = limits.requestDeadline / 2;
  std::vector<std::thread> played;
  for (const RuleRow& row : RuleRows()) {
    if (row.tlsOnly && tls == nullptr) continue;
    played.emplace_back([limits, tls, row, bound, soon]() mutable {
      using std::chrono::milliseconds;
      SCOPED_TRACE(std::string(tls != nullptr ? "TLS, " : "") + row.state);
      limits.requestThreads = row.threads;
      RuleServer server;
      RequestGate gate(
          limits, [&](GateConnection& conn) { return server.Serve(conn); }, tls);
      const OpenAtTheEnd openAtTheEnd{server};
      Listener listener;
      gate.Listen(listener.fd);
      const auto held = HeldRequest(gate, listener.port, tls);
      ASSERT_TRUE(held);
      std::atomic<bool> inState{false};
      const Cue cue{Clock::now() + bound, [&inState] { inState = true; }};
      auto play = std::async(std::launch::async, [&] { return row.play(listener.port, tls, cue); });
      // The new connection comes once the row's connection holds the other
      // slot, in its state, and has been under way a moment.
      for (int i = 0; i < 1000 && !(inState && gate.Connections() >= 2); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
      }
      bool ready = inState && gate.Connections() >= 2;
      EXPECT_TRUE(ready) << "the row's connection was not in its state, in a slot, within 10 s";
      if (ready) {
        // Its state as its loop names it: it is there, or soon (the loop
        // has not yet read what came).
        const std::string reached = WaitForState(gate, kRowFrom, row.reaches);
        EXPECT_EQ(reached, row.reaches) << "the row's connection, as its loop tells it";
        ready = reached == row.reaches;
      }
      Clock::time_point came;
      Clock::time_point answered;
      std::future<Clock::time_point> opened;
      std::unique_ptr<RawClient> late;
      if (ready) {
        std::this_thread::sleep_for(milliseconds(300));
        came = Clock::now();
        if (row.openAfter.count() > 0) {
          opened = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(row.openAfter);
            const Clock::time_point at = Clock::now();
            server.Open();
            return at;
          });
        }
        late = std::make_unique<RawClient>(RawClient::Connect(listener.port, "127.0.0.3"), tls != nullptr,
                                           milliseconds(20000));
        EXPECT_TRUE(late->Send("GET /n HTTP/1.1\r\nHost: h\r\n\r\n"));
        EXPECT_EQ(late->ReadBytes(19), "ok GET /n HTTP/1.1\n");
        answered = Clock::now();
      }
      // Its client stops at its bound, a read of it waiting 10 s at most.
      if (play.wait_until(cue.until + std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the row's client went on past its bound";
      }
      const Played did = play.get();
      if (!ready) return;
      const auto waited = std::chrono::duration_cast<milliseconds>(answered - came);
      std::printf("%s%s: the new connection waited %lld ms; it saw \"%s\"\n", tls != nullptr ? "TLS, " : "", row.state,
                  static_cast<long long>(waited.count()), did.seen.substr(0, 40).c_str());
      EXPECT_TRUE(row.saw(did.seen)) << did.seen.substr(0, 200);
      if (row.givesWay) {
        EXPECT_LT(waited, soon) << "it did not give way";
      } else {
        // Only once it was through: not before its client did the last
        // thing its connection needed of it.
        EXPECT_GE(answered, did.through) << "the new connection was answered "
                                         << std::chrono::duration_cast<milliseconds>(did.through - answered).count()
                                         << " ms before the row's connection could be through";
      }
      if (opened.valid()) {
        EXPECT_GE(answered, opened.get()) << "answered while every thread was held";
      }
    });
  }
  for (std::thread& t : played) t.join();
}

TEST_F(RequestGateTest, TheConnectionThatMovesLeastGivesWay) { TheConnectionThatMovesLeastGivesWay(m_limits, nullptr); }

// Beside a gate kept full by heads that come a byte every 0.5 s (cut, they
// come again), clients ask for an answer of 222 KB that closes the
// connection and start reading it 1.6 s after its first bytes came: what
// their sockets took at once (a burst of over 100 KB) counts as moved over
// the seconds after it, so they are never taken for stalled; the heads go.
void ALateReaderBesideAFullGateIsNotCut(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(20000);
  limits.maxHeadBytes = 16 * 1024;
  limits.maxConnections = 6;
  limits.connectionsPerAddress = 64;
  limits.requestThreads = 4;
  RuleServer server;
  RequestGate gate(
      limits, [&](GateConnection& conn) { return server.Serve(conn); }, tls);
  Listener listener;
  gate.Listen(listener.fd);
  std::atomic<bool> crowding{true};
  auto head = [&] {
    while (crowding) {
      auto client = Open(listener.port, "127.0.0.2", tls);
      if (!client->Ok() || !client->Send("GET /h HTTP/1.1\r\nHost: h\r\nX-Slow: ")) continue;
      while (crowding && !Hangs(client->Fd(), 0) && client->Send("s")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
  };
  std::vector<std::thread> heads;
  for (size_t i = 0; i < limits.maxConnections; ++i) heads.emplace_back(head);
  for (int i = 0; i < 500 && gate.Connections() < limits.maxConnections; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  constexpr size_t kAnswer = 222000;
  auto read = [&] {
    auto client = Open(listener.port, "127.0.0.3", tls);
    client->SetWait(std::chrono::milliseconds(15000));
    if (!client->Send("GET /big/" + std::to_string(kAnswer) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")) {
      return std::string();
    }
    std::string got = client->ReadBytes(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    return got + client->ReadBytes(kAnswer - got.size());
  };
  std::vector<std::future<std::string>> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(std::async(std::launch::async, read));
  for (auto& reader : readers) EXPECT_EQ(reader.get().size(), kAnswer) << "a late reader was cut";
  crowding = false;
  for (std::thread& t : heads) t.join();
  EXPECT_GE(gate.GivenUp(), 4u);
}

// An idle connection asked to make room while its answer is still in its
// socket says no, and stays idle: once the client has read the answer, it
// is the one idle longest, and goes first, with a clean end, before an
// idle connection that came after it.
void AnIdleConnectionAskedBeforeItsAnswerArrivedGoesFirstOnceItHas(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(20000);
  limits.writeStall = std::chrono::milliseconds(20000);
  limits.maxConnections = 3;
  limits.connectionsPerAddress = 64;
  RuleServer server;
  RequestGate gate(
      limits, [&](GateConnection& conn) { return server.Serve(conn); }, tls);
  Listener listener;
  gate.Listen(listener.fd);
  RawClient held(RawClient::Connect(listener.port, "127.0.0.9"), tls != nullptr, std::chrono::milliseconds(20000));
  ASSERT_TRUE(held.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (int i = 0; i < 500 && gate.InService() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Its answer fits in the sockets, most of it in the server's: the client
  // reads a byte of it, and the rest later.
  RawClient reader(RawClient::Connect(listener.port, "127.0.0.2", 4096), tls != nullptr,
                   std::chrono::milliseconds(10000));
  ASSERT_TRUE(reader.Send("GET /big/50000 HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string got = reader.ReadBytes(1);
  auto idle = [&](const char* from) {
    auto client = Open(listener.port, from, tls);
    EXPECT_TRUE(client->Send("GET /i HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(client->ReadBytes(19), "ok GET /i HTTP/1.1\n");
    return client;
  };
  auto first = idle("127.0.0.3");
  // The gate is full: the reader, asked while its answer is on its way,
  // says no, and the idle one goes for the next.
  auto second = idle("127.0.0.4");
  EXPECT_EQ(EndOf(first->Fd(), 5), "closed");
  // Past the second in which a connection that said no is not asked.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  got += reader.ReadBytes(50000 - got.size());
  EXPECT_EQ(got.size(), 50000u);
  auto third = idle("127.0.0.5");
  EXPECT_EQ(EndOf(reader.Fd(), 5), "closed") << "the connection idle longest did not go";
  EXPECT_FALSE(Hangs(second->Fd(), 0)) << "an idle connection newer than the reader's went";
  server.Open();
  EXPECT_EQ(held.ReadBytes(22), "ok GET /hold HTTP/1.1\n");
}

// A client that takes a burst of its answer at once and then nothing gives
// way to a newcomer a pace window after the last byte reached its socket
// (GateSlots::kPaceWindow, 4 s), and a look at what it took at most
// (GateConnection::kTakenLook): what it took is counted when it took it,
// not when its socket next has room or it is asked. So too once its answer
// is written whole and waits in its socket (no event tells what the client
// takes then): a newcomer that comes more than a window after the burst has
// it given up when it first asks, not a window after that ask. The
// newcomer, waiting for its slot meanwhile, is answered. With the request's
// time of the servers (10 s).
TEST_F(RequestGateTest, AClientThatTookABurstAndThenNothingGivesWayAPaceWindowAfter) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    size_t answer;        // the bytes it asks for
    size_t burst;         // the bytes it takes at once
    bool writtenWhole;    // taken once the whole answer waits in its socket, or while it is written
    milliseconds later;   // when the newcomer comes, after the burst
    milliseconds latest;  // the latest the client may be given up, after the last byte reached it
    const char* end;      // how its client sees its end (or "given up", for a close it cannot see unread)
  } const cases[] = {
      // Each of its reads frees too little of the server's socket for the
      // socket to tell of room, so that what it took last is known only
      // when looked at; the newcomer at once. Cut with a reset.
      {"its answer being written", 4000000, 128 * 1024, false, milliseconds(0), milliseconds(5500), "reset"},
      // Closed as it is (the system sends on what its socket holds): its
      // client sees the end only once it reads what came before it.
      {"its answer written whole, in its socket", 96 * 1024, 24 * 1024, true, milliseconds(5000), milliseconds(7500),
       "given up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_limits.requestDeadline = milliseconds(10000);
    m_limits.maxConnections = 2;
    m_limits.requestThreads = 2;
    RuleServer server;
    RequestGate gate(m_limits, [&](GateConnection& conn) { return server.Serve(conn); });
    const OpenAtTheEnd openAtTheEnd{server};
    Listener listener;
    gate.Listen(listener.fd);
    // One slot held by a request with a thread, which never gives way.
    const auto held = HeldRequest(gate, listener.port, nullptr);
    ASSERT_TRUE(held);
    // The other by a client of a small receive buffer.
    RawClient burst(RawClient::Connect(listener.port, "127.0.0.2", 8 * 1024), false, milliseconds(20000));
    ASSERT_TRUE(burst.Send("GET /big/" + std::to_string(c.answer) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    if (c.writtenWhole) {
      const std::string state = WaitForState(gate, "127.0.0.2", "IdleAnswerInSocket");
      ASSERT_TRUE(Among(state, "IdleAnswerInSocket")) << state;
    }
    std::string taken(c.burst, '\0');
    for (size_t got = 0; got < c.burst;) {
      const ssize_t n = recv(burst.Fd(), taken.data() + got, c.burst - got, 0);
      ASSERT_GT(n, 0) << "the answer ended after " << got << " bytes";
      got += static_cast<size_t>(n);
    }
    auto waiting = [&] {
      int count = 0;
      return ioctl(burst.Fd(), FIONREAD, &count) == 0 ? count : -1;
    };
    // A newcomer: it waits for a slot.
    auto newcomer = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(c.later);
      RawClient client(RawClient::Connect(listener.port, "127.0.0.3"), false, milliseconds(20000));
      return client.Send("GET /n HTTP/1.1\r\nHost: h\r\n\r\n") ? client.ReadBytes(19) : "not sent";
    });
    // What reaches its socket after the read, and when the last of it came;
    // then its end.
    Clock::time_point last = Clock::now();
    const Clock::time_point bound = last + std::chrono::seconds(30);
    int queued = 0;
    std::string end = "open";
    while (Clock::now() < bound) {
      pollfd p{burst.Fd(), POLLRDHUP, 0};
      const int now = waiting();
      if (now > queued) {
        queued = now;
        last = Clock::now();
      }
      if (poll(&p, 1, 10) == 1) {
        end = EndOf(burst.Fd(), 1);
        break;
      }
      if (gate.GivenUp() > 0 && c.writtenWhole) {
        end = "given up";
        break;
      }
    }
    const Clock::time_point ended = Clock::now();
    const auto after = std::chrono::duration_cast<milliseconds>(ended - last);
    std::printf("%s: a client took %zu bytes at once, %d more reached its socket; it ended (%s) %lld ms after the "
                "last of them\n",
                c.name, c.burst, queued, end.c_str(), static_cast<long long>(after.count()));
    EXPECT_EQ(end, c.end) << "an answer cut";
    // Not while it moved; and a pace window after, a look and an ask at
    // most, and what a busy machine adds.
    EXPECT_GE(after, milliseconds(3000));
    EXPECT_LE(after, c.latest);
    EXPECT_EQ(newcomer.get(), "ok GET /n HTTP/1.1\n");
    EXPECT_EQ(gate.GivenUp(), 1u);
  }
}

TEST_F(RequestGateTest, AnIdleConnectionAskedBeforeItsAnswerArrivedGoesFirstOnceItHas) {
  AnIdleConnectionAskedBeforeItsAnswerArrivedGoesFirstOnceItHas(m_limits, nullptr);
}

TEST_F(RequestGateTest, ALateReaderBesideAFullGateIsNotCut) { ALateReaderBesideAFullGateIsNotCut(m_limits, nullptr); }

// An answer that the server's socket has no room for, for longer than the
// write's stall, while the client takes it slowly through a small receive
// buffer (as on a slow link, where small segments fill the socket's memory
// long before its bytes): the client takes bytes all the while, so the
// answer never stalls, and arrives whole.
void AnAnswerTakenSlowlyThroughAFullSocketArrivesWhole(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(8000);
  limits.writeStall = std::chrono::milliseconds(1500);
  std::atomic<int> serverEnd{-1};
  RuleServer rules;
  RequestGate gate(
      limits,
      [&](GateConnection& conn) {
        serverEnd = conn.Fd();
        return rules.Serve(conn);
      },
      tls);
  Listener listener;
  gate.Listen(listener.fd);
  constexpr size_t kAnswer = 160 * 1024;
  RawClient client(RawClient::Connect(listener.port, "127.0.0.2", 4096), tls != nullptr,
                   std::chrono::milliseconds(10000));
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send("GET /big/" + std::to_string(kAnswer) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string got = client.ReadBytes(1);
  ASSERT_EQ(got, "b");
  // The socket has taken what it had room for; from now on it reports room
  // only once nearly all of it has gone, seconds from now at this reader's
  // pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int smallest = 1;
  ASSERT_EQ(setsockopt(serverEnd.load(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
  const auto start = Clock::now();
  while (got.size() < kAnswer) {
    const std::string piece = client.ReadBytes(std::min<size_t>(2048, kAnswer - got.size()));
    if (piece.empty()) break;
    got += piece;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::printf(
      "%san answer of %zu bytes taken at about 40 KB/s through a full socket: %zu bytes in %lld ms\n",
      tls != nullptr ? "TLS, " : "", kAnswer, got.size(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  EXPECT_EQ(got.size(), kAnswer) << "the answer was cut as stalled";
}

TEST_F(RequestGateTest, AnAnswerTakenSlowlyThroughAFullSocketArrivesWhole) {
  AnAnswerTakenSlowlyThroughAFullSocketArrivesWhole(m_limits, nullptr);
}

// A stop ends within a few seconds whatever the clients hold, not after
// the 60 s in which a client that takes nothing of its answer is said to
// have stalled (writeStall): 48 clients from four addresses that asked for
// a large answer and read none of it (their sockets full), an idle one,
// one half through its head, and two requests whose threads answer only
// once the stop's grace (GateLimits::kStopGrace) is over. The answers under
// way are cut once it is over, the large one given back after it too; the
// short one given back after it is written and arrives whole.
void AStopEndsSoonWhateverTheClientsHold(GateLimits limits, SSL_CTX* tls) {
  limits.requestDeadline = std::chrono::milliseconds(30000);
  limits.requestThreads = 4;
  ASSERT_EQ(limits.writeStall, std::chrono::milliseconds(60000));
  RuleServer rules;
  RequestGate gate(
      limits, [&](GateConnection& conn) { return rules.Serve(conn); }, tls);
  OpenAtTheEnd open{rules};
  Listener listener;
  gate.Listen(listener.fd);
  const std::string large = "GET /big/" + std::to_string(1024 * 1024) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  // Each through a receive buffer of 4 KiB: the gate's send buffer and the
  // client's hold a small part of the answer.
  auto client = [&](const char* from) {
    return std::make_unique<RawClient>(RawClient::Connect(listener.port, from, 4096), tls != nullptr);
  };
  std::vector<std::unique_ptr<RawClient>> unread;
  const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 48; ++i) {
    unread.push_back(client(addresses[i % 4]));
    ASSERT_TRUE(unread.back()->Send(large));
  }
  auto idle = client("127.0.0.6");
  ASSERT_TRUE(idle->Send("GET /i HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(idle->ReadBytes(19), "ok GET /i HTTP/1.1\n");
  auto half = client("127.0.0.6");
  ASSERT_TRUE(half->Send("GET /h HTTP/1.1\r\n"));
  auto heldShort = client("127.0.0.7");
  ASSERT_TRUE(heldShort->Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto heldLarge = client("127.0.0.7");
  ASSERT_TRUE(heldLarge->Send("GET /hold/big/" + std::to_string(1024 * 1024) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Every large answer under way, its socket full, and both held requests
  // with their threads.
  size_t answering = 0;
  for (int i = 0; i < 500; ++i) {
    answering = 0;
    for (const auto& [peer, state] : gate.ConnectionStates()) answering += state == GateConnection::State::kAnswering;
    if (answering == unread.size() && gate.InService() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(answering, unread.size());
  ASSERT_EQ(gate.InService(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto start = Clock::now();
  std::thread letGo([&] {
    std::this_thread::sleep_for(GateLimits::kStopGrace + std::chrono::milliseconds(500));
    rules.Open();
  });
  gate.Stop();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  letGo.join();
  std::printf("%sstopped beside %zu answers that no one reads in %lld ms\n", tls != nullptr ? "TLS, " : "",
              unread.size(), static_cast<long long>(took.count()));
  EXPECT_LT(took, std::chrono::seconds(10)) << "the stop waited for the clients that do not read";
  EXPECT_EQ(heldShort->ReadBytes(22), "ok GET /hold HTTP/1.1\n") << "an answer given back after the grace";
  // Closed by the time the stop returned; a while for the loopback to tell.
  for (auto& each : unread) EXPECT_TRUE(Hangs(each->Fd(), 5));
  EXPECT_TRUE(Hangs(heldLarge->Fd(), 5));
  EXPECT_TRUE(Hangs(half->Fd(), 5));
  bool closed = false;
  EXPECT_EQ(idle->ReadUntilClosed(&closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(RequestGateTest, AStopEndsSoonWhateverTheClientsHold) { AStopEndsSoonWhateverTheClientsHold(m_limits, nullptr); }

// With every slot held by requests with a thread, a new connection waits,
// taken off the listening queue, until one of them ends. A peer address
// that holds its share has its new connection turned away, with a reset,
// when none of its own may make room.
TEST_F(RequestGateTest, NewConnectionsWaitForASlotAndOneAddressHoldsItsShare) {
  m_limits.requestDeadline = std::chrono::milliseconds(8000);
  m_limits.maxConnections = 3;
  m_limits.connectionsPerAddress = 2;
  m_limits.requestThreads = 4;
  Holding holding(/*namingTheRequest=*/false);
  RequestGate gate(m_limits, [&](GateConnection& conn) { return holding.Serve(conn); });
  Listener listener;
  gate.Listen(listener.fd);
  auto held = [&](const char* from) {
    const int fd = RawClient::Connect(listener.port, from);
    EXPECT_TRUE(SendAll(fd, "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
    return fd;
  };
  std::vector<int> holds = {held("127.0.0.1"), held("127.0.0.1")};
  for (int i = 0; i < 200 && gate.InService() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // 127.0.0.1 holds its share, both busy: its next connection is turned
  // away, with a reset.
  const int third = RawClient::Connect(listener.port, "127.0.0.1");
  ASSERT_TRUE(SendAll(third, "GET /x HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(EndOf(third, 3), "reset");
  close(third);
  // Another address has the last slot ...
  holds.push_back(held("127.0.0.2"));
  for (int i = 0; i < 200 && gate.InService() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // ... and with every slot busy, the next waits, unread, ...
  const int waiting = RawClient::Connect(listener.port, "127.0.0.3");
  ASSERT_TRUE(SendAll(waiting, "GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(Receive(waiting, 1), "");
  EXPECT_EQ(gate.Connections(), 3u);
  EXPECT_EQ(gate.GivenUp(), 0u);
  // ... until they end: then it is answered.
  holding.Open();
  for (int fd : holds) EXPECT_EQ(Receive(fd, 3, 3), "ok\n");
  EXPECT_EQ(Receive(waiting, 3, 3), "ok\n");
  for (int fd : holds) close(fd);
  close(waiting);
}

// A listener that ends, its socket failed or the acceptor's wait for it,
// is said to the one who listens, once: it takes no more connections (a
// socket handed over after its acceptor has ended is closed at once).
TEST_F(RequestGateTest, AListenerThatEndsIsSaidToHaveEnded) {
  struct Case {
    const char* name;
    bool acceptorFails;  // else the listening socket fails
  } const cases[] = {{"its socket fails", false}, {"the acceptor's wait fails", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestGate gate(m_limits, &AnswerHead);
    Listener listener;
    std::mutex mutex;
    std::condition_variable told;
    int ended = 0;
    gate.Listen(listener.fd, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++ended;
      told.notify_all();
    });
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (c.acceptorFails) {
      // A poll of more descriptors than the limit allows fails: the
      // acceptor's next wait, woken by a socket handed over.
      rlimit one = saved;
      one.rlim_cur = 1;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
      gate.HandOver(pair[1]);
    } else {
      ASSERT_EQ(shutdown(listener.fd, SHUT_RDWR), 0);
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      told.wait_for(lock, std::chrono::seconds(5), [&] { return ended > 0; });
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    if (!c.acceptorFails) close(pair[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ended, 1);
    // Nothing accepts any more: what was handed over, or is now, ends.
    if (c.acceptorFails) {
      EXPECT_TRUE(Closed(pair[0], 3));
      const int late = Connect(gate);
      EXPECT_TRUE(Closed(late, 3));
      close(late);
    }
    close(pair[0]);
  }
}

// An address at its share takes the place of one of its own idle
// connections, though other slots are free.
TEST_F(RequestGateTest, AnAddressAtItsShareMakesRoomAmongItsOwn) {
  m_limits.requestDeadline = std::chrono::milliseconds(8000);
  m_limits.maxConnections = 8;
  m_limits.connectionsPerAddress = 2;
  RequestGate gate(m_limits, &AnswerBody);
  Listener listener;
  gate.Listen(listener.fd);
  std::vector<int> own;
  for (int i = 0; i < 3; ++i) {
    own.push_back(RawClient::Connect(listener.port, "127.0.0.1"));
    ASSERT_TRUE(SendAll(own.back(), "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(Receive(own.back(), 3, 5), "ok 0\n");
  }
  EXPECT_TRUE(Closed(own[0], 3)) << "its idle one longest made room";
  EXPECT_EQ(gate.GivenUp(), 1u);
  EXPECT_LE(gate.PeakConnections(), 3u);
  for (int fd : own) close(fd);
}

// With every slot held by requests with a thread, nothing may give way: a
// new connection waits for a slot its longest (half the request's time, but
// no less than a connection that stopped moving takes to give way), and is
// then turned away (reset, unanswered) rather than left to wait on, and
// counted.
TEST_F(RequestGateTest, AConnectionThatGetsNoSlotSoonIsTurnedAway) {
  m_limits.requestDeadline = std::chrono::milliseconds(2000);
  m_limits.maxConnections = 2;
  m_limits.requestThreads = 4;
  Holding holding(/*namingTheRequest=*/false);
  // The request threads are let go however the test ends.
  struct OpenAtEnd {
    Holding& holding;
    ~OpenAtEnd() { holding.Open(); }
  } openAtEnd{holding};
  RequestGate gate(m_limits, [&](GateConnection& conn) { return holding.Serve(conn); });
  Listener listener;
  gate.Listen(listener.fd);
  std::vector<int> holds;
  for (int i = 0; i < 2; ++i) {
    holds.push_back(RawClient::Connect(listener.port, "127.0.0.2"));
    ASSERT_TRUE(SendAll(holds.back(), "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  for (int i = 0; i < 500 && gate.InService() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gate.InService(), 2u);
  const auto start = std::chrono::steady_clock::now();
  const int late = RawClient::Connect(listener.port, "127.0.0.3");
  ASSERT_TRUE(SendAll(late, "GET /late HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(EndOf(late, 10), "reset");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::max<Clock::duration>(m_limits.requestDeadline / 2, GateSlots::kLeastWait) -
                        std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(10)) << "never turned away";
  EXPECT_EQ(gate.TurnedAway(), 1u);
  EXPECT_EQ(gate.WaitingForSlots(), 0u);
  close(late);
  holding.Open();
  for (int fd : holds) {
    EXPECT_EQ(Receive(fd, 5, 3), "ok\n");
    close(fd);
  }
}

// A connection from `from` to the port on loopback, made within `wait`
// (the system's listening queue may be full); -1 when it is not.
int ConnectWithin(int port, const char* from, std::chrono::milliseconds wait) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from, &source.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  if (poll(&p, 1, static_cast<int>(wait.count())) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
      error != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  return fd;
}

// A crowd of four addresses, within their share, three times as many clients as
// the gate has slots, that ask for a large answer, never read, and connect
// again as soon as the gate lets them go: they hold every slot the gate
// gives them. A newcomer of another address is answered as though they
// were not there, not behind their reconnects: the gate takes those off
// the listening queue as they come, and keeps its last slots for an
// address that holds none.
TEST_F(RequestGateTest, ANewcomerIsAnsweredBesideACrowdThatHoldsEverySlot) {
  m_limits.requestDeadline = std::chrono::milliseconds(10000);
  m_limits.maxConnections = 32;
  m_limits.connectionsPerAddress = 64;
  m_limits.requestThreads = 4;
  RuleServer server;
  RequestGate gate(m_limits, [&](GateConnection& conn) { return server.Serve(conn); });
  Listener listener;
  gate.Listen(listener.fd);
  kzr::test::NeighbourTarget target;
  target.port = listener.port;
  const double crowding = kzr::test::Crowding();
  const auto bound = std::chrono::milliseconds(static_cast<long long>(3000 * crowding));
  std::vector<std::chrono::milliseconds> took;
  {
    kzr::test::UnreadingCrowd crowd(target, "/big/300000", 30, 4, 24);
    for (int i = 0; i < 500 && gate.Connections() < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(gate.Connections(), 30u) << "the crowd does not hold the gate";
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const auto start = std::chrono::steady_clock::now();
      RawClient client(ConnectWithin(listener.port, "127.0.0.200", bound), false, bound);
      const std::string answer = client.Ok() && client.Send("GET /n HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
                                     ? client.ReadBytes(19)
                                     : "no connection";
      took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
      EXPECT_EQ(answer, "ok GET /n HTTP/1.1\n") << "newcomer " << i << " after " << took.back().count() << " ms";
      if (answer != "ok GET /n HTTP/1.1\n") break;
    }
  }
  std::string times;
  for (const auto& t : took) times += " " + std::to_string(t.count());
  std::printf("a newcomer beside 96 clients that never read, 32 slots: answered after (ms)%s; %zu turned away, %zu "
              "given up\n",
              times.c_str(), gate.TurnedAway(), gate.GivenUp());
  std::sort(took.begin(), took.end());
  ASSERT_FALSE(took.empty());
  EXPECT_LE(took.back(), bound) << times;
  EXPECT_LE(took[took.size() / 2], std::chrono::milliseconds(static_cast<long long>(1000 * crowding))) << times;
  EXPECT_LE(gate.PeakConnections(), m_limits.maxConnections);
}

// Clients that pipeline requests and never read the answers hold a buffer
// and one answer each, never a request thread: another client is answered
// at once, and each of them is reset once its socket has taken nothing for
// the write's time.
TEST_F(RequestGateTest, ClientsThatNeverReadHoldNoThread) {
  m_limits.requestDeadline = std::chrono::milliseconds(8000);
  m_limits.writeStall = std::chrono::milliseconds(1500);
  m_limits.requestThreads = 2;
  constexpr size_t kAnswer = 256 * 1024;
  RequestGate gate(m_limits, [](GateConnection& conn) {
    char buf[4096];
    while (conn.Read(buf, sizeof buf) > 0) {
    }
    const std::string answer(kAnswer, 'a');
    return conn.Write(answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  });
  std::vector<int> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(Connect(gate));
    ASSERT_TRUE(SendAll(readers.back(), Repeat("GET /big HTTP/1.1\r\nHost: h\r\n\r\n", 40)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const int other = Connect(gate);
  ASSERT_TRUE(SendAll(other, "GET /big HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(Receive(other, 3, kAnswer).size(), kAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  close(other);
  // Each holds one answer in the gate at most, besides its buffers.
  EXPECT_LE(gate.PeakBufferedBytes(), BufferBound(m_limits, readers.size() + 1) + (readers.size() + 1) * kAnswer);
  EXPECT_LE(gate.PeakInService(), m_limits.requestThreads + 4);
  for (int fd : readers) {
    EXPECT_TRUE(Hangs(fd, 5));
    close(fd);
  }
}

// While every request thread has a request, the next requests are read and
// wait, whole, for a thread, and are answered as threads come free; one
// that has not come whole in its time meanwhile is refused all the same.
TEST_F(RequestGateTest, RequestsWaitForAThreadWhileEveryThreadIsBusyAndKeepTheirTime) {
  m_limits.requestDeadline = std::chrono::milliseconds(400);
  m_limits.requestThreads = 2;
  Holding holding;
  RequestGate gate(m_limits, [&](GateConnection& conn) { return holding.Serve(conn); });
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(Connect(gate));
    ASSERT_TRUE(SendAll(held.back(), "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  for (int i = 0; i < 200 && gate.InService() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<int> later;
  for (int i = 0; i < 6; ++i) {
    later.push_back(Connect(gate));
    ASSERT_TRUE(SendAll(later.back(), "GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  const int part = Connect(gate);
  ASSERT_TRUE(SendAll(part, "GET /part HTTP/1.1\r\n"));
  // Longer than a request's time: the whole ones wait; the part is refused.
  EXPECT_EQ(Receive(part, 3).rfind("HTTP/1.1 408 ", 0), 0u);
  EXPECT_EQ(gate.InService(), 2u);
  holding.Open();
  for (int fd : held) EXPECT_EQ(Receive(fd, 3, 22), "ok GET /hold HTTP/1.1\n");
  for (int fd : later) EXPECT_EQ(Receive(fd, 3, 22), "ok GET /next HTTP/1.1\n");
  for (int fd : held) close(fd);
  for (int fd : later) close(fd);
  close(part);
}

// The server side of TLS with a fresh self-signed certificate.
class TlsGateTest : public RequestGateTest {
 protected:
  void SetUp() override {
    m_context = kzr::test::MakeServerContext(m_dir);
    ASSERT_TRUE(m_context);
  }
  kzr::test::TempDir m_dir{"kzr-gate-tls"};
  kzr::test::TlsContext m_context;
};

TEST_F(TlsGateTest, AnswersRequestsOneAfterAnotherOverTls) {
  // The handshake counts in the first request's time: a busy machine may
  // spend more than the plain tests' 300 ms on it.
  m_limits.requestDeadline = std::chrono::milliseconds(3000);
  RequestGate gate(m_limits, &AnswerHead, m_context.get());
  RawClient client(Connect(gate), true);
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(client.Send("GET /c HTTP/1.1\r\nHost: h\r\n"));
  ASSERT_TRUE(client.Send("\r\n"));
  bool closed = false;
  EXPECT_EQ(client.ReadUntilClosed(&closed), "ok GET /a HTTP/1.1\nok GET /b HTTP/1.1\nok GET /c HTTP/1.1\n");
  EXPECT_TRUE(closed);  // idle past its deadline
}

// The first request's time starts when the connection is taken (its first
// byte has come), not when its handshake ends: a client that spends half of
// it on a late handshake and then sends slowly is refused a deadline after
// its connection's start, not a deadline after its handshake.
TEST_F(TlsGateTest, TheHandshakeCountsInTheRequestsTime) {
  m_limits.requestDeadline = std::chrono::milliseconds(6000);
  std::atomic<int> served{0};
  RequestGate gate(
      m_limits,
      [&](GateConnection& conn) {
        ++served;
        return AnswerHead(conn);
      },
      m_context.get());
  const int fd = Connect(gate);
  const timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::chrono::steady_clock::time_point connected;
  const auto tls = ShakeHandsSlowly(fd, false, [&](const std::string& hello) {
    // Its first byte now, the rest half the time later: the handshake has
    // the other half, on a busy machine too.
    connected = std::chrono::steady_clock::now();
    if (send(fd, hello.data(), 1, MSG_NOSIGNAL) != 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    return send(fd, hello.data() + 1, hello.size() - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size() - 1);
  });
  ASSERT_TRUE(tls);
  const std::string part = "GET /slow HTTP/1.1\r\n";
  ASSERT_EQ(SSL_write(tls.get(), part.data(), static_cast<int>(part.size())), static_cast<int>(part.size()));
  std::string seen;
  char buf[512];
  int n;
  while ((n = SSL_read(tls.get(), buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  // Its end, not the read's wait.
  const bool closed = SSL_get_error(tls.get(), n) != SSL_ERROR_WANT_READ;
  ERR_clear_error();
  EXPECT_EQ(seen.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << seen;
  EXPECT_TRUE(closed);
  // A deadline after the connection's start (6 s); counted from the
  // handshake's end it would be 9 s at least. Half way between, a busy
  // machine has 1.5 s either side.
  const auto took = std::chrono::steady_clock::now() - connected;
  EXPECT_GE(took, m_limits.requestDeadline);
  EXPECT_LT(took, std::chrono::milliseconds(7500));
  EXPECT_EQ(served, 0);
}

TEST_F(TlsGateTest, TheGatesOwnAnswersAreWrittenWholeOverTls) {
  TheGatesOwnAnswersAreWrittenWhole(m_limits, m_context.get());
}

// An answer leaves as soon as it is written: the first one after a TLS
// handshake follows the session tickets at once, rather than waiting for
// the client to acknowledge them (its delayed acknowledgement, 40 ms, on
// every new connection of a page).
TEST_F(TlsGateTest, AnswersAreNotHeldBackBehindWhatWasSentBefore) {
  m_limits.requestDeadline = std::chrono::milliseconds(5000);
  // Says whether its connection's writes leave at once.
  auto serve = [](GateConnection& conn) {
    char buf[512];
    while (conn.Read(buf, sizeof buf) > 0) {
    }
    int bare = 0;
    socklen_t size = sizeof bare;
    getsockopt(conn.Fd(), IPPROTO_TCP, TCP_NODELAY, &bare, &size);
    const std::string answer = bare != 0 ? "at once\n" : "held back\n";
    return conn.Write(answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  };
  for (SSL_CTX* tls : {static_cast<SSL_CTX*>(nullptr), m_context.get()}) {
    SCOPED_TRACE(tls != nullptr ? "TLS" : "plain");
    RequestGate gate(m_limits, serve, tls);
    Listener listener;
    gate.Listen(listener.fd);
    std::unique_ptr<RawClient> client = Open(listener.port, "127.0.0.2", tls);
    ASSERT_TRUE(client->Ok());
    ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(client->ReadBytes(8), "at once\n");
  }
}

// A record that has only partly come holds no decrypted input: the loops
// wait for the rest rather than turn on it, however many such connections
// there are, and a request sent one byte a record is read as it comes.
TEST_F(TlsGateTest, HalfSentRecordsCostTheLoopsNoTime) {
  m_limits.requestDeadline = std::chrono::milliseconds(4000);
  RequestGate gate(m_limits, &AnswerHead, m_context.get());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<RawClient>(Connect(gate), true));
    ASSERT_TRUE(clients.back()->Ok());
    ASSERT_TRUE(clients.back()->Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(clients.back()->ReadBytes(18), "ok GET /a HTTP/1.1");
    ASSERT_EQ(send(clients.back()->Fd(), "\x17\x03\x03\x00\x40\x01\x02\x03", 8, MSG_NOSIGNAL), 8);
  }
  const std::chrono::milliseconds before = kzr::test::ThreadCpu(getpid(), "gate-loop");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::chrono::milliseconds used = kzr::test::ThreadCpu(getpid(), "gate-loop") - before;
  // Turning on them would take the whole 1.5 s of a loop.
  EXPECT_LT(used, std::chrono::milliseconds(300));
  std::printf("the loops used %lld ms in 1500 ms beside six half-sent records\n", static_cast<long long>(used.count()));
  RawClient bytes(Connect(gate), true);
  ASSERT_TRUE(bytes.Ok());
  for (char c : std::string("GET /b HTTP/1.1\r\nHost: h\r\n\r\n")) ASSERT_TRUE(bytes.Send(std::string(1, c)));
  EXPECT_EQ(bytes.ReadBytes(18), "ok GET /b HTTP/1.1");
}

TEST_F(TlsGateTest, AFullGateTakesNewConnectionsOnlyIntoFreeSlots) {
  AFullGateTakesNewConnectionsOnlyIntoFreeSlots(m_limits, m_context.get());
}

TEST_F(TlsGateTest, ARequestThatComesInPartsIsNeverGivenUp) {
  ARequestThatComesInPartsIsNeverGivenUp(m_limits, m_context.get());
}

TEST_F(TlsGateTest, RequestsThatStallGiveWayWhenTheGateIsFull) {
  RequestsThatStallGiveWayWhenTheGateIsFull(m_limits, m_context.get());
}

TEST_F(TlsGateTest, ABodyThatComesInOneReadWaitsForRoomAndIsRead) {
  ABodyThatComesInOneReadWaitsForRoomAndIsRead(m_limits, m_context.get());
}

TEST_F(TlsGateTest, AWholeBodyWaitingForRoomIsNeverGivenUp) {
  AWholeBodyWaitingForRoomIsNeverGivenUp(m_limits, m_context.get());
}

TEST_F(TlsGateTest, ABodyPausedBeforeItsBytesCameGivesWay) {
  ABodyPausedBeforeItsBytesCameGivesWay(m_limits, m_context.get());
}

TEST_F(TlsGateTest, AStalledContinueIsNotAskedForOverAndOver) {
  AStalledContinueIsNotAskedForOverAndOver(m_limits, m_context.get());
}

TEST_F(TlsGateTest, TheConnectionThatMovesLeastGivesWay) {
  TheConnectionThatMovesLeastGivesWay(m_limits, m_context.get());
}

TEST_F(TlsGateTest, AnIdleConnectionAskedBeforeItsAnswerArrivedGoesFirstOnceItHas) {
  AnIdleConnectionAskedBeforeItsAnswerArrivedGoesFirstOnceItHas(m_limits, m_context.get());
}

TEST_F(TlsGateTest, ALateReaderBesideAFullGateIsNotCut) {
  ALateReaderBesideAFullGateIsNotCut(m_limits, m_context.get());
}

TEST_F(TlsGateTest, AnAnswerTakenSlowlyThroughAFullSocketArrivesWhole) {
  AnAnswerTakenSlowlyThroughAFullSocketArrivesWhole(m_limits, m_context.get());
}

TEST_F(TlsGateTest, AClientThatNeverShakesHandsIsClosedAtTheDeadline) {
  std::atomic<int> served{0};
  RequestGate gate(
      m_limits,
      [&](GateConnection& conn) {
        ++served;
        return AnswerHead(conn);
      },
      m_context.get());
  // Nothing at all, and plain HTTP where TLS is spoken: no answer, closed.
  for (const std::string& bytes : {std::string(), std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\n")}) {
    RawClient client(Connect(gate), false);
    if (!bytes.empty()) {
      ASSERT_TRUE(client.Send(bytes));
    }
    bool closed = false;
    const std::string answer = client.ReadUntilClosed(&closed);
    EXPECT_EQ(answer.find("HTTP/1.1"), std::string::npos);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(served, 0);
}

TEST_F(TlsGateTest, AStopEndsSoonWhateverTheClientsHold) {
  AStopEndsSoonWhateverTheClientsHold(m_limits, m_context.get());
}

}  // namespace
