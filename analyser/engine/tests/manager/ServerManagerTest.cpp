#include "analyser/engine/ServerManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/engine/tests/manager/ManagerTestSupport.h"
#include "platform/db/Db.h"

using kzr::test::DbFixture;

namespace {

// A server that is never due, so that no worker runs it.
class IdleServer : public ServerDevice {
 public:
  using ServerDevice::ServerDevice;
  bool IsConfigDue(uint32_t) override { return false; }
  bool IsSampleDue(uint32_t) override { return false; }
};

// A server whose run throws, as a database call deep inside a run may.
class ThrowingServer : public ServerDevice {
 public:
  ThrowingServer(const std::string& key, std::function<void()> thrower)
      : ServerDevice(key, "127.0.0.1:9", "public"), m_thrower(std::move(thrower)) {}
  void DoWork(uint32_t) override {
    ++m_runs;
    m_thrower();
  }
  std::atomic<int> m_runs{0};

 private:
  std::function<void()> m_thrower;
};

// A server whose run renames it and moves it to another device key again and
// again, as reloads of its row do, while other threads read both.
class RenamingServer : public ServerDevice {
 public:
  RenamingServer(const std::string& key, std::atomic<bool>& stop)
      : ServerDevice(key, "127.0.0.1:9", "public"), m_stop(stop) {}
  void DoWork(uint32_t) override {
    for (int i = 0; !m_stop.load(); ++i) {
      SetName(i % 2 == 0 ? std::string(40, 'a') : std::string(80, 'b'));
      SetDeviceKey(i % 2 == 0 ? 31 : 32);
    }
    SetActive(false);
  }

 private:
  std::atomic<bool>& m_stop;
};

class ServerManagerTest : public kzr::test::ManagerTest {
 protected:
  static size_t StatusRows() {
    return QX7Database().ExecuteForFieldValue("select devicekey from kzrstatus", "devicekey").size();
  }
  // A server that no worker will find due for a long time.
  static ServerPtr Idle(const std::string& key, int32_t deviceKey) {
    auto s = std::make_shared<IdleServer>(key);
    s->SetDeviceKey(deviceKey);
    s->SetName("name-" + key);
    s->SetActive(true);
    return s;
  }
};

}  // namespace

TEST_F(ServerManagerTest, LoadsOnlyMonitoredRows) {
  Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Community_String, Server_Serial_No, Server_Name, "
      "Server_IP, Mode_Of_Operation, Sample_Seconds, Analysis_Samples, Is_Monitored) VALUES "
      "(11, 'public', 'SN-A', 'alpha', '10.0.0.1', 3, 60, 7, 1)");
  Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Server_Name, Is_Monitored) "
      "VALUES (12, 'SN-B', 'beta', 0)");
  Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Server_Name, Is_Monitored) "
      "VALUES (13, 'SN-C', 'gamma', 1)");
  ServerManager m;
  ASSERT_TRUE(m.LoadMonitoredServers());
  ASSERT_EQ(m.Count(), 2);
  ServerPtr a = m.GetServer(0);
  EXPECT_EQ(a->GetKey(), "SN-A");
  EXPECT_EQ(a->GetSerialNumber(), "SN-A");
  EXPECT_EQ(a->GetDeviceKey(), 11);
  EXPECT_EQ(a->GetName(), "alpha");
  EXPECT_EQ(a->GetIpAddress(), "10.0.0.1");
  EXPECT_TRUE(a->IsActive());
  EXPECT_TRUE(a->IsLoggingMode());  // mode 3
  EXPECT_EQ(m.GetServer(1)->GetKey(), "SN-C");
  EXPECT_EQ(m.GetServer(2), nullptr);
  EXPECT_EQ(m.GetServer(-1), nullptr);
}

TEST_F(ServerManagerTest, ListOperations) {
  ServerManager m;
  auto first = Idle("K1", 1);
  auto twin = Idle("K1", 2);  // same key text, another server
  auto other = Idle("K2", 3);
  m.AddServer(first);
  m.AddServer(twin);
  m.AddServer(other);
  EXPECT_EQ(m.FindByKey("K1"), first);
  EXPECT_EQ(m.FindByKey("k1"), nullptr);  // case counts
  EXPECT_EQ(m.FindByDeviceKey(3), other);
  EXPECT_EQ(m.FindByDeviceKey(99), nullptr);
  // RemoveServer compares key texts: the first "K1" goes, whichever was passed.
  EXPECT_TRUE(m.RemoveServer(*twin));
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m.GetServer(0), twin);
  // RemoveByKey compares serial numbers; the caller keeps the server.
  ServerPtr taken = m.TakeByKey("K2");
  EXPECT_EQ(taken, other);
  EXPECT_FALSE(m.RemoveByKey("K2"));
  EXPECT_EQ(m.Count(), 1);
}

TEST_F(ServerManagerTest, StartFailsWithoutTheDatabase) {
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kUnreachableDsn));
  ServerManager m;
  EXPECT_FALSE(m.Start());
  EXPECT_EQ(m.WorkerCount(), 0);
}

TEST_F(ServerManagerTest, WorkersDropInactiveServersAndDestroyStopsEverything) {
  ServerManager m;
  m.SetWorkerCountForStart(3);
  m.SetIdleSleepMs(20);
  ASSERT_TRUE(m.Start());
  EXPECT_EQ(m.WorkerCount(), 3);
  EXPECT_EQ(m.LoaderCount(), 1);

  Mgmt("INSERT INTO kzrstatus (devicekey, perfstatus) VALUES (21, 1)");
  Mgmt("INSERT INTO kzrstatus (devicekey, perfstatus) VALUES (22, 1)");
  auto keep = Idle("KEEP", 21);
  auto drop = Idle("DROP", 22);
  m.AddServer(keep);
  m.AddServer(drop);
  // A request thread still holds `drop`: it stays alive after the removal.
  drop->SetActive(false);
  ASSERT_TRUE(WaitFor([&] {
    LockHolder hold(m.GetListLock());
    return m.Count() == 1;
  }));
  EXPECT_EQ(m.GetServer(0), keep);
  EXPECT_EQ(drop->GetKey(), "DROP");
  EXPECT_EQ(StatusRows(), 1u);

  // A server whose lock someone holds is not dropped until it is free. The
  // lock is taken first: a worker may hold it a moment while it looks at the
  // server.
  ASSERT_TRUE(WaitFor([&] { return keep->TryLock(); }));
  keep->SetActive(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    LockHolder hold(m.GetListLock());
    EXPECT_EQ(m.Count(), 1);
  }
  keep->Unlock();
  ASSERT_TRUE(WaitFor([&] {
    LockHolder hold(m.GetListLock());
    return m.Count() == 0;
  }));

  m.AddServer(Idle("LAST", 23));
  Mgmt("INSERT INTO kzrstatus (devicekey, perfstatus) VALUES (23, 1)");
  m.Destroy();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.WorkerCount(), 0);
  EXPECT_EQ(StatusRows(), 0u);
  m.Destroy();  // a second stop finds nothing to do
}

TEST_F(ServerManagerTest, AnyExceptionOutOfARunFailsTheStepAndFreesTheServer) {
  StartLog();
  struct Case {
    const char* key;
    std::function<void()> thrower;
    const char* logged;
  };
  const Case cases[] = {
      {"THROW-KZR", [] { throw CKZRException(CKZRException::kSnmpWrongType, 0); },
       "THROW-KZR - DoWork() threw an unhandled exception (kind "},
      {"THROW-DB", [] { throw kzr::db::Error::Make(kzr::db::kErrInvalidArgument, "[HY000] closed twice"); },
       "THROW-DB - DoWork() threw a database error: "},
      {"THROW-STD", [] { throw std::runtime_error("vector too long"); },
       "THROW-STD - DoWork() threw an exception: vector too long"},
      {"THROW-INT", [] { throw 7; }, "THROW-INT - DoWork() threw an unknown exception."},
  };
  ServerManager m;
  m.SetWorkerCountForStart(2);
  m.SetIdleSleepMs(20);
  ASSERT_TRUE(m.Start());
  std::vector<std::shared_ptr<ThrowingServer>> servers;
  int32_t deviceKey = 40;
  for (const Case& c : cases) {
    auto s = std::make_shared<ThrowingServer>(c.key, c.thrower);
    s->SetName(c.key);
    s->SetDeviceKey(++deviceKey);
    Mgmt("INSERT INTO devices (devicekey, name) VALUES (" + std::to_string(deviceKey) + ", 'd')");
    s->SetActive(true);
    servers.push_back(s);
    m.AddServer(s);
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    SCOPED_TRACE(cases[i].key);
    ServerDevice& s = *servers[i];
    // The worker let go of the server: the lock is free again.
    ASSERT_TRUE(WaitFor([&] {
      if (servers[i]->m_runs.load() == 0 || !s.TryLock()) return false;
      s.Unlock();
      return true;
    }));
    ASSERT_TRUE(s.TryLock());
    // A failed load: state 3, the next try 300 s on.
    EXPECT_EQ(s.GetState(), ServerDevice::kStateLoadFailed);
    EXPECT_GE(s.NextRunTime(), Now() + ServerDevice::kCriticalErrorDelay - 5);
    s.Unlock();
    EXPECT_NE(LogText().find(cases[i].logged), std::string::npos) << LogText();
  }
  m.Destroy();
  for (const auto& s : servers) EXPECT_EQ(s->m_runs.load(), 1);
}

TEST_F(ServerManagerTest, NameAndDeviceKeyChangeWhileOthersReadThem) {
  std::atomic<bool> stop{false};
  auto renaming = std::make_shared<RenamingServer>("RENAME", stop);
  renaming->SetName("first");
  renaming->SetDeviceKey(31);
  renaming->SetActive(true);
  ServerManager m;
  m.SetWorkerCountForStart(2);
  m.SetIdleSleepMs(20);
  m.AddServer(renaming);
  ASSERT_TRUE(m.Start());
  // The list pages' reads: under the list lock only, never the server's.
  size_t seen = 0;
  for (int i = 0; i < 2000; ++i) {
    LockHolder hold(m.GetListLock());
    ServerPtr s = m.FindByDeviceKey(i % 2 == 0 ? 31 : 32);
    if (s) seen += s->GetName().size();
  }
  stop = true;
  m.Destroy();
  EXPECT_GT(seen, 0u);
}
