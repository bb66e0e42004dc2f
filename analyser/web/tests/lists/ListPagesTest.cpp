// The three list pages over real HTTP, with the running workers.
#include <algorithm>
#include <cstdio>
#include <set>

#include "analyser/engine/ServerManager.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/ScriptText.h"
#include "analyser/web/tests/lists/ListTestSupport.h"

using kzr::test::DbFixture;
using kzr::test::ListEnvironment;
using kzr::test::ListTest;
using kzr::test::StandInDevice;

namespace {

std::string Two(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

class ListPagesTest : public ListTest {
 protected:
  // 25 servers: serial "SN-0ii", name "n" and a permutation of 00..24, the
  // address numbers equal in pairs (0 and 1, 2 and 3, ...).
  static void AddTwentyFive() {
    for (int i = 0; i < 25; ++i) {
      StandInDevice d;
      d.key = 200 + i;
      d.name = "n" + Two((i * 7) % 25);
      d.serial = "SN-0" + Two(i);
      d.ip = "10.2.0." + std::to_string(i);
      d.ipNumber = 1000 + i / 2;
      d.community = "public";
      AddDevice(d);
    }
  }
  static std::string DiscoveredLine(int n, int i) {
    return "Server[" + std::to_string(n) + "] = new DiscoveredServer('SN-0" + Two(i) + "', 'n" + Two((i * 7) % 25) +
           "', '10.2.0." + std::to_string(i) + "' )";
  }
  // The serial numbers of the Server lines of an answer, in order.
  static std::vector<std::string> Serials(const std::string& answer) {
    std::vector<std::string> serials;
    for (const std::string& line : ServerLines(answer)) {
      const size_t open = line.find("'");
      serials.push_back(line.substr(open + 1, line.find("'", open + 1) - open - 1));
    }
    return serials;
  }
  // Two whole servers of the simulator, as the management software lists them.
  static void AddSimulatedServers() {
    for (int i = 1; i <= 2; ++i) {
      StandInDevice d;
      d.key = 400 + i;
      d.name = "listsrv" + std::to_string(i);
      d.serial = "KZRTEST000" + std::to_string(i);
      d.ip = ListEnvironment::Sim().Address();
      d.ipNumber = 2130706432 + i;
      d.community = "listsrv" + std::to_string(i);
      AddDevice(d);
    }
  }
  static std::string MonitoredFlag(const std::string& serial) {
    const std::vector<std::string> rows =
        OwnRows("SELECT Is_Monitored FROM KZR_Monitored_Servers WHERE Server_Serial_No = '" + serial + "'");
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
  }
  static int ServersWithKey(const std::string& key) {
    ServerManager* manager = GetServerManager();
    LockHolder hold(manager->GetListLock());
    int n = 0;
    for (int32_t i = 0; i < manager->Count(); ++i) {
      if (ServerPtr s = manager->GetServer(i); s && s->GetKey() == key) ++n;
    }
    return n;
  }
  static bool IsLoaded(const std::string& key) {
    bool loaded = false;
    WithServer(key, [&](ServerDevice& s) { loaded = !s.IsConfigInvalid(); });
    return loaded;
  }
};

}  // namespace

TEST_F(ListPagesTest, DiscoveredPageRefreshesPagesAndSorts) {
  AddTwentyFive();
  // Only a posted "Update Server List", spelt exactly so, refreshes.
  EXPECT_EQ(Get("GetDiscoveredServerList?page_no=1"),
            "page_no = 1;\n total_servers= 0; sort_column = 0;\n sort_order= 0; ");
  EXPECT_EQ(ServerLines(Get("GetDiscoveredServerList?postfunction=Update+Server+List")).size(), 0u);
  EXPECT_EQ(ServerLines(Post("GetDiscoveredServerList", "postfunction=update+server+list")).size(), 0u);

  const std::string first = Post("GetDiscoveredServerList", "postfunction=Update+Server+List&page_no=1&sort_column=2");
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(DiscoveredLine(i, i));
  EXPECT_EQ(ServerLines(first), expected);
  EXPECT_NE(first.find("page_no = 1;\n total_servers= 25; sort_column = 2;\n sort_order= 0; "), std::string::npos);

  // By address number, ties broken by serial number: the pages together list
  // every server once.
  std::vector<std::string> all;
  for (int page = 1; page <= 3; ++page) {
    const std::vector<std::string> s = Serials(Get("GetDiscoveredServerList?page_no=" + std::to_string(page)));
    all.insert(all.end(), s.begin(), s.end());
  }
  ASSERT_EQ(all.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(all[i], "SN-0" + Two(i));
  const std::string third = Get("GetDiscoveredServerList?page_no=3");
  EXPECT_EQ(ServerLines(third).size(), 5u);
  EXPECT_EQ(ServerLines(third)[0], DiscoveredLine(0, 20));

  // Descending: the whole order reversed.
  EXPECT_EQ(Serials(Get("GetDiscoveredServerList?page_no=3&sort_order=1")),
            (std::vector<std::string>{"SN-004", "SN-003", "SN-002", "SN-001", "SN-000"}));
  // By name, descending: n24 down to n15.
  std::vector<std::string> byName;
  for (const std::string& line : ServerLines(Get("GetDiscoveredServerList?page_no=1&sort_column=1&sort_order=1"))) {
    byName.push_back(line.substr(line.find("'n") + 1, 3));
  }
  EXPECT_EQ(byName, (std::vector<std::string>{"n24", "n23", "n22", "n21", "n20", "n19", "n18", "n17", "n16", "n15"}));

  // Pages out of range: beyond the last shows the last, none shows the first;
  // the answer repeats the number asked for.
  const std::string beyond = Get("GetDiscoveredServerList?page_no=9");
  EXPECT_EQ(Serials(beyond), Serials(third));
  EXPECT_NE(beyond.find("page_no = 9;"), std::string::npos);
  const std::string none = Get("GetDiscoveredServerList");
  EXPECT_EQ(ServerLines(none), expected);
  EXPECT_NE(none.find("page_no = 0;"), std::string::npos);

  // A server gone from the management database goes at the next refresh.
  Mgmt("DELETE FROM devices WHERE devicekey = 200");
  const std::string after = Post("GetDiscoveredServerList", "postfunction=Update+Server+List&page_no=1");
  EXPECT_NE(after.find("total_servers= 24;"), std::string::npos);
  EXPECT_EQ(OwnRows("SELECT Server_Serial_No FROM KZR_Monitored_Servers WHERE Server_Serial_No = 'SN-000'").size(), 0u);

  const std::string log = kzr::test::ReadFile(ListEnvironment::InstallFolder() + "/VDXLog.txt");
  EXPECT_NE(log.find("Enter GetDiscoveredServerListAction"), std::string::npos);
  EXPECT_NE(log.find("Leave GetDiscoveredServerListAction"), std::string::npos);
}

TEST_F(ListPagesTest, AnswerTextsStayOneScriptLiteral) {
  StandInDevice d;
  d.key = 300;
  d.name = "O'Brien \"x\" </script>\\";
  d.serial = "SN-Q";
  d.ip = "10.3.0.1";
  d.ipNumber = 1;
  AddDevice(d);
  const std::string answer = Post("GetDiscoveredServerList", "postfunction=Update+Server+List");
  EXPECT_EQ(
      ServerLines(answer),
      (std::vector<std::string>{"Server[0] = new DiscoveredServer('SN-Q', 'O\\'Brien \\\"x\\\" \\x3c/script\\x3e\\\\', "
                                "'10.3.0.1' )"}));
  EXPECT_NE(Get("GetLicensedServerList").find("'O\\'Brien \\\"x\\\" \\x3c/script\\x3e\\\\'"), std::string::npos);
}

TEST_F(ListPagesTest, MonitoredPageSortsPagesAndLabelsModes) {
  for (int i = 0; i < 12; ++i) {
    AddMonitoredRow(300 + i, "M-" + Two(i), "m" + Two(i), 5000 + i, i % 3 == 0 ? 1 : 0, i % 5);
  }
  Own("UPDATE KZR_Monitored_Servers SET Sample_Seconds = 0 WHERE Server_Serial_No = 'M-04'");

  const std::string page1 = Get("GetLicensedServerList?page_no=1&sort_column=2");
  const std::vector<std::string> lines = ServerLines(page1);
  ASSERT_EQ(lines.size(), 10u);
  const char* const labels[] = {
      "<!=OrvanCT_Monitor=KZRMSG>Monitor<!/OrvanCT_Monitor>",
      "<!=OrvanCT_Monitor_Log=KZRMSG>Monitor & Log<!/OrvanCT_Monitor_Log>",
      "<!=OrvanCT_Monitor_Alert=KZRMSG>Monitor & Alert<!/OrvanCT_Monitor_Alert>",
      "<!=OrvanCT_Monitor_Log_Alert=KZRMSG>Monitor, Log & Alert<!/OrvanCT_Monitor_Log_Alert>",
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i], "Server[" + std::to_string(i) + "] = new LicensedServer(" + std::to_string(300 + i) + ", 'M-0" +
                            std::to_string(i) + "', 'm0" + std::to_string(i) + "', '10.0.0." + std::to_string(300 + i) +
                            "', " + (i % 3 == 0 ? "1" : "0") + ", '" + ScriptText(labels[i]) + "', 60, 5 )");
  }
  // Mode 4 has no label; a row without a sample interval yet shows 0.
  EXPECT_EQ(lines[4], "Server[4] = new LicensedServer(304, 'M-04', 'm04', '10.0.0.304', 0, '', 0, 5 )");
  EXPECT_NE(page1.find("page_no = 1;\n total_servers= 12; sort_column = 2;\n sort_order= 0; "), std::string::npos);

  // Monitored first, ties by serial number (descending with the sort).
  EXPECT_EQ(Serials(Get("GetLicensedServerList?page_no=1&sort_column=3&sort_order=1")),
            (std::vector<std::string>{"M-09", "M-06", "M-03", "M-00", "M-11", "M-10", "M-08", "M-07", "M-05", "M-04"}));
  EXPECT_EQ(Serials(Get("GetLicensedServerList?page_no=2&sort_column=1")), (std::vector<std::string>{"M-10", "M-11"}));
  // A page that does not exist shows the first page.
  const std::string beyond = Get("GetLicensedServerList?page_no=5&sort_column=1");
  EXPECT_EQ(Serials(beyond).front(), "M-00");
  EXPECT_NE(beyond.find("page_no = 5;"), std::string::npos);

  // "Modify Selected" changes nothing here.
  const auto before = OwnRows("SELECT * FROM KZR_Monitored_Servers ORDER BY Device_Key");
  EXPECT_EQ(Serials(Post("GetLicensedServerList", "postfunction=Modify+Selected&monitor=M-01&page_no=1&sort_column=2")),
            Serials(page1));
  EXPECT_EQ(OwnRows("SELECT * FROM KZR_Monitored_Servers ORDER BY Device_Key"), before);
}

TEST_F(ListPagesTest, StartAndStopReachTheRunningWorkers) {
  AddSimulatedServers();
  const std::string listed = Post("GetLicensedServerList", "postfunction=Update+Server+List&page_no=1");
  ASSERT_EQ(ServerLines(listed).size(), 2u);
  EXPECT_EQ(MonitoredFlag("KZRTEST0001"), "0");

  // The same serial number twice, and one that has no row.
  const std::string started = Post(
      "GetLicensedServerList", "postfunction=Start+Selected&monitor=KZRTEST0001&monitor=KZRTEST0001&monitor=NOSUCH");
  EXPECT_NE(started.find("'KZRTEST0001', 'listsrv1', '" + ListEnvironment::Sim().Address() + "', 1, "),
            std::string::npos)
      << started;
  EXPECT_EQ(MonitoredFlag("KZRTEST0001"), "1");
  EXPECT_EQ(ServersWithKey("KZRTEST0001"), 1);
  EXPECT_FALSE(IsRunning("NOSUCH"));
  // A loader worker loads it from the agent.
  ASSERT_TRUE(WaitFor([this] { return IsLoaded("KZRTEST0001"); }));
  WithServer("KZRTEST0001", [](ServerDevice& s) {
    EXPECT_EQ(s.GetDeviceKey(), 401);
    EXPECT_EQ(s.GetCommunity(), "listsrv1");
    EXPECT_EQ(s.GetMode(), 2);
  });

  // Stop of a server that is not running leaves its row as it is.
  Own("UPDATE KZR_Monitored_Servers SET Is_Monitored = 1 WHERE Server_Serial_No = 'KZRTEST0002'");
  Post("GetLicensedServerList", "postfunction=Stop+Selected&monitor=KZRTEST0002");
  EXPECT_EQ(MonitoredFlag("KZRTEST0002"), "1");

  const std::string stopped = Post("GetLicensedServerList", "postfunction=Stop+Selected&monitor=KZRTEST0001");
  EXPECT_NE(stopped.find("'KZRTEST0001', 'listsrv1', '" + ListEnvironment::Sim().Address() + "', 0, "),
            std::string::npos)
      << stopped;
  ASSERT_TRUE(WaitFor([] { return !IsRunning("KZRTEST0001"); }));
}

// A start right after a stop, before a worker has dropped the stopped
// server: it is monitored again, one object that the workers go on running.
TEST_F(ListPagesTest, AStartRightAfterAStopKeepsTheServerMonitored) {
  AddSimulatedServers();
  Post("GetLicensedServerList", "postfunction=Update+Server+List");
  Post("GetLicensedServerList", "postfunction=Start+Selected&monitor=KZRTEST0001");
  ASSERT_TRUE(WaitFor([this] { return IsLoaded("KZRTEST0001"); }));
  struct Restart {
    const char* action;
    const char* form;
  };
  const Restart restarts[] = {
      {"GetLicensedServerList", "postfunction=Start+Selected&monitor=KZRTEST0001"},
      {"GetModifyServerList", "sno=401&mode_of_operation=2&analysis_samples=5&bringonline=1"},
  };
  for (const Restart& r : restarts) {
    SCOPED_TRACE(r.form);
    // Held here, the stopped server cannot be dropped before both posts
    // are answered, however the workers are scheduled.
    uint32_t nextRun = 0;
    ASSERT_TRUE(WithServer("KZRTEST0001", [&](ServerDevice& s) {
      nextRun = s.NextRunTime();
      Post("GetLicensedServerList", "postfunction=Stop+Selected&monitor=KZRTEST0001");
      Post(r.action, r.form);
    }));
    EXPECT_EQ(MonitoredFlag("KZRTEST0001"), "1");
    // A worker's next pass either runs it (it is rescheduled) or drops it.
    bool ran = false;
    ASSERT_TRUE(WaitFor([&] {
      const bool running = WithServer("KZRTEST0001", [&](ServerDevice& s) { ran = s.NextRunTime() != nextRun; });
      return !running || ran;
    }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(ServersWithKey("KZRTEST0001"), 1);
  }
}

TEST_F(ListPagesTest, ModifyListsAndAppliesToRowsAndServers) {
  AddSimulatedServers();
  Post("GetLicensedServerList", "postfunction=Update+Server+List");
  Post("GetLicensedServerList", "postfunction=Start+Selected&monitor=KZRTEST0001");
  AddMonitoredRow(7, "M-7", "seven", 7, 1);
  AddMonitoredRow(3, "M-3", "three", 3, 1);
  const std::string listing = Get(
      "GetModifyServerList?sno=7&sno=99&sno=3&page_no=2&sort_column=1&sort_order=1&mode_of_operation=0&bringonline=1");
  EXPECT_EQ(listing, "Server[0] = new ModifyServer(7, 'M-7', 'seven', '10.0.0.7')\n"
                     "Server[1] = new ModifyServer(3, 'M-3', 'three', '10.0.0.3')\n"
                     "page_no = 2;\n sort_column = 1;\n sort_order= 1; ");
  EXPECT_EQ(Get("GetModifyServerList?page_no=1"), "page_no = 1;\n sort_column = 0;\n sort_order= 0; ");
  // Listing modifies nothing, whatever it carries.
  EXPECT_EQ(OwnRows("SELECT Mode_Of_Operation FROM KZR_Monitored_Servers WHERE Device_Key = 7"),
            std::vector<std::string>{"2"});

  ASSERT_TRUE(WaitFor([this] { return IsLoaded("KZRTEST0001"); }));

  // Bring-online off: the stopped server's row is no longer monitored, the
  // running one keeps running and takes the new settings at its next run.
  EXPECT_EQ(Post("GetModifyServerList", "sno=7&sno=401&mode_of_operation=0&analysis_samples=4&bringonline=0&page_no=3"),
            "done = 'success';page_no = 3;\n sort_column = 0;\n sort_order= 0; ");
  EXPECT_EQ(OwnRows("SELECT Device_Key, Mode_Of_Operation, Analysis_Samples, Is_Monitored FROM KZR_Monitored_Servers "
                    "WHERE Device_Key IN (7, 401) ORDER BY Device_Key"),
            (std::vector<std::string>{"7|0|4|0", "401|0|4|1"}));
  EXPECT_FALSE(IsRunning("M-7"));
  ASSERT_TRUE(WaitFor([] {
    bool taken = false;
    WithServer("KZRTEST0001", [&](ServerDevice& s) { taken = s.GetMode() == 0 && s.GetAnalysisSamples() == 4; });
    return taken;
  }));

  // Bring-online on: the server is made with the posted settings. A mode
  // outside 0..3 is written as it is.
  EXPECT_EQ(Post("GetModifyServerList", "sno=402&mode_of_operation=7&analysis_samples=6&bringonline=1"),
            "done = 'success';page_no = 0;\n sort_column = 0;\n sort_order= 0; ");
  EXPECT_EQ(OwnRows("SELECT Mode_Of_Operation, Analysis_Samples, Is_Monitored FROM KZR_Monitored_Servers "
                    "WHERE Device_Key = 402"),
            std::vector<std::string>{"7|6|1"});
  EXPECT_EQ(ServersWithKey("KZRTEST0002"), 1);
  WithServer("KZRTEST0002", [](ServerDevice& s) {
    EXPECT_EQ(s.GetMode(), 7);
    EXPECT_EQ(s.GetAnalysisSamples(), 6);
    EXPECT_EQ(s.GetDeviceKey(), 402);
  });
}

TEST_F(ListPagesTest, ModifyAnswersFailureWhenTheDatabaseFails) {
  AddMonitoredRow(7, "M-7", "seven", 7, 1);
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kUnreachableDsn));
  EXPECT_EQ(Post("GetModifyServerList", "sno=7&mode_of_operation=1&analysis_samples=4&bringonline=0"),
            "done = 'failure';page_no = 0;\n sort_column = 0;\n sort_order= 0; ");
  // The list pages still answer their page lines.
  EXPECT_EQ(Get("GetLicensedServerList?page_no=1"),
            "page_no = 1;\n total_servers= -1; sort_column = 0;\n sort_order= 0; ");
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  EXPECT_EQ(OwnRows("SELECT Mode_Of_Operation FROM KZR_Monitored_Servers WHERE Device_Key = 7"),
            std::vector<std::string>{"2"});
}
