// The gate's limits, with short deadlines: a request that does not arrive in
// time is answered 408 and closed, an oversized head 431, and a connection
// carries several requests, pipelined ones included; a body is whole before
// a thread sees it, and the bodies held stay within their bound; the same
// over TLS, where the handshake counts in the request's time.
#include "platform/pexo/RequestGate.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pexo/tests/RawClient.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::pexo::GateConnection;
using kzr::pexo::GateLimits;
using kzr::pexo::RequestGate;
using kzr::pexo::test::RawClient;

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
    gate.Admit(fds[1]);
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

TEST_F(RequestGateTest, WaitsForTheWholeBodyBeforeAThreadIsUsed) {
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
  char told[64] = {};
  ASSERT_GT(recv(fd, told, sizeof told - 1, 0), 0);
  EXPECT_STREQ(told, "HTTP/1.1 100 Continue\r\n\r\n");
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

// Bodies on many connections: the gate holds no more than its bound of
// them (and one body and one read over it), reads on as they are answered,
// and keeps answering requests without a body meanwhile.
TEST_F(RequestGateTest, HoldsBodiesWithinTheirBound) {
  m_limits.requestDeadline = std::chrono::milliseconds(5000);
  m_limits.maxBodyBytes = 64 * 1024;
  m_limits.maxHeldBodies = 256 * 1024;
  const uint64_t most = m_limits.maxHeldBodies + m_limits.maxBodyBytes + m_limits.maxHeadBytes + 8192;
  RequestGate gate(m_limits, &AnswerBody);
  const std::string head = "PUT / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nf000\r\n";
  const std::string data(0xf000, 'b');
  std::vector<int> bodies;
  for (int i = 0; i < 12; ++i) {
    bodies.push_back(Connect(gate));
    ASSERT_EQ(send(bodies.back(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(send(bodies.back(), data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  }
  WaitUntilHeld(gate, m_limits.maxHeldBodies);
  EXPECT_GE(gate.HeldBodyBytes(), m_limits.maxHeldBodies);
  EXPECT_LE(gate.HeldBodyBytes(), most);
  // A request without a body is answered at once all the same.
  const int plain = Connect(gate);
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  ASSERT_GT(send(plain, get.data(), get.size(), 0), 0);
  timeval tv{2, 0};
  setsockopt(plain, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char answer[16] = {};
  EXPECT_GT(recv(plain, answer, sizeof answer - 1, 0), 0);
  EXPECT_STREQ(answer, "ok 0\n");
  close(plain);
  // Each body ends: every one is read and answered as room comes.
  for (int fd : bodies) ASSERT_EQ(send(fd, "\r\n0\r\n\r\n", 7, 0), 7);
  for (int fd : bodies) {
    tv = {3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char got[16] = {};
    EXPECT_GT(recv(fd, got, sizeof got - 1, 0), 0);
    EXPECT_STREQ(got, "ok 61440\n");
    close(fd);
  }
  EXPECT_LE(gate.PeakHeldBodyBytes(), most);
  std::printf("bodies held at most: %llu bytes (room %llu)\n",
              static_cast<unsigned long long>(gate.PeakHeldBodyBytes()),
              static_cast<unsigned long long>(m_limits.maxHeldBodies));
  for (int i = 0; i < 50 && gate.HeldBodyBytes() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gate.HeldBodyBytes(), 0u);
}

// Bodies that wait for room and hold it all themselves: one goes on past
// the room, so that they all end, rather than each waiting for its time.
TEST_F(RequestGateTest, BodiesThatHoldAllTheRoomStillEnd) {
  m_limits.requestDeadline = std::chrono::milliseconds(5000);
  m_limits.maxBodyBytes = 64 * 1024;
  m_limits.maxHeldBodies = 128 * 1024;
  RequestGate gate(m_limits, &AnswerBody);
  const std::string head = "PUT / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nf000\r\n";
  const std::string data(0xf000, 'b');
  std::vector<int> bodies;
  for (int i = 0; i < 3; ++i) {
    bodies.push_back(Connect(gate));
    ASSERT_EQ(send(bodies.back(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(send(bodies.back(), data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  }
  WaitUntilHeld(gate, m_limits.maxHeldBodies);
  ASSERT_GE(gate.HeldBodyBytes(), m_limits.maxHeldBodies);
  const auto start = std::chrono::steady_clock::now();
  for (int fd : bodies) ASSERT_EQ(send(fd, "\r\n0\r\n\r\n", 7, 0), 7);
  for (int fd : bodies) {
    timeval tv{4, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char got[16] = {};
    EXPECT_GT(recv(fd, got, sizeof got - 1, 0), 0);
    EXPECT_STREQ(got, "ok 61440\n");
    close(fd);
  }
  // Well before the requests' time runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

// The server side of TLS with a fresh self-signed certificate.
class TlsGateTest : public RequestGateTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kzr::pexo::test::MakeCertificate(m_dir));
    m_context.reset(SSL_CTX_new(TLS_server_method()));
    ASSERT_TRUE(m_context);
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(m_context.get(), m_dir.File("cert.pem").c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(m_context.get(), m_dir.File("key.pem").c_str(), SSL_FILETYPE_PEM), 1);
  }
  struct FreeContext {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  kzr::test::TempDir m_dir{"kzr-gate-tls"};
  std::unique_ptr<SSL_CTX, FreeContext> m_context;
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

// The first request's time starts when the connection is taken, not when
// its handshake ends: a client that spends half of it before a late
// handshake and then sends slowly is refused at the same deadline, which is
// less than a whole deadline after its handshake.
TEST_F(TlsGateTest, TheHandshakeCountsInTheRequestsTime) {
  m_limits.requestDeadline = std::chrono::milliseconds(3000);
  std::atomic<int> served{0};
  RequestGate gate(
      m_limits,
      [&](GateConnection& conn) {
        ++served;
        return AnswerHead(conn);
      },
      m_context.get());
  const int fd = Connect(gate);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  RawClient client(fd, true);
  const auto shaken = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send("GET /slow HTTP/1.1\r\n"));
  bool closed = false;
  EXPECT_EQ(client.ReadUntilClosed(&closed).rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);
  EXPECT_TRUE(closed);
  // Counted from the handshake's end it would come a whole deadline after
  // it; counted from the connection, 1.5 s after it plus the machine's delay.
  EXPECT_LT(std::chrono::steady_clock::now() - shaken, m_limits.requestDeadline);
  EXPECT_EQ(served, 0);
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

}  // namespace
