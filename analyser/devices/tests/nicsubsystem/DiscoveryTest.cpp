// Discovery of the network side of a server: interface records, IP
// addresses, ports, logical interfaces and adapters, bound to each other and
// to the PCI slot records, against the simulated agents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/devices/tests/nicsubsystem/NicSubsystemTestEnv.h"

using namespace nicsubtest;

namespace {

std::vector<std::string> Addresses(const IPAddressList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.At(i)->GetAddress());
  return out;
}

TEST(NicDiscoveryTest, SharedServerBindsInterfacesTeamsPortsAndTheAdapter) {
  LoadedServer server = LoadServer("testsrv");
  ASSERT_TRUE(server.loaded);
  const NICSubsystem& nic = *server.nic;
  EXPECT_FALSE(server.nic->IsConfigInvalid());

  // Interfaces of type 6 only, in ifTable order, counters on their ifIndex.
  ASSERT_EQ(nic.GetInterfaces().size(), 3u);
  const std::vector<int32_t> ifIndexes = {1, 2, 4};
  const std::vector<std::string> macs = {"00508B123456", "2A4142434445", "0A1B2C3D4E60"};
  for (size_t i = 0; i < 3; ++i) {
    const NetworkInterface& record = *nic.GetInterfaces()[i];
    EXPECT_EQ(record.GetIfIndex(), ifIndexes[i]);
    EXPECT_EQ(record.GetMacAddress(), macs[i]);
    EXPECT_EQ(record.GetInOctets().GetOid(), ".1.3.6.1.2.1.2.2.1.10." + std::to_string(ifIndexes[i]));
    EXPECT_EQ(record.GetOutOctets().GetOid(), ".1.3.6.1.2.1.2.2.1.16." + std::to_string(ifIndexes[i]));
    EXPECT_TRUE(record.IsLinked());
  }
  EXPECT_TRUE(nic.AllInterfacesLinked());

  // The map keeps ipAddrTable order; 127.0.0.1 sits on the loopback (no record).
  EXPECT_EQ(Addresses(nic.GetIpAddresses()),
            (std::vector<std::string>{"10.0.0.5", "10.0.0.9", "10.32.65.66", "192.168.1.10"}));
  EXPECT_EQ(nic.GetIpAddresses().At(3)->GetAddressNumber(), 0xC0A8010Au);
  EXPECT_EQ(nic.GetIpAddresses().At(0)->GetInterface(), nic.GetInterfaces()[2].get());

  // Logical interfaces ordered by first address and numbered: the team on
  // 10.0.0.5 first, then 10.32.65.66 (ifIndex 2), then 192.168.1.10.
  ASSERT_EQ(nic.GetTeams().size(), 3u);
  const NICTeam& team = *nic.GetTeams()[0];
  EXPECT_EQ(team.GetMapIndex(), 3);
  EXPECT_EQ(team.GetTeamType(), NICTeam::kFaultTolerant);
  EXPECT_EQ(team.GetTeamName(), "NFT-1");
  EXPECT_EQ(team.GetDescription(), "Network Team 1");
  EXPECT_EQ(team.GetInterface(), nic.GetInterfaces()[2].get());
  EXPECT_EQ(team.GetConnectedPorts(), 2);
  EXPECT_EQ(nic.GetTeams()[1]->GetIfIndex(), 2);
  EXPECT_EQ(nic.GetTeams()[2]->GetIfIndex(), 1);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(nic.GetTeams()[i]->GetTeamNumber(), i + 1);
  EXPECT_EQ(nic.GetTeamCount(), 1);
  EXPECT_EQ(nic.GetInterfaces()[2]->GetTeam(), &team);

  // Ports: the team's active and standby member, and the two single ports.
  ASSERT_EQ(nic.GetPorts().size(), 4u);
  ASSERT_EQ(team.GetTeamPorts().size(), 2u);
  EXPECT_EQ(team.GetTeamPorts()[0], nic.GetPorts()[2].get());
  EXPECT_EQ(nic.GetPorts()[2]->GetTeamRole(), NICPort::kRoleFaultTolerantActive);
  EXPECT_EQ(nic.GetPorts()[3]->GetTeamRole(), NICPort::kRoleFaultTolerantStandby);
  EXPECT_EQ(nic.GetPorts()[2]->GetOperatingBps(), 100000000);
  EXPECT_EQ(nic.GetPorts()[0]->GetTeamRole(), NICPort::kRoleSinglePort);
  EXPECT_EQ(nic.GetPorts()[0]->GetPciBus(), 2);
  EXPECT_EQ(nic.GetPorts()[0]->GetPciDevice(), 1);
  EXPECT_EQ(nic.GetPorts()[0]->GetPciDescription(), "Orvan KD1 Dual Port Gigabit Server Adapter");
  // The team's ports point at a bus without a slot record: on no adapter.
  EXPECT_EQ(nic.GetPorts()[2]->GetPciBus(), 9);
  EXPECT_EQ(nic.GetPorts()[2]->GetAdapter(), nullptr);

  // One adapter, the KD1 card in slot 1, bound to its slot record.
  ASSERT_EQ(nic.GetAdapters().size(), 1u);
  NICAdapter& adapter = *nic.GetAdapters()[0];
  EXPECT_EQ(adapter.GetNicId(), 1);
  EXPECT_EQ(adapter.GetPCISlot(), 1);
  EXPECT_EQ(adapter.GetModelIdText(), "KD1");
  ASSERT_EQ(adapter.GetAdapterPorts().size(), 2u);
  EXPECT_EQ(adapter.GetAdapterPorts()[0], nic.GetPorts()[0].get());
  EXPECT_EQ(server.pci->FindDeviceBySlot(1)->m_pBoundDevice, &adapter);
  EXPECT_EQ(nic.GetTotalPortCount(), 2);
  EXPECT_EQ(nic.GetConnectedPortCount(), 1);
  EXPECT_EQ(nic.GetDisabledPortCount(), 0);

  // Adapters are the node's children, ports the adapters'.
  ASSERT_EQ(server.nic->GetChildCount(), 1);
  EXPECT_EQ(server.nic->GetChild(0), &adapter);
  EXPECT_EQ(adapter.GetChildCount(), 2);

  // 1 Gbit/s is the fastest logical interface.
  EXPECT_EQ(nic.GetOverflowCheckInterval(), 20);
}

TEST(NicDiscoveryTest, SmallServerOrdersAdaptersBySlotAndDropsUnusableAddresses) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  const NICSubsystem& nic = *server.nic;

  ASSERT_EQ(nic.GetInterfaces().size(), 1u);  // the loopback row is no ethernet
  EXPECT_EQ(nic.GetInterfaces()[0]->GetMacAddress(), "0A1B2C3D4E5F");
  // 0.0.0.0 is skipped, 172.16.0.1 lies on an interface the agent does not list.
  ASSERT_EQ(Addresses(nic.GetIpAddresses()), std::vector<std::string>{"10.1.2.3"});
  EXPECT_EQ(nic.GetIpAddresses().At(0)->GetAddressNumber(), 167838211u);
  EXPECT_EQ(Addresses(nic.GetInterfaces()[0]->GetIpAddresses()), std::vector<std::string>{"10.1.2.3"});

  // The slot-6 card comes first in the PCI walk (bus 1) and gets NIC_Id 1;
  // after sorting the slot-4 card leads.
  ASSERT_EQ(nic.GetAdapters().size(), 2u);
  EXPECT_EQ(nic.GetAdapters()[0]->GetPCISlot(), 4);
  EXPECT_EQ(nic.GetAdapters()[0]->GetNicId(), 2);
  EXPECT_EQ(nic.GetAdapters()[1]->GetPCISlot(), 6);
  EXPECT_EQ(nic.GetAdapters()[1]->GetNicId(), 1);
  EXPECT_EQ(nic.GetAdapters()[0]->GetAdapterPorts().size(), 1u);
  EXPECT_TRUE(nic.GetAdapters()[1]->GetAdapterPorts().empty());
  EXPECT_EQ(server.nic->GetChild(0), nic.GetAdapters()[0].get());
  EXPECT_EQ(nic.GetTotalPortCount(), 2);  // one found, one disabled
  EXPECT_EQ(nic.GetDisabledPortCount(), 1);
  EXPECT_EQ(nic.GetTeamCount(), 0);
}

TEST(NicDiscoveryTest, LoadOnAValidConfigurationChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  const NICAdapter* first = server.nic->GetAdapters()[0].get();
  EXPECT_FALSE(server.nic->LoadConfig(*server.session));
  EXPECT_EQ(server.nic->GetAdapters()[0].get(), first);
  EXPECT_FALSE(server.nic->IsConfigInvalid());
}

TEST(NicDiscoveryTest, ReleaseEmptiesEverythingAndUnbindsTheSlotRecords) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  PCIDevice* slot4 = server.pci->FindDeviceBySlot(4);
  ASSERT_NE(slot4, nullptr);
  EXPECT_EQ(slot4->m_pBoundDevice, server.nic->GetAdapters()[0].get());

  server.nic->ReleaseConfig();
  EXPECT_TRUE(server.nic->IsConfigInvalid());
  EXPECT_TRUE(server.nic->GetAdapters().empty());
  EXPECT_TRUE(server.nic->GetPorts().empty());
  EXPECT_TRUE(server.nic->GetTeams().empty());
  EXPECT_TRUE(server.nic->GetInterfaces().empty());
  EXPECT_EQ(server.nic->GetIpAddresses().Count(), 0);
  EXPECT_EQ(server.nic->GetChildCount(), 0);
  EXPECT_EQ(slot4->m_pBoundDevice, nullptr);

  // A reload binds the new adapter to the same record.
  ASSERT_TRUE(server.nic->LoadConfig(*server.session));
  EXPECT_EQ(slot4->m_pBoundDevice, server.nic->GetAdapters()[0].get());
}

TEST(NicDiscoveryTest, AgentWithoutTheTablesGivesAnEmptyValidConfiguration) {
  // "settable" answers the first GET-NEXT of every column with an object
  // outside it.
  auto session = OpenSession("settable");
  NICSubsystem nic;
  PCISubsystem pci;  // never loaded: no slot records
  nic.SetPciSubsystem(&pci);
  ASSERT_TRUE(nic.LoadConfig(*session));
  EXPECT_FALSE(nic.IsConfigInvalid());
  EXPECT_TRUE(nic.GetInterfaces().empty());
  EXPECT_TRUE(nic.GetTeams().empty());
  EXPECT_TRUE(nic.GetAdapters().empty());
  EXPECT_EQ(nic.GetOverflowCheckInterval(), 3420);
  EXPECT_TRUE(nic.AllInterfacesLinked());
}

TEST(NicDiscoveryTest, ReadFailureInsideATableFailsTheLoadAndKeepsNothing) {
  auto session = OpenSession("nicsubsystem_fail");
  NICSubsystem nic;
  PCISubsystem pci;
  nic.SetPciSubsystem(&pci);
  EXPECT_FALSE(nic.LoadConfig(*session));
  EXPECT_TRUE(nic.IsConfigInvalid());
  EXPECT_TRUE(nic.GetInterfaces().empty());  // made before the failing row, then released
  EXPECT_EQ(nic.GetIpAddresses().Count(), 0);
  EXPECT_TRUE(nic.GetPorts().empty());
}

TEST(NicDiscoveryTest, SilentAgentFailsNothingButFindsNothing) {
  // An unknown community gets no answer: every walk ends at its first request.
  SnmpSession::SetOpenParameters(200, 0);
  auto session = OpenSession("no-such-community");
  SnmpSession::ResetOpenParameters();
  NICSubsystem nic;
  EXPECT_TRUE(nic.LoadConfig(*session));
  EXPECT_TRUE(nic.GetInterfaces().empty());
}

TEST(NicDiscoveryTest, MacAddressText) {
  EXPECT_EQ(NICSubsystem::HexDigit(0), '0');
  EXPECT_EQ(NICSubsystem::HexDigit(9), '9');
  EXPECT_EQ(NICSubsystem::HexDigit(10), 'A');
  EXPECT_EQ(NICSubsystem::HexDigit(15), 'F');
  EXPECT_EQ(NICSubsystem::HexDigit(16), 'x');
  auto session = OpenSession("testsrv");
  // 6 bytes; the loopback's empty address; an object the agent lacks.
  EXPECT_EQ(NICSubsystem::ReadMacAddress(*session, ".1.3.6.1.2.1.2.2.1.6.2"), "2A4142434445");
  EXPECT_EQ(NICSubsystem::ReadMacAddress(*session, ".1.3.6.1.2.1.2.2.1.6.3"), "");
  EXPECT_EQ(NICSubsystem::ReadMacAddress(*session, ".1.3.6.1.2.1.2.2.1.6.99"), "");
}

}  // namespace
