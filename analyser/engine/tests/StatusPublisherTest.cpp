#include "analyser/engine/StatusPublisher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "analyser/engine/tests/EventReceiver.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

using kzr::test::DbFixture;
using kzr::test::EventReceiver;

namespace {

class StatusPublisherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_db = DbFixture::Create(kzr::test::CurrentEngine()).release(); }
  static void TearDownTestSuite() { delete s_db; }

  void SetUp() override {
    s_db->Activate();
    s_db->ClearTables();
    KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
    QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
    m_reg = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
        "ExtensionBase=" +
        m_dir.Path() + "\nWebAgentUrl=" + m_receiver.Url() + "\n");
    std::filesystem::create_directories(m_dir.File("htm"));
    Own("INSERT INTO Analysis_Message (Message_Id, Message) VALUES (2001, 'Memory is short')");
    Mgmt("INSERT INTO devices (devicekey, name) VALUES (7, 'srv7')");
    Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Server_Name, "
        "Is_Monitored) VALUES (7, 'SN7', 'srv7', 1)");
  }

  static void Run(const std::string& dsn, const std::string& sql) {
    auto c = DbFixture::Connect(dsn);
    kzr::db::Error e = c->Execute(sql);
    ASSERT_FALSE(e.Failed()) << sql << ": " << e.description;
  }
  static void Own(const std::string& sql) { Run(DbFixture::kOwnDsn, sql); }
  static void Mgmt(const std::string& sql) { Run(DbFixture::kMgmtDsn, sql); }
  static std::vector<std::string> Column(const std::string& dsn, const std::string& query, const std::string& field) {
    if (dsn == DbFixture::kMgmtDsn) return QX7Database().ExecuteForFieldValue(query, field);
    KZRDatabase db;
    std::vector<std::string> out;
    std::string v = db.ExecuteForFieldValue(query, field);
    if (!v.empty()) out.push_back(v);
    return out;
  }
  static std::vector<std::string> PerfStatus() {
    return Column(DbFixture::kMgmtDsn, "select perfstatus from kzrstatus order by devicekey", "perfstatus");
  }

  StatusPublisher Publisher(int32_t mode, int32_t deviceKey = 7) {
    StatusPublisher p;
    p.SetIdentity(deviceKey, "srv7", "10.0.0.7", mode);
    return p;
  }
  static std::vector<StatusRecord> Records(int32_t serverPrev, int32_t server,
                                           std::vector<std::pair<int, int>> subsystems) {
    std::vector<StatusRecord> r{{"Server", serverPrev, server, 0}};
    const char* names[] = {"CPU", "Memory", "NIC", "Storage", "PCISubsystem"};
    for (size_t i = 0; i < subsystems.size(); ++i) {
      r.push_back({names[i % 5], subsystems[i].first, subsystems[i].second, 2001});
    }
    return r;
  }

  static DbFixture* s_db;
  kzr::test::TempDir m_dir;
  EventReceiver m_receiver;
  std::unique_ptr<kzr::test::ScopedRegistry> m_reg;
};
DbFixture* StatusPublisherTest::s_db = nullptr;

}  // namespace

TEST_F(StatusPublisherTest, FirstPublicationInsertsAndSendsNoEvent) {
  StatusPublisher p = Publisher(3);
  ASSERT_TRUE(p.PublishStatusChanges(Records(0, 2, {{1, 2}, {0, 3}})));
  EXPECT_EQ(PerfStatus(), std::vector<std::string>{"3"});
  EXPECT_TRUE(m_receiver.Take().empty());

  // Unchanged server level: no kzrstatus statement runs.
  Mgmt("update kzrstatus set perfstatus = 99");
  ASSERT_TRUE(p.PublishStatusChanges(Records(2, 2, {})));
  EXPECT_EQ(PerfStatus(), std::vector<std::string>{"99"});

  // Critical: perfstatus 5.
  ASSERT_TRUE(p.PublishStatusChanges(Records(2, 4, {})));
  EXPECT_EQ(PerfStatus(), std::vector<std::string>{"5"});
}

TEST_F(StatusPublisherTest, EventsOnlyForCrossingsInAlertModes) {
  StatusPublisher alert = Publisher(3);
  ASSERT_TRUE(alert.PublishStatusChanges(Records(0, 1, {})));  // first: insert
  // 1->2 sends; 3->3, 0->1, 2->0, 4->2 do not.
  ASSERT_TRUE(alert.PublishStatusChanges(Records(1, 3, {{1, 2}, {3, 3}, {0, 1}, {2, 0}, {4, 2}})));
  auto got = m_receiver.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].body.find("<subsystem name=\"CPU\">"), std::string::npos);
  EXPECT_NE(got[0].body.find("<severity>2</severity>"), std::string::npos);
  EXPECT_NE(got[0].body.find("<prev_status>1</prev_status>"), std::string::npos);
  EXPECT_NE(got[0].body.find("<overall_status>3</overall_status>"), std::string::npos);
  EXPECT_NE(got[0].body.find("<source_ip>10.0.0.7</source_ip>"), std::string::npos);
  EXPECT_NE(got[0].body.find("<![CDATA[Memory is short]]>"), std::string::npos);

  StatusPublisher logOnly = Publisher(1);
  ASSERT_TRUE(logOnly.PublishStatusChanges(Records(0, 1, {})));
  ASSERT_TRUE(logOnly.PublishStatusChanges(Records(1, 3, {{1, 3}, {3, 1}})));
  EXPECT_TRUE(m_receiver.Take().empty());
  EXPECT_EQ(PerfStatus(), (std::vector<std::string>{"4", "4"}));  // kept current all the same
}

TEST_F(StatusPublisherTest, DeviceGoneDropsTheServer) {
  Mgmt("INSERT INTO kzrstatus (devicekey, perfstatus) VALUES (8, 1)");
  Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Is_Monitored) "
      "VALUES (8, 'SN8', 1)");
  StatusPublisher p = Publisher(3, 8);
  EXPECT_FALSE(p.DeviceExists());
  EXPECT_FALSE(p.PublishStatusChanges(Records(0, 1, {})));
  EXPECT_TRUE(Column(DbFixture::kOwnDsn, "select Server_Serial_No from KZR_Monitored_Servers where Device_Key = 8",
                     "Server_Serial_No")
                  .empty());
  EXPECT_TRUE(PerfStatus().empty());
  // The other server's row stays.
  EXPECT_EQ(Column(DbFixture::kOwnDsn, "select Server_Serial_No from KZR_Monitored_Servers where Device_Key = 7",
                   "Server_Serial_No"),
            std::vector<std::string>{"SN7"});
}

TEST_F(StatusPublisherTest, FailedLookUpDropsNothing) {
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kUnreachableDsn));
  StatusPublisher p = Publisher(3);
  EXPECT_EQ(p.LookUpDevice(), StatusPublisher::DeviceLookup::kFailed);
  EXPECT_TRUE(p.DeviceExists());
  EXPECT_FALSE(p.PublishStatusChanges(Records(0, 1, {})));
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  EXPECT_EQ(Column(DbFixture::kOwnDsn, "select Server_Serial_No from KZR_Monitored_Servers where Device_Key = 7",
                   "Server_Serial_No"),
            std::vector<std::string>{"SN7"});
  // Once the database answers again, the first publication inserts.
  EXPECT_TRUE(p.PublishStatusChanges(Records(0, 1, {})));
  EXPECT_EQ(PerfStatus(), std::vector<std::string>{"1"});
}

TEST_F(StatusPublisherTest, ClearAllStatusAndKeyChecks) {
  for (int k : {1, 2, 3}) {
    Mgmt("INSERT INTO kzrstatus (devicekey, perfstatus) VALUES (" + std::to_string(k) + ", 1)");
  }
  StatusPublisher p;
  EXPECT_TRUE(p.ClearAllStatus());
  EXPECT_TRUE(PerfStatus().empty());
  // Only a decimal key reaches a statement.
  EXPECT_FALSE(p.DeleteStatusRows("1 or 1=1"));
  EXPECT_FALSE(p.DeleteStatusRows(""));
  EXPECT_TRUE(p.DeleteStatusRows("42"));
}

TEST(StatusPublisherLevels, PerformanceStatus) {
  struct Case {
    int32_t level;
    int32_t perfStatus;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5}};
  for (const Case& c : cases) EXPECT_EQ(StatusPublisher::PerformanceStatus(c.level), c.perfStatus) << c.level;
}

// Which changes of a subsystem's level are told by an event: crossings
// between normal (0 not analysed counts as normal), warning and bottleneck;
// never a change to not analysed (0) or critical (4), never from above 3,
// never an unchanged level.
TEST(StatusPublisherLevels, EventTransitions) {
  struct Case {
    int32_t prev;
    bool event[5];  // for the new levels 0, 1, 2, 3, 4
  };
  const Case cases[] = {
      //       0      1      2      3      4
      {-1, {false, false, false, false, false}}, {0, {false, false, true, true, false}},
      {1, {false, false, true, true, false}},    {2, {false, true, false, true, false}},
      {3, {false, true, true, false, false}},    {4, {false, false, false, false, false}},
      {5, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    for (int32_t level = 0; level <= 4; ++level) {
      EXPECT_EQ(StatusPublisher::IsEventTransition(c.prev, level), c.event[level]) << c.prev << "->" << level;
    }
  }
}
