// The network objects of the shared test server agree with one another and
// read as the network classes read them.
#include <gtest/gtest.h>

#include "analyser/devices/nic/NICPort.h"
#include "analyser/devices/nic/NICTeam.h"
#include "analyser/devices/nic/NetworkInterface.h"
#include "analyser/devices/tests/nic/NicTestEnv.h"

namespace {

TEST(TestServerTest, LogicalInterfacesPortsAndCountersAreStable) {
  auto session = nictest::OpenSession("testsrv");
  struct Row {
    int32_t index, portNumber, link, pciValue;
  };
  for (const Row& row : {Row{1, 1, 2, 11}, Row{2, 2, 3, 12}}) {
    SCOPED_TRACE(row.index);
    NICTeam team;  // single port row.index on interface row.index at 1 Gbit/s
    team.SetMapIndex(row.index);
    team.SetTeamType(NICTeam::kSinglePort);
    team.SetPortQty(1);
    team.SetOperatingBps(1000000000);
    EXPECT_FALSE(team.InValidateConfig(*session));
    const std::string column = ".1.3.6.1.4.1.232.18.2.2.1.1.";
    const std::string suffix = "." + std::to_string(row.index);
    EXPECT_EQ(session->SNMPGetIpAddress(column + "2" + suffix), (UIntList{static_cast<uint32_t>(row.index), 0, 0, 0}));
    EXPECT_EQ(session->SNMPGetIpAddress(column + "7" + suffix), (UIntList{static_cast<uint32_t>(row.index)}));

    NICPort port;
    port.SetPortIndex(row.index);
    port.SetRole(NICPort::kRolePrimary);
    port.SetDuplexState(NICPort::kFullDuplex);
    port.SetLinkStatus(row.link);
    EXPECT_FALSE(port.InValidateConfig(*session));
    const std::string portColumn = ".1.3.6.1.4.1.232.18.2.3.1.1.";
    EXPECT_EQ(session->SNMPGetInt(portColumn + "9" + suffix), row.pciValue);
    EXPECT_EQ(session->SNMPGetInt(portColumn + "10" + suffix), row.portNumber);

    NetworkInterface iface;
    iface.SetIfIndex(row.index);
    iface.SetCounterOids();
    EXPECT_TRUE(iface.StartCounters(*session));
    EXPECT_TRUE(iface.SampleCounters(*session));
  }

  // The PCI address table puts both ports on bus 2, device 1, where the slot
  // table has the dual-port card that the catalogue knows as KD1.
  std::vector<std::pair<std::string, int32_t>> rows;
  session->WalkColumn(".1.3.6.1.4.1.232.1.2.13.3.1.5", [&](const SnmpOid& oid, const SnmpValue& v) {
    const int32_t n = oid.Count();
    if (v.AsInteger() == 11 || v.AsInteger() == 12) {
      rows.emplace_back(std::to_string(oid.At(n - 4)) + "." + std::to_string(oid.At(n - 3)), v.AsInteger());
    }
    return true;
  });
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, int32_t>>{{"2.1", 11}, {"2.1", 12}}));
  SupportedNIC card;
  ASSERT_TRUE(card.Lookup(session->SNMPGetString(".1.3.6.1.4.1.232.1.2.13.1.1.5.2.1")));
  EXPECT_EQ(card.GetModelId(), "KD1");
  EXPECT_EQ(card.GetMultiPort(), 1);
}

}  // namespace
