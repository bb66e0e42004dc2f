#pragma once
// A stand-in for the management software's local web agent: an HTTP server
// on loopback that records every event posted to /tlvevent.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kzr::test {

class EventReceiver {
 public:
  struct Received {
    std::string contentType, category, body;
    bool fileExisted = false;  // some file was in the watched folder meanwhile
  };

  EventReceiver() {
    m_server.Post("/tlvevent", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(m_mutex);
      Received r;
      r.contentType = req.get_header_value("Content-Type");
      r.category = req.get_header_value("TlvEventCategory");
      r.body = req.body;
      std::error_code ec;
      r.fileExisted =
          !m_watched.empty() && std::filesystem::exists(m_watched, ec) && !std::filesystem::is_empty(m_watched, ec);
      m_received.push_back(r);
      res.set_content("ok", "text/plain");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EventReceiver() {
    m_server.stop();
    m_thread.join();
  }
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;

  int Port() const { return m_port; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/tlvevent"; }
  void WatchFolder(const std::string& folder) { m_watched = folder; }
  std::vector<Received> Take() {
    std::lock_guard<std::mutex> g(m_mutex);
    std::vector<Received> out;
    out.swap(m_received);
    return out;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<Received> m_received;
  std::string m_watched;
};

}  // namespace kzr::test
