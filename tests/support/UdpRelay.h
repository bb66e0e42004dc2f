#pragma once
// A UDP relay on loopback between a client and an agent that stops relaying
// after a given number of requests: an agent that goes silent in the middle
// of a conversation (a configuration load, a sample).
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kzr::test {

class UdpRelay {
 public:
  // Relays to 127.0.0.1:agentPort; requests after the first `answered` ones
  // are dropped unanswered.
  UdpRelay(uint16_t agentPort, int answered);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // "127.0.0.1:PORT" of the relay, as an agent address.
  std::string Address() const;
  // Requests received so far, relayed or not.
  int Requests() const { return m_requests.load(); }

 private:
  void Run();

  int m_client = -1;  // the socket clients send to
  int m_agent = -1;   // the socket that talks to the agent
  uint16_t m_port = 0;
  uint16_t m_agentPort;
  int m_answered;
  std::atomic<int> m_requests{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace kzr::test
