#include "platform/display/Display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/service/Fork.h"
#include "platform/text/WriteText.h"

namespace kzr::display {
namespace {

// Whether a stream socket at `address` takes a connection. The connection
// is closed at once, before anything is sent.
bool Connects(int family, const sockaddr* address, socklen_t length) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc;
  while ((rc = connect(fd, address, length)) != 0 && errno == EINTR) {
  }
  close(fd);
  return rc == 0;
}

// A local socket by its path, or by its abstract name (a leading NUL).
bool ConnectsLocal(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

bool ConnectsTcp(std::string host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    hints.ai_family = AF_INET6;
    hints.ai_flags |= AI_NUMERICHOST;
  }
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* each = found; each != nullptr && !connected; each = each->ai_next) {
    connected = Connects(each->ai_family, each->ai_addr, each->ai_addrlen);
  }
  freeaddrinfo(found);
  return connected;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether anything takes a connection at the X display `name`
// ("[protocol/][host]:number[.screen]"), where libxcb looks for it: with no
// host (or "unix"), the local socket of that number, by its abstract name
// and then by its path under /tmp/.X11-unix, then TCP on the local host;
// with a host, TCP port 6000 + number there. Told apart only once libxcb
// has failed without a word from a server: nothing there, or a connection
// that was closed unanswered.
bool XTakesConnection(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string protocol = slash == std::string::npos ? "" : name.substr(0, slash);
  const std::string rest = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = rest.substr(0, colon);
  const size_t dot = rest.find('.', colon);
  const std::string number = rest.substr(colon + 1, dot == std::string::npos ? std::string::npos : dot - colon - 1);
  if (!AllDigits(number) || number.size() > 5) return false;
  const int port = 6000 + std::stoi(number);
  if (protocol != "unix" && !host.empty() && host != "unix") {
    const bool tcp = protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6";
    return tcp && port <= 65535 && ConnectsTcp(host, port);
  }
  if (!protocol.empty() && protocol != "unix") return false;
  const std::string socket = "/tmp/.X11-unix/X" + number;
  return ConnectsLocal(socket, true) || ConnectsLocal(socket, false) ||
         (protocol.empty() && host.empty() && port <= 65535 && ConnectsTcp("localhost", port));
}

// libxcb's answer; `unanswered` when it is its plain connection error,
// which covers a refusal, a connection closed and no server at all.
Answer AskX(const std::string& name, bool& unanswered) {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(name.c_str(), &screen);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  unanswered = error == XCB_CONN_ERROR;
  switch (error) {
    case 0: return {Answer::kLetIn, ""};
    case XCB_CONN_CLOSED_PARSE_ERR: return {Answer::kBadName, ""};
    case XCB_CONN_CLOSED_INVALID_SCREEN: return {Answer::kNoScreen, std::to_string(screen)};
    case XCB_CONN_ERROR: return {Answer::kNoServer, ""};
    default: return {Answer::kFailed, "libxcb's connection error " + std::to_string(error)};
  }
}

// The child's answer to one question, with what the library wrote on
// standard error meanwhile (libxcb writes there the reason a server gave
// for refusing the connection, libwayland-client its own complaints).
Answer Ask(const Question& question) {
  int words[2];
  if (pipe(words) != 0 || dup2(words[1], STDERR_FILENO) < 0) {
    return {Answer::kFailed, std::string("no pipe for the library's words: ") + std::strerror(errno)};
  }
  close(words[1]);
  Answer answer{Answer::kFailed, ""};
  bool unanswered = false;
  int waylandError = 0;
  if (question.protocol == Protocol::kX) {
    answer = AskX(question.name, unanswered);
  } else {
    wl_display* display = wl_display_connect(question.name.c_str());
    if (display == nullptr) {
      answer = {Answer::kNoServer, std::strerror(errno)};
    } else {
      answer = wl_display_roundtrip(display) >= 0 ? Answer{Answer::kLetIn, ""} : Answer{Answer::kClosed, ""};
      if (answer.kind == Answer::kClosed) waylandError = wl_display_get_error(display);
      wl_display_disconnect(display);
    }
  }
  // Every writer of the pipe closed: what is in it, then its end. A few
  // lines are expected; more than the pipe holds would have held the child
  // up until it was killed.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDERR_FILENO);
  std::string said;
  char buffer[1024];
  for (ssize_t n; (n = read(words[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.pop_back();
  if (unanswered) {
    // libxcb's XCB_CONN_ERROR: a server that answered with a refusal said
    // why; without a word, nothing was there or the connection was closed.
    if (!said.empty()) return {Answer::kRefused, said};
    return {XTakesConnection(question.name) ? Answer::kClosed : Answer::kNoServer, ""};
  }
  if (answer.kind == Answer::kClosed && waylandError == EPROTO) {
    return {Answer::kFailed, "a protocol error" + (said.empty() ? std::string() : ": " + said)};
  }
  if (answer.kind == Answer::kNoServer && !said.empty()) answer.detail = said;
  return answer;
}

// The answer as the child sends it: the kind as one byte, then the detail.
std::string Encode(const Answer& answer) {
  return std::string(1, static_cast<char>('a' + answer.kind)) + answer.detail;
}

Answer Decode(const std::string& message) {
  const int kind = message.empty() ? -1 : message[0] - 'a';
  if (kind < Answer::kLetIn || kind > Answer::kFailed) return {Answer::kFailed, "the question ended without an answer"};
  return {static_cast<Answer::Kind>(kind), message.substr(1)};
}

// A question under way: the child that asks it, and what it has sent.
struct Asking {
  pid_t pid = -1;
  int fd = -1;
  std::string message;
  bool answered = false;
  int status = 0;
};

void Reap(Asking& asking) {
  while (waitpid(asking.pid, &asking.status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<Answer> AskDisplays(const std::vector<Question>& questions, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<Answer> answers(questions.size(), Answer{Answer::kNoAnswer, ""});
  std::vector<Asking> asked(questions.size());
  for (size_t i = 0; i < questions.size(); ++i) {
    if (questions[i].protocol == Protocol::kWayland && std::getenv("WAYLAND_SOCKET") != nullptr) {
      answers[i] = {Answer::kLetIn, ""};
      asked[i].answered = true;
      continue;
    }
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
      answers[i] = {Answer::kFailed, std::string("no pipe: ") + std::strerror(errno)};
      asked[i].answered = true;
      continue;
    }
    // No handler of the caller runs in the child (the export's, a window
    // program's): it begins with every signal at its default.
    const pid_t pid = kzr::service::ForkWithDefaultSignals();
    if (pid == 0) {
      // Only its own end of its own channel: a write end of another
      // question's channel, made by another thread of the caller meanwhile,
      // would hold back that channel's end until this child ends.
      if (channel[1] > 3) close_range(3, static_cast<unsigned>(channel[1]) - 1, 0);
      close_range(static_cast<unsigned>(channel[1]) + 1, ~0U, 0);
      // A server that closes the connection while the library writes to it
      // is an answer, not the end of the child.
      signal(SIGPIPE, SIG_IGN);
      _exit(WriteAll(channel[1], Encode(Ask(questions[i]))) ? 0 : 1);
    }
    close(channel[1]);
    if (pid < 0) {
      answers[i] = {Answer::kFailed, std::string("no child process: ") + std::strerror(errno)};
      close(channel[0]);
      asked[i].answered = true;
      continue;
    }
    asked[i].pid = pid;
    asked[i].fd = channel[0];
  }
  // One display that lets the program in is enough: the others are not
  // waited for.
  bool letIn = false;
  for (size_t i = 0; i < questions.size(); ++i) letIn = letIn || answers[i].kind == Answer::kLetIn;
  while (!letIn) {
    std::vector<pollfd> open;
    std::vector<size_t> which;
    for (size_t i = 0; i < asked.size(); ++i) {
      if (asked[i].fd >= 0) {
        open.push_back({asked[i].fd, POLLIN, 0});
        which.push_back(i);
      }
    }
    if (open.empty()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    const int ready = poll(open.data(), open.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    for (size_t k = 0; ready > 0 && k < open.size(); ++k) {
      if (open[k].revents == 0) continue;
      Asking& asking = asked[which[k]];
      char buffer[1024];
      const ssize_t n = read(asking.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        asking.message.append(buffer, static_cast<size_t>(n));
        continue;
      }
      close(asking.fd);
      asking.fd = -1;
      asking.answered = true;
      Reap(asking);
      if (Decode(asking.message).kind == Answer::kLetIn) letIn = true;
    }
  }
  for (size_t i = 0; i < asked.size(); ++i) {
    Asking& asking = asked[i];
    if (asking.pid < 0) continue;
    if (!asking.answered) {
      // Still waiting for the display: its answer is that none came.
      kill(asking.pid, SIGKILL);
      Reap(asking);
      close(asking.fd);
      continue;
    }
    answers[i] = Decode(asking.message);
    if (asking.message.empty() && WIFSIGNALED(asking.status)) {
      answers[i].detail = "the question ended by signal " + std::to_string(WTERMSIG(asking.status));
    }
  }
  return answers;
}

}  // namespace kzr::display
