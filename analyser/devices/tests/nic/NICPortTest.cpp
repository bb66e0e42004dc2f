/*
 * Checks NICPort against hand-worked tables: which role, connection state, issues, message
 * numbers, rates and page texts follow from a port's raw values and the NICTeam it is linked to.
 * Most tests fill in a team and a port, link them, have the port derive its state and then read
 * the results; the derived values are stored, so inputs must be set first. The rate tests push
 * counters through a simulated agent into a NetworkInterface, then through the team to its ports.
 * The last fixture compares a port's stored values with what the agent now reports and reads the
 * log as evidence.
 */
#include <gtest/gtest.h>

#include "analyser/devices/nic/IPAddressList.h"
#include "analyser/devices/nic/NICAdapter.h"
#include "analyser/devices/nic/NICPort.h"
#include "analyser/devices/nic/NICTeam.h"
#include "analyser/devices/nic/NetworkInterface.h"
#include "analyser/devices/tests/nic/NicTestEnv.h"

namespace {

using nictest::Simulator;

// Texts carry a key and an English default inside markers, and the tests compare them byte for
// byte, so a change to a key or even a space in NICPort's output has to be repeated here.
const char k100Mbps[] = "<!=KNPT_100_Mbps=KZRMSG>100 Mbps<!/KNPT_100_Mbps>";
const char k1Gigabit[] = "<!=KNPT_1_Gigabit=KZRMSG>1 Gigabit<!/KNPT_1_Gigabit>";
const char kPortText[] = "<!=KNPT_Port_Tree=KZRMSG>Port <!/KNPT_Port_Tree>";

// A port in a logical interface of the given type, as the network subsystem
// links them, on a card of the given top speed.
struct Rig {
  // The raw values are set and the port is linked before the last two calls, because connection
  // state and action message are worked out from the port and its team together. The operating
  // speed comes from the team while the top speed comes from the card's catalogue row, so teamBps
  // and mbit can be made to disagree, as 100 Mbit/s on a 1000 Mbit/s card.
  Rig(int32_t teamType, int32_t role, int32_t link, int32_t duplex, int32_t mbit, int64_t teamBps = 100000000) {
    team.SetTeamType(teamType);
    team.SetPortQty(1);
    team.SetTeamNumber(1);
    team.SetOperatingBps(teamBps);
    port.SetPortNumber(1);
    port.SetRole(role);
    port.SetLinkStatus(link);
    port.SetDuplexState(duplex);
    port.SupportedNic().SetCatalogueRow("KD9", "Card", 0, 0, 0, 0, mbit, 16);
    team.AddTeamPort(&port);
    port.SetConnectionState();
    port.SetActionMessage();
  }
  NICTeam team;
  NICPort port;
};

// Gathers the texts in a fresh vector, since AppendIssueTexts adds to whatever list it is given.
std::vector<std::string> Issues(NICPort& port) {
  std::vector<std::string> lines;
  port.AppendIssueTexts(lines);
  return lines;
}

// The agent's role number means different things under different team types: role 2 gives code 0
// under type 2, 1 under type 4 and 4 under type 10. Code 6 stands for a pair that does not fit,
// and SetTeamRole then returns false.
TEST(NICPortTest, TeamRoleFromTypeAndRole) {
  struct Case {
    int32_t type, role, code;
    bool balancing;
  };
  const Case cases[] = {
      {2, 2, 0, false}, {2, 3, 6, false}, {4, 2, 1, false}, {4, 3, 2, false}, {4, 4, 6, false}, {9, 4, 3, true},
      {9, 2, 6, true},  {10, 2, 4, true}, {10, 3, 5, true}, {10, 4, 6, true}, {7, 2, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " role " << c.role);
    NICPort port;
    port.SetRole(c.role);
    EXPECT_EQ(port.SetTeamRole(c.type), c.code != 6);
    EXPECT_EQ(port.GetTeamRole(), c.code);
    // Balancing depends on the team type alone, not on a valid role: type 9 with role 2 yields
    // code 6 and still counts as load balancing.
    EXPECT_EQ(port.IsLoadBalancing(), c.balancing);
  }
  NICPort alone;  // a port without a logical interface
  EXPECT_EQ(alone.GetTeamRole(), NICPort::kRoleUndetermined);
  EXPECT_EQ(alone.GetConnectionState(), NICPort::kUndetermined);
  EXPECT_EQ(alone.GetObjectName(), "NICPort");
}

// Speeds round down to 10 Mbit/s, 100 Mbit/s or 1 Gbit/s, so 99,999,999 becomes 10,000,000 and
// 150,000,000 becomes 100,000,000. Anything lower, even 0, ends at 10,000,000, which keeps the
// byte rate above zero. The input is 64 bits wide because 2,500,000,000 does not fit in a signed
// 32-bit integer.
TEST(NICPortTest, SpeedSnapsToTheKnownRates) {
  const std::pair<int64_t, int32_t> cases[] = {
      {150000000, 100000000}, {2500000000LL, 1000000000}, {1000000000, 1000000000}, {99999999, 10000000},
      {0, 10000000},          {100000000, 100000000},
  };
  for (const auto& [in, out] : cases) {
    NICPort port;
    EXPECT_TRUE(port.SetSpeed(in));
    EXPECT_EQ(port.GetOperatingBps(), out) << in;
    EXPECT_EQ(port.GetOperatingBytesPerSec(), out / 8) << in;
  }
}

TEST(NICPortTest, ConnectedSinglePortAtFullSpeed) {
  // Link 2 is connected and duplex 3 is full. With the team's default 100 Mbit/s equal to the
  // card's top speed no issue bit is set, and the sentence ends in "(maximum)".
  Rig rig(NICTeam::kSinglePort, 2, 2, 3, 100);
  NICPort& port = rig.port;
  EXPECT_EQ(port.GetConnectionState(), NICPort::kConnected);
  EXPECT_EQ(port.GetConfigIssues(), 0);
  EXPECT_EQ(port.GetPortActionMsgId(), 3243);
  EXPECT_EQ(port.GetSpeedSentence(), "<!=KNPT_Operating_At=KZRMSG>Operating at <!/KNPT_Operating_At>" +
                                         std::string(k100Mbps) +
                                         "<!=KNPT_Maximum=KZRMSG>&nbsp;(maximum).<!/KNPT_Maximum>");
  EXPECT_TRUE(port.CountsForAdapter());
  EXPECT_TRUE(port.CountsForAnalysis());
}

TEST(NICPortTest, ConnectedBelowGigabit) {
  // The card can do 1000 Mbit/s but the team runs at 100, which sets issue bit 0x10 and changes
  // both the action number and the end of the speed sentence.
  Rig rig(NICTeam::kSinglePort, 2, 2, 3, 1000);
  EXPECT_EQ(rig.port.GetConfigIssues(), 0x10);
  EXPECT_EQ(rig.port.GetPortActionMsgId(), 3245);
  EXPECT_EQ(rig.port.GetSpeedSentence(), "<!=KNPT_Operating_At=KZRMSG>Operating at <!/KNPT_Operating_At>" +
                                             std::string(k100Mbps) +
                                             "<!=KNPT_1_Gigabit_Supported=KZRMSG>&nbsp;(1 Gigabit supported).<!/"
                                             "KNPT_1_Gigabit_Supported>");
  EXPECT_EQ(Issues(rig.port), (std::vector<std::string>{"<!=KNPT_Running_Port=KZRMSG>This port is running at a "
                                                        "reduced speed.<!/KNPT_Running_Port>"}));

  // Here team and card agree on 1 Gbit/s, so bit 0x10 stays clear and only the duplex bit 0x08
  // remains.
  Rig gigabit(NICTeam::kSinglePort, 2, 2, 2, 1000, 1000000000);  // half duplex
  EXPECT_EQ(gigabit.port.GetConfigIssues(), 0x08);
  EXPECT_EQ(gigabit.port.GetPortActionMsgId(), 3246);
}

TEST(NICPortTest, StatesIssuesAndMessagesOfPortsOutOfService) {
  struct Case {
    const char* what;
    int32_t teamType, role, link, duplex;
    int32_t state, issues, level, message;
  };
  // State 2 means some input could not be determined, and a link of 2 does not prevent it if
  // duplex or team role is unknown. State 1 is a port known to be idle. Issue values are bits that
  // add up: an unknown link (0x01) under an unknown team type (0x02) gives 0x03. A missing link is
  // an issue (0x20) only for the team member; the single port reports none.
  const Case cases[] = {
      {"link undetermined, single port", 2, 2, 1, 3, 2, 0x01, 0, 3202},
      {"link undetermined, no team role", 7, 2, 1, 3, 2, 0x01 | 0x02, 0, 3202},
      {"connected, duplex undetermined", 2, 2, 2, 0, 2, 0x04, 0, 3202},
      {"connected, team role undetermined", 7, 2, 2, 3, 2, 0x02, 0, 3202},
      {"standby", 4, 3, 2, 3, 1, 0, 1, 3212},
      {"single port without a link", 2, 2, 3, 3, 1, 0, 1, 3213},
      {"team member without a link", 9, 4, 4, 3, 1, 0x20, 1, 3213},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.teamType, c.role, c.link, c.duplex, 100);
    EXPECT_EQ(rig.port.GetConnectionState(), c.state);
    EXPECT_EQ(rig.port.GetConfigIssues(), c.issues);
    EXPECT_EQ(rig.port.GetPortActionMsgId(), 0);
    // Two samples fill a history of two, so the message checked below cannot be the one for too
    // little history, 3200.
    rig.port.SetHistoryLength(2);
    rig.port.ComputeMetrics();
    rig.port.ComputeMetrics();
    rig.port.AnalyzePerformance();
    EXPECT_EQ(rig.port.GetStatus(), c.level);
    EXPECT_EQ(rig.port.GetAnalysisMsgId(), c.message);
    EXPECT_EQ(rig.port.BytesSent().GetValue(), 0.0);
  }
  Rig standby(NICTeam::kFaultTolerant, 3, 2, 3, 100);
  EXPECT_FALSE(standby.port.CountsForAdapter());
  EXPECT_FALSE(standby.port.CountsForAnalysis());
  // Two issue bits are set, and their texts come out in ascending bit order, 0x01 before 0x02.
  Rig undetermined(7, 2, 1, 3, 100);
  EXPECT_EQ(Issues(undetermined.port),
            (std::vector<std::string>{"<!=KNPT_Not_Connection=KZRMSG>The connection cannot be "
                                      "determined.<!/KNPT_Not_Connection>",
                                      "<!=KNPT_Not_Network_Teaming=KZRMSG>Network teaming cannot be "
                                      "determined.<!/KNPT_Not_Network_Teaming>"}));
}

TEST(NICPortTest, UtilizationThresholds) {
  struct Case {
    int32_t teamType, role, duplex;
    double send, receive;
    int32_t level, message;
  };
  // In full duplex the busier direction decides, in half duplex the sum of both, as they share the
  // line: 30/25 is level 1 in full duplex but 55 in total, level 2, in half. A load of 50 is still
  // level 1 and 60 still level 2, while 60.5 is level 3. At levels 2 and 3 the last digit of the
  // message adds 1 for half duplex and 2 for a balancing team, so 3233 is both; at level 1 only
  // balancing counts.
  const Case cases[] = {
      {2, 2, 3, 50, 50, 1, 3210},  {2, 2, 3, 30, 25, 1, 3210},  {2, 2, 2, 30, 20, 1, 3210}, {9, 4, 3, 10, 10, 1, 3211},
      {9, 4, 2, 20, 20, 1, 3211},  {2, 2, 3, 60, 50, 2, 3220},  {2, 2, 2, 30, 25, 2, 3221}, {9, 4, 3, 55, 0, 2, 3222},
      {10, 2, 2, 40, 20, 2, 3223}, {2, 2, 3, 60.5, 0, 3, 3230}, {2, 2, 2, 40, 30, 3, 3231}, {9, 4, 3, 0, 61, 3, 3232},
      {10, 3, 2, 31, 30, 3, 3233},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.teamType << " duplex " << c.duplex << " " << c.send << "/"
                                    << c.receive);
    Rig rig(c.teamType, c.role, 2, c.duplex, 100);
    NICPort& port = rig.port;
    port.SetHistoryLength(2);
    // Samples go straight into the metrics instead of through ComputeMetrics, so the percentages
    // are exact. The byte rates stay at zero, which shows that the level comes from utilization
    // alone.
    for (int i = 0; i < 2; ++i) {
      port.BytesSent().AddSample(0);
      port.BytesReceived().AddSample(0);
      port.SendUtilization().AddSample(c.send);
      port.ReceiveUtilization().AddSample(c.receive);
    }
    port.AnalyzePerformance();
    EXPECT_EQ(port.GetStatus(), c.level);
    EXPECT_EQ(port.GetAnalysisMsgId(), c.message);
    // The port's own action number exists at every level here, but the analysis passes it on only
    // from level 2 up and reports 0 at level 1.
    EXPECT_EQ(port.GetActionMsgId(), c.level > 1 ? port.GetPortActionMsgId() : 0);
    EXPECT_NE(port.GetPortActionMsgId(), 0);
  }

  // Until the history is full the analysis gives no verdict: status 0 with message 3200.
  Rig young(NICTeam::kSinglePort, 2, 2, 3, 100);  // one sample of two
  young.port.SetHistoryLength(2);
  young.port.ComputeMetrics();
  young.port.AnalyzePerformance();
  EXPECT_EQ(young.port.GetStatus(), 0);
  EXPECT_EQ(young.port.GetAnalysisMsgId(), 3200);
}

// The action number of a team member depends on its siblings, so both ports are given their link
// status and added to the team before the message is worked out.
TEST(NICPortTest, ActionNumbersOfTeamMembers) {
  NICTeam team;
  team.SetTeamType(NICTeam::kSwitchAssisted);
  team.SetPortQty(2);
  team.SetOperatingBps(1000000000);
  NICPort a, b;
  for (NICPort* p : {&a, &b}) {
    p->SetRole(NICPort::kRoleMember);
    p->SetDuplexState(NICPort::kFullDuplex);
  }
  a.SetLinkStatus(2);
  b.SetLinkStatus(3);
  team.AddTeamPort(&a);
  team.AddTeamPort(&b);
  a.SetConnectionState();
  a.SetActionMessage();
  EXPECT_EQ(a.GetPortActionMsgId(), 3250);  // 2 ports, 1 connected

  // Now the one connected port equals the team's port quantity. The stored number does not follow
  // the change by itself; SetActionMessage has to run again.
  team.SetPortQty(1);
  a.SetActionMessage();
  EXPECT_EQ(a.GetPortActionMsgId(), 3251);
}

// Byte rates of a logical interface shared out to its members by role.
class NICPortRatesTest : public ::testing::Test {
 protected:
  // The first readings are the baseline and the second give the rates. Uptime counts hundredths of
  // a second, so 10000 to 16000 is 60 s; 60000 bytes out over 60 s is 1000 bytes/s and 36000 in is
  // 600. The index is set before the counter OIDs are built because they end in it, as in
  // ".10.12".
  void SetUp() override {
    // Interface 12 of the "nic" agent: 1000 bytes/s sent, 600 received.
    m_if.SetIfIndex(12);
    m_if.SetCounterOids();
    auto session = nictest::OpenSession("nic");
    Set(10000, 0, 0);
    ASSERT_TRUE(m_if.StartCounters(*session));
    Set(16000, 36000, 60000);
    ASSERT_TRUE(m_if.SampleCounters(*session));
  }
  void Set(uint32_t up, uint32_t in, uint32_t out) {
    ASSERT_TRUE(Simulator().SetUnsigned("nic", nictest::kSysUpTime, nictest::kTimeTicks, up));
    ASSERT_TRUE(Simulator().SetUnsigned("nic", ".1.3.6.1.2.1.2.2.1.10.12", nictest::kCounter32, in));
    ASSERT_TRUE(Simulator().SetUnsigned("nic", ".1.3.6.1.2.1.2.2.1.16.12", nictest::kCounter32, out));
  }
  NetworkInterface m_if;
};

TEST_F(NICPortRatesTest, MembersShareTheTeamsRatesByRole) {
  struct Member {
    int32_t role, link;
    double sent, received;
  };
  struct Case {
    const char* what;
    int32_t type;
    std::vector<Member> members;
  };
  // A switch-assisted team splits both directions evenly over its connected members, 1000 / 2 =
  // 500 and 600 / 2 = 300, so one survivor takes everything. Transmit load balancing splits only
  // what is sent; the primary, role 2, receives all 600. In a fault tolerant team the standby gets
  // nothing. A role that does not fit the type falls back to the full rates.
  const Case cases[] = {
      {"single port", 2, {{2, 2, 1000, 600}}},
      {"single port without a link", 2, {{2, 3, 0, 0}}},
      {"fault tolerant", 4, {{2, 2, 1000, 600}, {3, 2, 0, 0}}},
      {"switch assisted", 9, {{4, 2, 500, 300}, {4, 2, 500, 300}}},
      {"switch assisted, one member down", 9, {{4, 2, 1000, 600}, {4, 3, 0, 0}}},
      {"transmit load balancing", 10, {{2, 2, 500, 600}, {3, 2, 500, 0}}},
      {"team of one port", 10, {{2, 2, 1000, 600}}},
      {"undetermined role", 4, {{4, 2, 1000, 600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NICTeam team;
    team.SetTeamType(c.type);
    team.SetPortQty(static_cast<int32_t>(c.members.size()));
    team.SetOperatingBps(100000000);
    team.BindInterface(&m_if);
    // The team is handed raw pointers, so each port is allocated separately and keeps its address
    // while the vector grows.
    std::vector<std::unique_ptr<NICPort>> ports;
    for (const Member& m : c.members) {
      ports.push_back(std::make_unique<NICPort>());
      ports.back()->SetRole(m.role);
      ports.back()->SetLinkStatus(m.link);
      team.AddTeamPort(ports.back().get());
    }
    // The team has to compute first, with every member already linked: each port then derives its
    // share from the team's rates and the number of connected members.
    team.ComputeMetrics();
    ASSERT_TRUE(team.AreRatesValid());
    for (size_t i = 0; i < ports.size(); ++i) {
      SCOPED_TRACE(i);
      ports[i]->ComputeMetrics();
      EXPECT_DOUBLE_EQ(ports[i]->BytesSent().GetValue(), c.members[i].sent);
      EXPECT_DOUBLE_EQ(ports[i]->BytesReceived().GetValue(), c.members[i].received);
      // 100 Mbit/s = 12,500,000 bytes/s for connected ports; none without a link.
      const double perSec = c.members[i].link == 2 ? 12500000.0 : 0.0;
      // A connected port sending 1000 bytes/s uses 1000 / 12,500,000 * 100 = 0.008 percent.
      // Without a link the expected value is a plain 0, which avoids dividing by zero.
      EXPECT_DOUBLE_EQ(ports[i]->SendUtilization().GetValue(), perSec > 0 ? c.members[i].sent / perSec * 100 : 0.0);
      EXPECT_DOUBLE_EQ(ports[i]->ReceiveUtilization().GetValue(),
                       perSec > 0 ? c.members[i].received / perSec * 100 : 0.0);
    }
  }
}

TEST(NICPortTextTest, TreeLabels) {
  NetworkInterface withIp, withoutIp;
  withIp.AddIpAddress("10.0.0.5", 0x0A000005u);
  struct Case {
    int32_t type, role, link;
    NetworkInterface* bound;
    std::string label;
  };
  // The address part needs a link and a bound interface: no interface leaves it out, while an
  // interface without addresses shows "No IP". The team name is added for type 4 but not for a
  // single port or the unknown type 7, which still shows its address.
  const Case cases[] = {
      {2, 2, 2, &withIp, kPortText + std::string("1: 10.0.0.5")},
      {4, 2, 2, nullptr, kPortText + std::string("1 (NFT-1)")},
      {4, 2, 2, &withoutIp, kPortText + std::string("1: <!=IPAT_No_Ip=KZRMSG>No IP<!/IPAT_No_Ip> (NFT-1)")},
      {2, 2, 3, &withIp, kPortText + std::string("1")},
      {7, 2, 2, &withIp, kPortText + std::string("1: 10.0.0.5")},
  };
  for (const Case& c : cases) {
    Rig rig(c.type, c.role, c.link, 3, 100);
    if (c.bound != nullptr) rig.team.BindInterface(c.bound);
    EXPECT_EQ(rig.port.GetTreeLabel(), c.label);
    // The label is built on the first call and kept, so it still says NFT-1 after the number
    // changes to 5. Interface and team number must therefore be set before anyone asks for the
    // label.
    rig.team.SetTeamNumber(5);
    EXPECT_EQ(rig.port.GetTreeLabel(), c.label);  // built once
  }
}

TEST(NICPortTextTest, AdapterPageLines) {
  NetworkInterface none, one, two;
  one.AddIpAddress("10.0.0.5", 0x0A000005u);
  two.AddIpAddress("10.0.0.5", 0x0A000005u);
  two.AddIpAddress("10.0.0.6", 0x0A000006u);
  struct Case {
    int32_t type, role, link;
    NetworkInterface* bound;
    std::string rest;
  };
  // Three different causes end in this text: no bound interface, an interface without addresses,
  // and a team type that gives no valid role.
  const std::string notMapped = "<!=KNPT_Not_Mapped=KZRMSG> cannot be mapped.<!/KNPT_Not_Mapped>";
  // Only single ports are described by link and addresses. Team ports are described by role and
  // team name, even with an address bound, and the standby row has link 3 yet is still called
  // standby rather than not connected.
  const Case cases[] = {
      {2, 2, 3, &one,
       "<!=KNPT_Is_Not_Connected_Network=KZRMSG> is not connected to a "
       "network.<!/KNPT_Is_Not_Connected_Network>"},
      {2, 2, 2, nullptr, notMapped},
      {2, 2, 2, &none, notMapped},
      {2, 2, 2, &one,
       "<!=KNPT_Has_IP_Address=KZRMSG> has IP address <!/KNPT_Has_IP_Address>10.0.0.5"
       "<!=KNPT_Period3=KZRMSG>.<!/KNPT_Period3>"},
      {2, 2, 2, &two,
       "<!=KNPT_Has_Multiple_IP_Addresses=KZRMSG> has multiple IP "
       "addresses.<!/KNPT_Has_Multiple_IP_Addresses>"},
      {4, 2, 2, &one,
       "<!=KNPT_Is_Active_Network_Fault_Tolerant=KZRMSG> is the Active port of Network Fault "
       "Tolerant Team <!/KNPT_Is_Active_Network_Fault_Tolerant>NFT-1<!=KNPT_Period4=KZRMSG>."
       "<!/KNPT_Period4>"},
      {4, 3, 3, &one,
       "<!=KNPT_Is_Standby_Network_Fault_Tolerant=KZRMSG> is a Standby Port of Network Fault "
       "Tolerant team <!/KNPT_Is_Standby_Network_Fault_Tolerant>NFT-1<!=KNPT_Period5=KZRMSG>."
       "<!/KNPT_Period5>"},
      {9, 4, 2, &one,
       "<!=KNPT_Is_Switch_Assisted_Load_Balancing=KZRMSG> is a Member of a Switch Assisted Load "
       "Balancing Team <!/KNPT_Is_Switch_Assisted_Load_Balancing>SLB-1<!=KNPT_Period6=KZRMSG>."
       "<!/KNPT_Period6>"},
      {10, 2, 2, &one,
       "<!=KNPT_Is_Primary_Transmit_Load_Balancing=KZRMSG> is the Primary Member of Transmit "
       "Load Balancing team <!/KNPT_Is_Primary_Transmit_Load_Balancing>TLB-1"
       "<!=KNPT_Period7=KZRMSG>.<!/KNPT_Period7>"},
      {10, 3, 2, &one,
       "<!=KNPT_Is_Secondary_Transmit_Load_Balancing=KZRMSG> is a Secondary Member of Transmit "
       "Load Balancing team <!/KNPT_Is_Secondary_Transmit_Load_Balancing>TLB-1"
       "<!=KNPT_Period8=KZRMSG>.<!/KNPT_Period8>"},
      {7, 2, 2, &one, notMapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    Rig rig(c.type, c.role, c.link, 3, 100);
    if (c.bound != nullptr) rig.team.BindInterface(c.bound);
    std::vector<std::string> lines;
    rig.port.AppendAdapterPageLine(lines);
    EXPECT_EQ(lines, std::vector<std::string>{kPortText + std::string("1") + c.rest});
  }
}

// The port sits on the module, so the page names the adapter's base card first and then the module
// from the port's PCI description. The half duplex setting appears only under the issues; the
// speed sentence compares speeds alone and still says "(maximum)".
TEST(NICPortTextTest, ConfigurationPageOfATeamPortOnAnUpgradeModule) {
  Rig rig(NICTeam::kFaultTolerant, 2, 2, 2, 100);  // active, half duplex, 100 Mbit/s
  NetworkInterface two;
  two.AddIpAddress("10.0.0.5", 0x0A000005u);
  two.AddIpAddress("10.0.0.6", 0x0A000006u);
  rig.team.BindInterface(&two);
  NICAdapter adapter;
  adapter.SetPCISlot(4);
  SupportedNIC base, module;
  base.SetCatalogueRow("KD3134", "Orvan KD3134 Base", 0, 0, 1, 0, 100, 32);
  module.SetCatalogueRow("KD3135", "Orvan KD3135 Module", 0, 1, 0, 1, 100, 32);
  adapter.ApplySupportedNic(base);
  adapter.ApplySupportedNic(module);
  adapter.AddPort(&rig.port);
  // Replaces the row set by Rig with that of the module, which makes this a port on an upgrade
  // module. The top speed stays at 100, so it still matches the team's speed.
  rig.port.SupportedNic().SetCatalogueRow("KD3135", "Orvan KD3135 Module", 0, 1, 0, 1, 100, 32);
  rig.port.SetPciDescription("Orvan KD3135 Dual Port Upgrade Module");
  rig.port.SetMacAddress("0A1B2C3D4E5F");

  EXPECT_EQ(rig.port.GetConfigDetails(),
            (std::vector<std::string>{
                "<!=KNPT_Port_Configuration=KZRMSG>*Port Configuration<!/KNPT_Port_Configuration>", "Orvan KD3134 Base",
                "<!=KNPT_This_Post=KZRMSG>This port is on the <!/KNPT_This_Post>Orvan KD3135 Dual "
                "Port Upgrade Module<!=KNPT_Period1=KZRMSG>.<!/KNPT_Period1>",
                "<!=KNPT_Mac_Address=KZRMSG>MAC Address:&nbsp;<!/KNPT_Mac_Address>0A1B2C3D4E5F",
                "<!=KNPT_Active_Network_Fault_Tolerant=KZRMSG>Active Port of Network Fault "
                "Tolerant team <!/KNPT_Active_Network_Fault_Tolerant>NFT-1<!=KNPT_Period2=KZRMSG>."
                "<!/KNPT_Period2>",
                "<!=KNPT_Operating_At=KZRMSG>Operating at <!/KNPT_Operating_At>" + std::string(k100Mbps) +
                    "<!=KNPT_Maximum=KZRMSG>&nbsp;(maximum).<!/KNPT_Maximum>",
                "<br>", "<!=KNPT_ASTERIK_IP_ADDRESSES=KZRMSG>*IP Addresses<!/KNPT_ASTERIK_IP_ADDRESSES>", "10.0.0.5",
                "10.0.0.6", "<br>",
                "<!=KNPT_Configuration_Issues=KZRMSG>*Configuration Issues<!/"
                "KNPT_Configuration_Issues>",
                "<!=KNPT_Running_Half_Duplex=KZRMSG>This port is running in Half "
                "Duplex.<!/KNPT_Running_Half_Duplex>"}));

  // The adapter's name joins the catalogue numbers of both rows with a plus sign, base card first,
  // in the order they were applied above.
  std::vector<std::string> member;
  rig.port.AppendTeamMemberLine(member);
  EXPECT_EQ(member, std::vector<std::string>{"Active<!=KNPT_Colon_Port=KZRMSG>: Port <!/KNPT_Colon_Port>1<!=KNPT_Of="
                                             "KZRMSG>&nbsp;of&nbsp;<!/KNPT_Of>KD3134+KD3135<!=KNCT_In_Slot=KZRMSG> in "
                                             "Slot <!/KNCT_In_Slot>4"});
}

TEST(NICPortTextTest, ConfigurationPageOfAPortWithoutAdapterOrLink) {
  Rig rig(NICTeam::kSwitchAssisted, 4, 3, 3, 1000);
  rig.port.SupportedNic().SetCatalogueRow("KD6136", "G", 0, 0, 1, 0, 1000, 64);  // base card
  rig.port.SetPciDescription("Orvan KD6136 Gigabit Server Adapter");
  const std::vector<std::string> lines = rig.port.GetConfigDetails();
  // Stops the test here if the page is shorter, since the checks below index into it. No interface
  // is bound, so the page has no address section.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "Orvan KD6136 Gigabit Server Adapter");  // no adapter: no base-card line
  // The MAC line is printed even when no address was set, with nothing after its label.
  EXPECT_EQ(lines[2], "<!=KNPT_Mac_Address=KZRMSG>MAC Address:&nbsp;<!/KNPT_Mac_Address>");
  // Without a link there is no operating speed to report, so the sentence gives the card's top
  // speed as supported instead.
  EXPECT_EQ(lines[4], "<!=KNPT_This_Port_Supported=KZRMSG>This port supports&nbsp;<!/KNPT_This_Port_Supported>" +
                          std::string(k1Gigabit) + "<!=KNPT_Period1=KZRMSG>.<!/KNPT_Period1>");
  EXPECT_EQ(lines[7], "<!=KNPT_Not_Connect_Network=KZRMSG>This port is a member of a network, and is not "
                      "connected to the network.<!/KNPT_Not_Connect_Network>");

  std::vector<std::string> member;
  // A port without a team gets only the role text; port number, adapter and slot are left out.
  NICPort loose;
  loose.AppendTeamMemberLine(member);
  EXPECT_EQ(member, std::vector<std::string>{"Unknown Role"});
}

TEST(NICPortTextTest, SpeedTexts) {
  EXPECT_EQ(NICPort::GetSpeedText(10000000), "<!=KNPT_10_Mbps=KZRMSG>10 Mbps<!/KNPT_10_Mbps>");
  EXPECT_EQ(NICPort::GetSpeedText(100000000), k100Mbps);
  EXPECT_EQ(NICPort::GetSpeedText(1000000000), k1Gigabit);
  // Rates without a text of their own are printed as a number. SetSpeed would never store this
  // one, as it rounds 54,000,000 down to 10,000,000.
  EXPECT_EQ(NICPort::GetSpeedText(54000000), "54000000<!=KNPT_bps=KZRMSG> bps<!/KNPT_bps>");
}

TEST(NICPortTextTest, GraphListAndHistoryLength) {
  NICPort port;
  // BuildCounterList succeeds but adds nothing; the four graph metrics come from
  // BuildPortCounterList. The list points at the port's own metric objects, so it is usable only
  // as long as the port exists.
  EXPECT_TRUE(port.BuildCounterList());
  EXPECT_TRUE(port.GetGraphMetrics().empty());
  ASSERT_TRUE(port.BuildPortCounterList());
  ASSERT_EQ(port.GetGraphMetrics().size(), 4u);
  EXPECT_EQ(port.GetGraphMetrics()[0], &port.BytesSent());
  EXPECT_EQ(port.GetGraphMetrics()[3]->GetDisplayName(),
            "<!=KNPT_Receive_Utilization=KZRMSG>Receive Utilization%<!/KNPT_Receive_Utilization>");
  // The history length is capped at 25, and the capped value, not the requested 30, is handed on
  // to the metrics.
  port.SetHistoryLength(30);
  EXPECT_EQ(port.GetHistoryLength(), 25);
  EXPECT_EQ(port.SendUtilization().GetHistoryLength(), 25);
  EXPECT_TRUE(port.GetConfigSQL("S", "T").empty());
}

class NICPortCheckTest : public ::testing::Test {
 protected:
  // Agent row 1 and the port start out with the same role, duplex and link, so each test begins
  // from "no change" and alters only what it examines.
  void SetUp() override {
    m_session = nictest::OpenSession("nic");
    Agent(2, 3, 2);
    m_port.SetPortIndex(1);
    m_port.SetRole(2);
    m_port.SetDuplexState(3);
    m_port.SetLinkStatus(2);
  }
  void Agent(int32_t role, int32_t duplex, int32_t link) {
    ASSERT_TRUE(Simulator().SetInteger("nic", NICPort::kRoleColumn + std::string(".1"), role));
    ASSERT_TRUE(Simulator().SetInteger("nic", NICPort::kDuplexColumn + std::string(".1"), duplex));
    ASSERT_TRUE(Simulator().SetInteger("nic", NICPort::kLinkStatusColumn + std::string(".1"), link));
  }
  std::unique_ptr<SnmpSession> m_session;
  NICPort m_port;
};

TEST_F(NICPortCheckTest, UnchangedValuesAreNoChange) {
  // The OID is the link status column followed by the port index, which is why the index must be
  // set before the port is checked.
  EXPECT_EQ(m_port.GetLinkStatusOid(), ".1.3.6.1.4.1.232.18.2.3.1.1.14.1");
  // With equal values the check returns false and writes nothing, so the whole log must stay
  // identical.
  const std::string before = nictest::ReadLog();
  EXPECT_FALSE(m_port.InValidateConfig(*m_session));
  EXPECT_EQ(nictest::ReadLog(), before);
}

TEST_F(NICPortCheckTest, ALostLinkIsAChangeThatKeepsTheOldValues) {
  Agent(2, 3, 3);
  // The log may already hold entries from earlier checks, so its length is remembered and only the
  // text added after it is searched.
  const size_t before = nictest::ReadLog().size();
  EXPECT_TRUE(m_port.InValidateConfig(*m_session));
  // The check only reports that the values differ; it does not take over the new link status 3.
  // All three values are logged, including the two that did not change.
  EXPECT_EQ(m_port.GetLinkStatus(), 2);
  const std::string added = nictest::ReadLog().substr(before);
  const std::string agent = Simulator().Address();
  for (const std::string& text : std::vector<std::string>{
           agent + " - NICPort invalidate config - Begin\n", ": new iRole = 2 - old m_iRole  = 2\n",
           ": new iDuplexState = 3 - old m_iDuplexState = 3\n", ": new iLinkStatus = 3 - old m_iLinkStatus = 2\n",
           agent + " - NICPort invalidate config - End\n"}) {
    EXPECT_NE(added.find(text), std::string::npos) << text << " in " << added;
  }
}

TEST_F(NICPortCheckTest, AFailedReadIsAChange) {
  NICPort gone;
  gone.SetPortIndex(7);  // no such row
  const size_t before = nictest::ReadLog().size();
  // A failed read returns true like a real difference, so a caller cannot tell the two apart by
  // the result; the log entry does.
  EXPECT_TRUE(gone.InValidateConfig(*m_session));
  EXPECT_NE(
      nictest::ReadLog().substr(before).find(Simulator().Address() + " - NICPort::InValidateConfig SNMPGet 1 failed"),
      std::string::npos);
}

}  // namespace
