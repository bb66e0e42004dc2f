#pragma once
// The one owner of the monitored servers: the server list and its lock, the
// load of the monitored servers at start, the worker threads that give each
// server its scheduled runs (the service's main loop), the add, find and
// remove operations of the web interface, and the shutdown.
//
// Servers are held by shared ownership: a request thread that found a server
// keeps it alive even when a worker removes it from the list meanwhile.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analyser/foundation/Lock.h"

class ServerDevice;
using ServerPtr = std::shared_ptr<ServerDevice>;

class ServerManager {
 public:
  // The clock of the workers' passes: seconds since 1970.
  using Clock = std::function<uint32_t()>;

  ServerManager() = default;
  virtual ~ServerManager();
  ServerManager(const ServerManager&) = delete;
  ServerManager& operator=(const ServerManager&) = delete;

  // Loads the monitored servers and starts the workers; false when the own
  // database cannot be read or a thread cannot be started.
  bool Start();
  // The first step of Start (the shutdown event made), taken by the service
  // as its start begins: a stop that comes while the service starts then
  // sets it and abandons the start, instead of finding nothing to stop while
  // the start goes on.
  void PrepareStart();
  // One step of the service's start (RunHttpServer) runs while it holds the
  // returned lock, which a stop (Destroy) waits for, so that a stop never
  // runs beside a step. The lock is not held (false) once a stop has come
  // since PrepareStart: the start is abandoned, nothing more of it starts.
  std::unique_lock<std::mutex> StartStep();
  bool LoadMonitoredServers();

  // Entries of the list (the list lock guards a walk; see GetListLock).
  int32_t Count() const;
  bool AddServer(ServerPtr server);
  ServerPtr GetServer(int32_t index) const;
  ServerPtr FindByDeviceKey(int32_t deviceKey) const;
  ServerPtr FindByKey(const std::string& key) const;
  // Removes the first entry whose key equals the given server's key.
  bool RemoveServer(const ServerDevice& server);
  // Removes the first entry whose serial number equals the text; the caller
  // keeps the server it holds, if any.
  bool RemoveByKey(const std::string& serialNumber);
  // The same, handing the removed server to the caller (null when none).
  ServerPtr TakeByKey(const std::string& serialNumber);

  // Clears the status rows, stops the workers and drops every server; a
  // start under way (see PrepareStart) is abandoned after the step it is in.
  void Destroy();

  Lock& GetListLock() { return m_ListLock; }
  int32_t WorkerCount() const { return m_iWorkers; }
  int32_t LoaderCount() const { return m_iLoaders; }
  bool IsShuttingDown() const { return m_bShutdown.load(); }

  // Worker count for the next Start (0: processors + 2). Tests use it.
  void SetWorkerCountForStart(int32_t count) { m_iRequestedWorkers = count; }
  // The workers that the next Start makes.
  int32_t WorkersToStart() const;
  // The descriptors that the recording needs besides the web server's: each
  // worker's share (kDescriptorsPerWorker: its SNMP session, its database
  // connections, kept from sample to sample, to the own and the management
  // database, three descriptors each on SQLite, the status event it posts,
  // the file it writes, and room) for the workers of the next Start, and
  // kDescriptorsBesideWorkers for the rest (the log, the settings files,
  // the status publisher's).
  static constexpr int32_t kDescriptorsPerWorker = 12;
  static constexpr int32_t kDescriptorsBesideWorkers = 32;
  int32_t DescriptorReserve() const { return kDescriptorsBesideWorkers + kDescriptorsPerWorker * WorkersToStart(); }
  // Milliseconds a worker sleeps when no server is due (tests shorten it).
  void SetIdleSleepMs(int32_t ms) { m_iIdleSleepMs = ms; }
  // Replaces the clock that the passes read (due checks, status lines, the
  // time handed to a run); an empty clock restores the system clock. Only
  // before Start: the workers read it without a lock.
  void SetClock(Clock clock) { m_Clock = std::move(clock); }
  uint32_t CurrentTime() const;
  // The calling thread's worker index (0 .. WorkerCount() - 1; the loaders
  // are those below LoaderCount()), -1 on any other thread.
  static int32_t CurrentWorkerIndex();

 private:
  // Where the manager is: one state, under m_ThreadsGuard.
  enum class Phase {
    kIdle,       // no shutdown event: before a start, after a stop (the uninstall command's process)
    kStarting,   // the event made, no worker started yet
    kRunning,    // the workers started
    kAbandoned,  // a stop came during the start: none of its steps runs any more
  };
  // Destroy's work, for a caller that already holds the start lock.
  void StopEverything();
  void WorkerThread(int32_t index);
  void LogStatusLines(uint32_t now);
  // Waits up to `ms` or until shutdown.
  void IdleWait(int32_t ms);

  std::mutex m_StartGuard;             // a step of the service's start, or a stop (taken before the others)
  std::mutex m_ThreadsGuard;           // Start and Destroy on different threads
  std::vector<std::thread> m_Threads;  // under m_ThreadsGuard
  std::atomic<bool> m_bShutdown{false};
  Phase m_Phase = Phase::kIdle;  // under m_ThreadsGuard
  std::mutex m_WaitMutex;
  std::condition_variable m_WaitCondition;
  Lock m_ListLock;
  std::vector<ServerPtr> m_ServerList;

  std::atomic<int32_t> m_iWorkers{0};
  std::atomic<int32_t> m_iLoaders{0};
  uint32_t m_uNextStatusTime = 0;  // under the list lock
  int32_t m_iRequestedWorkers = 0;
  std::atomic<int32_t> m_iIdleSleepMs{1000};
  Clock m_Clock;  // set before Start only
};

// The process-wide manager.
ServerManager* GetServerManager();
