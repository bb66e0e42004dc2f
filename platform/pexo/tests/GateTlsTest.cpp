// The gate's TLS: key exchange on elliptic curves only, a client that
// offers nothing else refused at its hello, before any key is made; a
// ClientHello that announces more than its bound refused before OpenSSL
// reads it, the first and the second that a HelloRetryRequest asks for;
// the close_notify of a last answer not lost to a full socket. (What each
// session counts in the gate's buffers, against what OpenSSL holds for it:
// tests/tlsmemory.)
#include "platform/pexo/GateTls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pexo/RequestGate.h"
#include "tests/support/RawClient.h"
#include "tests/support/TlsHellos.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::pexo::GateConnection;
using kzr::pexo::GateLimits;
using kzr::pexo::RequestGate;
using kzr::test::HelloStart;

// Reads the framed request and answers "ok".
bool AnswerOk(GateConnection& conn) {
  char buf[4096];
  while (conn.Read(buf, sizeof buf) > 0) {
  }
  return conn.Write("ok\n", 3) == 3;
}

struct FreeSession {
  void operator()(SSL* s) const { SSL_free(s); }
};
using Context = kzr::test::TlsContext;
using Session = std::unique_ptr<SSL, FreeSession>;

class GateTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_context = kzr::test::MakeServerContext(m_dir);
    ASSERT_TRUE(m_context);
    std::string why;
    ASSERT_TRUE(kzr::pexo::SetServerTlsProfile(m_context.get(), &why)) << why;
    m_limits.requestDeadline = std::chrono::milliseconds(8000);
    m_limits.requestThreads = 2;
  }
  // One end of a fresh socket pair; the gate gets the other.
  int Connect(RequestGate& gate) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    gate.HandOver(fds[1]);
    return fds[0];
  }
  kzr::test::TempDir m_dir{"kzr-gate-tls-profile"};
  Context m_context;
  GateLimits m_limits;
};

// What a client saw of the server's handshake.
struct Seen {
  bool serverHello = false;
  int alert = -1;  // the description of the last alert it got, -1 for none
};

void Watch(int writeP, int /*version*/, int type, const void* buf, size_t len, SSL* /*ssl*/, void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  const auto* bytes = static_cast<const unsigned char*>(buf);
  if (writeP != 0 || len < 1) return;
  if (type == SSL3_RT_HANDSHAKE && bytes[0] == SSL3_MT_SERVER_HELLO) seen->serverHello = true;
  if (type == SSL3_RT_ALERT && len >= 2) seen->alert = bytes[1];
}

// A client offer: its versions, its groups, its TLS 1.2 suites; whether the
// server takes it.
struct Offer {
  const char* what;
  int minVersion;
  int maxVersion;
  const char* groups;
  const char* suites;
  bool taken;
};

TEST_F(GateTlsTest, KeyExchangeOnEllipticCurvesOnly) {
  RequestGate gate(m_limits, &AnswerOk, m_context.get());
  const std::vector<Offer> offers = {
      {"TLS 1.3 over X25519", TLS1_3_VERSION, TLS1_3_VERSION, "X25519", nullptr, true},
      {"TLS 1.3 over P-256", TLS1_3_VERSION, TLS1_3_VERSION, "P-256", nullptr, true},
      {"TLS 1.3 over P-384", TLS1_3_VERSION, TLS1_3_VERSION, "P-384", nullptr, true},
      {"TLS 1.2, ECDHE with AES-GCM", TLS1_2_VERSION, TLS1_2_VERSION, "X25519", "ECDHE-RSA-AES128-GCM-SHA256", true},
      {"TLS 1.2, ECDHE with ChaCha20", TLS1_2_VERSION, TLS1_2_VERSION, "P-256", "ECDHE-RSA-CHACHA20-POLY1305", true},
      {"TLS 1.2 and 1.3, X448 before P-256", TLS1_2_VERSION, TLS1_3_VERSION, "X448:P-256", nullptr, true},
      {"TLS 1.3 over ffdhe8192 only", TLS1_3_VERSION, TLS1_3_VERSION, "ffdhe8192", nullptr, false},
      {"TLS 1.3 over ffdhe2048 only", TLS1_3_VERSION, TLS1_3_VERSION, "ffdhe2048", nullptr, false},
      {"TLS 1.2 and 1.3 over ffdhe8192 only", TLS1_2_VERSION, TLS1_3_VERSION, "ffdhe8192", nullptr, false},
      {"TLS 1.2, DHE suites only", TLS1_2_VERSION, TLS1_2_VERSION, nullptr,
       "DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-CHACHA20-POLY1305", false},
      {"TLS 1.2, ECDHE without AEAD", TLS1_2_VERSION, TLS1_2_VERSION, nullptr,
       "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA", false},
      {"TLS 1.2, RSA key exchange", TLS1_2_VERSION, TLS1_2_VERSION, nullptr, "AES128-GCM-SHA256", false},
  };
  for (const Offer& offer : offers) {
    SCOPED_TRACE(offer.what);
    Context context(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(context);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    ASSERT_EQ(SSL_CTX_set_min_proto_version(context.get(), offer.minVersion), 1);
    ASSERT_EQ(SSL_CTX_set_max_proto_version(context.get(), offer.maxVersion), 1);
    if (offer.groups != nullptr) {
      ASSERT_EQ(SSL_CTX_set1_groups_list(context.get(), offer.groups), 1);
    }
    if (offer.suites != nullptr) {
      ASSERT_EQ(SSL_CTX_set_cipher_list(context.get(), offer.suites), 1);
    }
    const int fd = Connect(gate);
    Session tls(SSL_new(context.get()));
    Seen seen;
    SSL_set_msg_callback(tls.get(), &Watch);
    SSL_set_msg_callback_arg(tls.get(), &seen);
    SSL_set_fd(tls.get(), fd);
    const timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const bool shaken = SSL_connect(tls.get()) == 1;
    ERR_clear_error();
    EXPECT_EQ(shaken, offer.taken);
    if (offer.taken && shaken) {
      const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
      ASSERT_EQ(SSL_write(tls.get(), request.data(), static_cast<int>(request.size())),
                static_cast<int>(request.size()));
      char answer[3] = {};
      EXPECT_EQ(SSL_read(tls.get(), answer, sizeof answer), 3);
      EXPECT_EQ(std::string(answer, 3), "ok\n");
    } else if (!offer.taken) {
      // Refused at its hello: no ServerHello, so no key was made for it.
      EXPECT_FALSE(seen.serverHello);
      EXPECT_EQ(seen.alert, SSL_AD_HANDSHAKE_FAILURE);
    }
    tls.reset();
    close(fd);
  }
}

// A TLS 1.2 client may not start a new handshake on an established
// session (each would cost the server a key exchange, and OpenSSL room for
// another hello): the server declines it.
TEST_F(GateTlsTest, NoRenegotiationByTheClient) {
  RequestGate gate(m_limits, &AnswerOk, m_context.get());
  Context context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  const int fd = Connect(gate);
  const timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  Session tls(SSL_new(context.get()));
  Seen seen;
  SSL_set_msg_callback(tls.get(), &Watch);
  SSL_set_msg_callback_arg(tls.get(), &seen);
  SSL_set_fd(tls.get(), fd);
  ASSERT_EQ(SSL_connect(tls.get()), 1);
  seen = Seen();
  ASSERT_EQ(SSL_renegotiate(tls.get()), 1);
  SSL_do_handshake(tls.get());
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  SSL_write(tls.get(), request.data(), static_cast<int>(request.size()));
  char answer[3] = {};
  SSL_read(tls.get(), answer, sizeof answer);
  ERR_clear_error();
  EXPECT_FALSE(seen.serverHello);
  EXPECT_EQ(seen.alert, SSL_AD_NO_RENEGOTIATION);
  tls.reset();
  close(fd);
}

// Whether the other end closes (or resets) the connection within
// `seconds`, without reading what it sent.
bool ClosedWithin(int fd, int seconds) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, seconds * 1000) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// Bytes that begin a hello, sent in one write or two (this many bytes
// first, 0 for one write), and whether the gate refuses them.
struct HelloCase {
  const char* what;
  std::string bytes;
  size_t split;
  bool refused;
};

// Sends each case's bytes on a connection of its own, after a hello that
// draws a HelloRetryRequest when `retried`: a refused one is closed long
// before the request's 4 s; any other is still open at 1 s.
void ExpectRefusedAtOnce(GateLimits limits, SSL_CTX* context, const std::vector<HelloCase>& cases, bool retried) {
  limits.requestDeadline = std::chrono::milliseconds(4000);
  RequestGate gate(limits, &AnswerOk, context);
  for (const HelloCase& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    gate.HandOver(fds[1]);
    const int fd = fds[0];
    if (retried) {
      ASSERT_TRUE(kzr::test::AskedToRetry(fd));
    }
    const size_t first = c.split == 0 ? c.bytes.size() : c.split;
    ASSERT_EQ(send(fd, c.bytes.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
    if (first < c.bytes.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_EQ(send(fd, c.bytes.data() + first, c.bytes.size() - first, MSG_NOSIGNAL),
                static_cast<ssize_t>(c.bytes.size() - first));
    }
    EXPECT_EQ(ClosedWithin(fd, c.refused ? 3 : 1), c.refused);
    close(fd);
  }
}

// A first record that announces a ClientHello longer than the bound ends
// its connection as soon as the announcement has come, however it comes,
// before OpenSSL reserves room for it; one within the bound waits for the
// rest of its hello (here until the request's time is over).
TEST_F(GateTlsTest, AHelloAnnouncedPastItsBoundIsRefusedAtOnce) {
  const size_t bound = kzr::pexo::kMaxClientHello;
  ExpectRefusedAtOnce(
      m_limits, m_context.get(),
      {
          {"131,000 bytes in a 50-byte record", HelloStart(50, 131000) + std::string(41, 'h'), 0, true},
          {"the bound and one", HelloStart(bound + 4, bound + 1) + std::string(32, 'h'), 0, true},
          {"131,000 bytes, the record header alone first", HelloStart(50, 131000) + std::string(41, 'h'), 5, true},
          {"131,000 bytes, a byte of the length apart", HelloStart(50, 131000) + std::string(41, 'h'), 7, true},
          {"the message's header split over records", HelloStart(2, 0).substr(0, 7) + HelloStart(2, 0).substr(0, 7), 0,
           true},
          {"the bound itself, over two records", HelloStart(16384, bound) + std::string(32, 'h'), 0, false},
          {"a short hello", HelloStart(304, 300) + std::string(32, 'h'), 0, false},
      },
      false);
}

// After a HelloRetryRequest the client sends a second ClientHello, and
// OpenSSL reserves room for its announced length alike: one announced past
// the bound ends the connection at once, however it comes (behind a
// cipher-switch record, as a client in its compatible mode sends it, or its
// record header alone first); one within the bound waits for its rest.
TEST_F(GateTlsTest, ASecondHelloAnnouncedPastItsBoundIsRefusedAtOnce) {
  const size_t bound = kzr::pexo::kMaxClientHello;
  const std::string ccs = kzr::test::CipherSwitchRecord();
  ExpectRefusedAtOnce(
      m_limits, m_context.get(),
      {
          {"131,000 bytes in a 50-byte record", kzr::test::HugeHelloStart(), 0, true},
          {"131,000 bytes behind a cipher-switch record", ccs + kzr::test::HugeHelloStart(), 0, true},
          {"131,000 bytes, the record header alone first", ccs + kzr::test::HugeHelloStart(), ccs.size() + 5, true},
          {"the bound and one", HelloStart(bound + 4, bound + 1), 0, true},
          {"a short second hello", ccs + HelloStart(304, 300) + std::string(32, 'h'), 0, false},
      },
      true);
}

// A connection's last answer whose socket is full when the gate ends the
// TLS session: the close_notify waits for room and goes before the sending
// side is shut, so that the client sees the session end in order, not a
// connection cut.
TEST_F(GateTlsTest, TheCloseNotifyWaitsForRoomInTheSocket) {
  std::atomic<size_t> filled{0};
  RequestGate gate(
      m_limits,
      [&](GateConnection& conn) {
        std::string request;
        char buf[4096];
        for (ssize_t n; (n = conn.Read(buf, sizeof buf)) > 0;) request.append(buf, static_cast<size_t>(n));
        if (request.rfind("GET /fill", 0) != 0) return conn.Write("ok\n", 3) == 3;
        // The socket filled past the session, as the answer before would:
        // no room is left for a record.
        const std::string fill(64 * 1024, 'f');
        size_t total = 0;
        for (ssize_t n; (n = send(conn.Fd(), fill.data(), fill.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;) {
          total += static_cast<size_t>(n);
        }
        filled = total;
        return false;  // its last
      },
      m_context.get());
  Context context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  const int fd = Connect(gate);
  const timeval wait{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  Session tls(SSL_new(context.get()));
  SSL_set_fd(tls.get(), fd);
  ASSERT_EQ(SSL_connect(tls.get()), 1);
  // A first answer: what the session sent after its handshake is read too.
  const std::string first = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(SSL_write(tls.get(), first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
  char answer[3] = {};
  ASSERT_EQ(SSL_read(tls.get(), answer, sizeof answer), 3);
  const std::string last = "GET /fill HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(SSL_write(tls.get(), last.data(), static_cast<int>(last.size())), static_cast<int>(last.size()));
  for (int i = 0; i < 300 && filled == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(filled.load(), 0u);
  // The gate ends the session on the full socket meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string raw(filled.load(), '\0');
  for (size_t got = 0; got < raw.size();) {
    const ssize_t n = recv(fd, raw.data() + got, raw.size() - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  char more[16];
  const int end = SSL_read(tls.get(), more, sizeof more);
  const int error = SSL_get_error(tls.get(), end);
  ERR_clear_error();
  EXPECT_EQ(end, 0);
  EXPECT_EQ(error, SSL_ERROR_ZERO_RETURN) << "the session was cut without its close_notify";
  tls.reset();
  close(fd);
}

}  // namespace
