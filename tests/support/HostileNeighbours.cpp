#include "tests/support/HostileNeighbours.h"

#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/RawClient.h"
#include "tests/support/SocketAcks.h"
#include "tests/support/TlsHellos.h"

namespace kzr::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double ThisThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> shares) {
  if (shares.empty()) return 0;
  std::sort(shares.begin(), shares.end());
  const size_t half = shares.size() / 2;
  return shares.size() % 2 == 1 ? shares[half] : (shares[half - 1] + shares[half]) / 2;
}

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Whether the server has closed the connection (read nothing of it).
bool PeerClosed(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
  return info.tcpi_state != TCP_ESTABLISHED;
}

// The address that the page client connects from: another machine's.
constexpr const char* kPageClientAddress = "127.0.0.2";

// The server's share of its connections per client address (its default).
constexpr int kShare = 64;

// The hostile clients come from many machines, each kind from addresses of
// its own (127.0.<group>.1 and on), so that together they can take every
// slot of the server while each address stays within its share; only the
// clients that send one byte and then nothing hold their addresses' share.
std::string Address(int group, int index) { return "127.0." + std::to_string(group) + "." + std::to_string(index + 1); }

// "HTTP/1.1 408 ..." -> "408"; "-" for no answer.
std::string StatusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12 ? answer.substr(9, 3) : "-";
}

std::string Base64(const std::string& text);

// The hostile clients and what they were answered, until Stop().
class Neighbours {
 public:
  // With `askAndClose` clients that connect, ask and close in a loop.
  explicit Neighbours(const NeighbourTarget& target, int askAndClose = 20)
      : m_Target(target), m_AskAndClose(askAndClose) {}
  ~Neighbours() { Stop(); }
  Neighbours(const Neighbours&) = delete;
  Neighbours& operator=(const Neighbours&) = delete;

  void Start() {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_Target.port) + "\r\n";
    const std::string origin = std::string("Origin: ") + (m_Target.tls ? "https" : "http") +
                               "://127.0.0.1:" + std::to_string(m_Target.port) + "\r\n";
    const std::string post = "POST " + m_Target.post + " HTTP/1.1\r\n" + host + origin +
                             "Content-Type: application/x-www-form-urlencoded\r\n";
    StartEdges(host);
    for (int i = 0; i < 30; ++i) {
      // Stalled bodies that fill the room, declared and chunked.
      const std::string head =
          post + (i % 2 == 0 ? "Content-Length: 1000000\r\n\r\n" : "Transfer-Encoding: chunked\r\n\r\nf4240\r\n");
      Run([this, head] { Stalled(head, Address(1, 0)); });
    }
    for (int i = 0; i < 4; ++i) {
      Run([this, post] {
        Endless("chunk extensions", post + "Transfer-Encoding: chunked\r\n\r\n",
                Repeat("1;e=" + std::string(8000, 'x') + "\r\na\r\n", 4), Address(1, 1));
      });
    }
    for (int i = 0; i < 2; ++i) Run([this] { Endless("empty lines", "", Repeat("\r\n", 16384), Address(1, 1)); });
    for (int i = 0; i < 2; ++i) Run([this, host] { Flood("GET " + m_Target.page + " HTTP/1.1\r\n" + host + "\r\n"); });
    Run([this, host] {
      Trickle("slow head", "GET " + m_Target.page + " HTTP/1.1\r\n" + host, "X-Slow: 1\r\n", Address(1, 3));
    });
    Run([this, post] { Trickle("slow body", post + "Content-Length: 100000\r\n\r\n", "a", Address(1, 4)); });
    if (m_Target.tls) Run([this] { Handshakes(); });
    Run([this] { Churn(); });
    // Pipelines never read: of the large page, or over HTTPS, without
    // credentials, of many small answers (401).
    const std::string unread =
        "GET " + (m_Target.big.empty() ? m_Target.page : m_Target.big) + " HTTP/1.1\r\n" + host + "\r\n";
    for (int i = 0; i < 70; ++i) {
      Run([this, unread, i] { Unread(unread, m_Target.tls ? 20000 : 200, Address(1, 6 + i % 2)); });
    }
    if (m_Target.tls) {
      for (int i = 0; i < 3; ++i) Run([this, host] { HalfRecords(host, false); });
      for (int i = 0; i < 3; ++i) Run([this, host] { HalfRecords(host, true); });
    }
    // A full gate: idle keep-alive connections enough to take every slot,
    // and clients that connect, ask and close in a loop; a keep-alive client
    // that sends each request in two parts 200 ms apart (over HTTPS half a
    // record); addresses that each hold their share with connections that
    // sent one byte and then nothing.
    for (int i = 0; i < 13; ++i) Run([this, host, i] { Holders(host, 40, i); });
    for (int i = 0; i < m_AskAndClose; ++i) Run([this, host, i] { AskAndClose(host, Address(4, i % 6)); });
    Run([this, host] { InTwoParts(host); });
    for (int i = 0; i < 6; ++i) Run([this, i] { OneByte(Address(6, i / 2)); });
    // The form of answers: a script asked compressed as fast as it is
    // answered, and ranges, each answer checked.
    const std::string script = m_Target.script.empty() ? m_Target.page : m_Target.script;
    for (int i = 0; i < 2; ++i) {
      Run([this, host, script] {
        Compressed("GET " + script + " HTTP/1.1\r\n" + host + "Accept-Encoding: br\r\n\r\n");
      });
    }
    Run([this, host, script] { Ranges(host, script); });
    StartMovers(host, post);
  }

  // The connections that move, but less than a client needs to: they may
  // fill the gate only to give way to the page client. Lingering ones after
  // a bad line or "Connection: close" that never read and send a byte every
  // half second; heads sent a byte every 0.5 s and 0.9 s; readers of the
  // large page at 512 bytes a second through a small receive buffer; beside
  // them readers of 100 pipelined requests for it at 8 KiB a second (on
  // loopback the server sees their reading in steps of 64 KiB), and whole
  // bodies past their own 64 KiB that wait for the room the stalled bodies
  // hold, none of which may be given up.
  void StartMovers(const std::string& host, const std::string& post) {
    const std::string lastAnswer = "GET " + m_Target.page + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    Run([this, lastAnswer] {
      size_t n = 0;
      KeepMoving(
          "lingering", 128, 7, 2, 0, milliseconds(500),
          [&](RawClient& client) { return client.Send(n++ % 2 == 0 ? "bad line\r\n\r\n" : lastAnswer); },
          [](RawClient& client, size_t&) {
            // A byte past the session (over HTTPS no record): the server
            // drops it, or, having let the connection go, resets it.
            return ::send(client.Fd(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN ? "let go" : "";
          });
    });
    const std::string head =
        "GET " + m_Target.page + " HTTP/1.1\r\n" + host + "X-Slow: " + std::string(40, 's') + "\r\n\r\n";
    for (const auto& [every, addresses] : {std::pair{milliseconds(500), 3}, std::pair{milliseconds(900), 1}}) {
      Run([this, head, every = every, addresses = addresses] {
        KeepMoving(
            "head a byte every " + std::to_string(every.count()) + " ms", static_cast<size_t>(addresses) * kShare,
            8 + (every.count() > 500 ? 1 : 0), addresses, 0, every, [](RawClient&) { return true; },
            [&](RawClient& client, size_t& sent) -> std::string {
              // Ended (its answer, then the end of what the server sends).
              pollfd p{client.Fd(), POLLRDHUP, 0};
              if (::poll(&p, 1, 0) != 0) return StatusOf(client.ReadAnswer());
              if (sent < head.size() && !client.Send(head.substr(sent++, 1))) return "reset";
              return "";
            });
      });
    }
    const std::string big =
        "GET " + (m_Target.big.empty() ? m_Target.page : m_Target.big) + " HTTP/1.1\r\n" + host + "\r\n";
    // Off the socket, as the bytes come on the wire, a quarter second's
    // share at a time.
    auto reads = [](size_t share) {
      return [share](RawClient& client, size_t&) -> std::string {
        std::string buf(share, '\0');
        const ssize_t n = ::recv(client.Fd(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return "";
        return n == 0 ? "closed" : "reset";
      };
    };
    Run([this, big, reads] {
      KeepMoving(
          "reader at 512 B/s", 128, 10, 2, 2048, milliseconds(250), [&](RawClient& client) { return client.Send(big); },
          reads(128));
    });
    Run([this, big, reads] {
      KeepMoving(
          "100 pipelined read at 8 KiB/s", 32, 10, 1, 0, milliseconds(250),
          [&](RawClient& client) { return client.Send(Repeat(big, 100)); }, reads(2048));
    });
    for (int i = 0; i < 4; ++i) Run([this, post, i] { WholeBodies(post, Address(11, i)); });
  }

  // Only connections that each leave a TLS record half sent or send a
  // byte a record (HTTPS), or send half a head (HTTP), six of them.
  void StartQuiet() {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(m_Target.port) + "\r\n";
    for (int i = 0; i < 6; ++i) {
      if (m_Target.tls) {
        Run([this, host, i] { HalfRecords(host, i % 2 == 1); });
      } else {
        Run([this, host] { HalfHead("GET " + m_Target.page + " HTTP/1.1\r\n" + host); });
      }
    }
  }

  void Stop() {
    m_Stop = true;
    for (std::thread& t : m_Threads) {
      if (t.joinable()) t.join();
    }
    m_Threads.clear();
  }

  std::map<std::string, int> Answers() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Answers;
  }

 private:
  void Run(std::function<void()> body) { m_Threads.emplace_back(std::move(body)); }

  // A connection from `from` (127.0.0.1 by default).
  std::unique_ptr<RawClient> Connect(milliseconds wait, const std::string& from = "") {
    const int fd = RawClient::Connect(m_Target.port, from.empty() ? nullptr : from.c_str());
    if (fd < 0) return nullptr;
    auto client = std::make_unique<RawClient>(fd, m_Target.tls, wait);
    return client->Ok() ? std::move(client) : nullptr;
  }

  void Count(const std::string& kind, const std::string& answer) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Answers[kind + " " + StatusOf(answer)];
  }

  // Keeps `count` connections that `open` makes open, each sending `first`
  // and then nothing, and each opened again once the server ends it
  // (`ended` counts that); looks again every `pauses` tenths of a second.
  void KeepOpen(size_t count, const std::function<int()>& open, const std::string& first,
                const std::function<void()>& ended, int pauses) {
    std::vector<int> fds(count, -1);
    while (!m_Stop) {
      for (int& fd : fds) {
        if (fd >= 0) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 0) == 0) continue;  // still held
          ::close(fd);
          ended();
        }
        fd = open();
        if (fd >= 0) ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
      }
      for (int i = 0; i < pauses && !m_Stop; ++i) std::this_thread::sleep_for(milliseconds(100));
    }
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Tally(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Answers[what];
  }

  // Keeps `count` connections from `addresses` addresses of `group` (each
  // within its share), with a receive buffer of `receiveBuffer` bytes (0:
  // the system's), each begun by `begin` and moved on by `move` every
  // `every` (with a count of its own, 0 at first); a connection that `move`
  // finds ended (it says how) is counted as `kind` with that, and opened
  // again.
  void KeepMoving(const std::string& kind, size_t count, int group, int addresses, int receiveBuffer,
                  milliseconds every, const std::function<bool(RawClient&)>& begin,
                  const std::function<std::string(RawClient&, size_t&)>& move) {
    std::vector<std::pair<std::unique_ptr<RawClient>, size_t>> held(count);
    size_t opened = 0;
    while (!m_Stop) {
      const Clock::time_point next = Clock::now() + every;
      for (auto& [client, moved] : held) {
        if (m_Stop) break;
        if (client) {
          const std::string ended = move(*client, moved);
          if (ended.empty()) continue;
          Tally(kind + " " + ended);
        }
        const std::string from = Address(group, static_cast<int>(opened++ % static_cast<size_t>(addresses)));
        const int fd = RawClient::Connect(m_Target.port, from.c_str(), receiveBuffer);
        client = fd < 0 ? nullptr : std::make_unique<RawClient>(fd, m_Target.tls, milliseconds(2000));
        moved = 0;
        if (client && (!client->Ok() || !begin(*client))) client.reset();
      }
      while (!m_Stop && Clock::now() < next) std::this_thread::sleep_for(milliseconds(50));
    }
  }

  // A body of 72 KiB, past its own 64 KiB, sent whole at once, and its
  // answer, again and again: beside the stalled bodies it waits for room,
  // its bytes come, and must never be given up.
  void WholeBodies(const std::string& post, const std::string& from) {
    const std::string body = "device_key=1&" + std::string(72 * 1024 - 13, 'w');
    const std::string request = post + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(15000), from);
      if (!client || !client->Send(request)) continue;
      const std::string answer = client->ReadAnswer();
      if (!m_Stop) Count("whole body waiting for room", answer);
    }
  }

  // Waits for the answer, and for the close after it, a second at a time,
  // until the server closes or the clients stop.
  std::string Await(RawClient& client) {
    std::string answer;
    while (!m_Stop) {
      bool closed = false;
      answer += client.ReadUntilClosed(&closed);
      if (closed) break;
    }
    return answer;
  }

  // A body of 990,000 bytes of the 1,000,000 its head declares, then
  // nothing; again on a new connection once the server has answered.
  void Stalled(const std::string& head, const std::string& from) {
    const std::string part(65536, 's');
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(1000), from);
      if (!client || !client->Send(head)) continue;
      for (size_t sent = 0; sent < 990000 && !m_Stop;) {
        const size_t n = std::min(part.size(), 990000 - sent);
        if (!client->Send(part.substr(0, n))) break;
        sent += n;
      }
      Count("stalled body", Await(*client));
    }
  }

  // `head`, then `piece` again and again, until the server ends it.
  void Endless(const std::string& kind, const std::string& head, const std::string& piece, const std::string& from) {
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(1000), from);
      if (!client || !client->Send(head)) continue;
      while (!m_Stop && client->Send(piece)) {
      }
      // The server refused it and reads no more: its answer.
      Count(kind, client->ReadAnswer());
    }
  }

  // 20 requests at a time, and their answers, as fast as they come.
  void Flood(const std::string& request) {
    const std::string twenty = Repeat(request, 20);
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(2000), Address(1, 2));
      while (client && !m_Stop && client->Send(twenty)) {
        bool whole = true;
        for (int i = 0; i < 20 && whole; ++i) whole = StatusOf(client->ReadAnswer()) == "200";
        if (!whole) break;
      }
    }
  }

  // 20 requests at a time that each ask compressed, and their answers, as
  // fast as they come: how many came compressed, how many not (the
  // compressions that run at once are bounded).
  void Compressed(const std::string& request) {
    const std::string twenty = Repeat(request, 20);
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(2000), Address(1, 9));
      while (client && !m_Stop && client->Send(twenty)) {
        int coded = 0;
        int answered = 0;
        for (int i = 0; i < 20; ++i, ++answered) {
          const std::string answer = client->ReadAnswer();
          if (StatusOf(answer) == "-") break;
          coded += answer.find("\r\nContent-Encoding: br\r\n") != std::string::npos ? 1 : 0;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Answers["compressed asked, br"] += coded;
        m_Answers["compressed asked, not"] += answered - coded;
        if (answered < 20) break;
      }
    }
  }

  // Ranges of the large page and of `script` (as the page client, logged
  // in), again and again on one connection, each answer checked against the
  // whole file: "range right", or "range wrong: " and what.
  void Ranges(const std::string& host, const std::string& script) {
    const std::string login =
        m_Target.credentials.empty() ? "" : "Authorization: Basic " + Base64(m_Target.credentials) + "\r\n";
    const std::string big = m_Target.big.empty() ? m_Target.page : m_Target.big;
    std::unique_ptr<RawClient> client;
    // An idle connection may be given up for a new one between two
    // requests: a request that finds it gone is asked again on a new one.
    auto ask = [&](const std::string& path, const std::string& more) {
      std::string answer;
      for (int tries = 0; tries < 2 && StatusOf(answer) == "-"; ++tries) {
        if (!client || PeerClosed(client->Fd()) || tries > 0) client = Connect(milliseconds(15000), kPageClientAddress);
        if (client && client->Send("GET " + path + " HTTP/1.1\r\n" + host + login + more + "\r\n")) {
          answer = client->ReadAnswer();
        }
      }
      return answer;
    };
    std::map<std::string, std::string> whole;
    for (const std::string& path : {big, script}) {
      const std::string answer = ask(path, "");
      whole[path] = answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4));
    }
    while (!m_Stop) {
      for (const auto& [path, file] : whole) {
        const size_t n = file.size();
        // What is asked, and the status, the Content-Range and the body
        // that must come.
        const std::vector<std::array<std::string, 4>> cases = {
            {"Range: bytes=" + std::to_string(n - 10) + "-" + std::to_string(n + 99) + "\r\n", "206",
             "bytes " + std::to_string(n - 10) + "-" + std::to_string(n - 1) + "/" + std::to_string(n),
             file.substr(n - 10)},
            {"Range: bytes=" + std::to_string(n) + "-\r\n", "416", "bytes */" + std::to_string(n), ""},
            {"Range: bytes=0-9,20-29\r\n", "200", "", file},
            {"Range: bytes=10-19\r\nAccept-Encoding: br\r\n", "206", "bytes 10-19/" + std::to_string(n),
             file.substr(10, 10)},
        };
        for (const auto& [asked, status, range, body] : cases) {
          if (m_Stop) break;
          const std::string answer = ask(path, asked);
          const size_t end = answer.find("\r\n\r\n");
          const std::string head = answer.substr(0, end == std::string::npos ? answer.size() : end + 2);
          const bool right = StatusOf(answer) == status && head.find("Content-Encoding") == std::string::npos &&
                             (range.empty() ? head.find("Content-Range") == std::string::npos
                                            : head.find("\r\nContent-Range: " + range + "\r\n") != std::string::npos) &&
                             (status == "416" || (end != std::string::npos && answer.substr(end + 4) == body));
          Tally(right ? "range right"
                      : "range wrong: " + path + " " + asked.substr(0, asked.find('\r')) + " got " +
                            head.substr(0, head.find('\r')));
        }
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
  }

  // 40 connections that send `head`, then `piece` once a second.
  void Trickle(const std::string& kind, const std::string& head, const std::string& piece, const std::string& from) {
    std::vector<std::unique_ptr<RawClient>> clients(40);
    while (!m_Stop) {
      for (auto& client : clients) {
        if (client && client->Send(piece)) continue;
        if (client) Count(kind, client->ReadAnswer());
        client = Connect(milliseconds(1000), from);
        if (client && !client->Send(head)) client.reset();
      }
      for (int i = 0; i < 10 && !m_Stop; ++i) std::this_thread::sleep_for(milliseconds(100));
    }
  }

  // Holds the connection until the server closes it (true) or the
  // neighbours stop (false).
  bool HeldUntilClosed(const RawClient& client) {
    while (!m_Stop && !PeerClosed(client.Fd())) std::this_thread::sleep_for(milliseconds(100));
    return !m_Stop;
  }

  // 600 connections that send nothing: each is opened again at once when
  // the server drops it.
  void Churn() {
    std::vector<pollfd> polls(600, pollfd{-1, POLLIN, 0});
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_Target.port));
    int opened = 0;
    auto open = [&](pollfd& p) {
      p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // 30 from each of 20 addresses.
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, Address(2, opened++ % 20).c_str(), &from.sin_addr);
      ::bind(p.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
      ::connect(p.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      p.revents = 0;
    };
    for (pollfd& p : polls) open(p);
    int dropped = 0;
    while (!m_Stop) {
      if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
      for (pollfd& p : polls) {
        if (p.revents == 0) continue;
        ::close(p.fd);
        open(p);
        ++dropped;
      }
    }
    for (pollfd& p : polls) ::close(p.fd);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answers["idle connection dropped"] += dropped;
  }

  // `count` requests sent at once, of which no answer is read; held until
  // the server closes the connection, then again on a new one.
  void Unread(const std::string& request, int count, const std::string& from) {
    const std::string all = Repeat(request, count);
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(2000), from);
      if (!client) continue;
      // Sends until the server stops reading (it answers one at a time).
      client->SetWait(milliseconds(1000));
      client->Send(all);
      if (HeldUntilClosed(*client)) Count("unread pipeline", "closed");
    }
  }

  // After a request and its answer, the first 8 bytes of a TLS record that
  // never comes whole, or (`bytes`) a head one byte a record, a record a
  // tenth of a second; held until the server closes, then again.
  void HalfRecords(const std::string& host, bool bytes) {
    const std::string request = "GET " + m_Target.page + " HTTP/1.1\r\n" + host + "\r\n";
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(2000), Address(1, 8));
      if (!client || !client->Send(request) || client->ReadAnswer().empty()) continue;
      if (bytes) {
        for (size_t i = 0; !m_Stop && client->Send(request.substr(i % request.size(), 1)); ++i) {
          std::this_thread::sleep_for(milliseconds(100));
        }
        if (!m_Stop) Count("a byte a record", "closed");
        continue;
      }
      ::send(client->Fd(), "\x17\x03\x03\x00\x40\x01\x02\x03", 8, MSG_NOSIGNAL);
      if (HeldUntilClosed(*client)) Count("half a record", "closed");
    }
  }

  // The kinds that aim at the edges of what the server holds: handshakes
  // that offer only a finite-field group, hellos that announce 131,000
  // bytes, first or second after a HelloRetryRequest, failed logins with
  // user names of 5,400 bytes (over HTTPS with logins: 64 connections of
  // eight addresses besides), and a client that reads the 100th answer of
  // its connection slowly.
  void StartEdges(const std::string& host) {
    if (m_Target.tls) {
      for (int i = 0; i < 2; ++i) Run([this] { FiniteFieldHandshakes(); });
      Run([this] { HugeHellos(); });
      Run([this] { RetriedHellos(); });
    }
    if (!m_Target.credentials.empty()) {
      for (int i = 0; i < 2; ++i) Run([this, host] { LongUserNames(host, ""); });
      for (int i = 0; i < 64; ++i) Run([this, host, i] { LongUserNames(host, Address(12, i % 8)); });
    }
    Run([this, host] { LastAnswerReadSlowly(host); });
  }

  // TLS 1.3 handshakes that offer ffdhe8192 alone, one after another: each
  // is refused at its hello.
  void FiniteFieldHandshakes() {
    static SSL_CTX* const context = [] {
      SSL_CTX* c = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
      SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
      SSL_CTX_set1_groups_list(c, "ffdhe8192");
      return c;
    }();
    while (!m_Stop) {
      const int fd = RawClient::Connect(m_Target.port);
      if (fd < 0) continue;
      const timeval wait{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      SSL* tls = SSL_new(context);
      SSL_set_fd(tls, fd);
      const bool shaken = SSL_connect(tls) == 1;
      ERR_clear_error();
      SSL_free(tls);
      ::close(fd);
      Tally(shaken ? "ffdhe8192 handshake taken" : "ffdhe8192 handshake refused");
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  // 20 connections that each send a 50-byte record announcing a
  // ClientHello of 131,000 bytes, each opened again once the server ends it.
  void HugeHellos() {
    std::string bytes = "\x16\x03\x01\x00\x32\x01\x01\xff\xb8";
    bytes += std::string(41, 'h');
    KeepOpen(
        20, [&] { return RawClient::Connect(m_Target.port); }, bytes, [&] { Tally("huge hello closed"); }, 2);
  }

  // 20 connections from 127.0.1.9 that each send a TLS 1.3 hello that draws
  // a HelloRetryRequest, then a second hello announcing 131,000 bytes, each
  // opened again once the server ends it.
  void RetriedHellos() {
    const std::string second = kzr::test::CipherSwitchRecord() + kzr::test::HugeHelloStart();
    KeepOpen(
        20,
        [&] {
          const int fd = RawClient::Connect(m_Target.port, Address(1, 8).c_str());
          if (fd >= 0 && !kzr::test::AskedToRetry(fd)) Tally("retried hello not asked to retry");
          return fd;
        },
        second, [&] { Tally("retried hello closed"); }, 2);
  }

  // Pipelined requests whose credentials name users of 5,400 bytes, a new
  // name each: every one a failed login (401), or refused unchecked while
  // the address must wait or has a password hash under way (429), or
  // while every hash the server runs at once is taken (503).
  void LongUserNames(const std::string& host, const std::string& from) {
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(5000), from);
      while (client && !m_Stop) {
        std::string ten;
        for (int i = 0; i < 10; ++i) {
          std::string user(5400, 'u');
          std::snprintf(user.data(), 16, "%015d", m_Names.fetch_add(1));
          user[15] = 'u';
          ten += "GET " + m_Target.page + " HTTP/1.1\r\n" + host + "Authorization: Basic " + Base64(user + ":guess") +
                 "\r\n\r\n";
        }
        if (!client->Send(ten)) break;
        bool whole = true;
        for (int i = 0; i < 10 && whole; ++i) {
          const std::string status = StatusOf(client->ReadAnswer());
          Tally("long user name " + status);
          whole = status == "401" || status == "429" || status == "503";
        }
        if (!whole) break;
      }
    }
  }

  // 120 requests for the page pipelined at once, the answers read as they
  // come up to the 97th, then 4 KiB every 50 ms: the 100th answer
  // ("Connection: close") must come whole, then the end (a reset would drop
  // what the client has not read yet). Without credentials, as the other
  // hostile clients: where there are logins, 100 answers 401.
  void LastAnswerReadSlowly(const std::string& host) {
    const std::string request =
        "GET " + m_Target.page + " HTTP/1.1\r\n" + host + "X-Pad: " + std::string(900, 'p') + "\r\n\r\n";
    std::string all;
    for (int i = 0; i < 120; ++i) all += request;
    while (!m_Stop) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const int sendBuffer = 1024 * 1024;
      const int receiveBuffer = 64 * 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(m_Target.port));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        continue;
      }
      RawClient client(fd, m_Target.tls, milliseconds(15000));
      if (!client.Ok() || !client.Send(all)) continue;
      std::string outcome = "whole";
      for (int i = 1; i <= 100 && !m_Stop; ++i) {
        std::string head;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
          const std::string c = client.ReadBytes(1);
          if (c.empty()) break;
          head += c;
        }
        const size_t at = head.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
        size_t got = 0;
        while (got < length && !m_Stop) {
          const size_t n = client.ReadBytes(std::min<size_t>(4096, length - got)).size();
          if (n == 0) break;
          got += n;
          if (i > 97) std::this_thread::sleep_for(milliseconds(50));
        }
        const std::string status = StatusOf(head);
        if ((status != "200" && status != "401") || got < length) {
          outcome = "answer " + std::to_string(i) + " cut";
          break;
        }
      }
      if (m_Stop) break;
      Tally("the 100th answer read slowly " + outcome);
    }
  }

  // Half a head, then nothing until the server closes; again.
  void HalfHead(const std::string& head) {
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(2000));
      if (!client || !client->Send(head)) continue;
      HeldUntilClosed(*client);
    }
  }

  // 40 TLS handshakes that stop after the first bytes of their hello.
  void Handshakes() {
    KeepOpen(
        40, [&] { return RawClient::Connect(m_Target.port, Address(1, 5).c_str()); },
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), [&] { Count("stalled handshake", "closed"); },
        5);
  }

  // `count` connections from 127.0.3.x (26 an address) that each ask for
  // the page and then sit idle; each opened again when the server drops it.
  void Holders(const std::string& host, int count, int first) {
    const std::string request = "GET " + m_Target.page + " HTTP/1.1\r\n" + host + "\r\n";
    std::vector<std::unique_ptr<RawClient>> held(static_cast<size_t>(count));
    int dropped = 0;
    while (!m_Stop) {
      for (size_t i = 0; i < held.size() && !m_Stop; ++i) {
        if (held[i] && !PeerClosed(held[i]->Fd())) continue;
        if (held[i]) ++dropped;
        held[i] = Connect(milliseconds(2000), Address(3, static_cast<int>((first * count + i) / 26)));
        if (held[i] && (!held[i]->Send(request) || held[i]->ReadAnswer().empty())) held[i].reset();
      }
      for (int i = 0; i < 2 && !m_Stop; ++i) std::this_thread::sleep_for(milliseconds(100));
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answers["idle keep-alive given up"] += dropped;
  }

  // Connects, asks for the page and reads the answer to its close, again
  // and again: an answer it does not get ("-") is a connection accepted
  // and then closed unanswered.
  void AskAndClose(const std::string& host, const std::string& from) {
    const std::string request = "GET " + m_Target.page + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    while (!m_Stop) {
      std::unique_ptr<RawClient> client = Connect(milliseconds(15000), from);
      if (!client || !client->Send(request)) continue;
      Count("ask and close", client->ReadAnswer());
    }
  }

  // A keep-alive connection that sends each request in two parts, 200 ms
  // apart (over HTTPS each part half a record): a request it sent the first
  // part of and got no answer to ("-") was given up under way. When the
  // server has dropped it between two requests, as an idle one may be, it
  // connects again.
  void InTwoParts(const std::string& host) {
    const std::string request = "GET " + m_Target.page + " HTTP/1.1\r\n" + host + "\r\n";
    std::unique_ptr<RawClient> client;
    while (!m_Stop) {
      if (!client || PeerClosed(client->Fd())) client = Connect(milliseconds(15000), Address(5, 0));
      if (!client) continue;
      const std::string wire = client->Seal(request);
      const size_t half = wire.size() / 2;
      const uint64_t acked = BytesAcked(client->Fd());
      const auto sent = std::chrono::steady_clock::now();
      if (::send(client->Fd(), wire.data(), half, MSG_NOSIGNAL) != static_cast<ssize_t>(half)) {
        client.reset();
        continue;
      }
      std::this_thread::sleep_for(milliseconds(200));
      // Ended within a second of its first part: its loop let it go as idle
      // (it looked at the socket, found nothing, and closed it as the part
      // came in), since a request is given up under way only once it has
      // been under way for a second. Counted apart; a client asks again.
      if (PeerClosed(client->Fd()) && std::chrono::steady_clock::now() - sent < std::chrono::seconds(1)) {
        Count("request in two parts let go idle as it came", "");
        client.reset();
        continue;
      }
      ::send(client->Fd(), wire.data() + half, wire.size() - half, MSG_NOSIGNAL);
      const std::string answer = client->ReadAnswer();
      if (m_Stop) break;
      // The server may let an idle connection go just as its next request
      // leaves the client (a client then asks again, as this one does): a
      // request whose first part never reached the server was not given up.
      if (!answer.empty() || BytesAcked(client->Fd()) >= acked + half) Count("request in two parts", answer);
      if (answer.empty()) client.reset();
      std::this_thread::sleep_for(milliseconds(300));
    }
  }

  // The share of the connections of `from`, each of which sends one byte
  // (over HTTPS, after its handshake, one record of one byte) and then
  // nothing; each opened again when the server closes it.
  void OneByte(const std::string& from) {
    std::vector<std::unique_ptr<RawClient>> held(kShare / 2);
    while (!m_Stop) {
      for (auto& client : held) {
        if (m_Stop) break;
        if (client && !PeerClosed(client->Fd())) continue;
        if (client) Count("one byte then nothing", client->ReadAnswer());
        client = Connect(milliseconds(2000), from);
        if (client && !client->Send("G")) client.reset();
      }
      for (int i = 0; i < 2 && !m_Stop; ++i) std::this_thread::sleep_for(milliseconds(100));
    }
  }

  NeighbourTarget m_Target;
  const int m_AskAndClose;
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Names{0};  // the long user names sent so far
  std::vector<std::thread> m_Threads;
  std::mutex m_Mutex;
  std::map<std::string, int> m_Answers;
};

std::string Base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The page client's request: its answer's status and how long it took,
// from the first byte sent (the TLS handshake included).
struct Asked {
  std::string status;
  milliseconds took{0};
};

Asked Ask(const NeighbourTarget& target, const std::string& head, const std::string& body) {
  const Clock::time_point start = Clock::now();
  RawClient client(RawClient::Connect(target.port, kPageClientAddress), target.tls, milliseconds(15000));
  Asked asked;
  if (client.Ok() && client.Send(head)) {
    if (!body.empty()) {
      std::this_thread::sleep_for(milliseconds(50));
      client.Send(body);
    }
    asked.status = StatusOf(client.ReadAnswer());
  } else {
    asked.status = "no connection";
  }
  asked.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return asked;
}

// The page's request, and the small POST's head (its 12-byte body is
// kPostBody), each closing its connection.
constexpr const char* kPostBody = "device_key=1";
std::pair<std::string, std::string> PageAndPost(const NeighbourTarget& target) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(target.port) + "\r\n";
  const std::string login =
      target.credentials.empty() ? "" : "Authorization: Basic " + Base64(target.credentials) + "\r\n";
  return {"GET " + target.page + " HTTP/1.1\r\n" + host + login + "Connection: close\r\n\r\n",
          "POST " + target.post + " HTTP/1.1\r\n" + host + login + "Origin: " + (target.tls ? "https" : "http") +
              "://127.0.0.1:" + std::to_string(target.port) +
              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n"
              "Connection: close\r\n\r\n"};
}

// A page and a small POST whose 12-byte body comes 50 ms after its head,
// asked every half second for `duration`, each on a connection of its own
// from another address: a slow answer does not put off the next ones. Each
// that is not answered 200 within `bound` is a failure.
void AskEveryHalfSecond(const NeighbourTarget& target, std::chrono::seconds duration, milliseconds bound,
                        NeighbourFigures* figures) {
  const auto [page, post] = PageAndPost(target);
  const Clock::time_point end = Clock::now() + duration;
  std::vector<std::pair<bool, std::future<Asked>>> asks;
  for (Clock::time_point next = Clock::now(); next < end; next += milliseconds(500)) {
    std::this_thread::sleep_until(next);
    asks.emplace_back(false, std::async(std::launch::async, [&] { return Ask(target, page, ""); }));
    asks.emplace_back(true, std::async(std::launch::async, [&] { return Ask(target, post, kPostBody); }));
  }
  std::vector<double> pageTimes;
  std::vector<double> postTimes;
  for (auto& [isPost, future] : asks) {
    const Asked asked = future.get();
    int& count = isPost ? figures->posts : figures->pages;
    milliseconds& slowest = isPost ? figures->slowestPost : figures->slowestPage;
    ++count;
    slowest = std::max(slowest, asked.took);
    (isPost ? postTimes : pageTimes).push_back(static_cast<double>(asked.took.count()));
    if (asked.status != "200" || asked.took > bound) {
      figures->failures.push_back(std::string(isPost ? "POST " : "page ") + std::to_string(count) + ": " +
                                  asked.status + " after " + std::to_string(asked.took.count()) + " ms");
    }
  }
  figures->medianPage = milliseconds(static_cast<long long>(Median(pageTimes)));
  figures->medianPost = milliseconds(static_cast<long long>(Median(postTimes)));
}

}  // namespace

void ExpectABrowsersSixConnectionsAnswered(const NeighbourTarget& target) {
  const auto [page, post] = PageAndPost(target);
  const auto wait = milliseconds(static_cast<long long>(10000 * Crowding()));
  const Clock::time_point start = Clock::now();
  // Every connection made and its request sent before any answer is read.
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<std::string> statuses;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(
        std::make_unique<RawClient>(RawClient::Connect(target.port, kPageClientAddress), target.tls, wait));
    const bool sent = clients.back()->Ok() && clients.back()->Send(i < 5 ? page : post + kPostBody);
    statuses.push_back(sent ? "" : "not sent");
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    if (statuses[i].empty()) statuses[i] = StatusOf(clients[i]->ReadAnswer());
  }
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  std::string said;
  for (const std::string& status : statuses) said += " " + (status.empty() ? "none" : status);
  std::printf("six connections at once from %s, five pages and a POST: answered%s in %lld ms\n", kPageClientAddress,
              said.c_str(), static_cast<long long>(took.count()));
  EXPECT_EQ(said, " 200 200 200 200 200 200");
}

// Six pieces of 20 ms of work, a little apart, each timed by the clock and
// by this thread's CPU time: how much longer the clock says (1 or more).
double Crowding() {
  double wall = 0;
  double cpu = 0;
  for (int i = 0; i < 6; ++i) {
    const Clock::time_point from = Clock::now();
    const double cpuFrom = ThisThreadCpuMs();
    volatile unsigned spin = 0;
    while (ThisThreadCpuMs() - cpuFrom < 20) spin = spin + 1;
    wall += static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - from).count()) /
            1000.0;
    cpu += ThisThreadCpuMs() - cpuFrom;
    std::this_thread::sleep_for(milliseconds(150));
  }
  return cpu > 0 ? std::max(1.0, wall / cpu) : 1.0;
}

std::chrono::milliseconds ThreadCpu(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  long long ticks = 0;
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return milliseconds(0);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "tid (comm) state ..." where comm may hold blanks: fields after the
    // last ')' from the third on; utime and stime are the 14th and 15th.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || line.substr(open + 1, close - open - 1) != name) {
      continue;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::atoll(field.c_str());
    }
  }
  closedir(dir);
  return milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

size_t ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

NeighbourFigures RunBesideHostileNeighbours(const NeighbourTarget& target, pid_t pid, std::chrono::seconds duration,
                                            milliseconds bound) {
  NeighbourFigures figures;
  figures.residentBefore = ResidentKib(pid);
  const int filesBefore = OpenFiles(pid);
  figures.residentPeak = figures.residentBefore;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      figures.residentPeak = std::max(figures.residentPeak, ResidentKib(pid));
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  const milliseconds cpuBefore = ThreadCpu(pid, "gate-loop");
  // How busy the machine is apart from this test.
  figures.crowding = Crowding();
  const auto scaled = milliseconds(static_cast<long long>(static_cast<double>(bound.count()) * figures.crowding));
  {
    Neighbours neighbours(target);
    neighbours.Start();
    // Let them fill the room first.
    std::this_thread::sleep_for(milliseconds(1500));
    AskEveryHalfSecond(target, duration, scaled, &figures);
    neighbours.Stop();
    figures.hostileAnswers = neighbours.Answers();
  }
  figures.gateCpuCrowd = ThreadCpu(pid, "gate-loop") - cpuBefore;
  // The server lets go of what they held: the connections that it ends
  // after their time go within its 10 s.
  std::this_thread::sleep_for(milliseconds(3000));
  for (const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
       OpenFiles(pid) > filesBefore && Clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  sampling = false;
  sampler.join();
  figures.residentAfter = ResidentKib(pid);
  // The quiet: only connections that leave a record or a head half sent.
  {
    Neighbours quiet(target);
    quiet.StartQuiet();
    std::this_thread::sleep_for(milliseconds(1000));
    const Clock::time_point from = Clock::now();
    for (int i = 0; i < 12; ++i) {
      const milliseconds start = ThreadCpu(pid, "gate-loop");
      const Clock::time_point sliceFrom = Clock::now();
      std::this_thread::sleep_for(milliseconds(250));
      const milliseconds used = ThreadCpu(pid, "gate-loop") - start;
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - sliceFrom);
      figures.gateCpuQuiet += used;
      figures.quietShares.push_back(static_cast<double>(used.count()) / static_cast<double>(took.count()));
    }
    figures.quiet = std::chrono::duration_cast<milliseconds>(Clock::now() - from);
    quiet.Stop();
  }
  return figures;
}

std::string Describe(const NeighbourFigures& figures) {
  std::ostringstream out;
  out << figures.pages << " pages, slowest " << figures.slowestPage.count() << " ms (median "
      << figures.medianPage.count() << " ms); " << figures.posts << " small POSTs, slowest "
      << figures.slowestPost.count() << " ms (median " << figures.medianPost.count() << " ms)\n";
  out << "resident memory: " << figures.residentBefore / 1024 << " MiB before, " << figures.residentPeak / 1024
      << " MiB at the peak, " << figures.residentAfter / 1024 << " MiB after\n";
  out << "the gate's loops used " << figures.gateCpuCrowd.count() << " ms of CPU beside them, and "
      << figures.gateCpuQuiet.count() << " ms in " << figures.quiet.count()
      << " ms of quiet with six connections holding half a record or head (a quarter second's median share "
      << static_cast<int>(Median(figures.quietShares) * 100) << "%; each, in per cent:";
  for (double share : figures.quietShares) out << " " << static_cast<int>(share * 100);
  out << ")\n";
  out << "before the hostile clients, work took " << figures.crowding
      << " times its CPU time: the bound of the pages grew so much\n";
  out << "the hostile clients got:";
  for (const auto& [kind, count] : figures.hostileAnswers) out << " " << kind << " x" << count << ";";
  out << "\n";
  for (const std::string& failure : figures.failures) out << "not answered in time: " << failure << "\n";
  return out.str();
}

long long GatePeakKib(const std::string& output) {
  const std::string said = "HTTP server: stopped; its connections held at most ";
  const size_t at = output.rfind(said);
  if (at == std::string::npos) return -1;
  return std::atoll(output.c_str() + at + said.size());
}

long long HeldByOneAddress(const std::string& output) {
  const size_t at = output.rfind("HTTP server: stopped; ");
  if (at == std::string::npos) return -1;
  const std::string line = output.substr(at, output.find('\n', at) - at);
  const std::string said = " connections, ";
  const size_t of = line.find(said);
  if (of == std::string::npos || line.find(" of one client address)", of) == std::string::npos) return -1;
  return std::atoll(line.c_str() + of + said.size());
}

void ExpectAnsweredBesideHostileNeighbours(const NeighbourTarget& target, pid_t pid,
                                           const std::function<std::string()>& stopped) {
  const NeighbourFigures figures =
      RunBesideHostileNeighbours(target, pid, std::chrono::seconds(12), milliseconds(5000));
  std::printf("%s", Describe(figures).c_str());
  EXPECT_TRUE(figures.failures.empty()) << Describe(figures);
  EXPECT_GT(figures.pages, 5);
  EXPECT_GT(figures.posts, 5);
  // No connection that the server accepted is closed unanswered, and no
  // request whose first part has come is given up.
  auto unanswered = [&](const std::string& kind) {
    const auto it = figures.hostileAnswers.find(kind + " -");
    return it == figures.hostileAnswers.end() ? 0 : it->second;
  };
  EXPECT_EQ(unanswered("ask and close"), 0) << Describe(figures);
  EXPECT_EQ(unanswered("request in two parts"), 0) << Describe(figures);
  // A body whose bytes have come and that waits for room is never given up.
  const auto stalledWhole = figures.hostileAnswers.find("whole body waiting for room 408");
  EXPECT_TRUE(stalledWhole == figures.hostileAnswers.end()) << Describe(figures);
  // Connections that wait for the rest of a record or a head cost no CPU:
  // a loop that turned on them would take a part of every quarter second,
  // even on a busy machine, where other work may take a second at once.
  EXPECT_LT(Median(figures.quietShares), 0.25) << Describe(figures);
  // The whole process's bound (SECURITY.md): what it held before and 244
  // MiB, and with logins the password hashes under way, 32 MiB, and the
  // password file's users, 4 MiB. A sanitizer
  // build keeps freed memory a while (256 MiB) and adds its own to each
  // block: there the bound is loose.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const size_t bound = 1024 * 1024;
#else
  const size_t bound = (244 + (target.credentials.empty() ? 0 : 36)) * 1024;
#endif
  EXPECT_LT(figures.residentPeak, figures.residentBefore + bound) << Describe(figures);
  // The edges: no finite-field key exchange, and the 100th answer whole
  // whenever its reader got that far (on a loaded machine it may not, in
  // the time: PexoServerTest reads it on a connection of its own).
  for (const auto& [kind, count] : figures.hostileAnswers) {
    EXPECT_NE(kind, "ffdhe8192 handshake taken") << Describe(figures);
    EXPECT_EQ(kind.find(" cut"), std::string::npos) << Describe(figures);
    EXPECT_EQ(kind.find("range wrong"), std::string::npos) << Describe(figures);
  }
  const auto ranges = figures.hostileAnswers.find("range right");
  EXPECT_TRUE(ranges != figures.hostileAnswers.end() && ranges->second > 0) << Describe(figures);
  // What the gate itself counted of the bytes it held, as the server says
  // it at its stop: the allocator's figures do not bound it.
  const std::string output = stopped();
  const long long gatePeak = GatePeakKib(output);
  std::printf("the gate's own count of what it held: at most %lld KiB (its bound %lld KiB)\n", gatePeak, kGateBoundKib);
  EXPECT_GE(gatePeak, 0) << output;
  EXPECT_LE(gatePeak, kGateBoundKib) << output;
  ::testing::Test::RecordProperty("gate_peak_kib", static_cast<int>(gatePeak));
  ::testing::Test::RecordProperty("slowest_page_ms", static_cast<int>(figures.slowestPage.count()));
  ::testing::Test::RecordProperty("slowest_post_ms", static_cast<int>(figures.slowestPost.count()));
  ::testing::Test::RecordProperty("resident_peak_kib", static_cast<int>(figures.residentPeak));
  ::testing::Test::RecordProperty("gate_cpu_quiet_ms", static_cast<int>(figures.gateCpuQuiet.count()));
  ::testing::Test::RecordProperty("crowding_percent", static_cast<int>(figures.crowding * 100));
}

LargeFileCrowd::LargeFileCrowd(int port, const std::string& path, int addresses, int perAddress) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  m_Thread = std::thread([this, port, request, addresses, perAddress] { Run(port, request, addresses, perAddress); });
}

LargeFileCrowd::~LargeFileCrowd() {
  m_Stop = true;
  if (m_Thread.joinable()) m_Thread.join();
}

void LargeFileCrowd::Run(int port, const std::string& request, int addresses, int perAddress) {
  std::vector<int> fds(static_cast<size_t>(addresses * perAddress), -1);
  while (!m_Stop) {
    for (size_t i = 0; i < fds.size() && !m_Stop; ++i) {
      int& fd = fds[i];
      if (fd >= 0) {
        // Its answer waits unread; only an end (a close or a reset) counts.
        pollfd p{fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
        ::close(fd);
        ++m_Ended;
      }
      fd = RawClient::Connect(port, Address(10, static_cast<int>(i) / perAddress).c_str());
      if (fd < 0) continue;
      ++m_Opened;
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        fd = -1;
      }
    }
    for (int i = 0; i < 2 && !m_Stop; ++i) std::this_thread::sleep_for(milliseconds(100));
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

UnreadingCrowd::UnreadingCrowd(const NeighbourTarget& target, const std::string& path, int group, int addresses,
                               int perAddress) {
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target.port) + "\r\n\r\n";
  m_Thread = std::thread(
      [this, target, request, group, addresses, perAddress] { Run(target, request, group, addresses, perAddress); });
}

UnreadingCrowd::~UnreadingCrowd() {
  m_Stop = true;
  if (m_Thread.joinable()) m_Thread.join();
}

void UnreadingCrowd::Run(const NeighbourTarget& target, const std::string& request, int group, int addresses,
                         int perAddress) {
  static SSL_CTX* context = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    return c;
  }();
  // Each client: its socket (-1 between two), its TLS session, whether its
  // request went out, and when it may connect again.
  struct Client {
    int fd = -1;
    SSL* tls = nullptr;
    bool asked = false;
    Clock::time_point again;
  };
  std::vector<Client> clients(static_cast<size_t>(addresses * perAddress));
  auto end = [&](Client& client) {
    if (client.tls != nullptr) SSL_free(client.tls);
    ::close(client.fd);
    client = Client{};
    client.again = Clock::now() + milliseconds(200);
    ++m_Ended;
  };
  // Goes on with the client's handshake and sends its request once it is
  // done; false when the connection has failed.
  auto goOn = [&](Client& client) {
    if (client.tls != nullptr) {
      const int done = SSL_connect(client.tls);
      if (done != 1) {
        const int why = SSL_get_error(client.tls, done);
        ERR_clear_error();
        return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE;
      }
      const bool sent = SSL_write(client.tls, request.data(), static_cast<int>(request.size())) > 0;
      ERR_clear_error();
      if (!sent) return false;
    } else if (::send(client.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
               static_cast<ssize_t>(request.size())) {
      return false;
    }
    client.asked = true;
    ++m_Asked;
    return true;
  };
  std::vector<pollfd> waits;
  std::vector<size_t> whose;
  while (!m_Stop) {
    const Clock::time_point now = Clock::now();
    waits.clear();
    whose.clear();
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      if (client.fd < 0 && now >= client.again) {
        // Connected without waiting: the system completes it whether or
        // not the server has taken it yet.
        // The addresses in turn, as a crowd of many machines comes.
        const std::string from = Address(group, static_cast<int>(i % static_cast<size_t>(addresses)));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(target.port));
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
          if (fd >= 0) ::close(fd);
          client.again = now + milliseconds(200);
          continue;
        }
        client.fd = fd;
        ++m_Opened;
        if (target.tls) {
          client.tls = SSL_new(context);
          SSL_set_fd(client.tls, fd);
        }
      }
      if (client.fd < 0) continue;
      // Once asked, only its end: its answer is never read.
      waits.push_back(pollfd{client.fd, static_cast<short>(POLLRDHUP | (client.asked ? 0 : POLLIN | POLLOUT)), 0});
      whose.push_back(i);
    }
    if (::poll(waits.data(), waits.size(), 50) <= 0) continue;
    for (size_t w = 0; w < waits.size(); ++w) {
      Client& client = clients[whose[w]];
      const short events = waits[w].revents;
      if (events == 0) continue;
      if ((events & (POLLERR | POLLHUP | POLLRDHUP)) != 0) {
        end(client);
      } else if (!client.asked && !goOn(client)) {
        end(client);
      }
    }
  }
  for (Client& client : clients) {
    if (client.tls != nullptr) SSL_free(client.tls);
    if (client.fd >= 0) ::close(client.fd);
  }
}

bool SaidSmallerGate(const std::string& said, size_t* connections, size_t* perAddress) {
  *perAddress = 64;
  const std::string most = "at most ";
  const std::string once = " connections at once, not ";
  for (size_t at = said.find(most); at != std::string::npos; at = said.find(most, at + 1)) {
    char* after = nullptr;
    const unsigned long n = std::strtoul(said.c_str() + at + most.size(), &after, 10);
    if (after == said.c_str() + at + most.size() || said.compare(after - said.c_str(), once.size(), once) != 0) {
      continue;
    }
    *connections = n;
    // ", S of one client address": the share said beside the count.
    const size_t comma = said.find(", ", static_cast<size_t>(after - said.c_str()) + once.size());
    const size_t line = said.find('\n', static_cast<size_t>(after - said.c_str()));
    if (comma != std::string::npos && comma < line) {
      const unsigned long share = std::strtoul(said.c_str() + comma + 2, &after, 10);
      if (share > 0 && std::string(after).rfind(" of one client address", 0) == 0) *perAddress = share;
    }
    return true;
  }
  return false;
}

void ExpectAnsweredBesideUnreadingCrowd(const NeighbourTarget& target, int group, int addresses, int perAddress,
                                        size_t share, const std::function<std::string()>& stopped) {
  NeighbourFigures figures;
  figures.crowding = Crowding();
  const auto bound = milliseconds(static_cast<long long>(3000 * figures.crowding));
  int opened = 0;
  int asked = 0;
  int ended = 0;
  {
    UnreadingCrowd crowd(target, target.big.empty() ? target.page : target.big, group, addresses, perAddress);
    // Every slot the server gives them taken, and more wanted.
    std::this_thread::sleep_for(milliseconds(3000));
    AskEveryHalfSecond(target, std::chrono::seconds(10), bound, &figures);
    opened = crowd.Opened();
    asked = crowd.Asked();
    ended = crowd.Ended();
  }
  const std::string output = stopped();
  const size_t stop = output.rfind("HTTP server: stopped; ");
  const std::string said =
      stop == std::string::npos ? "no stop line" : output.substr(stop, output.find('\n', stop) - stop);
  std::printf(
      "beside %d x %d clients that never read (127.0.%d.x): %d pages, slowest %lld ms (median %lld ms); %d "
      "small POSTs, slowest %lld ms (median %lld ms); the crowd opened %d connections, sent %d requests, and "
      "was ended or turned away %d times; before it, work took %.2f times its CPU time: the bound of %lld ms grew "
      "so much\n%s\n",
      addresses, perAddress, group, figures.pages, static_cast<long long>(figures.slowestPage.count()),
      static_cast<long long>(figures.medianPage.count()), figures.posts,
      static_cast<long long>(figures.slowestPost.count()), static_cast<long long>(figures.medianPost.count()), opened,
      asked, ended, figures.crowding, static_cast<long long>(bound.count()), said.c_str());
  EXPECT_TRUE(figures.failures.empty()) << Describe(figures);
  // As though the crowd were not there: mostly at once (the small POST's
  // body comes 50 ms after its head), not in turn behind it.
  const auto median = milliseconds(static_cast<long long>(1000 * figures.crowding));
  EXPECT_LE(figures.medianPage, median) << Describe(figures);
  EXPECT_LE(figures.medianPost, median) << Describe(figures);
  EXPECT_GT(figures.pages, 5);
  EXPECT_GT(figures.posts, 5);
  // What one address held, as the gate counted it: its share at most, and
  // all of it where its clients were more.
  const long long held = HeldByOneAddress(output);
  EXPECT_GE(held, 1) << said;
  EXPECT_LE(held, static_cast<long long>(share)) << said;
  if (static_cast<size_t>(perAddress) > share) {
    EXPECT_EQ(held, static_cast<long long>(share)) << said;
  }
  ::testing::Test::RecordProperty("slowest_page_ms", static_cast<int>(figures.slowestPage.count()));
  ::testing::Test::RecordProperty("slowest_post_ms", static_cast<int>(figures.slowestPost.count()));
  ::testing::Test::RecordProperty("crowding_percent", static_cast<int>(figures.crowding * 100));
}

std::pair<int, int> TwiceTheGate(size_t connections, size_t share) {
  const size_t perAddress = share > 1 ? share - 1 : 1;
  return {static_cast<int>((2 * connections + perAddress - 1) / perAddress), static_cast<int>(perAddress)};
}

std::pair<int, int> OneAddressPastTheGate(size_t connections, size_t /*share*/) {
  return {1, static_cast<int>(std::max<size_t>(60, connections + 16))};
}

std::string HttpsSettings(const TempDir& dir) {
  return "HttpsCertificate=" + dir.File("cert.pem") + "\nHttpsKey=" + dir.File("key.pem") + "\n";
}

std::string HttpsWithLogins(const TempDir& dir) {
  EXPECT_TRUE(MakeCertificate(dir));
  // A yescrypt hash at the system's default cost, as passwd writes it.
  auto data = std::make_unique<crypt_data>();
  const char* setting = crypt_gensalt_rn("$y$", 0, nullptr, 0, data->setting, sizeof data->setting);
  const char* hash = setting != nullptr ? crypt_r("secret", setting, data.get()) : nullptr;
  EXPECT_TRUE(hash != nullptr && hash[0] == '$');
  WriteFile(dir.File("users"), std::string("admin:") + (hash != nullptr ? hash : "*") + "\n");
  return HttpsSettings(dir) + "HttpPasswordFile=" + dir.File("users") + "\n";
}

}  // namespace kzr::test
