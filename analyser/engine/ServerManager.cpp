#include "analyser/engine/ServerManager.h"

#include <clocale>
#include <exception>

#include "analyser/engine/ServerDevice.h"
#include "analyser/engine/StatusPublisher.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/Utilities.h"
#include "platform/db/Db.h"
#include "platform/snmp/SnmpMgr.h"

namespace {
// Position before the first entry, so that the first scan starts at index 0.
constexpr int32_t kInitialPosition = 0x7FFFFFFE;
constexpr uint32_t kStatusPeriod = 300;

// The worker index of this thread; -1 outside the workers.
thread_local int32_t t_iWorkerIndex = -1;

// A server whose lock this thread took with TryLock. The lock is given back
// when the holder goes, however its scope is left.
class LockedServer {
 public:
  LockedServer() = default;
  explicit LockedServer(ServerPtr server) : m_Server(std::move(server)) {}
  LockedServer(LockedServer&& other) noexcept = default;
  LockedServer& operator=(LockedServer&& other) noexcept {
    if (this != &other) {
      Unlock();
      m_Server = std::move(other.m_Server);
    }
    return *this;
  }
  LockedServer(const LockedServer&) = delete;
  LockedServer& operator=(const LockedServer&) = delete;
  ~LockedServer() { Unlock(); }

  explicit operator bool() const { return m_Server != nullptr; }
  ServerDevice& operator*() const { return *m_Server; }
  ServerDevice* operator->() const { return m_Server.get(); }

 private:
  void Unlock() {
    if (m_Server) m_Server->Unlock();
    m_Server.reset();
  }
  ServerPtr m_Server;
};

// One run of a held server: open its session, work, close the session. An
// exception out of the run would end the process: it is logged with the
// server's name and counts as a failure of the step that threw.
void RunServer(ServerDevice& server, uint32_t now) {
  std::string failure;
  try {
    if (!server.OpenSNMP()) {
      LogSubjectMessage(server.GetName(), "OpenSNMP() failed.");
      return;
    }
    server.DoWork(now);
    if (server.GetState() != server.GetPrevState()) {
      LogServerState(server.GetName(), server.GetState());
    }
    server.CloseSession();
    return;
  } catch (const CKZRException& e) {
    failure = "DoWork() threw an unhandled exception (kind " + IntToString(e.Kind()) + ").";
  } catch (const kzr::db::Error& e) {
    failure =
        "DoWork() threw a database error: " + e.message + (e.description.empty() ? std::string() : " " + e.description);
  } catch (const std::exception& e) {
    failure = std::string("DoWork() threw an exception: ") + e.what();
  } catch (...) {
    failure = "DoWork() threw an unknown exception.";
  }
  LogSubjectMessage(server.GetName(), failure);
  try {
    server.FailRun();
  } catch (...) {
    LogSubjectMessage(server.GetName(), "Handling the failed run threw as well.");
  }
  server.CloseSession();
}

}  // namespace

ServerManager* GetServerManager() {
  static ServerManager manager;
  return &manager;
}

int32_t ServerManager::CurrentWorkerIndex() { return t_iWorkerIndex; }

uint32_t ServerManager::CurrentTime() const { return m_Clock ? m_Clock() : Now(); }

ServerManager::~ServerManager() {
  // Workers still running at process exit are stopped, so no thread outlives
  // the objects it uses.
  if (!m_Threads.empty()) {
    m_bShutdown = true;
    m_WaitCondition.notify_all();
    for (std::thread& t : m_Threads) {
      if (t.joinable()) t.join();
    }
  }
}

int32_t ServerManager::WorkersToStart() const {
  if (m_iRequestedWorkers > 0) return m_iRequestedWorkers;
  const unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int32_t>(processors == 0 ? 1 : processors) + 2;
}

void ServerManager::PrepareStart() {
  std::lock_guard<std::mutex> threads(m_ThreadsGuard);
  if (m_Phase == Phase::kRunning) return;
  m_bShutdown = false;
  m_Phase = Phase::kStarting;
}

std::unique_lock<std::mutex> ServerManager::StartStep() {
  std::unique_lock<std::mutex> step(m_StartGuard);
  std::lock_guard<std::mutex> threads(m_ThreadsGuard);
  if (m_Phase == Phase::kAbandoned) step.unlock();
  return step;
}

bool ServerManager::Start() {
  PrepareStart();
  // Before any worker exists: the SNMP library changes the locale while it
  // initialises, and other threads' database connects read it.
  kzr::snmp::SnmpMgrInitialize();
  if (!LoadMonitoredServers()) return false;
  const int32_t count = WorkersToStart();
  {
    LockHolder hold(m_ListLock);
    m_uNextStatusTime = CurrentTime() + kStatusPeriod;
  }
  bool started = true;
  {
    // A stop may arrive while the workers start.
    std::lock_guard<std::mutex> threads(m_ThreadsGuard);
    for (int32_t i = 0; i < count && started; ++i) {
      try {
        m_Threads.emplace_back(&ServerManager::WorkerThread, this, i);
      } catch (const std::system_error&) {
        m_iWorkers = static_cast<int32_t>(m_Threads.size());
        started = false;
      }
    }
    m_Phase = Phase::kRunning;
  }
  if (!started) {
    // The caller may be a step of the service's start, which holds the
    // start lock already.
    StopEverything();
    return false;
  }
  m_iWorkers = count;
  m_iLoaders = count / 2 < 1 ? 1 : count / 2;
  const char* locale = std::setlocale(LC_ALL, nullptr);
  if (LogMessage(locale != nullptr ? locale : "")) {
    char line[96];
    std::snprintf(line, sizeof line, "%d threads (%d loaders) created", static_cast<int>(count),
                  static_cast<int>(m_iLoaders.load()));
    LogMessage(line);
  }
  return true;
}

bool ServerManager::LoadMonitoredServers() {
  const std::string query = std::string("SELECT Device_Key, Community_String, Server_Serial_No, ") +
                            "Server_Name, Server_Ip, Mode_Of_Operation, " + "Sample_Seconds, Analysis_Samples " +
                            "FROM KZR_Monitored_Servers " + "WHERE Is_Monitored = 1";
  KZRDatabase db;
  if (!db.OpenConnection()) return false;
  RecordSet rs;
  rs = db.ExeGetRecordSet(query);
  if (!rs.IsOpen()) {
    db.CloseConnection();
    return false;
  }
  const int32_t rows = rs.GetRecordCount();
  for (int32_t i = 0; i < rows; ++i) {
    auto server = std::make_shared<ServerDevice>(rs.GetFieldString("Server_Serial_No"));
    server->SetDeviceKey(rs.GetFieldInt("Device_Key"));
    server->SetCommunity(rs.GetFieldString("Community_String"));
    server->SetName(rs.GetFieldString("Server_Name"));
    server->SetIpAddress(rs.GetFieldString("Server_Ip"));
    server->SetMode(rs.GetFieldInt("Mode_Of_Operation"));
    server->SetSampleSeconds(rs.GetFieldInt("Sample_Seconds"));
    server->SetAnalysisSamples(rs.GetFieldInt("Analysis_Samples"));
    server->SetActive(true);
    AddServer(std::move(server));
    rs.MoveNext();
  }
  rs.Close();
  db.CloseConnection();
  return true;
}

int32_t ServerManager::Count() const { return static_cast<int32_t>(m_ServerList.size()); }

bool ServerManager::AddServer(ServerPtr server) {
  LockHolder hold(m_ListLock);
  m_ServerList.push_back(std::move(server));
  return true;
}

ServerPtr ServerManager::GetServer(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return m_ServerList[static_cast<size_t>(index)];
}

ServerPtr ServerManager::FindByDeviceKey(int32_t deviceKey) const {
  for (const ServerPtr& s : m_ServerList) {
    if (s && s->GetDeviceKey() == deviceKey) return s;
  }
  return nullptr;
}

ServerPtr ServerManager::FindByKey(const std::string& key) const {
  for (const ServerPtr& s : m_ServerList) {
    if (s && s->GetKey() == key) return s;
  }
  return nullptr;
}

bool ServerManager::RemoveServer(const ServerDevice& server) {
  LockHolder hold(m_ListLock);
  const std::string key = server.GetKey();
  for (auto it = m_ServerList.begin(); it != m_ServerList.end(); ++it) {
    if (*it && (*it)->GetKey() == key) {
      m_ServerList.erase(it);
      return true;
    }
  }
  return false;
}

ServerPtr ServerManager::TakeByKey(const std::string& serialNumber) {
  LockHolder hold(m_ListLock);
  for (auto it = m_ServerList.begin(); it != m_ServerList.end(); ++it) {
    if (*it && (*it)->GetSerialNumber() == serialNumber) {
      ServerPtr taken = *it;
      m_ServerList.erase(it);
      return taken;
    }
  }
  return nullptr;
}

bool ServerManager::RemoveByKey(const std::string& serialNumber) { return TakeByKey(serialNumber) != nullptr; }

void ServerManager::IdleWait(int32_t ms) {
  std::unique_lock<std::mutex> lock(m_WaitMutex);
  m_WaitCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bShutdown.load(); });
}

void ServerManager::LogStatusLines(uint32_t now) {
  const int32_t n = Count();
  uint32_t latest = 0;
  std::string latestName;
  uint32_t longest = 0xFFFFFFFFu;
  std::string longestName;
  int32_t waiting = 0, immediate = 0;
  for (int32_t i = 0; i < n; ++i) {
    ServerPtr s = GetServer(i);
    if (!s) continue;
    const uint32_t t = s->NextRunTime();
    if (t > latest) {
      latest = t;
      latestName = s->GetName();
    }
    if (t < now) {
      if (t == 0) {
        ++immediate;
      } else {
        ++waiting;
        if (t < longest) {
          longest = t;
          longestName = s->GetName();
        }
      }
    }
  }
  char line[512];
  const int32_t ahead = static_cast<int32_t>(latest - now);
  if (ahead >= 2) {
    std::snprintf(line, sizeof line,
                  "Service status: %d Servers, %d Waiting, %d Immediate, %d Allocs, %s scheduled in %d seconds", n,
                  waiting, immediate, 0, latestName.c_str(), ahead);
  } else {
    std::snprintf(line, sizeof line, "Service status: %d Servers, %d Waiting, %d Immediate, %d Allocs", n, waiting,
                  immediate, 0);
  }
  LogMessage(line);
  if (waiting > 0 && static_cast<int32_t>(now - longest) >= 2) {
    std::snprintf(line, sizeof line, "Service status: %s has been waiting %d seconds", longestName.c_str(),
                  static_cast<int32_t>(now - longest));
    LogMessage(line);
  }
}

void ServerManager::WorkerThread(int32_t index) {
  // The worker's database connections stay open from sample to sample: a
  // connect per store and per look-up costs more than the sample itself,
  // and the driver manager's own pooling leaks on every open.
  kzr::db::KeptConnections keptConnections;
  t_iWorkerIndex = index;
  int32_t position = kInitialPosition;
  while (!m_bShutdown.load()) {
    LockedServer picked;
    {
      LockHolder hold(m_ListLock);
      const uint32_t now = CurrentTime();
      const int32_t n = Count();
      if (now >= m_uNextStatusTime && IsLoggingEnabled()) {
        LogStatusLines(now);
        m_uNextStatusTime = now + kStatusPeriod;
      }
      for (int32_t tries = 0; tries < n && !picked; ++tries) {
        if (++position >= Count()) position = 0;
        ServerPtr candidate = GetServer(position);
        if (!candidate || !candidate->TryLock()) continue;
        LockedServer s(std::move(candidate));
        if (!s->IsActive()) {
          // Nobody waits for it: drop it. Otherwise a later pass does.
          if (s->CloseLock()) {
            s->GetStatusPublisher().DeleteStatusRows(IntToString(s->GetDeviceKey()));
            RemoveServer(*s);
            // The list held the last reference but for request threads that
            // still use it; the last of them deletes it.
            --position;
          }
          continue;
        }
        if ((index < m_iLoaders.load() && s->IsConfigDue(now)) || s->IsSampleDue(now)) {
          picked = std::move(s);
        }
      }
    }
    if (!picked) {
      IdleWait(m_iIdleSleepMs.load());
      continue;
    }
    // The run gets the time at which it starts.
    RunServer(*picked, CurrentTime());
  }
}

void ServerManager::Destroy() {
  // After the step of the start under way, if any: none follows it.
  std::lock_guard<std::mutex> start(m_StartGuard);
  StopEverything();
}

void ServerManager::StopEverything() {
  const bool logging = LogMessage("Destroy() called");
  bool settingsRead;
  {
    LockHolder hold(QX7Database::ModuleLock());
    settingsRead = !QX7Database::GetSharedConnectionString().empty();
  }
  // A process that has not read the management database's settings (a stop
  // before its start came to them, the uninstall command) has published no
  // status, and has nothing to reach that database with.
  if (settingsRead) {
    StatusPublisher publisher;
    publisher.ClearAllStatus();
  }
  {
    std::lock_guard<std::mutex> threads(m_ThreadsGuard);
    if (m_Phase == Phase::kIdle || m_Phase == Phase::kAbandoned) {
      // No shutdown event (the uninstall command's process), or it was set
      // and closed by the stop before.
      LogMessage("Destroy() - Set Event failed - returning false");
      return;
    }
    m_bShutdown = true;
    m_WaitCondition.notify_all();
    LogMessage("Destroy() - Set Event succedeed - waiting for all threads to finish");
    for (std::thread& t : m_Threads) {
      if (t.joinable()) t.join();
    }
    m_Threads.clear();
    // A start under way goes no further; after a stop of the workers the
    // event is gone and the next Start makes it anew.
    m_Phase = m_Phase == Phase::kStarting ? Phase::kAbandoned : Phase::kIdle;
  }
  LogMessage("Destroy() - Wait for multiple objects returned");

  // Request threads may still look servers up: the list changes under its lock.
  LockHolder hold(m_ListLock);
  for (int32_t i = Count() - 1; i >= 0; --i) {
    ServerPtr s = GetServer(i);
    if (!s) continue;
    if (logging) {
      char line[512];
      std::snprintf(line, sizeof line, "%s at index %d: deleting server from the list", s->GetName().c_str(),
                    static_cast<int>(i));
      LogMessage(line);
    }
    s->GetStatusPublisher().DeleteStatusRows(IntToString(s->GetDeviceKey()));
    RemoveServer(*s);
  }
  m_ServerList.clear();
  LogMessage("Destroy() - ServerList cleared - calling ClearAllStatus");
  m_iWorkers = 0;
  m_iLoaders = 0;
}
