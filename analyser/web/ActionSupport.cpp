/*
 * Turns a key from a request into a locked server, and writes the handlers' enter and leave lines.
 * Both kinds of look-up pass a match test to one shared search, which polls the manager's list
 * until the server's lock is free or the attempts run out. A HeldServer built from the result
 * gives the lock back when its scope ends.
 */
#include "analyser/web/ActionSupport.h"

#include <atomic>
#include <functional>
#include <thread>

#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/Utilities.h"

namespace {

// With the defaults, a server that stays busy costs 299 sleeps of 100 ms, about 30 seconds, before
// the caller gets null.
std::atomic<int32_t> g_iAttempts{ServerLookupTiming{}.attempts};
std::atomic<int64_t> g_iDelayMs{ServerLookupTiming{}.delay.count()};

// Finds the first server that `matches` and try-locks it under the list
// lock; retries a busy server, gives up at once on a missing one.
ServerPtr AcquireServer(const std::function<bool(const ServerDevice&)>& matches, const ServerLookupTiming& timing) {
  ServerManager* manager = GetServerManager();
  int32_t position = -1;
  // With zero or fewer attempts the list is not searched and the result is null.
  for (int32_t attempt = 0; attempt < timing.attempts; ++attempt) {
    {
      LockHolder list(manager->GetListLock());
      if (!list.Held()) return nullptr;
      ServerPtr server;
      if (position >= 0) {
        // The list may have changed while we slept: look at the same place
        // first, then search again.
        ServerPtr there = manager->GetServer(position);
        // If the server was at 3 and an earlier entry has gone, place 3 no longer matches and the
        // full search finds it at 2.
        if (there && matches(*there)) server = std::move(there);
      }
      if (!server) {
        position = -1;
        const int32_t count = manager->Count();
        for (int32_t i = 0; i < count; ++i) {
          ServerPtr candidate = manager->GetServer(i);
          if (candidate && matches(*candidate)) {
            server = std::move(candidate);
            position = i;
            break;
          }
        }
      }
      if (!server) return nullptr;
      // The returned pointer shares ownership, so the object outlives its removal from the list.
      if (server->TryLock()) return server;
    }
    // Busy (a worker's run, or another request): never sleep under the list lock.
    if (attempt + 1 < timing.attempts) std::this_thread::sleep_for(timing.delay);
  }
  return nullptr;
}

}  // namespace

ServerLookupTiming GetServerLookupTiming() {
  ServerLookupTiming timing;
  // The two values are loaded separately, so a read during a change can pair new attempts with the
  // old delay.
  timing.attempts = g_iAttempts.load();
  timing.delay = std::chrono::milliseconds(g_iDelayMs.load());
  return timing;
}

void SetServerLookupTiming(const ServerLookupTiming& timing) {
  g_iAttempts.store(timing.attempts);
  g_iDelayMs.store(timing.delay.count());
}

ServerPtr AcquireServerByKey(const std::string& key) { return AcquireServerByKey(key, GetServerLookupTiming()); }

ServerPtr AcquireServerByKey(const std::string& key, const ServerLookupTiming& timing) {
  return AcquireServer([&key](const ServerDevice& server) { return server.GetKey() == key; }, timing);
}

ServerPtr AcquireServerByDeviceKey(int32_t deviceKey) {
  return AcquireServerByDeviceKey(deviceKey, GetServerLookupTiming());
}

ServerPtr AcquireServerByDeviceKey(int32_t deviceKey, const ServerLookupTiming& timing) {
  return AcquireServer([deviceKey](const ServerDevice& server) { return server.GetDeviceKey() == deviceKey; }, timing);
}

HeldServer::~HeldServer() { Release(); }

void HeldServer::Release() {
  if (m_Server) {
    // Unlock needs the pointer, so it comes before the reset, which may drop the last reference;
    // the null left behind makes a second call harmless.
    m_Server->Unlock();
    m_Server.reset();
  }
}

std::string RequestDeviceKey(const QueryString& query) {
  std::string key = query.GetValue("device_key");
  TrimRight(key);
  return key;
}

void LogEnter(const std::string& handler) { LogMessage("Enter " + handler); }

void LogLeave(const std::string& subject, const std::string& handler, const std::string& outcome) {
  std::string line = "Leave " + handler;
  if (!outcome.empty()) line += " - " + outcome;
  LogSubjectMessage(subject, line);
}

void LogLeaveNullServer(const std::string& key, const std::string& handler) { LogLeave(key, handler, "NULL server"); }
