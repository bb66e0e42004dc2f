// What the node gives the pages, the tree file and the recorded-session
// tables, and the message rows it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analyser/devices/tests/nicsubsystem/NicSubsystemTestEnv.h"
#include "tests/support/TestEnv.h"

using namespace nicsubtest;

namespace {

// The text the node gives in place of port and adapter counts when it holds no adapters. The
// summary, the configuration summary and the configuration page are all checked against this one
// string.
const std::string kNoConnections =
    "<!=NSST_No_Connections=KZRMSG>No supported Network Connections detected.<!/NSST_No_Connections>";

// "nicsubsystem" loaded and sampled twice at 1000 bytes/s each way.
LoadedServer LoadSampledSmallServer() {
  // Callers run ResetSmallAgent first: the loop below writes absolute counter values, which give
  // the intended rates only from a baseline of clock 10000, 1000 octets in and 2000 out. A step
  // that fails clears `loaded`, so callers assert on that.
  LoadedServer server = LoadServer(kSmall);
  if (!server.loaded) return server;
  NICSubsystem& nic = *server.nic;
  nic.SetHistoryLength(2);
  server.loaded = nic.InitializeMetrics(*server.session);
  // Each pass adds 10000 octets in each direction and 1000 clock ticks. SNMP ticks are hundredths
  // of a second, so that is 10000 bytes in 10 s, or 1000 bytes/s. The first pass sets 11000 in,
  // 12000 out and clock 11000; the second 21000, 22000 and 12000.
  for (uint32_t i = 1; i <= 2 && server.loaded; ++i) {
    SetOctets(1000 + i * 10000, 2000 + i * 10000);
    SetUpTime(10000 + i * 1000);
    // The order matters: rates are computed from the counters just collected, and the analysis
    // judges the computed rates. The && chain stops at the first step that fails.
    server.loaded = nic.CollectMetrics(*server.session) && nic.ComputeMetrics() && nic.AnalyzePerformance();
  }
  return server;
}

// The node is built without LoadConfig, so these texts need neither an agent nor a session.
TEST(NicPagesTest, NodeWithoutAdapters) {
  NICSubsystem nic;
  std::vector<std::string> summary;
  nic.GetSummaryText(summary);
  EXPECT_EQ(summary, std::vector<std::string>{kNoConnections});

  std::vector<std::string> lines;
  EXPECT_TRUE(nic.GetConfigSummary(lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"<!=NSST_Asterik_Network_Connections=KZRMSG>*Network Connections"
                                             "<!/NSST_Asterik_Network_Connections>",
                                             kNoConnections, "<br>"}));

  EXPECT_EQ(
      nic.GetConfigDetails(),
      (std::vector<std::string>{"<!=NSST_Network_Subsystem_Configuration=KZRMSG>*Network Connections "
                                "Configuration<!/NSST_Network_Subsystem_Configuration>",
                                kNoConnections, "<br>", "<!=NSST_IP_Address=KZRMSG>*IP Addresses<!/NSST_IP_Address>"}));
  EXPECT_EQ(nic.GetConfigIssues(), 0);
  EXPECT_EQ(nic.GetTreeLabel(), "<!=NSST_Netwk_Connections=KZRMSG>Network Connections<!/NSST_Netwk_Connections>");
}

TEST(NicPagesTest, SummaryAndConfigurationPagesOfTwoAdapters) {
  // The simulator is shared by the whole program and keeps what earlier tests wrote, so the start
  // values are put back before loading. The wrapper is needed because an ASSERT inside the helper
  // only leaves the helper, not this test.
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  NICSubsystem& nic = *server.nic;
  NICAdapter& gigabit = *nic.GetAdapters()[0];  // slot 4, its port connected
  NICAdapter& empty = *nic.GetAdapters()[1];    // slot 6, no port found

  std::vector<std::string> summary;
  nic.GetSummaryText(summary);
  EXPECT_EQ(summary, std::vector<std::string>{"2<!=NSST_Network_Ports_Parenthesis=KZRMSG> Network ports ("
                                              "<!/NSST_Network_Ports_Parenthesis>"
                                              "<!=NSST_1_Network_Connection=KZRMSG>1 Network connection) on "
                                              "<!/NSST_1_Network_Connection>"
                                              "2<!=NSST_Network_Adapters_2=KZRMSG> Network adapters"
                                              "<!/NSST_Network_Adapters_2>"});

  // Only the card without ports has an issue: all its ports are disabled.
  EXPECT_FALSE(gigabit.HasConfigIssues());
  EXPECT_EQ(empty.GetConfigIssues(), NICAdapter::kAllPortsDisabled);
  // The node reports the flag of its one card with an issue; the gigabit card adds nothing to it.
  EXPECT_EQ(nic.GetConfigIssues(), NICAdapter::kAllPortsDisabled);
  std::vector<std::string> emptyIssues;
  empty.AppendConfigIssues(emptyIssues);

  // Without the message tags the second line reads "2 Network Ports (1 disabled) on 2 Network
  // Adapters." The IP address and issue lines are then taken from the objects themselves, so this
  // test pins their place on the page rather than their wording.
  std::vector<std::string> expected = {
      "<!=NSST_Network_Subsystem_Configuration=KZRMSG>*Network Connections Configuration"
      "<!/NSST_Network_Subsystem_Configuration>",
      "2<!=NSST_Network_Ports=KZRMSG> Network Ports<!/NSST_Network_Ports>"
      "<!=NSST_Parenthesis_First=KZRMSG>&nbsp;(<!/NSST_Parenthesis_First>1"
      "<!=NSST_Disabled=KZRMSG> disabled)<!/NSST_Disabled>"
      "<!=NSST_On=KZRMSG>&nbsp;on&nbsp;<!/NSST_On>2"
      "<!=NSST_Network_Adapters=KZRMSG>&nbsp;Network Adapters.<!/NSST_Network_Adapters>",
      "<br>", "<!=NSST_IP_Address=KZRMSG>*IP Addresses<!/NSST_IP_Address>"};
  nic.GetIpAddresses().At(0)->AppendSupportText(expected);
  expected.push_back("<br>");
  expected.push_back("<!=NSST_Configuration_Issues=KZRMSG>*Configuration Issues<!/NSST_Configuration_Issues>");
  expected.insert(expected.end(), emptyIssues.begin(), emptyIssues.end());
  const std::vector<std::string> details = nic.GetConfigDetails();
  EXPECT_EQ(details, expected);
  // Four fixed lines come first, so index 4 is the first line of the address. rfind with position
  // 0 matches only at the start of the string.
  EXPECT_EQ(details[4].rfind("<b>10.1.2.3</b>", 0), 0u) << details[4];

  std::vector<std::string> gigabitLines;
  gigabit.AppendConfigIssues(gigabitLines);
  std::vector<std::string> wanted = {"<!=NSST_Asterik_Network_Connections=KZRMSG>*Network Connections"
                                     "<!/NSST_Asterik_Network_Connections>"};
  // The summary is expected to hold whatever both cards append, in adapter order, whereas the
  // configuration page above took only the lines of the card with an issue.
  wanted.insert(wanted.end(), gigabitLines.begin(), gigabitLines.end());
  wanted.insert(wanted.end(), emptyIssues.begin(), emptyIssues.end());
  wanted.push_back("<br>");
  std::vector<std::string> configSummary;
  EXPECT_TRUE(nic.GetConfigSummary(configSummary));
  EXPECT_EQ(configSummary, wanted);
}

TEST(NicPagesTest, TeamsAppearOnTheConfigurationPage) {
  // This agent is not the one ResetSmallAgent changes, so no reset is needed.
  LoadedServer server = LoadServer("testsrv");
  ASSERT_TRUE(server.loaded);
  const std::vector<std::string> details = server.nic->GetConfigDetails();
  std::vector<std::string> teamLines;
  server.nic->GetTeams()[0]->AppendDescription(teamLines);
  ASSERT_FALSE(teamLines.empty());
  EXPECT_EQ(teamLines[0].rfind("<b>NFT-1</b> ", 0), 0u) << teamLines[0];
  ASSERT_GE(details.size(), 4 + teamLines.size());
  // The team section starts at index 3, right after the heading, the count line and a break. On
  // the page of "nicsubsystem", which shows no teams, the IP address heading stands there.
  EXPECT_EQ(details[3], "<!=NSST_Asterik_Network_Teams=KZRMSG>*Network Teams<!/NSST_Asterik_Network_Teams>");
  EXPECT_EQ(std::vector<std::string>(details.begin() + 4, details.begin() + 4 + teamLines.size()), teamLines);
  EXPECT_EQ(details[4 + teamLines.size()], "<br>");
}

TEST(NicPagesTest, TreeRecordsKeyTheAdaptersInSlotOrder) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  NICSubsystem& nic = *server.nic;
  // A null file is refused with false instead of being written to.
  EXPECT_FALSE(nic.WriteTreeRecord(nullptr));
  EXPECT_EQ(nic.GetParentKey(), "Server");
  EXPECT_EQ(nic.GetNodeKey(), "NIC");

  kzr::test::TempDir dir("kzr-nicsub-tree");
  const std::string path = dir.File("server.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(nic.WriteTreeRecord(file));
  // Closing flushes the buffered records; the file is read back by path further down.
  std::fclose(file);

  NICAdapter& first = *nic.GetAdapters()[0];
  NICAdapter& second = *nic.GetAdapters()[1];
  NICPort& port = *first.GetAdapterPorts()[0];
  // A key is the parent's key plus a kind and a position counted from 0. The position is that in
  // the list, not the slot: the card in slot 4 gets 0 and the one in slot 6 gets 1.
  EXPECT_EQ(first.GetNodeKey(), "NIC-NA-0");
  EXPECT_EQ(first.GetParentKey(), "NIC");
  EXPECT_EQ(port.GetNodeKey(), "NIC-NA-0-NP-0");
  EXPECT_EQ(second.GetNodeKey(), "NIC-NA-1");
  // Records are written depth first: the node, the first card, that card's port, then the second
  // card, which has no port record. Labels and status come from the objects, so only order, keys
  // and parent links are pinned here.
  const std::string expected =
      FormatTreeRecord("Server", nic.GetColumnCode(), "NIC", nic.GetTreeLabel(), nic.GetStatusKey()) +
      FormatTreeRecord("NIC", first.GetColumnCode(), "NIC-NA-0", first.GetTreeLabel(), first.GetStatusKey()) +
      FormatTreeRecord("NIC-NA-0", port.GetColumnCode(), "NIC-NA-0-NP-0", port.GetTreeLabel(), port.GetStatusKey()) +
      FormatTreeRecord("NIC", second.GetColumnCode(), "NIC-NA-1", second.GetTreeLabel(), second.GetStatusKey());
  EXPECT_EQ(kzr::test::ReadFile(path), expected);
}

TEST(NicPagesTest, GraphMetricsOfTheNode) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  // The order is part of the check: total first, then sent, then received.
  const std::vector<Metric*>& graphs = server.nic->GetGraphMetrics();
  ASSERT_EQ(graphs.size(), 3u);
  EXPECT_EQ(graphs[0]->GetDisplayName(),
            "<!=NSST_Network_Bytes_Sec=KZRMSG>Network Bytes/Sec<!/NSST_Network_Bytes_Sec>");
  EXPECT_EQ(graphs[1]->GetDisplayName(), "<!=NSST_Bytes_Sent_Sec=KZRMSG>Bytes Sent/Sec<!/NSST_Bytes_Sent_Sec>");
  EXPECT_EQ(graphs[2]->GetDisplayName(),
            "<!=NSST_Bytes_Received_Sec=KZRMSG>Bytes Received/Sec<!/NSST_Bytes_Received_Sec>");
  EXPECT_EQ(server.nic->GetMetricCount(), 0);  // sampled through the interface records
}

TEST(NicRowsTest, ConfigurationAndMetricsRowsRunOnTheDatabase) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadSampledSmallServer();
  ASSERT_TRUE(server.loaded);
  NICSubsystem& nic = *server.nic;
  // Confirms that both samples reached a verdict before rows are built from them; 3012 is the
  // message for normal utilization.
  ASSERT_EQ(nic.GetAnalysisMsgId(), 3012);
  nic.NumberNodes(1);
  const std::string id = "NICSUB-ROWS";
  const std::string cfgTime = "2026-12-14 10:00:00";

  const std::vector<std::string> config = nic.GetConfigSQL(id, cfgTime);
  ASSERT_EQ(config.size(), 3u);  // slot-4 card and its port, then the slot-6 card
  for (const std::string& statement : config) ASSERT_NO_THROW(Execute(statement)) << statement;
  // NIC_Id does not follow the adapter list. The gigabit card is first in the list but second
  // here, which is why the queries below look for it under NIC_Id 2.
  EXPECT_EQ(
      Column("SELECT Model_Name FROM NIC_Cfg WHERE Server_Id = '" + id + "' ORDER BY NIC_Id"),
      (std::vector<std::string>{"Orvan KD3120 Fast Ethernet Server Adapter", "Orvan KD6136 Gigabit Server Adapter"}));
  EXPECT_EQ(Column("SELECT Port_Id FROM NIC_Port_Cfg WHERE Server_Id = '" + id + "'"), std::vector<std::string>{"1"});

  const std::vector<std::string> metrics = nic.GetMetricsSQL(id, cfgTime, "2026-12-14 10:00:20");
  // One statement for each object that had a configuration row: two cards and one port.
  ASSERT_EQ(metrics.size(), 3u);
  for (const std::string& statement : metrics) ASSERT_NO_THROW(Execute(statement)) << statement;
  const std::vector<std::string> received =
      Column("SELECT Bytes_Received_Per_Sec FROM NIC_Metrics WHERE Server_Id = '" + id + "' AND NIC_Id = 2");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_DOUBLE_EQ(std::stod(received[0]), 1000.0);
  // The row stores the number of the message, not its text, so the language can change after the
  // row is written.
  EXPECT_EQ(Column("SELECT NIC_Message FROM NIC_Metrics WHERE Server_Id = '" + id + "' AND NIC_Id = 2"),
            std::vector<std::string>{std::to_string(nic.GetAdapters()[0]->GetAnalysisMsgId())});
  EXPECT_EQ(Column("SELECT COUNT(*) FROM NIC_Port_Metrics WHERE Server_Id = '" + id + "'"),
            std::vector<std::string>{"1"});

  // The node's own values, which the server object writes into Server_Metrics.
  EXPECT_DOUBLE_EQ(nic.GetNetworkBytes().GetValue(), 2000.0);
  // The total checked above is the sum of these two directions: 1000 + 1000 = 2000.
  EXPECT_DOUBLE_EQ(nic.GetBytesSent().GetValue(), 1000.0);
  EXPECT_DOUBLE_EQ(nic.GetBytesReceived().GetValue(), 1000.0);
}

TEST(NicRowsTest, NodeWithoutAdaptersWritesNoRows) {
  NICSubsystem nic;
  // The node adds no row of its own, so without cards both lists are empty rather than holding a
  // statement with no values.
  EXPECT_TRUE(nic.GetConfigSQL("X", "2026-12-14 10:00:00").empty());
  EXPECT_TRUE(nic.GetMetricsSQL("X", "2026-12-14 10:00:00", "2026-12-14 10:00:20").empty());
}

TEST(NicMessagesTest, AnalysisTextsInBothLanguages) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadSampledSmallServer();
  ASSERT_TRUE(server.loaded);
  EXPECT_EQ(server.nic->GetAnalysisMessage(), "All active network ports are operating within normal utilization.");

  const std::string source = kzr::test::SourceDir() + "/data/lang/";
  const std::string range = "DELETE FROM Analysis_Message WHERE Message_Id BETWEEN 3000 AND 3030";
  // The rows of one language are removed before the other is loaded, as both scripts fill the same
  // number range.
  Execute(range);
  // LoadScript returns the error text, so an empty string means success.
  EXPECT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, source + "ja/nicsubsystem.sql"), "");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM Analysis_Message WHERE Message_Id BETWEEN 3000 AND 3030"),
            std::vector<std::string>{"5"});
  // The same node, not analysed again, now answers in Japanese: it keeps the message number and
  // looks the text up in the database when asked.
  EXPECT_EQ(server.nic->GetAnalysisMessage(), "すべてのアクティブなネットワークポートは通常の使用率で動作しています。");
  // Puts the English rows back for the tests that follow on the same database. The checks since
  // the first delete are EXPECTs, so a mismatch there still reaches this point.
  Execute(range);
  EXPECT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, source + "en/nicsubsystem.sql"), "");
}

}  // namespace
