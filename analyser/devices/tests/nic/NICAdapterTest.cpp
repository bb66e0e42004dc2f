/*
 * Exercises a network adapter from card lookup and port counts through configuration issues and
 * performance analysis to tree lines and SQL rows. The fixture builds ports, each inside a team of
 * its own that supplies the team type and speed, and the tests hand them to adapters. Results flow
 * upward: link, duplex and utilization are set on ports, and the adapter derives its issue mask,
 * status and message from them. The row tests add a fixture that selects the database and empties
 * the tables first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "analyser/devices/nic/NICAdapter.h"
#include "analyser/devices/nic/NICPort.h"
#include "analyser/devices/nic/NICTeam.h"
#include "analyser/devices/nic/SupportedNIC.h"
#include "analyser/devices/tests/nic/NicTestEnv.h"
#include "analyser/foundation/KZRDatabase.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::test::DbFixture;

// One port with its own logical interface, as the network subsystem links them.
struct Member {
  NICTeam team;
  NICPort port;
};

// The fixture owns the ports while adapters get just their addresses. Adapters are locals of the
// test body and go first, so those addresses stay valid as long as an adapter uses them.
class NICAdapterTest : public ::testing::Test {
 protected:
  // A port numbered `number` in a logical interface of `teamType`.
  NICPort& Port(int32_t number, int32_t teamType, int32_t role, int32_t link, int32_t duplex = 3, int32_t mbit = 100,
                int32_t embedded = 0) {
    // Each member is a heap object, so a growing vector moves the pointers and not the ports.
    // References returned earlier stay valid.
    m_members.push_back(std::make_unique<Member>());
    Member& m = *m_members.back();
    m.team.SetTeamType(teamType);
    m.team.SetPortQty(1);
    m.team.SetTeamNumber(1);
    // The team runs at 100 Mbit, so a port whose card supports 1000 Mbit counts as running at
    // reduced speed.
    m.team.SetOperatingBps(100000000);
    m.port.SetPortNumber(number);
    m.port.SetRole(role);
    m.port.SetLinkStatus(link);
    m.port.SetDuplexState(duplex);
    m.port.SupportedNic().SetCatalogueRow("KD9", "Card", embedded, 0, 0, 0, mbit, 16);
    m.team.AddTeamPort(&m.port);
    // Connection state and action message are derived from the values set above, so these calls
    // must come after the port has joined its team.
    m.port.SetConnectionState();
    m.port.SetActionMessage();
    return m.port;
  }
  // Link 2 gives a connected port, 3 one without a connection and 0 one whose state is
  // undetermined.
  NICPort& SinglePort(int32_t number, int32_t link = 2) { return Port(number, 2, 2, link); }

  static SupportedNIC Card(const std::string& id, const std::string& name, int32_t multi, int32_t base = 0,
                           int32_t daughter = 0) {
    SupportedNIC nic;
    nic.SetCatalogueRow(id, name, 0, multi, base, daughter, 100, 64);
    return nic;
  }
  // Samples the adapter `n` times, then gives each listed port average
  // utilizations over the last two samples.
  void Sample(NICAdapter& adapter, int n) {
    // Each call adds one sample to the adapter's metrics and to those of its ports.
    for (int i = 0; i < n; ++i) adapter.ComputeMetrics();
  }
  static void Utilization(NICPort& port, double send, double receive) {
    // Two samples fill a history of two, so the average equals the given value and older samples
    // no longer count.
    for (int i = 0; i < 2; ++i) {
      port.SendUtilization().AddSample(send);
      port.ReceiveUtilization().AddSample(receive);
    }
  }

  std::vector<std::unique_ptr<Member>> m_members;
};

// After a known prefix, the number is read behind a blank and the letters KD, with other words
// allowed in between. Leading blanks and a sign are accepted, the first character that is no digit
// ends the number, and a value too large becomes the highest signed 32-bit number. 0 means that no
// model number was found.
TEST_F(NICAdapterTest, ModelNumbersFromDescriptions) {
  const std::pair<const char*, int32_t> cases[] = {
      {"Orvan KD7170 Dual Port Gigabit Server Adapter", 7170},
      {"Telvar Gigabit KD1 Dual Port", 1},
      {"Orvan KD7", 0},             // fewer than 7 characters from the blank
      {"Orvan KD1   ", 1},          // exactly 7
      {"Orvan KD 42 adapter", 42},  // leading blanks allowed
      {"Telvar KD-12 adapter", -12},
      {"Orvan KDx100 adapter", 0},
      {"Orvan Gigabit Adapter", 0},
      {"Acme KD7170 Dual Port", 0},
      {"orvan KD7170 Dual Port", 0},  // the prefix is compared as written
      {"Orvan KD99999999999 adapter", 2147483647},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(SupportedNIC::ParseModelNumber(text), number) << text;
  }
}

TEST_F(NICAdapterTest, LookupReadsTheCatalogueRow) {
  SupportedNIC kd1;
  ASSERT_TRUE(kd1.Lookup("Orvan KD1 Dual Port Gigabit Server Adapter"));
  EXPECT_EQ(kd1.GetModelId(), "KD1");
  EXPECT_EQ(kd1.GetModelName(), "Orvan KD1 Dual Port Gigabit Server Adapter");
  EXPECT_EQ(kd1.GetMultiPort(), 1);
  EXPECT_EQ(kd1.GetEmbedded(), 0);
  EXPECT_EQ(kd1.GetSupportedMbit(), 1000);
  EXPECT_EQ(kd1.GetSupportedPci().GetModeCode(), PCIBusMode::kPciX133);

  SupportedNIC module;
  ASSERT_TRUE(module.Lookup("Orvan KD3135 Dual Port Upgrade Module"));
  EXPECT_EQ(module.GetDaughterCard(), 1);

  SupportedNIC unknown;  // a model number without a catalogue row
  // True means that a model number was read, not that a row exists. Without a row the texts stay
  // empty and the slowest listed bus mode remains, so callers have to look at the model id.
  EXPECT_TRUE(unknown.Lookup("Telvar KD4242 Fast Ethernet"));
  EXPECT_EQ(unknown.GetModelId(), "");
  EXPECT_EQ(unknown.GetModelName(), "");
  EXPECT_EQ(unknown.GetMultiPort(), 0);
  EXPECT_EQ(unknown.GetSupportedPci().GetModeCode(), PCIBusMode::kPci32At33);

  SupportedNIC none;
  // A negative number is parsed but refused as a model, just like a description without a known
  // prefix.
  EXPECT_FALSE(none.Lookup("Telvar KD-12 adapter"));
  EXPECT_FALSE(none.Lookup("Acme Ethernet"));

  NICPort port;
  port.SetPciDescription("Telvar KD7170 Dual Port Gigabit Server Adapter");
  // The port searches by its own PCI description, which has to be set before this call.
  ASSERT_TRUE(port.LookupSupportedNic());
  EXPECT_TRUE(port.IsGigabitCapable());
  EXPECT_FALSE(port.IsEmbedded());
}

// A card marked multi-port should have two ports, any other card one. The base card and its
// upgrade module add up: 2 + 1 = 3. Disabled ports are the expected ones minus those found.
TEST_F(NICAdapterTest, PortCountsWithAnUpgradeModule) {
  NICAdapter adapter;
  EXPECT_EQ(adapter.GetNicId(), -1);
  EXPECT_EQ(adapter.GetCntlrType(), KZRController::kNetworkAdapter);
  EXPECT_EQ(adapter.GetObjectName(), "NICAdapter");
  adapter.SetPCISlot(2);
  adapter.ApplySupportedNic(Card("KD3134", "Base", 1, 1));
  // A card marked as a daughter card fills the module's place and leaves the base card as it is,
  // so both names appear in the details and in the tree label.
  adapter.ApplySupportedNic(Card("KD3135", "Module", 0, 0, 1));
  for (int32_t n : {1, 2, 3}) adapter.AddPort(&SinglePort(n));
  // The counts are worked out by this call, so it has to come after the cards and ports have been
  // added.
  adapter.ComputePortCounts();
  EXPECT_EQ(adapter.GetExpectedPorts(), 3);
  EXPECT_EQ(adapter.GetDisabledPorts(), 0);
  EXPECT_EQ(adapter.GetTotalPortCount(), 3);
  EXPECT_EQ(adapter.GetConnectedPortCount(), 3);
  EXPECT_EQ(adapter.GetModelName(), "Base");
  EXPECT_EQ(adapter.GetDaughterModelName(), "Module");
  EXPECT_EQ(adapter.GetSupportedMode().GetModeCode(), 64);
  const std::vector<std::string> lines = adapter.GetConfigDetails();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "Base");
  EXPECT_EQ(lines[2], "Module");
  EXPECT_EQ(lines[4], "3<!=KNCT_Physical_Ports=KZRMSG> Physical Ports<!/KNCT_Physical_Ports>");
  EXPECT_EQ(adapter.GetTreeLabel(), "KD3134+KD3135<!=KNCT_In_Slot=KZRMSG> in Slot <!/KNCT_In_Slot>2");

  NICAdapter more;  // more ports found than the card should have
  more.ApplySupportedNic(Card("KD3120", "Single", 0));
  more.AddPort(&SinglePort(1));
  more.AddPort(&SinglePort(2));
  more.ComputePortCounts();
  // One port expected and two found gives 1 - 2 = -1. The total is still the expected number.
  EXPECT_EQ(more.GetDisabledPorts(), -1);
  EXPECT_EQ(more.GetTotalPortCount(), 1);
}

// An adapter known from its card alone has its expected ports counted as disabled. That is an
// issue for an expansion card, but not for slot 0, which stands for the system board.
TEST_F(NICAdapterTest, CardsWithoutPorts) {
  const std::string disabled =
      "<!=KNCT_All_Ports=KZRMSG>All ports on this expansion card are disabled.<!/KNCT_All_Ports>";
  NICAdapter slot4;
  slot4.SetPCISlot(4);
  // The card takes an upgrade module and none was added, which is why the details carry a line
  // saying so.
  slot4.ApplySupportedNic(Card("KD3120", "Orvan KD3120", 0, 1));
  slot4.ComputePortCounts();
  EXPECT_EQ(slot4.GetConfigIssues(), NICAdapter::kAllPortsDisabled);
  EXPECT_EQ(slot4.GetConfigDetails(),
            (std::vector<std::string>{"<!=KNCT_NIC_Configuration=KZRMSG>*NIC Configuration<!/KNCT_NIC_Configuration>",
                                      "Orvan KD3120",
                                      "<!=KNCT_No_Upgrade_Module=KZRMSG>No upgrade module "
                                      "configured.<!/KNCT_No_Upgrade_Module>",
                                      slot4.GetPciModeText(),
                                      "<!=KNCT_1_Physical_Port=KZRMSG>1 Physical Port<!/KNCT_1_Physical_Port>"
                                      "<!=KNCT_1_Disabled=KZRMSG>&nbsp;(1 disabled)<!/KNCT_1_Disabled>",
                                      "<br>",
                                      "<!=KNCT_Configuration_Issues=KZRMSG>*Configuration Issues<!/"
                                      "KNCT_Configuration_Issues>",
                                      disabled}));
  std::vector<std::string> lines;
  EXPECT_TRUE(slot4.AppendConfigIssues(lines));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"<b>KD3120<!=KNCT_In_Slot=KZRMSG> in Slot <!/KNCT_In_Slot>4:</b>", disabled}));

  NICAdapter board;  // on the system board
  board.SetPCISlot(0);
  board.ApplySupportedNic(Card("KD3", "Embedded dual", 1));
  board.ComputePortCounts();
  EXPECT_EQ(board.GetConfigIssues(), 0);
  // The port line is at index 3 here and at 4 above, because this card takes no upgrade module and
  // the line about it is left out.
  EXPECT_EQ(board.GetConfigDetails()[3], "2<!=KNCT_Physical_Ports=KZRMSG> Physical Ports<!/KNCT_Physical_Ports>"
                                         "<!=KNCT_Parenthesis_First=KZRMSG>&nbsp;(<!/KNCT_Parenthesis_First>2"
                                         "<!=KNCT_Disabled=KZRMSG>&nbsp;disabled)<!/KNCT_Disabled>");
  lines.clear();
  // The return value tells whether there are issues. Without one, a single line is appended all
  // the same.
  EXPECT_FALSE(board.AppendConfigIssues(lines));
  EXPECT_EQ(lines, std::vector<std::string>{"<b>KD3<!=KNCT_Integrated=KZRMSG> (integrated)<!/KNCT_Integrated>:</b>"
                                            "<!=KNCT_No_Configuration_Issues=KZRMSG>&nbsp;No configuration issues "
                                            "identified.<!/KNCT_No_Configuration_Issues>"});
}

TEST_F(NICAdapterTest, IssueBitsFromThePorts) {
  struct Case {
    const char* what;
    int32_t slot;
    std::function<void(NICAdapter&)> ports;
    int32_t mask;
  };
  // The arguments of Port are number, team type, role, link, duplex, card speed and embedded flag.
  // Duplex 2 is half duplex. A 1000 Mbit card in the 100 Mbit team sets the reduced speed bit, but
  // an embedded port in slot 0 does not. One port can set two bits: an undetermined link also
  // leaves the adapter without a connected port.
  const Case cases[] = {
      {"healthy", 3, [&](NICAdapter& a) { a.AddPort(&SinglePort(1)); }, 0},
      {"half duplex", 3, [&](NICAdapter& a) { a.AddPort(&Port(1, 2, 2, 2, 2)); }, NICAdapter::kHalfDuplex},
      {"reduced speed", 3, [&](NICAdapter& a) { a.AddPort(&Port(1, 2, 2, 2, 3, 1000)); }, NICAdapter::kReducedSpeed},
      {"reduced speed on the system board", 0, [&](NICAdapter& a) { a.AddPort(&Port(1, 2, 2, 2, 3, 1000, 1)); }, 0},
      {"no port connected", 3, [&](NICAdapter& a) { a.AddPort(&SinglePort(1, 3)); }, NICAdapter::kNoPortConnected},
      {"link undetermined", 3, [&](NICAdapter& a) { a.AddPort(&SinglePort(1, 0)); },
       NICAdapter::kUnknownConfiguration | NICAdapter::kNoPortConnected},
      {"team member without a link", 3,
       [&](NICAdapter& a) {
         // This member has a link, so the adapter counts as connected and the second port sets
         // only the bit for the unconnected member.
         a.AddPort(&Port(1, 9, 4, 2));
         a.AddPort(&Port(2, 9, 4, 3));
       },
       NICAdapter::kMemberNotConnected},
      {"connected with undetermined role", 0, [&](NICAdapter& a) { a.AddPort(&Port(1, 7, 2, 2)); }, 0},
      {"undetermined role without a link", 0, [&](NICAdapter& a) { a.AddPort(&Port(1, 7, 2, 1)); },
       NICAdapter::kUnknownConfiguration | NICAdapter::kMemberNotConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NICAdapter adapter;
    adapter.SetPCISlot(c.slot);
    c.ports(adapter);
    EXPECT_EQ(adapter.GetConfigIssues(), c.mask);
    EXPECT_EQ(adapter.HasConfigIssues(), c.mask != 0);
  }

  NICAdapter all;  // every text, in bit order
  all.SetPCISlot(3);
  // Port 1 brings half duplex and reduced speed; port 2, a team member with an undetermined link,
  // adds the unknown configuration and the unconnected member. Port 1 is connected, so there is no
  // text about the adapter having no connection.
  all.AddPort(&Port(1, 2, 2, 2, 2, 1000));
  all.AddPort(&Port(2, 9, 4, 0));
  std::vector<std::string> lines;
  EXPECT_TRUE(all.AppendIssueTexts(lines));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("KNCT_Unknown_Configuration"), std::string::npos);
  EXPECT_NE(lines[1].find("KNCT_Half_Duplex_Mode"), std::string::npos);
  EXPECT_NE(lines[2].find("KNCT_Reduced_Speed"), std::string::npos);
  EXPECT_NE(lines[3].find("KNCT_Member_Network"), std::string::npos);
}

// The adapter takes the worst level among its connected ports, and the message follows that level:
// 3130, 3120 or 3114.
TEST_F(NICAdapterTest, AnalysisFromTheConnectedPorts) {
  NICAdapter adapter;
  adapter.SetPCISlot(1);
  NICPort& busy = SinglePort(1);
  NICPort& calm = SinglePort(2);
  NICPort& standby = Port(3, 4, 3, 2);
  adapter.AddPort(&busy);
  adapter.AddPort(&calm);
  adapter.AddPort(&standby);
  // The length is passed on to the ports, so their histories and the adapter's fill at the same
  // time.
  adapter.SetHistoryLength(2);
  EXPECT_EQ(busy.GetHistoryLength(), 2);
  EXPECT_EQ(adapter.BytesSent().GetHistoryLength(), 2);

  Sample(adapter, 1);
  // One sample of two is too few for a level, so the status stays 0 with message 3100.
  adapter.AnalyzePerformance();
  EXPECT_EQ(adapter.GetStatus(), 0);
  EXPECT_EQ(adapter.GetAnalysisMsgId(), 3100);

  Sample(adapter, 1);
  // A send average of 70 puts this port at level 3 and lifts the whole adapter, although the
  // second port stays at 1.
  Utilization(busy, 70, 10);
  Utilization(calm, 10, 10);
  adapter.AnalyzePerformance();
  EXPECT_EQ(busy.GetStatus(), 3);
  EXPECT_EQ(calm.GetStatus(), 1);
  EXPECT_EQ(standby.GetStatus(), 1);
  EXPECT_EQ(adapter.GetStatus(), 3);
  EXPECT_EQ(adapter.GetAnalysisMsgId(), 3130);
  EXPECT_TRUE(adapter.IsPerformanceKnown());

  // The new samples push out the old 70s. An average of 55 is level 2, and 5 further down is level
  // 1.
  Utilization(busy, 55, 10);
  adapter.AnalyzePerformance();
  EXPECT_EQ(adapter.GetStatus(), 2);
  EXPECT_EQ(adapter.GetAnalysisMsgId(), 3120);
  Utilization(busy, 5, 10);
  adapter.AnalyzePerformance();
  EXPECT_EQ(adapter.GetStatus(), 1);
  EXPECT_EQ(adapter.GetAnalysisMsgId(), 3114);

  // The standby port at a high level does not raise the adapter's subtree.
  Utilization(busy, 55, 10);
  adapter.AnalyzePerformance();
  // Set by hand after the analysis, since the analysis itself gives this port level 1.
  standby.SetStatus(3);
  EXPECT_EQ(adapter.GetSubtreeStatus(), 2);
  EXPECT_EQ(busy.GetStoredSubtreeStatus(), 2);

  // With no connected port there is no load to judge: the level is normal, but message 3113
  // replaces 3114.
  NICAdapter idle;
  idle.SetPCISlot(2);
  idle.AddPort(&SinglePort(1, 3));
  idle.SetHistoryLength(2);
  Sample(idle, 2);
  idle.AnalyzePerformance();
  EXPECT_EQ(idle.GetStatus(), 1);
  EXPECT_EQ(idle.GetAnalysisMsgId(), 3113);

  NICAdapter unsure;
  unsure.SetPCISlot(2);
  unsure.AddPort(&SinglePort(1));
  // One connected port is enough for a level. The undetermined one just clears IsPerformanceKnown,
  // so the message stays 3114.
  unsure.AddPort(&SinglePort(2, 0));  // connection state undetermined
  unsure.SetHistoryLength(2);
  Sample(unsure, 2);
  unsure.AnalyzePerformance();
  EXPECT_FALSE(unsure.IsPerformanceKnown());
  EXPECT_EQ(unsure.GetAnalysisMsgId(), 3114);
}

TEST_F(NICAdapterTest, PortsSortedIntoTheTree) {
  NICAdapter adapter;
  adapter.SetPCISlot(5);
  adapter.ApplySupportedNic(Card("KD1", "Dual", 1));
  // The ports are added in reverse order, so that sorting by port number has something to change.
  NICPort& second = SinglePort(2, 3);
  NICPort& first = SinglePort(1, 3);
  adapter.AddPort(&second);
  adapter.AddPort(&first);
  EXPECT_EQ(first.GetAdapter(), &adapter);

  // Without a file only the first port gets its keys.
  adapter.SetNodeKey("NIC-NA-0");
  // Writing stops at the first port, which has its key by then; the next one still has the default
  // "Unknown".
  EXPECT_FALSE(adapter.WriteTreeRecord(nullptr));
  EXPECT_EQ(second.GetNodeKey(), "NIC-NA-0-NP-0");
  EXPECT_EQ(first.GetNodeKey(), "Unknown");

  // Sorting must come before the ports enter the tree, because child order and the number at the
  // end of each key follow the list position.
  adapter.SortPorts();
  adapter.AddPortsToTree();
  ASSERT_EQ(adapter.GetChildCount(), 2);
  EXPECT_EQ(adapter.GetChild(0), &first);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Keys are given anew on each write: port 2 had the key ending in 0 and now gets the one ending
  // in 1.
  EXPECT_TRUE(adapter.WriteTreeRecord(file));
  std::rewind(file);
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buffer, n), "\"NIC-NA-0\",  4, \"NIC-NA-0-NP-0\",  \"\\x3c!=KNPT_Port_Tree=KZRMSG\\x3ePort "
                                    "\\x3c!/KNPT_Port_Tree\\x3e1\",  0, NICPort \n"
                                    "\"NIC-NA-0\",  4, \"NIC-NA-0-NP-1\",  \"\\x3c!=KNPT_Port_Tree=KZRMSG\\x3ePort "
                                    "\\x3c!/KNPT_Port_Tree\\x3e2\",  0, NICPort \n");

  NICAdapter empty;
  // With no ports nothing has to be written, so a null file is no failure.
  EXPECT_TRUE(empty.WriteTreeRecord(nullptr));
}

TEST_F(NICAdapterTest, MetricsSumThePorts) {
  NICAdapter adapter;
  adapter.AddPort(&SinglePort(1));
  adapter.AddPort(&SinglePort(2));
  // Builds the lists for the adapter and its ports in one call: two metrics for the adapter, four
  // for a port.
  ASSERT_TRUE(adapter.BuildCounterLists());
  ASSERT_EQ(adapter.GetGraphMetrics().size(), 2u);
  EXPECT_EQ(adapter.GetGraphMetrics()[0], &adapter.BytesSent());
  EXPECT_EQ(m_members[0]->port.GetGraphMetrics().size(), 4u);
  // Building a second time replaces the list and does not add the same metrics again.
  EXPECT_TRUE(adapter.BuildCounterList());
  EXPECT_EQ(adapter.GetGraphMetrics().size(), 2u);

  // Without team rates the ports carry nothing.
  adapter.ComputeMetrics();
  // A sample is taken even when there is no rate, as a zero, so that the history keeps growing
  // with each round.
  EXPECT_EQ(adapter.BytesSent().GetCount(), 1);
  EXPECT_EQ(adapter.BytesPerSec().GetValue(), 0.0);
  EXPECT_EQ(m_members[1]->port.BytesSent().GetCount(), 1);
}

class NICAdapterRowsTest : public NICAdapterTest {
 protected:
  // The database has to be activated before connecting. The tables are emptied because the tests
  // look rows up by adapter or port number alone.
  void SetUp() override {
    nictest::Database().Activate();
    auto c = DbFixture::Connect(DbFixture::kOwnDsn);
    for (const char* table : {"NIC_Cfg", "NIC_Port_Cfg", "NIC_Metrics", "NIC_Port_Metrics"}) {
      // Execute and Close yield an error value, so false means success.
      ASSERT_FALSE(c->Execute(std::string("DELETE FROM ") + table));
    }
    EXPECT_FALSE(c->Close());
  }
  // Returns false when the connection or a statement fails; the connection is closed in both
  // statement outcomes.
  static bool Run(const std::vector<std::string>& statements) {
    KZRDatabase db;
    if (!db.OpenConnection()) return false;
    const bool ok = db.ExecuteSQLQuery(statements);
    db.CloseConnection();
    return ok;
  }
  static std::string Field(const std::string& query, const std::string& field) {
    return KZRDatabase().ExecuteForFieldValue(query, field);
  }
};

// Runs the generated statements and reads the values back, which proves the quoting and the column
// order better than comparing text alone. Each list holds one row for the adapter and one for each
// of the two ports.
TEST_F(NICAdapterRowsTest, RowsRunOnTheDatabase) {
  NICAdapter adapter;
  adapter.SetNicId(1);
  adapter.SetPCISlot(5);
  // The apostrophe has to be doubled in the statement while the double quotes stay as they are.
  // Reading the row back must give the single apostrophe again.
  adapter.ApplySupportedNic(Card("KD1", "Orvan's \"Dual\" Adapter", 1));
  NICPort& port = SinglePort(2);
  // The port row takes its model name from this description, not from the name of the port's card.
  port.SetPciDescription("Orvan KD1 Port's function");
  adapter.AddPort(&port);
  adapter.AddPort(&SinglePort(1, 3));

  std::vector<std::string> cfg;
  adapter.AppendConfigSQL("KZRTEST0001", "2026-12-14 09:00:00", cfg);
  ASSERT_EQ(cfg.size(), 3u);
  // The statement is compared with its runs of tabs, so a change in its layout fails here too.
  EXPECT_EQ(cfg[0], "INSERT INTO NIC_Cfg( \t\t\t\t\t\tServer_Id, \t\t\t\t\t\tCfg_Time, \t\t\t\t\t\tNIC_Id, "
                    "\t\t\t\t\t\tPCI_Slot, \t\t\t\t\t\tModel_Name) \t\t\t\t\tValues('KZRTEST0001',"
                    "'2026-12-14 09:00:00',1,5,'Orvan''s \"Dual\" Adapter')");
  ASSERT_TRUE(Run(cfg));
  EXPECT_EQ(Field("SELECT Model_Name FROM NIC_Cfg WHERE NIC_Id = 1", "Model_Name"), "Orvan's \"Dual\" Adapter");
  EXPECT_EQ(Field("SELECT Model_Name FROM NIC_Port_Cfg WHERE Port_Id = 2", "Model_Name"), "Orvan KD1 Port's function");

  adapter.SetHistoryLength(2);
  port.SendUtilization().SetHistoryLength(2);
  adapter.ComputeMetrics();
  adapter.ComputeMetrics();
  // Added after two rounds without traffic, so the row has to carry this latest sample and not an
  // average with the zeros before it.
  port.BytesSent().AddSample(234.5);
  port.SendUtilization().AddSample(12.25);
  adapter.AnalyzePerformance();
  adapter.GetSubtreeStatus();
  // Numbering continues after the given number, so the adapter gets 8.
  adapter.NumberNodes(7);
  std::vector<std::string> metrics;
  adapter.AppendMetricsSQL("KZRTEST0001", "2026-12-14 09:00:00", "2026-12-14 09:02:00", metrics);
  ASSERT_EQ(metrics.size(), 3u);
  EXPECT_EQ(metrics[0].rfind("INSERT INTO NIC_Metrics( \t\t\t\t\t\tServer_Id, ", 0), 0u);
  ASSERT_TRUE(Run(metrics));
  EXPECT_EQ(Field("SELECT Node_Seq FROM NIC_Metrics WHERE NIC_Id = 1", "Node_Seq"), "8");
  EXPECT_EQ(Field("SELECT NIC_Message FROM NIC_Metrics WHERE NIC_Id = 1", "NIC_Message"), "3114");
  // Compared as numbers, because database engines may write the same value with different digits.
  EXPECT_EQ(std::stod(Field("SELECT Bytes_Sent_Per_Sec FROM NIC_Port_Metrics WHERE Port_Id = 2", "Bytes_Sent_Per_Sec")),
            234.5);
  EXPECT_EQ(std::stod(Field("SELECT Send_Utilization FROM NIC_Port_Metrics WHERE Port_Id = 2", "Send_Utilization")),
            12.25);
  // Port 1 has no connection and keeps its own message, although the adapter above reports 3114.
  EXPECT_EQ(Field("SELECT Port_Message FROM NIC_Port_Metrics WHERE Port_Id = 1", "Port_Message"), "3213");
}

// The texts come from the database, which is why this test needs the fixture that activates it.
TEST_F(NICAdapterRowsTest, MessageTextsOfTheFamily) {
  NICPort port;
  port.SetStatusMessages(2, 3221, 3245);
  EXPECT_NE(port.GetAnalysisMessage().find("high"), std::string::npos);
  EXPECT_NE(port.GetActionMessage().find("gigabit switch port"), std::string::npos);
  NICAdapter adapter;
  adapter.SetStatusMessage(1, 3113);
  EXPECT_EQ(adapter.GetAnalysisMessage(), "No port of this network adapter is connected to a network.");
}

TEST_F(NICAdapterRowsTest, BothLanguagesHoldTheSameMessages) {
  const std::string source = kzr::test::SourceDir();
  // Removes the messages of adapters and ports, 3100 to 3299, and loads them again from one
  // language's script. A failed ASSERT leaves just this lambda.
  auto reload = [&](const std::string& language) {
    auto c = DbFixture::Connect(DbFixture::kOwnDsn);
    for (const char* table : {"Analysis_Message", "Action_Message"}) {
      ASSERT_FALSE(c->Execute(std::string("DELETE FROM ") + table + " WHERE Message_Id BETWEEN 3100 AND 3299"));
    }
    EXPECT_FALSE(c->Close());
    ASSERT_EQ(kzr::test::LoadScript(DbFixture::kOwnDsn, source + "/data/lang/" + language + "/nic.sql"), "");
  };
  auto count = [](const std::string& table) {
    return KZRDatabase().ExecuteForFieldValue(
        "SELECT COUNT(*) AS N FROM " + table + " WHERE Message_Id BETWEEN 3100 AND 3299", "N");
  };
  // Japanese comes first and English last, so the database is left with the texts that other tests
  // compare.
  reload("ja");
  EXPECT_EQ(count("Analysis_Message"), "19");
  EXPECT_EQ(count("Action_Message"), "10");
  NICPort port;
  port.SetStatusMessage(1, 3213);
  EXPECT_EQ(port.GetAnalysisMessage(), "ポートはネットワークに接続されていません。");
  reload("en");
  EXPECT_EQ(count("Analysis_Message"), "19");
  EXPECT_EQ(count("Action_Message"), "10");
  // The same port returns the English text without a new SetStatusMessage call, as the text is
  // read again each time.
  EXPECT_EQ(port.GetAnalysisMessage(), "The port is not connected to a network.");
}

}  // namespace
