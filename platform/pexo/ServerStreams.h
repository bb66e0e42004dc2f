#pragma once
// The HTTP library's streams that the server hands it: one over a gate
// connection, whose request the gate has framed whole, and one over a
// request held in memory.
#include <httplib.h>

#include <cstddef>
#include <string>

#include "platform/pexo/GateConnection.h"

namespace kzr::pexo {

// The library's stream over a gate connection. The head, which the gate
// has framed whole, is read first, and its lines of the answer's form go
// to t_askedForm (ServingRequest.h) instead of the library.
class GateStream : public httplib::Stream {
 public:
  explicit GateStream(GateConnection& conn) : m_Conn(conn) {}
  bool is_readable() const override { return !m_HeadTaken || m_At < m_Head.size() || m_Conn.Readable(); }
  bool is_writable() const override { return m_Conn.Writable(); }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override { return m_Conn.Write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { m_Conn.Peer(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { m_Conn.Local(ip, port); }
  int socket() const override { return m_Conn.Fd(); }

 private:
  // Reads the head (its lines end with CRLF, the gate has checked it) and
  // what came with it, keeping every line but those of the answer's form.
  void TakeHead();

  GateConnection& m_Conn;
  bool m_HeadTaken = false;
  std::string m_Head;  // the head as the library reads it, and what came with it
  size_t m_At = 0;
};

// A request read from memory; its answer is dropped.
class TextStream : public httplib::Stream {
 public:
  explicit TextStream(std::string request) : m_In(std::move(request)) {}
  bool is_readable() const override { return m_At < m_In.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* /*ptr*/, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override { get_remote_ip_and_port(ip, port); }
  int socket() const override { return -1; }

 private:
  std::string m_In;
  size_t m_At = 0;
};

}  // namespace kzr::pexo
