// What OpenSSL really holds for the gate's TLS sessions, counted from
// OpenSSL's own allocations on the gate's loop (all of them pass through
// this program's allocation functions): a handshake at its peak, with every
// kind of key exchange the gate takes and hellos of the largest size it
// lets through; a session idle, and with a record under way both ways; a
// session kept for resumption, and the cache full past its size; a hello
// that announces 131,000 bytes, first or second after a HelloRetryRequest.
// Each must stay within the figure at which the gate counts it
// (GateTls.h), and the gate's own count of many sessions at once must hold
// what OpenSSL holds for them.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "platform/pexo/GateTls.h"
#include "platform/pexo/RequestGate.h"
#include "tests/support/TlsHellos.h"

namespace {

using kzr::pexo::GateConnection;
using kzr::pexo::GateLimits;
using kzr::pexo::RequestGate;

// ---- OpenSSL's allocations

// The bytes that OpenSSL allocated on a gate loop and has not freed (on
// any thread), and the most there were since the last Mark.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

bool OnGateLoop() {
  thread_local int known = 0;  // 1 a gate loop, 2 another thread
  if (known == 0) {
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    known = std::strcmp(name, "gate-loop") == 0 ? 1 : 2;
  }
  return known == 1;
}

void Count(int64_t change) {
  const int64_t now = g_live.fetch_add(change) + change;
  int64_t most = g_peak.load();
  while (now > most && !g_peak.compare_exchange_weak(most, now)) {
  }
}

// Each block carries its size and whether it counts, before what OpenSSL
// sees of it.
constexpr size_t kHeader = 16;

void* Allocate(size_t size, const char* /*file*/, int /*line*/) {
  auto* block = static_cast<size_t*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  block[0] = size;
  block[1] = OnGateLoop() ? 1 : 0;
  if (block[1] != 0) Count(static_cast<int64_t>(size));
  return reinterpret_cast<char*>(block) + kHeader;
}

void Free(void* pointer, const char* /*file*/, int /*line*/) {
  if (pointer == nullptr) return;
  auto* block = reinterpret_cast<size_t*>(static_cast<char*>(pointer) - kHeader);
  if (block[1] != 0) Count(-static_cast<int64_t>(block[0]));
  std::free(block);
}

void* Reallocate(void* pointer, size_t size, const char* file, int line) {
  if (pointer == nullptr) return Allocate(size, file, line);
  if (size == 0) {
    Free(pointer, file, line);
    return nullptr;
  }
  auto* block = reinterpret_cast<size_t*>(static_cast<char*>(pointer) - kHeader);
  const size_t old = block[0];
  const bool counted = block[1] != 0;
  auto* grown = static_cast<size_t*>(std::realloc(block, size + kHeader));
  if (grown == nullptr) return nullptr;
  if (counted) Count(-static_cast<int64_t>(old));
  grown[0] = size;
  grown[1] = OnGateLoop() ? 1 : 0;
  if (grown[1] != 0) Count(static_cast<int64_t>(size));
  return reinterpret_cast<char*>(grown) + kHeader;
}

// The bytes live now, and the peak from now on starts here.
int64_t Mark() {
  const int64_t now = g_live.load();
  g_peak = now;
  return now;
}

// Lets the loop finish what it was doing.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// ---- the gate and its clients

// A fresh folder with a self-signed certificate and its key, gone with the
// object.
class Certificate {
 public:
  Certificate() {
    char name[] = "/tmp/kzr-tls-memory-XXXXXX";
    if (mkdtemp(name) != nullptr) m_Dir = name;
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                                Key() + " -out " + Cert() + " >/dev/null 2>&1";
    m_Made = !m_Dir.empty() && std::system(command.c_str()) == 0;
  }
  ~Certificate() {
    std::error_code ec;
    if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir, ec);
  }
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  bool Made() const { return m_Made; }
  std::string Cert() const { return m_Dir + "/cert.pem"; }
  std::string Key() const { return m_Dir + "/key.pem"; }

 private:
  std::string m_Dir;
  bool m_Made = false;
};

struct FreeContext {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct FreeSession {
  void operator()(SSL* s) const { SSL_free(s); }
};
using Context = std::unique_ptr<SSL_CTX, FreeContext>;
using Session = std::unique_ptr<SSL, FreeSession>;

// "GET /big" is answered with 1 MiB, every other request with "ok".
bool Answer(GateConnection& conn) {
  std::string request;
  char buf[4096];
  for (ssize_t n; (n = conn.Read(buf, sizeof buf)) > 0;) request.append(buf, static_cast<size_t>(n));
  const std::string answer = request.rfind("GET /big", 0) == 0 ? std::string(1024 * 1024, 'b') : "ok\n";
  return conn.Write(answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
}

// A client extension of this many bytes makes the largest hello the gate
// lets through (its bound, less the rest of the hello).
constexpr size_t kPadding = kzr::pexo::kMaxClientHello - 1024;

int AddPadding(SSL*, unsigned int, unsigned int, const unsigned char** out, size_t* outlen, X509*, size_t, int*,
               void*) {
  static const std::string padding(kPadding, 'p');
  *out = reinterpret_cast<const unsigned char*>(padding.data());
  *outlen = padding.size();
  return 1;
}

struct Kind {
  const char* what;
  int version;
  const char* groups;
  bool largestHello;
};

Context ClientContext(const Kind& kind) {
  Context context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_min_proto_version(context.get(), kind.version);
  SSL_CTX_set_max_proto_version(context.get(), kind.version);
  SSL_CTX_set1_groups_list(context.get(), kind.groups);
  if (kind.largestHello) {
    SSL_CTX_add_custom_ext(context.get(), 0xff42, SSL_EXT_CLIENT_HELLO, &AddPadding, nullptr, nullptr, nullptr,
                           nullptr);
  }
  return context;
}

class TlsMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(m_certificate.Made());
    m_context.reset(SSL_CTX_new(TLS_server_method()));
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(m_context.get(), m_certificate.Cert().c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(m_context.get(), m_certificate.Key().c_str(), SSL_FILETYPE_PEM), 1);
    std::string why;
    ASSERT_TRUE(kzr::pexo::SetServerTlsProfile(m_context.get(), &why)) << why;
    m_limits.requestDeadline = std::chrono::milliseconds(20000);
    m_limits.writeStall = std::chrono::milliseconds(20000);
    m_limits.requestThreads = 2;
    m_limits.loopThreads = 1;
  }
  int Connect(RequestGate& gate) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const timeval wait{10, 0};
    setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    gate.HandOver(fds[1]);
    return fds[0];
  }
  // A handshake of `kind` and one request; the session, open.
  Session Shake(RequestGate& gate, SSL_CTX* client, int* fd) {
    *fd = Connect(gate);
    Session tls(SSL_new(client));
    SSL_set_fd(tls.get(), *fd);
    EXPECT_EQ(SSL_connect(tls.get()), 1);
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    EXPECT_EQ(SSL_write(tls.get(), request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
    char answer[3] = {};
    EXPECT_EQ(SSL_read(tls.get(), answer, sizeof answer), 3);
    ERR_clear_error();
    return tls;
  }

  Certificate m_certificate;
  Context m_context;
  GateLimits m_limits;
};

TEST_F(TlsMemoryTest, EachSessionHoldsNoMoreThanTheGateCountsForIt) {
  RequestGate gate(m_limits, &Answer, m_context.get());
  const std::vector<Kind> kinds = {
      {"TLS 1.3 over X25519", TLS1_3_VERSION, "X25519", false},
      {"TLS 1.3 over P-256", TLS1_3_VERSION, "P-256", false},
      {"TLS 1.3 over P-384", TLS1_3_VERSION, "P-384", false},
      {"TLS 1.3, P-256 asked again (X448 first)", TLS1_3_VERSION, "X448:P-256", false},
      {"TLS 1.2, ECDHE over X25519", TLS1_2_VERSION, "X25519", false},
      {"TLS 1.2, ECDHE over P-384", TLS1_2_VERSION, "P-384", false},
      {"TLS 1.3, the largest hello", TLS1_3_VERSION, "X25519", true},
      {"TLS 1.2, the largest hello", TLS1_2_VERSION, "P-256", true},
      {"TLS 1.3, P-256 asked again, the largest hellos", TLS1_3_VERSION, "X448:P-256", true},
  };
  // The loop's own first use of OpenSSL (its thread's state) first.
  {
    Context warm = ClientContext(kinds[0]);
    int fd = -1;
    Session tls = Shake(gate, warm.get(), &fd);
    tls.reset();
    close(fd);
    Settle();
  }
  int64_t handshake = 0;
  int64_t idle = 0;
  int64_t busy = 0;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    Context client = ClientContext(kind);
    int64_t kindHandshake = 0;
    int64_t kindIdle = 0;
    int64_t kindBusy = 0;
    for (int i = 0; i < 3; ++i) {
      const int64_t before = Mark();
      int fd = -1;
      Session tls = Shake(gate, client.get(), &fd);
      Settle();
      kindHandshake = std::max(kindHandshake, g_peak.load() - before);
      kindIdle = std::max(kindIdle, g_live.load() - before);
      Mark();
      // A record under way both ways: an answer of 1 MiB that the client
      // does not read, and the first bytes of a record that never comes
      // whole.
      const std::string request = "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
      ASSERT_EQ(SSL_write(tls.get(), request.data(), static_cast<int>(request.size())),
                static_cast<int>(request.size()));
      Settle();
      ASSERT_EQ(send(fd, "\x17\x03\x03\x00\x40\x01\x02\x03", 8, MSG_NOSIGNAL), 8);
      Settle();
      kindBusy = std::max(kindBusy, g_peak.load() - before);
      tls.reset();
      close(fd);
      Settle();
    }
    std::printf("%-40s handshake at its peak %6lld bytes; idle %6lld; busy %6lld\n", kind.what,
                static_cast<long long>(kindHandshake), static_cast<long long>(kindIdle),
                static_cast<long long>(kindBusy));
    handshake = std::max(handshake, kindHandshake);
    idle = std::max(idle, kindIdle);
    busy = std::max(busy, kindBusy);
  }
  // A session at its busiest holds its handshake's state and both records'
  // buffers; the gate counts a handshake for as long as it runs, and a
  // session once it is done.
  EXPECT_LE(handshake, static_cast<int64_t>(kzr::pexo::kTlsHandshakeBytes));
  EXPECT_LE(busy, static_cast<int64_t>(kzr::pexo::kTlsSessionBytes));
  EXPECT_LE(idle, static_cast<int64_t>(kzr::pexo::kTlsSessionBytes));
  ::testing::Test::RecordProperty("handshake_bytes", static_cast<int>(handshake));
  ::testing::Test::RecordProperty("idle_bytes", static_cast<int>(idle));
  ::testing::Test::RecordProperty("busy_bytes", static_cast<int>(busy));
}

// The sessions of TLS 1.2 full handshakes that the context keeps for
// resumption (for a client that takes no ticket): each within its figure,
// and, past the cache's size, the oldest go: it never holds more.
TEST_F(TlsMemoryTest, TheSessionCacheIsBounded) {
  RequestGate gate(m_limits, &Answer, m_context.get());
  Context client = ClientContext({"TLS 1.2", TLS1_2_VERSION, "X25519", false});
  SSL_CTX_set_options(client.get(), SSL_OP_NO_TICKET);
  {
    int fd = -1;
    Session tls = Shake(gate, client.get(), &fd);
    tls.reset();
    close(fd);
    Settle();
  }
  const long cachedBefore = SSL_CTX_sess_number(m_context.get());
  const int64_t before = g_live.load();
  // A handshake each, ended in order (a session ended otherwise is not
  // kept): a hundred more than the cache holds.
  const long sessions = kzr::pexo::kSessionCache + 100;
  for (long i = 0; i < sessions; ++i) {
    const int fd = Connect(gate);
    Session tls(SSL_new(client.get()));
    SSL_set_fd(tls.get(), fd);
    ASSERT_EQ(SSL_connect(tls.get()), 1) << "handshake " << i;
    SSL_shutdown(tls.get());
    ERR_clear_error();
    tls.reset();
    close(fd);
  }
  Settle();
  // Full (a session or so may have gone as its connection ended), and
  // never more: the oldest made way for the newest.
  const long cached = SSL_CTX_sess_number(m_context.get());
  const long dropped = SSL_CTX_sess_cache_full(m_context.get());
  EXPECT_LE(cached, kzr::pexo::kSessionCache);
  EXPECT_GE(cached, kzr::pexo::kSessionCache - 4);
  EXPECT_GE(dropped, sessions + cachedBefore - kzr::pexo::kSessionCache);
  const int64_t each = (g_live.load() - before) / (cached - cachedBefore);
  std::printf("%ld TLS 1.2 handshakes: the cache keeps %ld sessions (its size %ld), %ld made way, %lld bytes each\n",
              sessions, cached, SSL_CTX_sess_get_cache_size(m_context.get()), dropped, static_cast<long long>(each));
  EXPECT_LE(each, static_cast<int64_t>(kzr::pexo::kTlsCachedSessionBytes));
  EXPECT_EQ(SSL_CTX_sess_get_cache_size(m_context.get()), kzr::pexo::kSessionCache);
  ::testing::Test::RecordProperty("cached_session_bytes", static_cast<int>(each));
}

// The gate's count of its buffers holds at least what OpenSSL holds for
// its sessions, however many there are and wherever their handshakes are:
// four sessions made (one with a record under way both ways), and three
// handshakes whose client sent its hello and stopped (the server's flight
// sent, its key exchange made). Once they have closed, both go back.
TEST_F(TlsMemoryTest, EachSessionCountsInTheGatesBuffers) {
  RequestGate gate(m_limits, &Answer, m_context.get());
  Context client = ClientContext({"TLS 1.3", TLS1_3_VERSION, "X25519", false});
  {
    int fd = -1;
    Session tls = Shake(gate, client.get(), &fd);
    tls.reset();
    close(fd);
    Settle();
  }
  const int64_t before = Mark();
  std::vector<std::pair<Session, int>> done;
  for (int i = 0; i < 4; ++i) {
    int fd = -1;
    Session tls = Shake(gate, client.get(), &fd);
    done.emplace_back(std::move(tls), fd);
  }
  // One with a record under way both ways: an answer of 1 MiB it does not
  // read, and the first bytes of a record that never comes whole.
  const std::string big = "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(SSL_write(done[0].first.get(), big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
  ASSERT_EQ(send(done[0].second, "\x17\x03\x03\x00\x40\x01\x02\x03", 8, MSG_NOSIGNAL), 8);
  std::vector<std::pair<Session, int>> shaking;
  for (int i = 0; i < 3; ++i) {
    const int fd = Connect(gate);
    Session tls(SSL_new(client.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(tls.get(), in, out);
    SSL_connect(tls.get());
    ERR_clear_error();
    char* hello = nullptr;
    const long size = BIO_get_mem_data(out, &hello);
    ASSERT_GT(size, 0);
    ASSERT_EQ(send(fd, hello, static_cast<size_t>(size), MSG_NOSIGNAL), size);
    shaking.emplace_back(std::move(tls), fd);
  }
  Settle();
  const int64_t held = g_live.load() - before;
  const uint64_t counted = gate.BufferedBytes();
  std::printf("4 sessions and 3 handshakes: OpenSSL holds %lld bytes for them, the gate counts %llu\n",
              static_cast<long long>(held), static_cast<unsigned long long>(counted));
  EXPECT_GT(held, 0);
  EXPECT_GE(counted, static_cast<uint64_t>(held));
  EXPECT_GE(gate.PeakBufferedBytes(), static_cast<uint64_t>(g_peak.load() - before));
  for (auto* sessions : {&done, &shaking}) {
    for (auto& [tls, fd] : *sessions) {
      tls.reset();
      close(fd);
    }
  }
  for (int i = 0; i < 300 && gate.BufferedBytes() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gate.BufferedBytes(), 0u);
  // The loop's thread keeps a little of its own (its error state).
  EXPECT_LT(g_live.load() - before, 4096);
}

// A 50-byte record announcing a ClientHello of 131,000 bytes: OpenSSL
// never reads the announcement, so reserves no room for it; what it holds
// for the session, less than a handshake of its own, goes as the
// connection is closed at once. The same in the second hello, which a
// HelloRetryRequest asks for (the first offered X25519 without a key
// share).
TEST_F(TlsMemoryTest, AHugeHelloAnnouncementCostsNoRoom) {
  RequestGate gate(m_limits, &Answer, m_context.get());
  for (bool retried : {false, true}) {
    SCOPED_TRACE(retried ? "the second hello" : "the first hello");
    int64_t most = 0;
    const int64_t start = g_live.load();
    for (int i = 0; i < 5; ++i) {
      const int64_t before = Mark();
      const int fd = Connect(gate);
      if (retried) {
        ASSERT_TRUE(kzr::test::AskedToRetry(fd));
      }
      const std::string bytes = (retried ? kzr::test::CipherSwitchRecord() : "") + kzr::test::HugeHelloStart();
      ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
      char c;
      EXPECT_LE(recv(fd, &c, 1, 0), 0);  // closed
      Settle();
      most = std::max(most, g_peak.load() - before);
      close(fd);
    }
    std::printf("a %s announcing 131,000 bytes: OpenSSL held at most %lld bytes for it\n",
                retried ? "second hello" : "hello", static_cast<long long>(most));
    EXPECT_LE(most, static_cast<int64_t>(kzr::pexo::kTlsHandshakeBytes));
    // The loop's thread keeps a little of its own (its error state).
    EXPECT_LT(g_live.load() - start, 4096);
    ::testing::Test::RecordProperty(retried ? "huge_second_hello_bytes" : "huge_hello_bytes", static_cast<int>(most));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before OpenSSL has allocated anything: all of its memory then passes
  // through these.
  if (CRYPTO_set_mem_functions(&Allocate, &Reallocate, &Free) != 1) {
    std::fprintf(stderr, "OpenSSL's allocation functions cannot be set: it has allocated already\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
