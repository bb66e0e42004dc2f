// The server object without a full load: texts, the tree file's name, the
// server's own rating, the reload of its row and the SNMP session.
#include <gtest/gtest.h>

#include <filesystem>

#include "analyser/engine/tests/server/ServerTestSupport.h"

namespace kzr::test {
namespace {

namespace fs = std::filesystem;

class ServerObjectTest : public ServerTest {};

TEST_F(ServerObjectTest, NewServerIsDueForLoadingAtOnce) {
  ServerDevice server("KEY1");
  EXPECT_EQ(server.GetKey(), "KEY1");
  EXPECT_EQ(server.GetServerId(), "KEY1");
  EXPECT_EQ(server.GetSerialNumber(), "KEY1");
  EXPECT_EQ(server.GetDeviceKey(), -1);
  EXPECT_EQ(server.GetMode(), 2);
  EXPECT_FALSE(server.IsActive());
  EXPECT_TRUE(server.IsNewSession());
  EXPECT_TRUE(server.IsTreeChanged());
  EXPECT_EQ(server.NextRunTime(), 0u);
  EXPECT_TRUE(server.IsConfigDue(0));
  EXPECT_FALSE(server.IsSampleDue(0));
  EXPECT_EQ(server.GetName(), "");
  // The server's own name is not its tree node's.
  EXPECT_EQ(server.GetObjectName(), "Server");
}

TEST_F(ServerObjectTest, ModeLabels) {
  const std::pair<int, const char*> cases[] = {
      {0, "<!=OrvanCT_Monitor=KZRMSG>Monitor<!/OrvanCT_Monitor>"},
      {1, "<!=OrvanCT_Monitor_Log=KZRMSG>Monitor & Log<!/OrvanCT_Monitor_Log>"},
      {2, "<!=OrvanCT_Monitor_Alert=KZRMSG>Monitor & Alert<!/OrvanCT_Monitor_Alert>"},
      {3, "<!=OrvanCT_Monitor_Log_Alert=KZRMSG>Monitor, Log & Alert<!/OrvanCT_Monitor_Log_Alert>"},
      {7, ""},
      {-1, ""}};
  ServerDevice server("K");
  for (const auto& [mode, label] : cases) {
    server.SetMode(mode);
    EXPECT_EQ(server.ModeOfOperationLabel(), label) << mode;
    EXPECT_EQ(server.IsLoggingMode(), mode == 1 || mode == 3) << mode;
  }
}

TEST_F(ServerObjectTest, TreeFileNameStaysInsideTheHtmFolder) {
  // A name that holds a path names a file of its own under htm/trees: it is
  // written, read for the session and removed by the release, and nothing
  // outside the htm folder is written or deleted.
  const std::string outside = ServerEnvironment::InstallFolder() + "/evil.txt";
  const std::pair<const char*, const char*> cases[] = {{"../evil", "trees/%2E.%2Fevil.txt"},
                                                       {"..\\evil", "trees/%2E.%5Cevil.txt"},
                                                       {"a/b", "trees/a%2Fb.txt"},
                                                       {"c:evil", "trees/c%3Aevil.txt"},
                                                       {"", "trees/%.txt"}};
  for (const auto& [name, file] : cases) {
    WriteFile(outside, "keep");
    ServerDevice server("K");
    server.SetName(name);
    const std::string path = ServerEnvironment::InstallFolder() + "/htm/" + file;
    EXPECT_EQ(server.GetTreeFilePath(), path) << name;
    ASSERT_TRUE(server.WriteTreeRecord(nullptr)) << name;
    EXPECT_EQ(ReadFile(path), FormatTreeRecord("", 0, "Server", "", server.GetStatusKey())) << name;
    std::string statement;
    EXPECT_TRUE(server.InsertCfgTree(statement)) << name;
    server.ReleaseConfig();
    EXPECT_FALSE(fs::exists(path)) << name;
    EXPECT_EQ(ReadFile(outside), "keep") << name;
  }
  // A plain name: the file holds the server's own record only (no subsystem
  // is loaded), and the release removes it.
  ServerDevice server("K");
  server.SetName("srv'one");
  ASSERT_TRUE(server.WriteTreeRecord(nullptr));
  EXPECT_EQ(ReadFile(TreeFile("srv'one")), FormatTreeRecord("", 0, "Server", "", server.GetStatusKey()));
  server.ReleaseConfig();
  EXPECT_FALSE(fs::exists(TreeFile("srv'one")));
}

TEST_F(ServerObjectTest, CfgTreeStatementKeepsTheFileLines) {
  ServerDevice server("K'1");
  server.SetName("tree");
  const std::pair<std::string, std::string> cases[] = {{"a \nb \nc \n", "a  \nb  \nc  \n"},  // lines end in two blanks
                                                       {"a \nlast", "a  \nlast \n"},  // a last line without line feed
                                                       {"", ""},                      // an empty file
                                                       {"it's \n", "it''s  \n"}};     // quotes doubled in the literal
  for (const auto& [file, stored] : cases) {
    WriteFile(TreeFile("tree"), file);
    std::string statement;
    ASSERT_TRUE(server.InsertCfgTree(statement));
    EXPECT_EQ(statement.rfind("INSERT INTO Cfg_Tree(", 0), 0u);
    EXPECT_NE(statement.find("'K''1'"), std::string::npos) << statement;
    EXPECT_NE(statement.find("cast ( '" + stored + "' as Text ) )"), std::string::npos) << statement;
  }
  fs::remove(TreeFile("tree"));
  std::string statement;
  EXPECT_FALSE(server.InsertCfgTree(statement));
}

TEST_F(ServerObjectTest, RatingFromSubsystemLevels) {
  struct Case {
    std::vector<int32_t> levels;
    bool known, enough;
    int32_t level, analysis, action;
  };
  const Case cases[] = {
      {{2, 3, 3, 1, 0}, true, true, 3, 130, 135},   {{1, 1, 1, 1, 2}, true, true, 2, 120, 134},
      {{1, 1, 1, 1, 1}, true, true, 1, 110, 0},     {{3, 1, 1, 1, 1}, true, true, 3, 130, 130},
      {{1, 2, 1, 1, 1}, false, true, 2, 122, 131},  {{1, 1, 3, 1, 1}, false, true, 3, 131, 132},
      {{1, 1, 1, 1, 1}, false, true, 1, 121, 0},    {{1, 1, 1, 2, 1}, true, true, 2, 120, 133},
      {{0, 0, 0, 0, 0}, true, true, 0, 9999, 0},    {{3, 3, 3, 3, 3}, true, false, 0, 100, 100},
      {{3, 3, 3, 3, 3}, false, false, 0, 101, 120},
  };
  for (const Case& c : cases) {
    const ServerDevice::Rating r = ServerDevice::RateServer(c.levels, c.known, c.enough);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.analysis, c.analysis);
    EXPECT_EQ(r.action, c.action);
  }
}

TEST_F(ServerObjectTest, ReloadTakesTheChangedRow) {
  ServerDevice server("SN'9");
  server.SetDeviceKey(1);
  server.SetName("old");
  server.SetIpAddress("10.0.0.1");
  server.SetCommunity("public");
  server.SetMode(0);
  server.SetAnalysisSamples(5);
  server.SetNewSessionFlag(false);

  // No row: nothing changes, the request is cleared.
  server.SetReloadRequested(true);
  EXPECT_TRUE(server.ReloadMonitoredServerRow());
  EXPECT_FALSE(server.IsReloadRequested());
  EXPECT_EQ(server.GetName(), "old");
  EXPECT_FALSE(server.IsNewSession());

  // The same settings but the analysis samples: the history length changes.
  Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Server_Name, Server_IP, "
      "Community_String, Mode_Of_Operation, Analysis_Samples, Is_Monitored) VALUES "
      "(1, 'SN''9', 'old', '10.0.0.1', 'public', 0, 7, 1)");
  EXPECT_FALSE(server.ParametersChanged(1, "old", "10.0.0.1", "public", 0, 5));
  EXPECT_TRUE(server.ReloadMonitoredServerRow());
  EXPECT_EQ(server.GetAnalysisSamples(), 7);
  EXPECT_EQ(server.GetHistoryLength(), 7);
  EXPECT_TRUE(server.IsNewSession());

  // Another device key: every setting is taken.
  Own("UPDATE KZR_Monitored_Servers SET Device_Key = 2, Server_Name = 'new', Server_IP = "
      "'10.0.0.2', Community_String = 'c2', Mode_Of_Operation = 3");
  server.SetNewSessionFlag(false);
  EXPECT_TRUE(server.ReloadMonitoredServerRow());
  EXPECT_EQ(server.GetDeviceKey(), 2);
  EXPECT_EQ(server.GetName(), "new");
  EXPECT_EQ(server.GetIpAddress(), "10.0.0.2");
  EXPECT_EQ(server.GetCommunity(), "c2");
  EXPECT_EQ(server.GetMode(), 3);
  EXPECT_TRUE(server.IsNewSession());
  EXPECT_NE(LogText().find("new - Need to update parameter flag set - modifying operating parameters"),
            std::string::npos);
}

TEST_F(ServerObjectTest, SessionAgentIsTheAddressOrTheName) {
  SnmpSimulator& sim = ServerEnvironment::Sim();
  // A 4-character address is not used: the name is the agent.
  ServerDevice server("K", "abcd", "testsrv");
  server.SetName(sim.Address());
  ASSERT_TRUE(server.OpenSNMP());
  EXPECT_EQ(server.GetSession().GetAgent(), sim.Address());
  EXPECT_EQ(server.GetSession().SNMPGetString(ServerDevice::kSerialNumberOid), "KZRTEST0001");
  EXPECT_TRUE(server.CloseSession());

  ServerDevice direct("K", sim.Address(), "testsrv");
  direct.SetName("unused name");
  ASSERT_TRUE(direct.OpenSNMP());
  EXPECT_EQ(direct.GetSession().GetAgent(), sim.Address());
  EXPECT_TRUE(direct.CloseSession());
}

}  // namespace
}  // namespace kzr::test
