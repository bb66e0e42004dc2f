/*
 * Checks the address list and its entries: numeric sorting, the short texts for none, one and
 * several addresses, and the sentence naming the connection that carries an address. An entry
 * points to its interface, and the trace runs from there through the bound team and its port to
 * the adapter. Where a link is absent, the entry says that it cannot be traced.
 */
#include "analyser/devices/nic/IPAddressList.h"

#include <gtest/gtest.h>

#include "analyser/devices/nic/NICAdapter.h"
#include "analyser/devices/nic/NICPort.h"
#include "analyser/devices/nic/NICTeam.h"
#include "analyser/devices/nic/NetworkInterface.h"

namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return ((a * 256 + b) * 256 + c) * 256 + d; }

std::vector<std::string> Texts(const IPAddressList& list) {
  std::vector<std::string> lines;
  list.AppendTexts(lines);
  return lines;
}

TEST(IPAddressListTest, SortsNumericallyAndUnsigned) {
  IPAddressList list;
  list.Add("192.168.0.1", Ip(192, 168, 0, 1), nullptr);  // above 2^31
  list.Add("10.0.0.10", Ip(10, 0, 0, 10), nullptr);
  list.Add("10.0.0.9", Ip(10, 0, 0, 9), nullptr);
  list.Add("10.0.0.9", Ip(10, 0, 0, 9), nullptr);  // duplicates are kept
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"192.168.0.1", "10.0.0.10", "10.0.0.9", "10.0.0.9"}));
  list.Sort();
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"10.0.0.9", "10.0.0.9", "10.0.0.10", "192.168.0.1"}));
  EXPECT_EQ(list.GetFirstAddressNumber(), Ip(10, 0, 0, 9));
  EXPECT_EQ(list.GetFirstText(), "10.0.0.9");
  EXPECT_EQ(list.GetSummaryText(), "<!=IPAT_Multiple_Ip=KZRMSG>multiple IP<!/IPAT_Multiple_Ip>");

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // 10 * 16777216 + 1 * 65536 + 2 * 256 + 3 = 167838211.
  list.Add("10.1.2.3", 167838211u, nullptr);
  EXPECT_EQ(list.GetSummaryText(), "10.1.2.3");
}

TEST(IPAddressListTest, EmptyList) {
  IPAddressList list;
  // An empty list reports the highest 32-bit number, so it would come last when ordered by first
  // address.
  EXPECT_EQ(list.GetFirstAddressNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(list.GetFirstText(), "<!=IPAT_None=KZRMSG>None!<!/IPAT_None>");
  EXPECT_EQ(list.GetSummaryText(), "<!=IPAT_No_Ip=KZRMSG>No IP<!/IPAT_No_Ip>");
  EXPECT_TRUE(Texts(list).empty());
  EXPECT_EQ(list.At(0), nullptr);
}

TEST(IPAddressListTest, SupportTextNamesTheCarryingConnection) {
  NetworkInterface unclaimed;
  unclaimed.AddIpAddress("10.0.0.7", Ip(10, 0, 0, 7));
  NetworkInterface carried;
  carried.AddIpAddress("10.0.0.8", Ip(10, 0, 0, 8));
  NICTeam single;
  single.SetTeamType(NICTeam::kSinglePort);
  // Binding is what lets the address find its team; the unclaimed interface above has no such link
  // and ends in the untraced text.
  single.BindInterface(&carried);
  NICPort port;
  port.SetRole(NICPort::kRolePrimary);
  port.SetPortNumber(1);
  NICAdapter adapter;
  adapter.SetPCISlot(3);
  SupportedNIC kd;
  kd.SetCatalogueRow("KD1", "Dual", 0, 1, 0, 0, 1000, 2048);
  adapter.ApplySupportedNic(kd);
  adapter.AddPort(&port);
  single.AddTeamPort(&port);

  std::vector<std::string> lines;
  unclaimed.GetIpAddresses().At(0)->AppendSupportText(lines);
  carried.GetIpAddresses().At(0)->AppendSupportText(lines);
  // An entry with no interface gives the same sentence as one whose interface has no team.
  IPAddressEntry orphan("10.0.0.9", Ip(10, 0, 0, 9), nullptr);
  orphan.AppendSupportText(lines);
  const std::string untraced = "<!=IPAT_Not_Traced_Sup_Nic=KZRMSG> can not be traced to the supporting "
                               "NIC.<!/IPAT_Not_Traced_Sup_Nic>";
  EXPECT_EQ(lines, (std::vector<std::string>{"<b>10.0.0.7</b>" + untraced,
                                             "<b>10.0.0.8</b><!=IPAT_Is_Sup_By=KZRMSG> is supported by "
                                             "<!/IPAT_Is_Sup_By><!=KNTT_Port=KZRMSG>Port <!/KNTT_Port>1<!=KNTT_Of_2="
                                             "KZRMSG> of <!/KNTT_Of_2>KD1<!=KNCT_In_Slot=KZRMSG> in Slot "
                                             "<!/KNCT_In_Slot>3<!=IPAT_Period=KZRMSG>.<!/IPAT_Period>",
                                             "<b>10.0.0.9</b>" + untraced}));
  EXPECT_EQ(carried.GetIpAddresses().At(0)->GetInterface(), &carried);
}

}  // namespace
