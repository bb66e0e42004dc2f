// Sessions that the service itself recorded (the server object against the
// simulated server), listed, checked and deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "tools/cleanup/SessionDeletion.h"
#include "tools/common/DateForms.h"

namespace kzr::test {
namespace {

using namespace kzr::tools;
using namespace kzr::tools::cleanup;

constexpr const char* kKey = "KZRTEST0001";  // the simulated server's serial number

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(IdleMarginTest, IsOneAndAHalfSamplePeriodsRoundedToEven) {
  for (auto [seconds, margin] :
       std::vector<std::pair<int, int>>{{1, 2}, {3, 4}, {5, 8}, {15, 22}, {120, 180}, {60, 90}}) {
    EXPECT_EQ(IdleMargin(seconds), margin) << seconds;
  }
}

// Every table of the schema that holds rows of a session is deleted from:
// metrics tables (with Sample_Time) inside the range, the others whole.
TEST(DeletedTablesTest, CoverEveryTableOfTheSchemaKeyedBySession) {
  const std::string schema = ReadFile(SourceDir() + "/data/sql/kzr_schema.sql");
  std::set<std::string> metrics, config;
  const std::regex table(R"(CREATE TABLE (\w+) \(([^;]*)\);)");
  for (std::sregex_iterator it(schema.begin(), schema.end(), table), end; it != end; ++it) {
    // Table names are compared as SQL does, without regard to case.
    const std::string name = Lower((*it)[1]), body = (*it)[2];
    if (name == "recorded_session" || body.find("Server_Id ") == std::string::npos ||
        body.find("Cfg_Time ") == std::string::npos) {
      continue;
    }
    (body.find("Sample_Time ") != std::string::npos ? metrics : config).insert(name);
  }
  auto lowered = [](const std::vector<std::string>& names) {
    std::set<std::string> out;
    for (const std::string& n : names) out.insert(Lower(n));
    return out;
  };
  EXPECT_EQ(lowered(DeletedMetricsTables()), metrics);
  EXPECT_EQ(lowered(DeletedConfigTables()), config);
  // The row by which the tools list the session's server goes last.
  EXPECT_EQ(DeletedConfigTables().back(), "Server_Cfg");
}

class SessionDeletionTest : public ServerTest {
 protected:
  // One session of the simulated server, from `start` with `samples` samples.
  void Record(uint32_t start, int samples) {
    auto server = MakeServer(kKey, "testsrv", "srv-cleanup", 1, 1);
    m_now = start;
    Run(*server, m_now);
    ASSERT_FALSE(server->IsConfigInvalid()) << LogText();
    for (int i = 1; i <= samples; ++i) {
      ASSERT_TRUE(ServerEnvironment::Sim().SetOctets("testsrv", ServerDevice::kNewDataOid,
                                                     "s" + std::to_string(start) + "-" + std::to_string(i)));
      m_now = server->GetNextSample();
      Run(*server, m_now);
    }
  }

  // Rows of every deleted table (and Recorded_Session) under one Cfg_Time.
  std::map<std::string, int> RowsOf(const SessionEntry& s) {
    std::map<std::string, int> out;
    const std::string where = "Cfg_Time = '" + *SortableDate(s.cfgTime) + "'";
    for (const auto* list : {&DeletedMetricsTables(), &DeletedConfigTables()}) {
      for (const std::string& t : *list) out[t] = Count(t, where);
    }
    out["Recorded_Session"] = Count("Recorded_Session", where);
    return out;
  }

  std::vector<SessionEntry> Sessions(kzr::db::Connection& db) {
    std::vector<SessionEntry> sessions;
    kzr::db::Error err;
    EXPECT_TRUE(LoadSessions(db, kKey, sessions, err)) << err.description;
    return sessions;
  }
};

TEST_F(SessionDeletionTest, DeletingOneOfTwoSessionsLeavesTheOtherWhole) {
  Record(kStart, 2);
  Record(kStart + 7200, 2);
  auto db = DbFixture::Connect(DbFixture::kOwnDsn);
  std::vector<ServerEntry> servers;
  kzr::db::Error err;
  ASSERT_TRUE(LoadServers(*db, servers, err)) << err.description;
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].id, kKey);
  EXPECT_EQ(servers[0].name, "SRV-CLEANUP");
  std::vector<SessionEntry> sessions = Sessions(*db);
  ASSERT_EQ(sessions.size(), 2u);
  const SessionEntry gone = sessions[0], kept = sessions[1];
  EXPECT_LT(*SortableDate(gone.start), *SortableDate(kept.start));
  EXPECT_EQ(gone.sampleSeconds, 60);

  const std::map<std::string, int> goneBefore = RowsOf(gone), keptBefore = RowsOf(kept);
  for (const char* t : {"Server_Metrics", "NIC_Metrics", "Server_Cfg", "Node_Cfg", "Cfg_Tree", "Recorded_Session"}) {
    ASSERT_GT(goneBefore.at(t), 0) << t;
    ASSERT_GT(keptBefore.at(t), 0) << t;
  }

  ASSERT_EQ(CheckSessionIdle(*db, gone).check, IdleCheck::kMayDelete);
  std::vector<int> progress;
  err = DeleteSession(*db, gone, [&](int value, int maximum) {
    EXPECT_EQ(maximum, DeleteStatementCount());
    progress.push_back(value);
  });
  ASSERT_FALSE(err.Failed()) << err.description;
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), DeleteStatementCount());

  for (const auto& [table, rows] : RowsOf(gone)) EXPECT_EQ(rows, 0) << table;
  EXPECT_EQ(RowsOf(kept), keptBefore);
  sessions = Sessions(*db);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].start, kept.start);
  EXPECT_EQ(sessions[0].end, kept.end);

  // Deleting again finds nothing and fails nothing.
  EXPECT_FALSE(DeleteSession(*db, gone).Failed());
  EXPECT_EQ(RowsOf(kept), keptBefore);
}

// A delete that fails stops the deletion, be it of a metrics table or of a
// configuration table: the tables before it are cleared, the failing one and
// every later one keep their rows, and the session's own row, deleted last,
// stays, so the session can be deleted again later.
TEST_F(SessionDeletionTest, AFailedDeleteKeepsTheSessionRowAndTheTablesNotReached) {
  // The tables in the order of the deletion, the session's own row last.
  std::vector<std::string> order = DeletedMetricsTables();
  order.insert(order.end(), DeletedConfigTables().begin(), DeletedConfigTables().end());
  order.push_back("Recorded_Session");
  auto db = DbFixture::Connect(DbFixture::kOwnDsn);
  uint32_t start = kStart;
  for (const std::string failing : {"NIC_Port_Metrics", "Node_Cfg"}) {
    SCOPED_TRACE(failing);
    Record(start, 3);
    start += 7200;
    const std::vector<SessionEntry> sessions = Sessions(*db);
    ASSERT_EQ(sessions.size(), 1u);
    const SessionEntry& session = sessions[0];
    const std::map<std::string, int> before = RowsOf(session);
    ASSERT_EQ(before.at("Recorded_Session"), 1);
    ASSERT_EQ(CheckSessionIdle(*db, session).check, IdleCheck::kMayDelete);

    const auto at = std::find(order.begin(), order.end(), failing);
    ASSERT_NE(at, order.end());
    std::map<std::string, int> expected = before;
    int cleared = 0, notReached = 0;
    for (auto it = order.begin(); it != at; ++it) {
      cleared += before.at(*it);
      expected[*it] = 0;
    }
    for (auto it = at + 1; it + 1 != order.end(); ++it) notReached += before.at(*it);
    // Rows on each side, so that both a delete that stops too early and one
    // that goes on past the failure show.
    ASSERT_GT(cleared, 0);
    ASSERT_GT(before.at(failing), 0);
    ASSERT_GT(notReached, 0);
    {
      FailingDeletes refuse(CurrentEngine(), failing, failing + " rows kept");
      const kzr::db::Error err = DeleteSession(*db, session);
      ASSERT_TRUE(err.Failed());
      EXPECT_NE(err.description.find(failing + " rows kept"), std::string::npos) << err.description;
    }
    EXPECT_EQ(RowsOf(session), expected);
    // The session is still listed under its server, to be deleted again.
    std::vector<ServerEntry> servers;
    kzr::db::Error err;
    ASSERT_TRUE(LoadServers(*db, servers, err)) << err.description;
    EXPECT_EQ(servers.size(), 1u);
    ASSERT_EQ(Sessions(*db).size(), 1u);

    // Once the delete can run, deleting again finishes the work.
    ASSERT_FALSE(DeleteSession(*db, session).Failed());
    for (const auto& [table, rows] : RowsOf(session)) EXPECT_EQ(rows, 0) << table;
    EXPECT_TRUE(Sessions(*db).empty());
  }
}

TEST_F(SessionDeletionTest, ASessionThatMayStillBeLoggedIsRefused) {
  Record(kStart, 1);
  auto db = DbFixture::Connect(DbFixture::kOwnDsn);
  const SessionEntry recorded = Sessions(*db).at(0);

  // The stored end is a moment ago on the database's clock: too recent.
  Own("UPDATE Recorded_Session SET Session_End = " + db->GetDialect().NowPlusSeconds(-5));
  const SessionEntry recent = Sessions(*db).at(0);

  ASSERT_EQ(recorded.end, FormatDate(Sortable(m_now)));
  SessionEntry listedEarlier = recorded;  // the service stored a sample since
  listedEarlier.end = FormatDate(Sortable(m_now - 30));
  SessionEntry gone = recorded;  // no such row
  gone.cfgTime = "2001/01/01 12:00:00 AM";
  SessionEntry longAgo = recorded;  // the stored end is far past the listed one
  longAgo.end = "2001/01/01 12:00:00 AM";

  Own("UPDATE Recorded_Session SET Session_End = '" + *SortableDate(recorded.end) + "'");
  const std::map<std::string, int> before = RowsOf(recorded);
  struct Case {
    const char* name;
    SessionEntry session;
    IdleCheck expected;
  };
  for (const Case& c : {Case{"moved on within the margin", listedEarlier, IdleCheck::kMovedOn},
                        Case{"row gone", gone, IdleCheck::kMissing},
                        Case{"moved on beyond the margin", longAgo, IdleCheck::kMovedOn}}) {
    const IdleResult r = CheckSessionIdle(*db, c.session);
    EXPECT_FALSE(r.error.Failed()) << c.name << ": " << r.error.description;
    EXPECT_EQ(r.check, c.expected) << c.name;
  }
  Own("UPDATE Recorded_Session SET Session_End = " + db->GetDialect().NowPlusSeconds(-5));
  const IdleResult r = CheckSessionIdle(*db, recent);
  EXPECT_FALSE(r.error.Failed()) << r.error.description;
  EXPECT_EQ(r.check, IdleCheck::kTooRecent);
  EXPECT_EQ(RowsOf(recorded), before);
}

}  // namespace
}  // namespace kzr::test
