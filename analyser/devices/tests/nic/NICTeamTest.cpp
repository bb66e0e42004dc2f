/*
 * Checks how a logical network interface names and describes itself, what it hands to its member
 * ports, and how it notices that the agent's values have moved. The plain tests build teams, ports
 * and an adapter in memory through setters and need no agent. The fixture tests keep one team
 * object and one agent row side by side: both start equal, a test changes one of them, and
 * InValidateConfig compares them over SNMP. The simulator and the log file outlive a single test,
 * so agent values are written again in SetUp and log checks look only at text added since a
 * remembered length.
 */
#include "analyser/devices/nic/NICTeam.h"

#include <gtest/gtest.h>

#include "analyser/devices/nic/NICAdapter.h"
#include "analyser/devices/nic/NICPort.h"
#include "analyser/devices/tests/nic/NicTestEnv.h"

namespace {

using nictest::Simulator;

const char kTeamText[] = "<!=KNTT_Team=KZRMSG>Team <!/KNTT_Team>";
const char kUnknownNic[] = "<!=KNTT_Unknown_Nic=KZRMSG>Unknown NIC<!/KNTT_Unknown_Nic>";

// One team type with the texts expected for it. An empty description vector means that
// AppendDescription adds no line at all, not an empty line.
struct NamingCase {
  int32_t type;
  const char* name;
  std::string support;
  std::vector<std::string> description;
};

TEST(NICTeamTest, NamesSupportAndDescriptionByType) {
  const std::string slb = "<b>SLB-2</b> <!=KNTT_Switch_Assisted_Load_Balancing_Team=KZRMSG>is a Switch Assisted "
                          "Load Balancing team.<!/KNTT_Switch_Assisted_Load_Balancing_Team>";
  const NamingCase cases[] = {
      {4,
       "NFT-2",
       kTeamText + std::string("NFT-2"),
       {"<b>NFT-2</b> <!=KNTT_Network_Fault_Tolerant_Team=KZRMSG>is a Network Fault Tolerant "
        "team.<!/KNTT_Network_Fault_Tolerant_Team>"}},
      {9, "SLB-2", kTeamText + std::string("SLB-2"), {slb}},
      {10,
       "TLB-2",
       kTeamText + std::string("TLB-2"),
       {"<b>TLB-2</b> <!=KNTT_Transmit_Load_Balancing_Team=KZRMSG>is a Transmit Load Balancing "
        "team.<!/KNTT_Transmit_Load_Balancing_Team>"}},
      {2, "", kUnknownNic, {}},  // a single port without members
      {7, "", kUnknownNic, {"<!=KNTT_Unknown_Support=KZRMSG> has unknown support.<!/KNTT_Unknown_Support>"}},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.type);
    NICTeam team;
    team.SetTeamType(c.type);
    // The number becomes the suffix of the name, so type 4 with number 2 gives "NFT-2". Types 2
    // and 7 get the same number and still have an empty name.
    team.SetTeamNumber(2);
    EXPECT_EQ(team.GetTeamName(), c.name);
    EXPECT_EQ(team.GetSupportName(), c.support);
    std::vector<std::string> lines;
    team.AppendDescription(lines);
    EXPECT_EQ(lines, c.description);
  }
  NICTeam team;
  EXPECT_EQ(team.GetObjectName(), "NICTeam");
  EXPECT_EQ(team.GetTreeLabel(), "<!=KNTT_Network_Team_Tree=KZRMSG>Network Team<!/KNTT_Network_Team_Tree>");
  EXPECT_TRUE(team.GetConfigDetails().empty());
  EXPECT_TRUE(team.GetConfigSQL("S", "T").empty());
  EXPECT_TRUE(team.GetMetricsSQL("S", "T", "U").empty());
}

TEST(NICTeamTest, SinglePortSupportNameWithAndWithoutAdapter) {
  NICTeam team;
  team.SetTeamType(NICTeam::kSinglePort);
  NICPort port;
  port.SetRole(NICPort::kRolePrimary);
  port.SetPortNumber(1);
  team.AddTeamPort(&port);
  const std::string prefix = "<!=KNTT_Port=KZRMSG>Port <!/KNTT_Port>1<!=KNTT_Of_2=KZRMSG> of <!/KNTT_Of_2>";
  // Without an adapter the port part is still complete; only the card's name falls back to the
  // unknown text.
  EXPECT_EQ(team.GetSupportName(), prefix + kUnknownNic);

  NICAdapter adapter;
  adapter.SetPCISlot(0);
  SupportedNIC kd;
  kd.SetCatalogueRow("KD2", "Embedded", 1, 0, 0, 0, 100, 16);
  adapter.ApplySupportedNic(kd);
  adapter.AddPort(&port);
  // Nothing was set on the team since the last call, so the name is not fixed when the port joins:
  // it follows the adapter that the port belongs to now.
  EXPECT_EQ(team.GetSupportName(), prefix + "KD2<!=KNCT_Integrated=KZRMSG> (integrated)<!/KNCT_Integrated>");
}

TEST(NICTeamTest, MembersGetRoleSpeedAndConnectionCount) {
  NICTeam team;
  team.SetTeamType(NICTeam::kFaultTolerant);
  team.SetPortQty(2);
  team.SetOperatingBps(100000000);
  team.SetTeamNumber(1);
  team.SetMemberIndexes({1, 2});
  NICPort active, standby;
  active.SetRole(NICPort::kRolePrimary);
  active.SetLinkStatus(NICPort::kLinkConnected);
  standby.SetRole(NICPort::kRoleSecondary);
  // Any state other than kLinkConnected will do here; it makes this member the one that lowers the
  // connected count to 1 of 2 and raises the configuration issue.
  standby.SetLinkStatus(3);
  team.AddTeamPort(&active);
  team.AddTeamPort(&standby);

  EXPECT_EQ(team.GetConnectedPorts(), 1);
  EXPECT_EQ(team.GetConfigIssues(), 1);  // a member is not connected
  EXPECT_EQ(active.GetTeam(), &team);
  // The member's role comes from the team type together with the port's own role: in a fault
  // tolerant team primary turns into active and secondary into standby.
  EXPECT_EQ(active.GetTeamRole(), NICPort::kRoleFaultTolerantActive);
  EXPECT_EQ(active.GetOperatingBps(), 100000000);
  EXPECT_EQ(standby.GetTeamRole(), NICPort::kRoleFaultTolerantStandby);
  EXPECT_EQ(standby.GetOperatingBps(), 0);  // not connected: no speed given

  std::vector<std::string> lines;
  team.AppendDescription(lines);
  // One line for the team itself and one for each of the two members. The assertion is fatal
  // because the lines below index the vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Active");  // the members have no adapter
  EXPECT_EQ(lines[2], "Standby");

  // The counterpart to the team above: its only member is connected, so no issue is reported.
  NICTeam healthy;
  healthy.SetTeamType(NICTeam::kSinglePort);
  NICPort linked;
  linked.SetLinkStatus(NICPort::kLinkConnected);
  healthy.AddTeamPort(&linked);
  EXPECT_EQ(healthy.GetConfigIssues(), 0);
}

class NICTeamCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_session = nictest::OpenSession("nic");
    // Brings agent row 1 to the same type, port count and speed as m_team below, whatever an
    // earlier test left there. Without this a test could start with a difference that it did not
    // make.
    Agent(4, 2, 1000000000u);
    m_team.SetMapIndex(1);
    m_team.SetTeamType(4);
    m_team.SetPortQty(2);
    m_team.SetOperatingBps(1000000000);
  }
  // Writes the three columns that the check compares. The ".1" is the row of SetMapIndex(1), so
  // both have to change together. The speed goes out as an unsigned Gauge32 because a signed
  // 32-bit integer ends at 2147483647.
  void Agent(int32_t type, int32_t qty, uint32_t bps) {
    ASSERT_TRUE(Simulator().SetInteger("nic", m_team.kTeamTypeColumn + std::string(".1"), type));
    ASSERT_TRUE(Simulator().SetInteger("nic", m_team.kPortQtyColumn + std::string(".1"), qty));
    ASSERT_TRUE(Simulator().SetUnsigned("nic", m_team.kOperatingBpsColumn + std::string(".1"), nictest::kGauge32, bps));
  }
  std::unique_ptr<SnmpSession> m_session;
  NICTeam m_team;
};

TEST_F(NICTeamCheckTest, UnchangedColumnsAreNoChangeAndLogNothing) {
  EXPECT_EQ(m_team.GetOperatingBpsOid(), ".1.3.6.1.4.1.232.18.2.2.1.1.14.1");
  const std::string before = nictest::ReadLog();
  EXPECT_FALSE(m_team.InValidateConfig(*m_session));
  EXPECT_EQ(nictest::ReadLog(), before);

  // A speed of 2^31 bit/s and more is read unsigned and stays the same value.
  Agent(4, 2, 2500000000u);
  // Read as a signed 32-bit number, 2500000000 would come out as -1794967296 and look like a
  // change.
  m_team.SetOperatingBps(2500000000LL);
  EXPECT_FALSE(m_team.InValidateConfig(*m_session));
}

TEST_F(NICTeamCheckTest, ChangedSpeedIsLoggedAndReported) {
  // Only the speed differs from m_team, yet the log is expected to list all three values, the
  // equal ones included.
  Agent(4, 2, 100000000u);
  const size_t before = nictest::ReadLog().size();
  EXPECT_TRUE(m_team.InValidateConfig(*m_session));
  const std::string added = nictest::ReadLog().substr(before);
  const std::string agent = nictest::Simulator().Address();
  for (const std::string& text : std::vector<std::string>{
           agent + " - In NICTEAM invalidate config - Begin\n", ": new iTeam Type = 4 - old m_iTeam Type = 4\n",
           ": new Port Qty = 2 - old m_iPortQty = 2\n",
           ": new iOperatingBps = 100000000 - old m_iOperatingBps = 1000000000\n",
           agent + " - In NICTEAM invalidate config - End\n"}) {
    // Each text is searched for on its own, so their order and other lines between them do not
    // matter to this test.
    EXPECT_NE(added.find(text), std::string::npos) << text << " in " << added;
  }
  EXPECT_EQ(m_team.GetOperatingBps(), 1000000000);  // kept: the subsystem reloads
}

TEST_F(NICTeamCheckTest, AnAgentThatStopsAnsweringIsAChange) {
  NICTeam gone;
  gone.SetMapIndex(9);  // no such row
  const size_t before = nictest::ReadLog().size();
  // True alone would not tell a failed read from a differing value, so the log line below pins
  // down that the first read failed.
  EXPECT_TRUE(gone.InValidateConfig(*m_session));
  EXPECT_NE(
      nictest::ReadLog().substr(before).find(Simulator().Address() + " - NICTeam::InValidateConfig SNMPGet 1 failed"),
      std::string::npos);
}

}  // namespace
