/*
 * Checks the interface record: octet counters that become byte rates, their way to the bound team,
 * and the ownership of IP addresses. The fixture sets the agent's clock and octet counters, so
 * each rate can be worked out by hand. StartCounters takes the baseline, PollCounterWraps notes
 * wraps between samples, and SampleCounters closes an interval; the team sees the result only
 * after its own ComputeMetrics.
 */
#include "analyser/devices/nic/NetworkInterface.h"

#include <gtest/gtest.h>

#include "analyser/devices/nic/NICTeam.h"
#include "analyser/devices/tests/nic/NicTestEnv.h"

namespace {

using nictest::Simulator;

const char kIn12[] = ".1.3.6.1.2.1.2.2.1.10.12";
const char kOut12[] = ".1.3.6.1.2.1.2.2.1.16.12";

// Exact rates against the "nic" agent, whose clock and counters the test sets.
class NetworkInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_session = nictest::OpenSession("nic");
    m_if.SetIfIndex(12);
    m_if.SetIfType(NetworkInterface::kEthernetType);
    // The interface number has to be set first, because it is the last part of both counter OIDs.
    ASSERT_TRUE(m_if.SetCounterOids());
  }
  // The up time counts hundredths of a second, so a step of 6000 is one minute.
  void At(uint32_t upTime, uint32_t in, uint32_t out) {
    ASSERT_TRUE(Simulator().SetUnsigned("nic", nictest::kSysUpTime, nictest::kTimeTicks, upTime));
    In(in);
    ASSERT_TRUE(Simulator().SetUnsigned("nic", kOut12, nictest::kCounter32, out));
  }
  // Moves only the in-octet counter and leaves the clock alone, as the wrap polls between two
  // samples need.
  void In(uint32_t in) { ASSERT_TRUE(Simulator().SetUnsigned("nic", kIn12, nictest::kCounter32, in)); }

  std::unique_ptr<SnmpSession> m_session;
  NetworkInterface m_if;
};

TEST_F(NetworkInterfaceTest, CountersFollowTheInterfaceNumber) {
  EXPECT_EQ(m_if.GetInOctets().GetOid(), kIn12);
  EXPECT_EQ(m_if.GetOutOctets().GetOid(), kOut12);
  EXPECT_TRUE(m_if.GetInOctets().IsRate());
  EXPECT_EQ(m_if.GetInOctets().GetDivisor(), 1);
}

TEST_F(NetworkInterfaceTest, RatesAcrossA32BitWrapReachTheTeam) {
  NICTeam team;
  team.BindInterface(&m_if);
  EXPECT_TRUE(m_if.IsLinked());
  EXPECT_EQ(m_if.GetTeam(), &team);
  team.ComputeMetrics();
  EXPECT_FALSE(team.AreRatesValid());  // no baseline yet

  At(10000, 4294967000u, 2000);
  ASSERT_TRUE(m_if.StartCounters(*m_session));
  At(16000, 1000, 62000);  // 60 s later; the in-octet counter wrapped once
  ASSERT_TRUE(m_if.SampleCounters(*m_session));
  // The baseline lies 296 octets below 2^32 and the new reading is 1000, so 1296 octets arrived in
  // 60 s, or 21.6 per second.
  EXPECT_NEAR(m_if.GetInOctets().GetValue(), (1000.0 + 296.0) / 60, 1e-9);
  EXPECT_DOUBLE_EQ(m_if.GetOutOctets().GetValue(), 1000.0);
  team.ComputeMetrics();
  EXPECT_TRUE(team.AreRatesValid());
  EXPECT_NEAR(team.GetBytesReceivedPerSec(), 1296.0 / 60, 1e-9);
  EXPECT_DOUBLE_EQ(team.GetBytesSentPerSec(), 1000.0);

  // A full wrap between two samples is only seen through the polls between them.
  In(4000000000u);
  // This poll sees the counter high; the next one sees it fall to 500 and so learns of the wrap.
  // From the samples alone, 1000 and then 2000, it would look like just 1000 octets.
  ASSERT_TRUE(m_if.PollCounterWraps(*m_session));
  In(500);
  ASSERT_TRUE(m_if.PollCounterWraps(*m_session));
  At(22000, 2000, 62000);
  ASSERT_TRUE(m_if.SampleCounters(*m_session));
  EXPECT_NEAR(m_if.GetInOctets().GetValue(), (4294967296.0 + 1000.0) / 60, 1e-6);
  EXPECT_DOUBLE_EQ(m_if.GetOutOctets().GetValue(), 0.0);
}

TEST_F(NetworkInterfaceTest, AFailedInOctetReadLeavesTheOutOctetCounterAlone) {
  NetworkInterface vanished;  // the agent has ifOutOctets.13 but no ifInOctets.13
  vanished.SetIfIndex(13);
  vanished.SetCounterOids();
  EXPECT_FALSE(vanished.StartCounters(*m_session));
  // The out-octet object could be read, but the failed in-octet read must not leave a baseline on
  // one counter only.
  EXPECT_TRUE(vanished.GetOutOctets().IsFirstSample());
  EXPECT_FALSE(vanished.SampleCounters(*m_session));
  EXPECT_FALSE(vanished.PollCounterWraps(*m_session));
  EXPECT_TRUE(vanished.GetOutOctets().IsFirstSample());

  NICTeam team;
  // Being bound is not enough for valid rates: the record's counters never got a reading.
  team.BindInterface(&vanished);
  team.ComputeMetrics();
  EXPECT_FALSE(team.AreRatesValid());
  NICTeam unbound;
  unbound.ComputeMetrics();
  EXPECT_FALSE(unbound.AreRatesValid());
  EXPECT_EQ(unbound.GetIpAddressList(), nullptr);
  EXPECT_EQ(unbound.GetFirstAddressNumber(), 0xFFFFFFFFu);
}

TEST(NetworkInterfaceRecordTest, OwnsItsAddressesApartFromTheSubsystemMap) {
  IPAddressList map;
  auto record = std::make_unique<NetworkInterface>();
  for (uint32_t d = 1; d <= 3; ++d) {
    const std::string text = "10.0.0." + std::to_string(d);
    record->AddIpAddress(text, (10u << 24) + d);
    // The map makes an entry of its own for the same address, so the record and the map each free
    // what they added. After the reset below, only the map's count and address text are read, not
    // the interface pointer.
    map.Add(text, (10u << 24) + d, record.get());
  }
  EXPECT_EQ(record->GetIpAddresses().Count(), 3);
  EXPECT_EQ(record->GetIpAddresses().At(2)->GetInterface(), record.get());
  record.reset();  // frees its own three entries
  ASSERT_EQ(map.Count(), 3);
  EXPECT_EQ(map.At(1)->GetAddress(), "10.0.0.2");
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
}

}  // namespace
