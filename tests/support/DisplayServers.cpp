#include "tests/support/DisplayServers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace kzr::test {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Numbers of the X protocol in the client's byte order ('l' or 'B').
class XBytes {
 public:
  explicit XBytes(bool little) : m_little(little) {}
  uint16_t Read16(const std::string& from, size_t at) const {
    const auto a = static_cast<uint8_t>(from[at]), b = static_cast<uint8_t>(from[at + 1]);
    return static_cast<uint16_t>(m_little ? a | b << 8 : a << 8 | b);
  }
  void Put8(unsigned value) { m_bytes.push_back(static_cast<char>(value)); }
  void Put16(unsigned value) {
    for (int i = 0; i < 2; ++i) Put8(value >> (m_little ? 8 * i : 8 * (1 - i)));
  }
  void Put32(uint32_t value) {
    for (int i = 0; i < 4; ++i) Put8(value >> (m_little ? 8 * i : 8 * (3 - i)));
  }
  void Pad() {
    while (m_bytes.size() % 4 != 0) Put8(0);
  }
  std::string& Bytes() { return m_bytes; }

 private:
  bool m_little;
  std::string m_bytes;
};

size_t Padded(size_t n) { return (n + 3) / 4 * 4; }

// A Wayland message's header: the object, then its size and opcode.
uint32_t Word(const std::string& from, size_t at) {
  uint32_t word;
  std::memcpy(&word, from.data() + at, sizeof word);
  return word;
}
std::string Message(uint32_t object, uint16_t opcode, uint32_t argument) {
  const uint32_t words[3] = {object, static_cast<uint32_t>(12u << 16 | opcode), argument};
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

}  // namespace

FakeDisplay::FakeDisplay(Kind kind, std::string reason) : m_kind(kind), m_reason(std::move(reason)) {}

FakeDisplay::~FakeDisplay() {
  if (m_server > 0) {
    kill(m_server, SIGKILL);
    waitpid(m_server, nullptr, 0);
  }
  for (int fd : m_listeners) close(fd);
  for (int fd : m_waiting) close(fd);
}

bool FakeDisplay::Serve() {
  if (m_kind == kNeverTakes || m_server > 0) return true;
  m_server = fork();
  if (m_server == 0) ServeHere();
  return m_server > 0;
}

namespace {

// A stream socket bound to `address`, not yet listening; -1 when the address
// is taken.
int Bound(int family, const void* address, socklen_t length) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  if (family == AF_INET) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (bind(fd, static_cast<const sockaddr*>(address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int BoundLocal(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  return Bound(AF_UNIX, &address,
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1)));
}

int BoundTcp(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return Bound(AF_INET, &address, sizeof address);
}

}  // namespace

bool FakeDisplay::ListenLocal(const std::string& path, bool abstract) { return Listen(BoundLocal(path, abstract)); }

bool FakeDisplay::ListenTcp(int port) { return Listen(BoundTcp(port)); }

int FakeDisplay::ListenAsDisplay(int from) {
  for (int number = from; number < from + 1000; ++number) {
    // Taken by both, or by neither: then the next number.
    const int local = BoundLocal("/tmp/.X11-unix/X" + std::to_string(number), true);
    const int tcp = local >= 0 ? BoundTcp(6000 + number) : -1;
    if (tcp >= 0) return Listen(local) && Listen(tcp) ? number : -1;
    if (local >= 0) close(local);
  }
  return -1;
}

bool FakeDisplay::Listen(int fd) {
  if (fd < 0) return false;
  // A queue of none: one client fills it, and the next one's connection is
  // never taken (a TCP client's opening is dropped, a local one waits).
  if (listen(fd, m_kind == kNeverTakes ? 0 : 16) != 0) {
    close(fd);
    return false;
  }
  if (m_kind == kNeverTakes) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    for (int i = 0; i < 4; ++i) {
      const int client = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (client < 0) break;
      m_waiting.push_back(client);
      if (connect(client, reinterpret_cast<const sockaddr*>(&address), length) == 0) continue;
      if (errno != EINPROGRESS) break;
      pollfd done{client, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      // Not taken within a while: the queue is full.
      if (poll(&done, 1, 500) <= 0 || getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        break;
      }
    }
  }
  m_listeners.push_back(fd);
  return true;
}

size_t FakeDisplay::Answer(int fd, const std::string& received) const {
  if (m_kind == kWaylandAnswers) {
    // Each wl_display.sync (object 1, opcode 0) is answered with its
    // callback's done event and the release of the callback's id.
    size_t used = 0;
    while (received.size() - used >= 8) {
      const uint32_t object = Word(received, used), sizeAndOpcode = Word(received, used + 4);
      const size_t size = sizeAndOpcode >> 16;
      if (size < 8 || received.size() - used < size) break;
      if (object == 1 && (sizeAndOpcode & 0xffff) == 0 && size >= 12) {
        const uint32_t callback = Word(received, used + 8);
        if (!WriteAll(fd, Message(callback, 0, 1) + Message(1, 1, callback))) return received.size();
      }
      used += size;
    }
    return used;
  }
  // An X client's set-up: its byte order, the protocol's version, and the
  // lengths of its authorisation's name and data, padded after it.
  if (received.size() < 12) return 0;
  XBytes x(received[0] == 'l');
  const size_t whole = 12 + Padded(x.Read16(received, 6)) + Padded(x.Read16(received, 8));
  if (received.size() < whole) return 0;
  if (m_kind == kXRefuses) {
    x.Put8(0);
    x.Put8(static_cast<unsigned>(m_reason.size()));
    x.Put16(11);
    x.Put16(0);
    x.Put16(static_cast<unsigned>(Padded(m_reason.size()) / 4));
    x.Bytes() += m_reason;
    x.Pad();
  } else {
    // The set-up of a server with one screen of 640x480, no vendor and no
    // pixmap formats: 32 bytes and a screen of 40 after the header.
    x.Put8(1);
    x.Put8(0);
    x.Put16(11);
    x.Put16(0);
    x.Put16((32 + 40) / 4);
    x.Put32(1);           // release
    x.Put32(0x00200000);  // resource id base
    x.Put32(0x001fffff);  // resource id mask
    x.Put32(0);           // motion buffer
    x.Put16(0);           // vendor's length
    x.Put16(65535);       // longest request
    x.Put8(1);            // screens
    x.Put8(0);            // pixmap formats
    x.Put8(0);            // image byte order
    x.Put8(0);            // bitmap bit order
    x.Put8(32);           // scanline unit
    x.Put8(32);           // scanline pad
    x.Put8(8);            // lowest keycode
    x.Put8(255);          // highest keycode
    x.Put32(0);
    x.Put32(0x100);     // root window
    x.Put32(0x20);      // colour map
    x.Put32(0xffffff);  // white
    x.Put32(0);         // black
    x.Put32(0);         // input masks
    x.Put16(640);
    x.Put16(480);
    x.Put16(170);
    x.Put16(127);
    x.Put16(1);     // colour maps, fewest
    x.Put16(1);     // and most
    x.Put32(0x21);  // root visual
    x.Put8(0);      // backing stores
    x.Put8(0);      // save unders
    x.Put8(24);     // root depth
    x.Put8(0);      // depths
  }
  WriteAll(fd, x.Bytes());
  return received.size();  // nothing more is read of it
}

void FakeDisplay::ServeHere() const {
  struct Connection {
    int fd;
    std::string received;
    bool answered;  // an X client's set-up: answered once
  };
  std::vector<Connection> connections;
  for (;;) {
    std::vector<pollfd> polled;
    for (int fd : m_listeners) polled.push_back({fd, POLLIN, 0});
    for (const Connection& each : connections) polled.push_back({each.fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    for (size_t i = 0; i < m_listeners.size(); ++i) {
      if (polled[i].revents == 0) continue;
      const int fd = accept4(m_listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (m_kind == kCloses) {
        close(fd);
      } else {
        connections.push_back({fd, "", false});
      }
    }
    // The connections polled (those accepted now come after them).
    const size_t polledConnections = polled.size() - m_listeners.size();
    for (size_t i = 0; i < polledConnections; ++i) {
      Connection& each = connections[i];
      if (polled[m_listeners.size() + i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(each.fd, buffer, sizeof buffer);
      if (n <= 0) {
        // The client went away.
        close(each.fd);
        each.fd = -1;
        continue;
      }
      // A silent one reads and says nothing.
      if (m_kind != kSilent && !each.answered) {
        each.received.append(buffer, static_cast<size_t>(n));
        const size_t used = Answer(each.fd, each.received);
        each.received.erase(0, used);
        each.answered = used > 0 && m_kind != kWaylandAnswers;
      }
    }
    std::erase_if(connections, [](const Connection& each) { return each.fd < 0; });
  }
}

VirtualX::VirtualX() {
  // The cookie, as an Xauthority entry for every address (family "wild"):
  // the server reads the cookie of every entry, a client the entry of its
  // display's number.
  std::random_device random;
  std::string cookie;
  for (int i = 0; i < 16; ++i) cookie.push_back(static_cast<char>(random() & 0xff));
  auto field = [](const std::string& bytes) {
    return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)} + bytes;
  };
  auto entry = [&](const std::string& number) {
    return std::string{'\xff', '\xff'} + field("") + field(number) + field("MIT-MAGIC-COOKIE-1") + field(cookie);
  };
  const std::string serverCookie = m_folder.File("server-cookie");
  WriteFile(serverCookie, entry(""));
  const std::string log = m_folder.File("xvfb.log");
  int ready[2];
  if (pipe(ready) != 0) {
    m_problem = "no pipe";
    return;
  }
  m_pid = fork();
  if (m_pid == 0) {
    close(ready[0]);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
    const std::string fd = std::to_string(ready[1]);
    // -noreset: a server resets when its last client leaves, and closes
    // the connections that come meanwhile.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", serverCookie.c_str(), "-nolisten", "tcp", "-noreset",
           "-screen", "0", "640x480x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  // Its number, once it serves it; with room for a busy machine.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd line{ready[0], POLLIN, 0};
    if (poll(&line, 1, 1000) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    m_problem = "Xvfb did not start (the Debian package xvfb, which scripts/install-deps installs): " + ReadFile(log);
    return;
  }
  number.erase(number.find('\n'));
  m_number = std::stoi(number);
  m_clientCookie = m_folder.File("client-cookie");
  WriteFile(m_clientCookie, entry(number));
}

VirtualX::~VirtualX() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
}

}  // namespace kzr::test
