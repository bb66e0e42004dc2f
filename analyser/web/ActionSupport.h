#pragma once
// What every action handler shares: finding a monitored server and holding
// it for the length of a request, reading the server key of a request, and
// the handlers' log lines.
//
// Log-line convention: the first line is "Enter <Handler>" (LogEnter), the
// last one "Leave <Handler>" or "Leave <Handler> - <outcome>" (LogLeave),
// with the held server's name as its subject, or the request's key text when
// no server was found ("Leave MenuDetailsAction - NULL server").
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "analyser/engine/ServerManager.h"  // ServerPtr
#include "analyser/web/QueryString.h"

class ServerDevice;

// How often and how far apart the look-up tries a busy server. A worker holds
// a server for a whole run; after the last attempt the server counts as
// absent.
struct ServerLookupTiming {
  int32_t attempts = 300;
  std::chrono::milliseconds delay{100};
};
// The process-wide timing the look-ups use (tests shorten it).
ServerLookupTiming GetServerLookupTiming();
void SetServerLookupTiming(const ServerLookupTiming& timing);

// The monitored server whose key equals `key` exactly, returned HELD (its
// lock taken with ServerDevice::TryLock): the caller must call
// ServerDevice::Unlock before it returns (or use HeldServer). Null at once
// when no server has that key; null after the last attempt when it stays
// busy. Never holds the server-list lock while sleeping.
ServerPtr AcquireServerByKey(const std::string& key);
ServerPtr AcquireServerByKey(const std::string& key, const ServerLookupTiming& timing);
// The same, by the server's device key of the management database.
ServerPtr AcquireServerByDeviceKey(int32_t deviceKey);
ServerPtr AcquireServerByDeviceKey(int32_t deviceKey, const ServerLookupTiming& timing);

// Releases a held server when the scope ends (the server may be null).
class HeldServer {
 public:
  explicit HeldServer(ServerPtr server) : m_Server(std::move(server)) {}
  ~HeldServer();
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  ServerDevice* get() const { return m_Server.get(); }
  ServerDevice* operator->() const { return m_Server.get(); }
  ServerDevice& operator*() const { return *m_Server; }
  explicit operator bool() const { return m_Server != nullptr; }
  const ServerPtr& Ptr() const { return m_Server; }
  // Unlocks now (once); later calls and the destructor do nothing.
  void Release();

 private:
  ServerPtr m_Server;
};

// The server key of a request: "device_key" with trailing white space removed.
std::string RequestDeviceKey(const QueryString& query);

// "Enter " + handler name.
void LogEnter(const std::string& handler);
// "Leave " + handler name, with " - " + outcome when the outcome is not
// empty, under `subject` (the server's name, or the request's key).
void LogLeave(const std::string& subject, const std::string& handler, const std::string& outcome = "");
// The leave line of an action that found no server:
// "Leave <handler> - NULL server" under the request's key text.
void LogLeaveNullServer(const std::string& key, const std::string& handler);
