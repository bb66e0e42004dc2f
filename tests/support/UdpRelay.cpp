/*
 * Passes datagrams between a client and an agent on loopback, and lets requests through only up to
 * a set count. The constructor binds both sockets before it starts the thread, so Address() is
 * valid at once. Run then does all the forwarding, sharing only the atomic counter and stop flag
 * with the caller's thread while it runs.
 */
#include "tests/support/UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kzr::test {

namespace {
int BoundSocket(uint16_t* port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("relay socket");
  // The port was left 0, so bind chose a free one; getsockname tells which.
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (port != nullptr) *port = ntohs(a.sin_port);
  return s;
}
}  // namespace

UdpRelay::UdpRelay(uint16_t agentPort, int answered) : m_agentPort(agentPort), m_answered(answered) {
  m_client = BoundSocket(&m_port);
  m_agent = BoundSocket(nullptr);
  m_thread = std::thread([this] { Run(); });
}

UdpRelay::~UdpRelay() {
  m_stop = true;
  // Run may still be using the sockets until the join returns, within about one poll timeout, so
  // they are closed after it.
  m_thread.join();
  close(m_client);
  close(m_agent);
}

std::string UdpRelay::Address() const { return "127.0.0.1:" + std::to_string(m_port); }

void UdpRelay::Run() {
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  agent.sin_port = htons(m_agentPort);
  sockaddr_in client{};
  socklen_t clientLen = 0;
  char buffer[65536];
  while (!m_stop.load()) {
    pollfd fds[2] = {{m_client, POLLIN, 0}, {m_agent, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n = recvfrom(m_client, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // fetch_add gives the count before this request: with m_answered 2, the first two see 0 and
      // 1 and pass, the third sees 2 and is dropped, though counted.
      if (n > 0 && m_requests.fetch_add(1) < m_answered) {
        client = from;
        clientLen = fromLen;
        sendto(m_agent, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = recv(m_agent, buffer, sizeof buffer, 0);
      // clientLen stays 0 until a request has been relayed; before that there is nobody to answer.
      if (n > 0 && clientLen > 0) {
        sendto(m_client, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client), clientLen);
      }
    }
  }
}

}  // namespace kzr::test
