// A client address counts under one key, for its share of the gate's
// connections and for its failed logins: an IPv4 address as it is, an
// IPv4-mapped one as its IPv4 address, any other IPv6 address by its /64.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pexo/GateAddress.h"
#include "platform/pexo/RequestGate.h"
#include "tests/support/RawClient.h"

namespace {

using kzr::pexo::AddressKey;
using kzr::pexo::GateConnection;
using kzr::pexo::GateLimits;
using kzr::pexo::RequestGate;

TEST(PeerAddressTest, TheKeyOfAnAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::FFFF:192.0.2.7", "192.0.2.7"},
      {"::ffff:c000:207", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"fe80::fc:ff:fe00:1", "fe80::/64"},
      {"fd00::2", "fd00::/64"},
      // What is no address stays as it is: a socket pair's peer, a name.
      {"", ""},
      {"localhost", "localhost"},
      {"2001:db8::/64", "2001:db8::/64"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(AddressKey(address), key) << address;
}

// A listening socket of the family of `address` on a free port of it.
struct Listener {
  explicit Listener(const char* address) {
    sockaddr_storage addr{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      size = sizeof *v6;
    }
    fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int off = 0;
    // An IPv6 socket bound to an IPv4-mapped address takes IPv4 clients.
    if (addr.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << address << ": " << std::strerror(errno);
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd = -1;
  int port = 0;
};

// A connection from `from` to `to` (on the listener's port), accepted and
// handed to the gate, which decides it once its request comes: whether it
// was made; the client's end in `*client`.
bool Connected(RequestGate& gate, const Listener& listener, int family, const char* to, const char* from, int* client) {
  *client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t size;
  if (family == AF_INET) {
    auto* l = reinterpret_cast<sockaddr_in*>(&local);
    auto* r = reinterpret_cast<sockaddr_in*>(&remote);
    l->sin_family = r->sin_family = AF_INET;
    inet_pton(AF_INET, from, &l->sin_addr);
    inet_pton(AF_INET, to, &r->sin_addr);
    r->sin_port = htons(static_cast<uint16_t>(listener.port));
    size = sizeof(sockaddr_in);
  } else {
    auto* l = reinterpret_cast<sockaddr_in6*>(&local);
    auto* r = reinterpret_cast<sockaddr_in6*>(&remote);
    l->sin6_family = r->sin6_family = AF_INET6;
    inet_pton(AF_INET6, from, &l->sin6_addr);
    inet_pton(AF_INET6, to, &r->sin6_addr);
    r->sin6_port = htons(static_cast<uint16_t>(listener.port));
    size = sizeof(sockaddr_in6);
  }
  if (::bind(*client, reinterpret_cast<sockaddr*>(&local), size) != 0 ||
      ::connect(*client, reinterpret_cast<sockaddr*>(&remote), size) != 0) {
    ADD_FAILURE() << "cannot connect from " << from << " to " << to << ": " << std::strerror(errno);
    return false;
  }
  const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return false;
  gate.HandOver(accepted);
  return true;
}

// Whether this machine has the IPv6 loopback address.
bool HasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool has = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return has;
}

// Holds every request until Open (a minute at most: a test that fails
// before it opens still ends), so that each connection is busy and none
// may make room for another.
class Holding {
 public:
  bool Serve(GateConnection& conn) {
    char buf[512];
    while (conn.Read(buf, sizeof buf) > 0) {
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    ++m_Held;
    m_Changed.notify_all();
    m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Open; });
    return conn.Write("ok\n", 3) == 3;
  }
  void WaitFor(int held) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Held >= held; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Open = true;
    m_Changed.notify_all();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  int m_Held = 0;
  bool m_Open = false;
};

// Real connections: an IPv4 client that a dual-stack listener sees as
// ::ffff:127.0.0.1 is the same client as over IPv4, and its share is full
// with two of its connections busy either way; a client on ::1 counts by
// its /64 alike.
TEST(PeerAddressTest, AnAddressShareCountsEveryConnectionOfItsKey) {
  GateLimits limits;
  limits.requestDeadline = std::chrono::milliseconds(8000);
  limits.maxConnections = 8;
  limits.connectionsPerAddress = 2;
  limits.requestThreads = 6;
  Holding holding;
  RequestGate gate(limits, [&](GateConnection& conn) { return holding.Serve(conn); });
  struct Case {
    const char* what;
    int family;
    const char* listen;  // the listener's address
    const char* to;      // where the client connects
    const char* from;
  };
  std::vector<Case> cases = {
      {"IPv4", AF_INET, "127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"IPv4 through a dual-stack listener", AF_INET, "::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1"},
  };
  const bool ipv6 = HasIpv6Loopback();
  if (ipv6) cases.push_back({"IPv6 loopback", AF_INET6, "::1", "::1", "::1"});
  std::vector<int> clients;
  int held = 0;
  // Two busy connections of 127.0.0.1: the first over IPv4, the second
  // through the dual-stack listener ...
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    Listener listener(c.listen);
    int client = -1;
    ASSERT_TRUE(Connected(gate, listener, c.family, c.to, c.from, &client)) << c.what;
    clients.push_back(client);
    ASSERT_TRUE(kzr::test::SendAll(client, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    holding.WaitFor(++held);
  }
  // ... so its third, whichever way it comes, finds its share full: it is
  // turned away, with a reset.
  auto turnedAway = [&](const Case& c, const Listener& listener) {
    int client = -1;
    const bool connected = Connected(gate, listener, c.family, c.to, c.from, &client) &&
                           kzr::test::SendAll(client, "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string end = connected ? kzr::test::EndOf(client, 5) : "not connected";
    ::close(client);
    return end;
  };
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    Listener listener(c.listen);
    EXPECT_EQ(turnedAway(c, listener), "reset");
  }
  if (ipv6) {
    // A host on ::1 is another client, counted by its /64: two busy, and
    // its third finds its share full.
    const Case& c = cases[2];
    Listener listener(c.listen);
    for (int i = 0; i < 2; ++i) {
      int client = -1;
      ASSERT_TRUE(Connected(gate, listener, c.family, c.to, c.from, &client));
      clients.push_back(client);
      ASSERT_TRUE(kzr::test::SendAll(client, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
      holding.WaitFor(++held);
    }
    EXPECT_EQ(turnedAway(c, listener), "reset");
  } else {
    std::printf("this machine has no IPv6 loopback address: the IPv6 case is left out\n");
  }
  holding.Open();
  for (int fd : clients) {
    EXPECT_EQ(kzr::test::Receive(fd, 3, 3), "ok\n");
    ::close(fd);
  }
}

}  // namespace
