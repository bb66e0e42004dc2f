#pragma once
// Displays that a test serves itself, for the check that a window program
// makes before its toolkit opens a display: small servers of the X and
// Wayland protocols' first exchange (an X server that lets a client in or
// refuses it with a reason, a Wayland compositor that answers a round
// trip), the things that are no display (a listener that takes a connection
// and closes it, one that takes it and says nothing, an address whose queue
// is full, so that a connection is never taken, as an address that never
// answers), and a real X server (Xvfb) that lets in only the clients that
// hold its cookie.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TestEnv.h"

namespace kzr::test {

class FakeDisplay {
 public:
  enum Kind {
    kXLetsIn,         // answers an X client's set-up with success: a server of one screen
    kXRefuses,        // answers it with a refusal, giving `reason`
    kWaylandAnswers,  // answers a Wayland client's round trips
    kCloses,          // takes each connection and closes it
    kSilent,          // takes each connection and says nothing while it lives
    kNeverTakes,      // takes no connection: its queue is full, so a client waits
  };
  explicit FakeDisplay(Kind kind, std::string reason = "");
  ~FakeDisplay();
  FakeDisplay(const FakeDisplay&) = delete;
  FakeDisplay& operator=(const FakeDisplay&) = delete;

  // Listens at a local socket's path or abstract name, or at TCP `port` on
  // 127.0.0.1; false when the address is taken. Before Serve.
  bool ListenLocal(const std::string& path, bool abstract);
  bool ListenTcp(int port);
  // Listens as the X display of the first number from `from` whose
  // abstract socket and TCP port are both free; that number.
  int ListenAsDisplay(int from);
  // Serves what it listens on from now until the object goes, in a process
  // of its own: the test's process keeps no thread of it, so that a child
  // it forks never inherits a lock that such a thread held.
  bool Serve();

 private:
  // Listens at a bound socket (-1: none, false).
  bool Listen(int fd);
  [[noreturn]] void ServeHere() const;
  // Answers the whole requests at the start of what a client sent; the
  // bytes they took (0 while the first is not whole).
  size_t Answer(int fd, const std::string& received) const;

  const Kind m_kind;
  const std::string m_reason;
  std::vector<int> m_listeners;
  std::vector<int> m_waiting;  // a full queue's clients, kept while the object lives
  pid_t m_server = -1;
};

// Xvfb with an authorisation cookie: it lets in the clients whose
// XAUTHORITY file holds the cookie (ClientCookie) and refuses the others.
class VirtualX {
 public:
  VirtualX();
  ~VirtualX();
  VirtualX(const VirtualX&) = delete;
  VirtualX& operator=(const VirtualX&) = delete;
  // Whether it runs; when not, Problem says why.
  bool Running() const { return m_number >= 0; }
  const std::string& Problem() const { return m_problem; }
  // ":N"
  std::string Name() const { return ":" + std::to_string(m_number); }
  // An XAUTHORITY file that holds the cookie.
  const std::string& ClientCookie() const { return m_clientCookie; }

 private:
  TempDir m_folder{"kzr-xvfb"};
  std::string m_clientCookie;
  std::string m_problem;
  pid_t m_pid = -1;
  int m_number = -1;
};

}  // namespace kzr::test
