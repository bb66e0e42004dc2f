#include "analyser/foundation/SnmpCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/tests/snmp/SnmpTestEnv.h"

namespace {

using snmptest::Simulator;

constexpr uint8_t kCounter32 = 0x41;
constexpr uint8_t kGauge32 = 0x42;
constexpr uint8_t kTimeTicks = 0x43;

// Exact arithmetic against an agent whose clock and counter the test sets.
class SnmpCounterTest : public ::testing::Test {
 protected:
  void SetUp() override { m_session = snmptest::OpenSession("settable"); }
  void At(uint32_t upTime, uint32_t counter) {
    ASSERT_TRUE(Simulator().SetUnsigned("settable", snmptest::kSysUpTime, kTimeTicks, upTime));
    ASSERT_TRUE(Simulator().SetUnsigned("settable", snmptest::kSetCounter, kCounter32, counter));
  }
  void Counter(uint32_t counter) {
    ASSERT_TRUE(Simulator().SetUnsigned("settable", snmptest::kSetCounter, kCounter32, counter));
  }
  std::unique_ptr<SnmpSession> m_session;
};

TEST_F(SnmpCounterTest, RateAgainstTheAgentsClock) {
  SnmpCounter c(snmptest::kSetCounter, 1, true);
  At(10000, 1000);
  ASSERT_TRUE(c.Start(*m_session));
  At(16000, 61000);
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_DOUBLE_EQ(c.GetValue(), 1000.0);

  SnmpCounter divided(snmptest::kSetCounter, 8, true);
  At(10000, 1000);
  ASSERT_TRUE(divided.Start(*m_session));
  At(16000, 61000);
  ASSERT_TRUE(divided.Sample(*m_session));
  EXPECT_DOUBLE_EQ(divided.GetValue(), 125.0);
}

TEST_F(SnmpCounterTest, WrapBetweenSamplesWithoutPolls) {
  SnmpCounter c(snmptest::kSetCounter, 1, true);
  At(10000, 4294000000u);
  ASSERT_TRUE(c.Start(*m_session));
  At(16000, 1000000);
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_NEAR(c.GetValue(), (1000000.0 + 4294967296.0 - 4294000000.0) / 60, 1e-6);
  EXPECT_NEAR(c.GetValue(), 32788.27, 0.01);
}

TEST_F(SnmpCounterTest, WrapSeenByAPoll) {
  SnmpCounter c(snmptest::kSetCounter, 1, true);
  At(10000, 100);
  ASSERT_TRUE(c.Start(*m_session));
  Counter(4000000000u);
  ASSERT_TRUE(c.PollWrap(*m_session));
  Counter(50);
  ASSERT_TRUE(c.PollWrap(*m_session));
  At(16000, 200);
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_NEAR(c.GetValue(), (100.0 + 4294967296.0) / 60, 1e-6);

  // Two wraps seen by polls, the second also in the modular difference.
  At(20000, 1000);
  ASSERT_TRUE(c.Sample(*m_session));
  Counter(10);
  ASSERT_TRUE(c.PollWrap(*m_session));
  Counter(3000000000u);
  ASSERT_TRUE(c.PollWrap(*m_session));
  At(26000, 500);
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_NEAR(c.GetValue(), (2 * 4294967296.0 - 500.0) / 60, 1e-6);
}

// A sample is the next polls' reference: a wrap right after it, seen by a
// poll, counts although the counter stays above the last reading before it.
TEST_F(SnmpCounterTest, TwoWrapsAfterASampleSeenByPolls) {
  SnmpCounter c(snmptest::kSetCounter, 1, true);
  At(10000, 100);
  ASSERT_TRUE(c.Start(*m_session));
  At(16000, 4000000000u);
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_NEAR(c.GetValue(), (4000000000.0 - 100.0) / 60, 1e-6);

  Counter(3000);  // the first wrap
  ASSERT_TRUE(c.PollWrap(*m_session));
  Counter(4200000000u);
  ASSERT_TRUE(c.PollWrap(*m_session));
  At(22000, 500);  // the second wrap
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_NEAR(c.GetValue(), (4294967296.0 - 4000000000.0 + 4294967296.0 + 500.0) / 60, 1e-6);
  EXPECT_NEAR(c.GetValue(), 76498918.2, 0.01);
}

TEST_F(SnmpCounterTest, ClockGoingBackGivesZeroAndMovesOnlyTheTime) {
  SnmpCounter c(snmptest::kSetCounter, 1, true);
  At(10000, 1000);
  ASSERT_TRUE(c.Start(*m_session));
  At(9000, 5000);
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_EQ(c.GetValue(), 0.0);
  At(9000, 5000);  // the clock did not move
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_EQ(c.GetValue(), 0.0);
  At(10000, 15000);  // ten seconds after the moved time
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_DOUBLE_EQ(c.GetValue(), 1000.0);
}

TEST_F(SnmpCounterTest, GaugeModeDividesTheReading) {
  SnmpCounter integer(snmptest::kSetInteger, 1000, false);
  ASSERT_TRUE(Simulator().SetInteger("settable", snmptest::kSetInteger, 2500));
  ASSERT_TRUE(integer.Start(*m_session));
  ASSERT_TRUE(integer.Sample(*m_session));
  EXPECT_DOUBLE_EQ(integer.GetValue(), 2.5);
  ASSERT_TRUE(Simulator().SetInteger("settable", snmptest::kSetInteger, -1));  // all bits set
  ASSERT_TRUE(integer.Sample(*m_session));
  EXPECT_DOUBLE_EQ(integer.GetValue(), -0.001);

  // A Gauge32 from 2^31 on stays positive.
  SnmpCounter gauge(snmptest::kSetGauge, 1, false);
  ASSERT_TRUE(Simulator().SetUnsigned("settable", snmptest::kSetGauge, kGauge32, 3000000000u));
  ASSERT_TRUE(gauge.Sample(*m_session));
  EXPECT_DOUBLE_EQ(gauge.GetValue(), 3000000000.0);
}

TEST_F(SnmpCounterTest, ResetTakesANewBaselineAndKeepsTheValue) {
  SnmpCounter c(snmptest::kSetCounter, 1, true);
  At(10000, 1000);
  ASSERT_TRUE(c.Start(*m_session));
  At(16000, 61000);
  ASSERT_TRUE(c.Sample(*m_session));
  c.Reset();
  At(17000, 100);
  ASSERT_TRUE(c.Sample(*m_session));  // baseline only
  EXPECT_DOUBLE_EQ(c.GetValue(), 1000.0);
  At(18000, 2100);
  ASSERT_TRUE(c.Sample(*m_session));
  EXPECT_DOUBLE_EQ(c.GetValue(), 200.0);

  SnmpCounter fresh(snmptest::kSetCounter, 1, true);  // no Start: the first sample is a baseline
  ASSERT_TRUE(fresh.Sample(*m_session));
  EXPECT_EQ(fresh.GetValue(), 0.0);
}

TEST_F(SnmpCounterTest, FailedReadsReturnFalse) {
  SnmpCounter missing(".1.3.6.1.4.1.99999.1.9.0", 1, true);
  EXPECT_FALSE(missing.Start(*m_session));
  EXPECT_FALSE(missing.PollWrap(*m_session));
  EXPECT_FALSE(missing.Sample(*m_session));
  SnmpCounter gauge(".1.3.6.1.4.1.99999.1.9.0", 1, false);
  EXPECT_TRUE(gauge.Start(*m_session));  // gauge mode reads nothing at start
  EXPECT_FALSE(gauge.Sample(*m_session));
  SnmpCounter text(".1.3.6.1.4.1.99999.2.1.1.10.1", 1, false);
  EXPECT_FALSE(text.Sample(*m_session));
}

// A counter that runs at 2e9 per second from just below 2^32, so that it
// wraps about every 2.15 s, read at the agent's times: polls at most 2.15 s
// apart see every wrap and the rate over 3 s is exact; without a poll in
// between, the wrap that the modular difference cannot show is lost.
TEST_F(SnmpCounterTest, ACounterThatWrapsEveryTwoSeconds) {
  const auto at = [&](uint32_t ms) { At(10000 + ms / 10, static_cast<uint32_t>(4294000000ull + 2000000ull * ms)); };
  struct Case {
    uint32_t pollEveryMs;
    double rate;
  };
  const Case cases[] = {{100, 2e9}, {1000, 2e9}, {2000, 2e9}, {3000, 568344234.667}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pollEveryMs);
    SnmpCounter counter(snmptest::kSetCounter, 1, true);
    at(0);
    ASSERT_TRUE(counter.Start(*m_session));
    for (uint32_t ms = c.pollEveryMs; ms < 3000; ms += c.pollEveryMs) {
      at(ms);
      ASSERT_TRUE(counter.PollWrap(*m_session));
    }
    at(3000);
    ASSERT_TRUE(counter.Sample(*m_session));
    EXPECT_NEAR(counter.GetValue(), c.rate, 1e-3);
  }
}

// The advancing counter of the shared test server, against its advancing
// sysUpTime. Bounds are wide: the counter and the clock are read in
// separate requests, which a busy machine (the simulator answering every
// test program at once) sets apart by a few tenths of a second; over 3 s
// that stays within the bounds.
TEST(SnmpCounterLiveTest, RateOfAGrowingCounter) {
  auto session = snmptest::OpenSession("testsrv");
  SnmpCounter c(".1.3.6.1.2.1.2.2.1.10.1", 1, true);  // +1000 per second
  ASSERT_TRUE(c.Start(*session));
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ASSERT_TRUE(c.Sample(*session));
  EXPECT_GT(c.GetValue(), 700.0);
  EXPECT_LT(c.GetValue(), 1300.0);
}

}  // namespace
