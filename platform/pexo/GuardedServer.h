#pragma once
// The HTTP library's server, plain or TLS, behind the request gate: the gate
// accepts and keeps the connections, so that slow, idle or non-reading
// clients hold no request thread; over TLS it also does the handshake,
// within the request's deadline. The library only answers whole requests.
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/pexo/RequestGate.h"
#include "platform/pexo/ServerStreams.h"
#include "platform/pexo/ServingRequest.h"

namespace kzr::pexo {

// What the server layer asks of a guarded server, plain or TLS.
class GuardedListener {
 public:
  virtual ~GuardedListener() = default;
  virtual RequestGate& Gate() = 0;
  // The bound socket; -1 before it is bound or once closed.
  virtual int Socket() const = 0;
  // Hands the bound socket to the gate, which accepts on it; `ended` is
  // called should the socket or the gate's acceptor fail. False when it
  // cannot listen.
  virtual bool Listen(std::function<void()> ended) = 0;
  // Stops the gate (connections, request threads) and closes the socket.
  virtual void Close() = 0;
};

template <class Library>
class GuardedServer : public Library, public GuardedListener {
 public:
  template <class... Args>
  explicit GuardedServer(const GateLimits& limits, Args&&... args)
      : Library(std::forward<Args>(args)...),
        m_Primed(Prime()),
        m_Gate(
            limits, [this](GateConnection& conn) { return ServeOne(conn); }, TlsContext()) {}
  ~GuardedServer() override { Close(); }
  RequestGate& Gate() override { return m_Gate; }
  int Socket() const override { return this->svr_sock_; }

  bool Listen(std::function<void()> ended) override {
    const int sock = this->svr_sock_;
    // The library listens with a backlog of 5; a browser opens six
    // connections at once, and connections wait here while the gate is
    // full. Listening again only widens the queue.
    if (sock < 0 || ::listen(sock, SOMAXCONN) != 0) return false;
    m_Gate.Listen(sock, std::move(ended));
    return true;
  }

  void Close() override {
    m_Gate.Stop();
    const int sock = this->svr_sock_.exchange(INVALID_SOCKET);
    if (sock >= 0) ::close(sock);
  }

 private:
  ssl_ctx_st* TlsContext() {
    if constexpr (std::is_base_of_v<httplib::SSLServer, Library>) {
      return this->ssl_context();
    } else {
      return nullptr;
    }
  }
  // The library makes some tables in statics of its functions at the first
  // request that needs them (the request methods, the pattern of a range).
  // One request here, before the request threads start, makes them. The
  // library is built without the thread sanitizer: were they made by the
  // first requests on two threads at once, the sanitizer would see them
  // made but not the check of their guard before the next reads them, and
  // report a race. The request finds no answer (none is installed yet).
  bool Prime() {
    TextStream stream("GET / HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-1\r\n\r\n");
    bool closed = false;
    this->process_request(stream, true, closed, nullptr);
    return true;
  }
  // Answers one request; true when the connection may carry another.
  bool ServeOne(GateConnection& conn) {
    GateStream stream(conn);
    bool closed = false;
    t_closeAfterAnswer = false;
    t_fileAnswer.reset();
    t_askedForm = AskedForm();
    // The last request of the connection is answered "Connection: close".
    const bool ok = this->process_request(stream, conn.LastRequest(), closed, nullptr);
    bool keep = ok && !closed && !t_closeAfterAnswer;
    // A large file's bytes follow the head that the library wrote.
    if (std::unique_ptr<FileAnswer> file = std::move(t_fileAnswer); file && file->send) {
      if (!ok || !conn.WriteFile(file->Release(), file->offset, file->length)) keep = false;
    }
    return keep;
  }
  bool m_Primed;  // before the gate, whose request threads use the tables
  RequestGate m_Gate;
};

}  // namespace kzr::pexo
