#include "analyser/engine/ServerManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

using kzr::test::DbFixture;

namespace {

// A server that is never due, so that no worker runs it.
class IdleServer : public ServerDevice {
 public:
  using ServerDevice::ServerDevice;
  bool IsConfigDue(uint32_t) override { return false; }
  bool IsSampleDue(uint32_t) override { return false; }
};

class ServerManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_db = DbFixture::Create(kzr::test::CurrentEngine()).release(); }
  static void TearDownTestSuite() { delete s_db; }

  void SetUp() override {
    s_db->Activate();
    s_db->ClearTables();
    KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
    QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
    m_reg = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" +
        m_dir.Path() + "\n");
    std::filesystem::create_directories(m_dir.File("htm"));
  }

  static void Own(const std::string& sql) { Run(DbFixture::kOwnDsn, sql); }
  static void Mgmt(const std::string& sql) { Run(DbFixture::kMgmtDsn, sql); }
  static void Run(const std::string& dsn, const std::string& sql) {
    auto c = DbFixture::Connect(dsn);
    kzr::db::Error e = c->Execute(sql);
    ASSERT_FALSE(e.Failed()) << sql << ": " << e.description;
  }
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
  template <typename C>
  static bool WaitFor(C cond) {
    for (int i = 0; i < 1000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  }

  static DbFixture* s_db;
  kzr::test::TempDir m_dir;
  std::unique_ptr<kzr::test::ScopedRegistry> m_reg;
};
DbFixture* ServerManagerTest::s_db = nullptr;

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

  // A server whose lock someone waits for is not dropped until it is free.
  keep->SetActive(false);
  ASSERT_TRUE(keep->TryLock());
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
