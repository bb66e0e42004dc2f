// The node's status after each sample, and the configuration check that
// runs before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analyser/devices/tests/nicsubsystem/NicSubsystemTestEnv.h"

using namespace nicsubtest;

namespace {

// 1,000,000,000 bits per second divided by 8.
constexpr double kGigabitBytesPerSec = 125000000.0;

// Loads "nicsubsystem" with a history of two samples and takes `samples`
// samples 10 s apart at the given byte rates.
struct Sampled {
  // The caller needs the loaded server as well as the outcome, so both travel together; ok stays
  // false unless each step up to the last sample succeeded.
  LoadedServer server;
  bool ok = false;
};

Sampled LoadAndSample(uint32_t receivedPerSec, uint32_t sentPerSec, int samples) {
  Sampled s;
  s.server = LoadServer(kSmall);
  if (!s.server.loaded) return s;
  NICSubsystem& nic = *s.server.nic;
  nic.SetHistoryLength(2);
  // Takes the counters' baseline before the first step. The start values on the next line have to
  // match what the reset agent reports, or the first interval would give a wrong rate.
  if (!nic.InitializeMetrics(*s.server.session)) return s;
  uint32_t in = 1000, out = 2000, ticks = 10000;
  // At the highest rate used here, 100,001,000 bytes per second, a step adds 1,000,010,000 octets,
  // so two samples stay below 2^32 and no wrap polls are needed.
  for (int i = 0; i < samples; ++i) {
    in += receivedPerSec * 10;
    out += sentPerSec * 10;
    // 1000 hundredths of a second are the 10 s that the octets above are multiplied by.
    ticks += 1000;
    SetOctets(in, out);
    SetUpTime(ticks);
    // The order matters: collecting reads the agent, computing turns the readings into rates, and
    // the analysis judges the history that results. The first step to fail ends the run with ok
    // still false.
    if (!nic.CollectMetrics(*s.server.session) || !nic.ComputeMetrics() || !nic.AnalyzePerformance()) {
      return s;
    }
  }
  s.ok = true;
  return s;
}

TEST(NicAnalysisTest, LevelFollowsTheBusiestCountedPort) {
  struct Case {
    const char* name;
    int32_t link;
    double receivedShare;  // of the port's 1 Gbit/s
    int samples;
    int32_t level;
    int32_t message;
  };
  const std::vector<Case> cases = {
      {"idle", 2, 0.0, 2, 1, 3012},
      {"55% received", 2, 0.55, 2, 2, 3026},
      {"80% received", 2, 0.80, 2, 3, 3030},
      {"history not full", 2, 0.80, 1, 0, 3000},
      {"port not connected", 3, 0.0, 2, 1, 3011},
  };
  for (const Case& c : cases) {
    // The agent keeps what the previous case wrote, so each case starts from a reset. The wrapper
    // is needed because a fatal failure inside a helper leaves only that helper, not this test.
    ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
    ASSERT_NO_FATAL_FAILURE(SetInteger(kPortLink, c.link));
    // The extra 1000 bytes per second mean that even the idle case has a little traffic. The 55%
    // case asks for 68,751,000 bytes per second.
    Sampled s = LoadAndSample(static_cast<uint32_t>(c.receivedShare * kGigabitBytesPerSec) + 1000, 1000, c.samples);
    ASSERT_TRUE(s.ok) << c.name;
    NICSubsystem& nic = *s.server.nic;
    EXPECT_EQ(nic.GetStatus(), c.level) << c.name;
    EXPECT_EQ(nic.GetAnalysisMsgId(), c.message) << c.name;
    EXPECT_EQ(nic.GetActionMsgId(), 0) << c.name;
    EXPECT_TRUE(nic.IsPerformanceKnown()) << c.name;
    // Enough samples: the subtree shows the counted ports' worst level; a
    // port that does not count shows nothing.
    const int32_t subtree = c.samples < 2 ? 0 : (c.link == 2 ? c.level : 0);
    // The disconnected port shows how the two values differ: the node itself has level 1 while its
    // subtree stays at 0.
    EXPECT_EQ(nic.GetSubtreeStatus(), subtree) << c.name;
  }
}

TEST(NicAnalysisTest, AnUnboundInterfaceMakesThePerformanceUnknown) {
  // A port count of 0 drops the logical interface: the interface record stays
  // unbound and the port gets no team role.
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  ASSERT_NO_FATAL_FAILURE(SetInteger(kTeamPorts, 0));
  // The port count was changed before this call because the load inside it is what decides which
  // logical interfaces exist.
  Sampled s = LoadAndSample(1000, 1000, 2);
  ASSERT_TRUE(s.ok);
  NICSubsystem& nic = *s.server.nic;
  EXPECT_TRUE(nic.GetTeams().empty());
  EXPECT_FALSE(nic.AllInterfacesLinked());
  EXPECT_EQ(nic.GetStatus(), 1);
  EXPECT_EQ(nic.GetAnalysisMsgId(), 3011);
  EXPECT_FALSE(nic.IsPerformanceKnown());
  EXPECT_EQ(nic.GetSubtreeStatus(), 1);  // its own level, no counted port
}

TEST(NicAnalysisTest, ReloadStartsTheHistoryAgain) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  Sampled s = LoadAndSample(1000, 1000, 3);
  ASSERT_TRUE(s.ok);
  NICSubsystem& nic = *s.server.nic;
  // Makes sure that the history was full and judged before the reload; otherwise the empty state
  // checked below would prove nothing.
  ASSERT_EQ(nic.GetAnalysisMsgId(), 3012);

  // LoadConfig refuses to replace a valid configuration, so it has to be released first.
  nic.ReleaseConfig();
  ASSERT_TRUE(nic.LoadConfig(*s.server.session));
  nic.SetHistoryLength(2);
  EXPECT_EQ(nic.GetNetworkBytes().GetCount(), 0);
  // Analysing with no sample at all succeeds and reports level 0 with message 3000, the same as a
  // history that is not yet full.
  ASSERT_TRUE(nic.AnalyzePerformance());
  EXPECT_EQ(nic.GetStatus(), 0);
  EXPECT_EQ(nic.GetAnalysisMsgId(), 3000);
}

TEST(NicAnalysisTest, AChangedTeamOrPortInvalidatesTheConfiguration) {
  struct Case {
    const char* oid;
    int32_t value;  // for the speed: bits per second (Gauge32)
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {kTeamType, 4, "pTeam's invalidate config returned true"},
      {kTeamPorts, 2, "pTeam's invalidate config returned true"},
      {kTeamSpeed, 100000000, "pTeam's invalidate config returned true"},
      {kPortRole, 3, "pPort's invalidate config returned true"},
      {kPortDuplex, 2, "pPort's invalidate config returned true"},
      {kPortLink, 3, "pPort's invalidate config returned true"},
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
    Sampled s = LoadAndSample(1000, 1000, 2);
    ASSERT_TRUE(s.ok) << c.oid;
    NICSubsystem& nic = *s.server.nic;
    SnmpSession& session = *s.server.session;
    // The unchanged agent must pass first, so that the later true can only come from the one value
    // written in between.
    EXPECT_FALSE(nic.InValidateConfig(session)) << c.oid;
    EXPECT_FALSE(nic.IsConfigInvalid());

    const size_t logged = LogText().size();
    // The speed object is a Gauge32 and needs its own setter; the other objects are plain
    // integers.
    if (std::string(c.oid) == kTeamSpeed) {
      ASSERT_NO_FATAL_FAILURE(SetTeamSpeed(static_cast<uint32_t>(c.value)));
    } else {
      ASSERT_NO_FATAL_FAILURE(SetInteger(c.oid, c.value));
    }
    EXPECT_TRUE(nic.InValidateConfig(session)) << c.oid;
    EXPECT_TRUE(nic.IsConfigInvalid()) << c.oid;
    const std::string log = LogText().substr(logged);
    EXPECT_NE(log.find(s.server.session->GetAgent() + " - In NIC Subsystem's invalidate config - " + c.logLine),
              std::string::npos)
        << log;

    // Nothing is sampled or analysed on the stale configuration.
    EXPECT_FALSE(nic.CollectMetrics(session));
    // The agent still answers here, so these refusals come from the invalid mark alone and not
    // from a failed read.
    EXPECT_FALSE(nic.CheckMetricOverflow(session));
    EXPECT_FALSE(nic.ComputeMetrics());
    EXPECT_FALSE(nic.AnalyzePerformance());
    EXPECT_EQ(nic.GetStatus(), 0);
    EXPECT_EQ(nic.GetAnalysisMsgId(), 9999);

    // The reload takes the new value.
    ASSERT_TRUE(nic.LoadConfig(session)) << c.oid;
    // The load above needed no ReleaseConfig, since the failed check had already marked the
    // configuration invalid. A second check against the same agent now finds no difference.
    EXPECT_FALSE(nic.InValidateConfig(session)) << c.oid;
  }
}

TEST(NicAnalysisTest, ASilentAgentCountsAsAChange) {
  ASSERT_NO_FATAL_FAILURE(ResetSmallAgent());
  LoadedServer server = LoadServer(kSmall);
  ASSERT_TRUE(server.loaded);
  // The changed parameters are meant for the one session opened next; they are reset right after
  // it so that later sessions open as usual.
  SnmpSession::SetOpenParameters(200, 0);
  auto silent = OpenSession("no-such-community");
  SnmpSession::ResetOpenParameters();
  // With no answer the check cannot confirm the loaded values, so it reports a change and marks
  // the configuration invalid.
  EXPECT_TRUE(server.nic->InValidateConfig(*silent));
  EXPECT_TRUE(server.nic->IsConfigInvalid());
}

}  // namespace
