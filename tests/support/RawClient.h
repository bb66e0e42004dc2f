#pragma once
// A client end that speaks to the server byte by byte, over plain TCP or
// TLS, for tests of slow clients and of what happens to a connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/TestEnv.h"

namespace kzr::test {

// Writes a self-signed certificate for 127.0.0.1 and its key into `dir`
// ("cert.pem", "key.pem"); false when openssl fails.
inline bool MakeCertificate(const kzr::test::TempDir& dir) {
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                              "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                              dir.File("key.pem") + " -out " + dir.File("cert.pem") + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct FreeTlsContext {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using TlsContext = std::unique_ptr<SSL_CTX, FreeTlsContext>;

// A server context with a fresh self-signed certificate for 127.0.0.1
// made in `dir`; null when it cannot be made.
inline TlsContext MakeServerContext(const kzr::test::TempDir& dir) {
  if (!MakeCertificate(dir)) return nullptr;
  TlsContext context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_use_certificate_chain_file(context.get(), dir.File("cert.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), dir.File("key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
    return nullptr;
  }
  return context;
}

// Sends all of `bytes` on a plain socket; false when the other end has gone.
inline bool SendAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// What comes on a plain socket until `bytes` have come, the other end
// closes or nothing comes for `seconds`.
inline std::string Receive(int fd, int seconds, size_t bytes = std::string::npos) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  std::string buf(64 * 1024, '\0');
  while (out.size() < bytes) {
    const ssize_t n = recv(fd, buf.data(), std::min(buf.size(), bytes - out.size()), 0);
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

// How the server ended the connection, read off the socket itself once the
// client has what it came for: "closed" (an orderly end, after anything
// still sent, a TLS close_notify among it), "reset", or "open" when nothing
// ends it within `seconds`.
inline std::string EndOf(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[512];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) continue;
    if (n == 0) return "closed";
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? "open" : "reset";
  }
}

class RawClient {
 public:
  // Takes over a connected socket; with `tls`, does the client's TLS
  // handshake at once (no certificate check: the test's own server). Each
  // read waits at most `wait`.
  RawClient(int fd, bool tls, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) : m_Fd(fd) {
    SetWait(wait);
    if (!tls) return;
    static SSL_CTX* context = [] {
      SSL_CTX* c = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
      return c;
    }();
    m_Tls = SSL_new(context);
    SSL_set_fd(m_Tls, fd);
    if (SSL_connect(m_Tls) != 1) {
      SSL_free(m_Tls);
      m_Tls = nullptr;
      m_Failed = true;
    }
    ERR_clear_error();
  }
  // Connects to 127.0.0.1:port, from `source` (another loopback address
  // stands for another machine) when given; with a receive buffer of
  // `receiveBuffer` bytes when given (a small one: the client's reading,
  // not its buffer, paces what it takes).
  static int Connect(int port, const char* source = nullptr, int receiveBuffer = 0) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(s);
        return -1;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(s);
      return -1;
    }
    return s;
  }
  ~RawClient() {
    if (m_Tls != nullptr) SSL_free(m_Tls);
    if (m_Fd >= 0) close(m_Fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int Fd() const { return m_Fd; }
  // Whether the connection (and its handshake) stood.
  bool Ok() const { return m_Fd >= 0 && !m_Failed; }

  void SetWait(std::chrono::milliseconds wait) {
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(m_Fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  bool Send(const std::string& bytes) {
    if (!Ok()) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = m_Tls != nullptr
                        ? SSL_write(m_Tls, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                        : static_cast<int>(send(m_Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // What `bytes` are on the wire: over TLS one record (which the session
  // counts as sent), else the bytes as they are. The caller sends it on
  // Fd() as it likes, in parts for instance.
  std::string Seal(const std::string& bytes) {
    if (m_Tls == nullptr) return bytes;
    // The record is made into memory instead of the socket.
    BIO* memory = BIO_new(BIO_s_mem());
    BIO* socket = SSL_get_wbio(m_Tls);
    BIO_up_ref(socket);
    SSL_set0_wbio(m_Tls, memory);
    const int n = SSL_write(m_Tls, bytes.data(), static_cast<int>(bytes.size()));
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    std::string wire(data, static_cast<size_t>(size > 0 && n > 0 ? size : 0));
    SSL_set0_wbio(m_Tls, socket);
    ERR_clear_error();
    return wire;
  }

  // One answer: its head and the body its Content-Length gives; what came
  // so far when the connection ends or a read waits too long.
  std::string ReadAnswer() {
    std::string answer;
    size_t headEnd = std::string::npos;
    size_t want = std::string::npos;
    while (want == std::string::npos || answer.size() < want) {
      char c;
      if (Receive(&c, 1) != 1) break;
      answer += c;
      if (headEnd == std::string::npos && answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "\r\n\r\n") == 0) {
        headEnd = answer.size();
        size_t length = 0;
        const size_t at = answer.find("Content-Length: ");
        if (at != std::string::npos && at < headEnd) length = std::strtoul(answer.c_str() + at + 16, nullptr, 10);
        want = headEnd + length;
      }
    }
    return answer;
  }

  // The next `count` bytes; fewer when the connection ends or a read waits
  // too long.
  std::string ReadBytes(size_t count) {
    std::string out;
    char buf[4096];
    while (out.size() < count) {
      const int n = Receive(buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Everything until the server closes the connection (or a read waits too
  // long); `closed` says which.
  std::string ReadUntilClosed(bool* closed = nullptr) {
    std::string out;
    char buf[512];
    for (;;) {
      const int n = Receive(buf, sizeof buf);
      if (n <= 0) {
        if (closed != nullptr) *closed = n == 0;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  // >0 bytes read, 0 the server closed the connection, -1 a read failed or
  // waited too long.
  int Receive(char* buf, size_t size) {
    if (!Ok()) return -1;
    if (m_Tls == nullptr) {
      const ssize_t n = recv(m_Fd, buf, size, 0);
      if (n >= 0) return static_cast<int>(n);
      // A reset ends the connection as a close does.
      return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
    const int n = SSL_read(m_Tls, buf, static_cast<int>(size));
    if (n > 0) return n;
    const int error = SSL_get_error(m_Tls, n);
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    // A server that closes without its close_notify: the end all the same.
    if ((error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    return -1;
  }

  int m_Fd;
  SSL* m_Tls = nullptr;
  bool m_Failed = false;
};

}  // namespace kzr::test
