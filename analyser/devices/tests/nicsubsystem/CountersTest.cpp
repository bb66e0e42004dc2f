// The interface octet counters: first readings, samples, wrap polling and
// the interval of the polls; the byte rates that reach the subsystem.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analyser/devices/tests/nicsubsystem/NicSubsystemTestEnv.h"

using namespace nicsubtest;

namespace {

TEST(NicCountersTest, OverflowIntervalFollowsTheFastestLogicalInterface) {
  struct Case {
    uint32_t bitsPerSecond;
    int32_t seconds;
  };
  const std::vector<Case> cases = {
      {9000000, 3420},
      {10000000, 3420},
      {11000000, 3110},
      {54000000, 620},
      {100000000, 330},
      {1000000000, 20},
      {2000000000, 10},
      // From 2^31 bit/s on the agent's Gauge32 must not read as negative
      // (which would fall back to the 10 Mbit/s interval).
      {2147483648u, 10},
      {2500000000u, 10},
      {4294967295u, 10},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
    ASSERT_NO_FATAL_FAILURE(SetTeamSpeed(c.bitsPerSecond));
    LoadedServer server = LoadServer(kSmall);
    ASSERT_TRUE(server.loaded) << c.bitsPerSecond;
    EXPECT_EQ(server.nic->GetOverflowCheckInterval(), c.seconds) << c.bitsPerSecond;
  }
  NICSubsystem unloaded;
  EXPECT_EQ(unloaded.GetOverflowCheckInterval(), 3420);
}

// Start at 4294967000 octets in; between the first reading and the sample,
// the counter wraps twice (the polls see 100, 4294967100, 50), and the sample
// reads 200 after 10 s. Without the polls only one wrap can be told.
TEST(NicCountersTest, RatesCountEveryWrapThatThePollsSaw) {
  struct Case {
    bool polls;
    double receivedPerSec;
  };
  const std::vector<Case> cases = {
      {true, (4294967296.0 * 2 - 4294967000.0 + 200.0) / 10.0},
      {false, (4294967296.0 - 4294967000.0 + 200.0) / 10.0},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
    ASSERT_NO_FATAL_FAILURE(SetOctets(4294967000u, 1000));
    LoadedServer server = LoadServer(kSmall);
    ASSERT_TRUE(server.loaded);
    NICSubsystem& nic = *server.nic;
    SnmpSession& session = *server.session;
    ASSERT_TRUE(nic.InitializeMetrics(session));
    if (c.polls) {
      for (uint32_t in : {100u, 4294967100u, 50u}) {
        ASSERT_NO_FATAL_FAILURE(SetOctets(in, 1000));
        ASSERT_TRUE(nic.CheckMetricOverflow(session));
      }
    }
    ASSERT_NO_FATAL_FAILURE(SetOctets(200, 11000));
    ASSERT_NO_FATAL_FAILURE(SetUpTime(11000));
    ASSERT_TRUE(nic.CollectMetrics(session));
    ASSERT_TRUE(nic.ComputeMetrics());

    const NetworkInterface& record = *nic.GetInterfaces()[0];
    EXPECT_DOUBLE_EQ(record.GetInOctets().GetValue(), c.receivedPerSec) << c.polls;
    EXPECT_DOUBLE_EQ(record.GetOutOctets().GetValue(), 1000.0);
    // Interface -> logical interface -> single port (whole rates) -> adapter -> node.
    const NICTeam& team = *nic.GetTeams()[0];
    EXPECT_TRUE(team.AreRatesValid());
    EXPECT_DOUBLE_EQ(team.GetBytesReceivedPerSec(), c.receivedPerSec);
    NICAdapter& adapter = *nic.GetAdapters()[0];
    EXPECT_DOUBLE_EQ(adapter.BytesReceived().GetValue(), c.receivedPerSec);
    EXPECT_DOUBLE_EQ(adapter.BytesSent().GetValue(), 1000.0);
    EXPECT_DOUBLE_EQ(nic.GetBytesReceived().GetValue(), c.receivedPerSec);
    EXPECT_DOUBLE_EQ(nic.GetBytesSent().GetValue(), 1000.0);
    EXPECT_DOUBLE_EQ(nic.GetNetworkBytes().GetValue(), c.receivedPerSec + 1000.0);
  }
}

TEST(NicCountersTest, NoRatesBeforeTheCountersHaveABaseline) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  // Before any reading the counters have no baseline: no team rates.
  ASSERT_TRUE(server.nic->ComputeMetrics());
  EXPECT_FALSE(server.nic->GetTeams()[0]->AreRatesValid());
  EXPECT_EQ(server.nic->GetNetworkBytes().GetCount(), 1);
  // Without InitializeMetrics the first sample only takes the baseline: the
  // rate stays 0 (not the counter's raw value).
  ASSERT_NO_FATAL_FAILURE(SetOctets(500000, 700000));
  ASSERT_NO_FATAL_FAILURE(SetUpTime(11000));
  ASSERT_TRUE(server.nic->CollectMetrics(*server.session));
  ASSERT_TRUE(server.nic->ComputeMetrics());
  EXPECT_EQ(server.nic->GetNetworkBytes().GetValue(), 0.0);
}

TEST(NicCountersTest, CounterOperationsAnswerFalseWithoutAValidConfiguration) {
  auto session = OpenSession(kSmall);
  NICSubsystem nic;
  EXPECT_FALSE(nic.InitializeMetrics(*session));
  EXPECT_FALSE(nic.CollectMetrics(*session));
  EXPECT_FALSE(nic.CheckMetricOverflow(*session));
  EXPECT_FALSE(nic.ComputeMetrics());
  EXPECT_EQ(nic.GetNetworkBytes().GetCount(), 0);
}

TEST(NicCountersTest, AFailedReadAnswersFalseAndLeavesTheConfigurationValid) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  // The agent stops answering this community.
  SnmpSession::SetOpenParameters(200, 0);
  auto silent = OpenSession("no-such-community");
  SnmpSession::ResetOpenParameters();
  EXPECT_FALSE(server.nic->InitializeMetrics(*silent));
  EXPECT_FALSE(server.nic->CheckMetricOverflow(*silent));
  EXPECT_FALSE(server.nic->CollectMetrics(*silent));
  EXPECT_FALSE(server.nic->IsConfigInvalid());
}

}  // namespace
