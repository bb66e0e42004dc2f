/*
 * Checks how a metric turns samples into a current value, statistics and text for a graph. Samples
 * enter directly or through an SNMP session, which divides the reading first, and land in a ring
 * of at most 25 values. Minimum, maximum and average look only at the newest values, as many as
 * the history length says, so that length has to be set before the statistics mean anything. The
 * peak selects the graph scale, which is then passed to the scaled value list.
 */
#include "analyser/foundation/Metric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/tests/snmp/SnmpTestEnv.h"

namespace {

TEST(MetricTest, NewMetric) {
  Metric m;
  EXPECT_EQ(m.GetDisplayName(), "Not Defined");
  EXPECT_FALSE(m.IsRate());
  EXPECT_EQ(m.GetDivisor(), 1);
  EXPECT_EQ(m.GetOid(), "");
  EXPECT_EQ(Metric(1000).GetDivisor(), 1000);
  Metric named(".1.3.6.1.2.1.1.3.0", "Up", 100);
  EXPECT_EQ(named.GetDisplayName(), "Up");
  EXPECT_EQ(named.GetOid(), ".1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(named.GetDivisor(), 100);
  EXPECT_EQ(m.GetScaledValueList(1), "");
  EXPECT_EQ(m.GetValueList(), "");
}

// After 1, 5, 2, 8 with a length of 3, the statistics cover 5, 2 and 8: minimum 2, average 15 / 3
// = 5. GetCount still says 4 because it counts the held values and not the window.
TEST(MetricTest, StatisticsCoverTheNewestHistoryLengthValues) {
  Metric m("Bytes/Sec");
  m.SetHistoryLength(3);
  m.AddSample(1);
  EXPECT_EQ(m.GetMinimum(), 1);
  EXPECT_EQ(m.GetAverage(), 1);
  m.AddSample(5);
  EXPECT_EQ(m.GetCount(), 2);
  EXPECT_EQ(m.GetMinimum(), 1);
  EXPECT_EQ(m.GetMaximum(), 5);
  EXPECT_EQ(m.GetAverage(), 3);
  m.AddSample(2);
  m.AddSample(8);
  EXPECT_EQ(m.GetValue(), 8);
  EXPECT_EQ(m.GetMinimum(), 2);
  EXPECT_EQ(m.GetMaximum(), 8);
  EXPECT_EQ(m.GetAverage(), 5);
  EXPECT_EQ(m.GetPeak(), 8);
  EXPECT_EQ(m.GetCount(), 4);
}

// With length 0 the values are kept and listed but the statistics stay 0. A negative length is
// stored as given: minimum and maximum then show the newest value, 3, the average is 0 and the
// peak still finds the older 7.
TEST(MetricTest, HistoryLengthZeroOrNegative) {
  Metric unset;
  unset.AddSample(4);
  unset.AddSample(6);
  EXPECT_EQ(unset.GetValue(), 6);
  EXPECT_EQ(unset.GetCount(), 2);
  EXPECT_EQ(unset.GetMinimum(), 0);
  EXPECT_EQ(unset.GetMaximum(), 0);
  EXPECT_EQ(unset.GetAverage(), 0);
  EXPECT_EQ(unset.GetPeak(), 0);
  EXPECT_EQ(unset.GetScaledValueList(1), "4,6");
  EXPECT_EQ(unset.GetValueList(), "4.000,6.000");

  Metric negative;
  negative.SetHistoryLength(-2);
  EXPECT_EQ(negative.GetHistoryLength(), -2);
  negative.AddSample(7);
  negative.AddSample(3);
  EXPECT_EQ(negative.GetMinimum(), 3);
  EXPECT_EQ(negative.GetMaximum(), 3);
  EXPECT_EQ(negative.GetAverage(), 0);
  EXPECT_EQ(negative.GetPeak(), 7);
}

TEST(MetricTest, NegativeAndNonNumberValuesEnterAsZero) {
  Metric m;
  m.SetHistoryLength(2);
  m.AddSample(-3);
  EXPECT_EQ(m.GetValue(), 0);
  m.AddSample(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(m.GetValue(), 0);
  EXPECT_EQ(m.GetScaledValueList(1), "0,0");
}

TEST(MetricTest, RingKeepsTheLast25) {
  Metric m;
  m.SetHistoryLength(40);
  // The requested 40 is cut to the size of the ring.
  EXPECT_EQ(m.GetHistoryLength(), 25);
  std::string expected;
  for (int i = 1; i <= 30; ++i) {
    m.AddSample(i == 3 ? 1000 : i);  // the early large value falls out
    // 30 samples in 25 places push out the first five, including the 1000, so 6 to 30 remain,
    // listed oldest first. GetHeldValue counts the other way, with 0 as the newest.
    if (i > 5) expected += (expected.empty() ? "" : ",") + std::to_string(i);
  }
  EXPECT_EQ(m.GetCount(), 25);
  EXPECT_EQ(m.GetScaledValueList(1), expected);
  EXPECT_EQ(m.GetPeak(), 30);
  EXPECT_EQ(m.GetMinimum(), 6);
  EXPECT_EQ(m.GetAverage(), (6 + 30) / 2.0);
  EXPECT_EQ(m.GetHeldValue(0), 30);
  EXPECT_EQ(m.GetHeldValue(24), 6);
}

// After a reset the last value is still readable although the ring is empty, so GetValue alone
// does not show that samples exist; GetCount does.
TEST(MetricTest, ResetEmptiesTheRingAndKeepsValueAndHistoryLength) {
  Metric m;
  m.SetHistoryLength(3);
  m.AddSample(9);
  m.AddSample(4);
  m.Reset();
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_EQ(m.GetScaledValueList(1), "");
  EXPECT_EQ(m.GetValue(), 4);
  EXPECT_EQ(m.GetHistoryLength(), 3);
  EXPECT_EQ(m.GetPeak(), 0);
  m.AddSample(2);
  EXPECT_EQ(m.GetScaledValueList(1), "2");
  EXPECT_EQ(m.GetPeak(), 2);
}

// The scale brings the peak to 100 or less: 0.5 times 100 is 50, and 1e11 times 1e-9 is 100. Peaks
// below 0.00005 or beyond the last step, such as 2e11, fall back to 1.
TEST(MetricTest, GraphScaleFromThePeak) {
  struct Case {
    double peak;
    const char* text;
    double scale;
  } cases[] = {
      {0, "1", 1},
      {0.00004, "1", 1},
      {0.00005, "100000", 100000},
      {0.001, "100000", 1e5},
      {0.005, "10000", 1e4},
      {0.5, "100", 100},
      {1, "100", 100},
      {10, "10", 10},
      {50, "1", 1},
      {12345, "0.001", 0.001},
      {5e8, "0.0000001", 1e-7},
      {1e11, "0.000000001", 1e-9},
      {2e11, "1", 1},
  };
  for (const Case& c : cases) {
    Metric m;
    m.SetHistoryLength(2);
    m.AddSample(c.peak);
    std::string text;
    EXPECT_EQ(m.ChooseGraphScale(text), c.scale) << c.peak;
    EXPECT_EQ(text, c.text) << c.peak;
  }
  Metric m;
  m.SetHistoryLength(2);
  m.AddSample(0.25);
  m.AddSample(0.5);
  std::string text;
  EXPECT_EQ(m.GetScaledValueList(m.ChooseGraphScale(text)), "25,50");
  Metric big;
  big.SetHistoryLength(2);
  big.AddSample(12345);
  // 12345 times 0.001 is 12.345, and the scaled list shows whole numbers.
  EXPECT_EQ(big.GetScaledValueList(big.ChooseGraphScale(text)), "12");
}

TEST(MetricTest, SampleOverSnmpEntersTheCountersValue) {
  auto session = snmptest::OpenSession("settable");
  // The divisor 1000 turns the readings 2500 and 4500 into 2.5 and 4.5, which average 3.5.
  ASSERT_TRUE(snmptest::Simulator().SetUnsigned("settable", snmptest::kSetGauge, 0x42, 2500));
  Metric m(snmptest::kSetGauge, "Available KBytes", 1000);
  m.SetHistoryLength(5);
  ASSERT_TRUE(m.Start(*session));
  ASSERT_TRUE(m.Sample(*session));
  ASSERT_TRUE(snmptest::Simulator().SetUnsigned("settable", snmptest::kSetGauge, 0x42, 4500));
  ASSERT_TRUE(m.Sample(*session));
  EXPECT_EQ(m.GetValue(), 4.5);
  EXPECT_EQ(m.GetCount(), 2);
  EXPECT_EQ(m.GetAverage(), 3.5);

  Metric missing(".1.3.6.1.4.1.99999.1.9.0", "Missing");
  // A failed read adds no sample, so an unreachable value does not pull the statistics towards
  // zero.
  EXPECT_FALSE(missing.Sample(*session));
  EXPECT_EQ(missing.GetCount(), 0);
}

}  // namespace
