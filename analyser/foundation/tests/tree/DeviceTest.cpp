/*
 * Checks the parts of Device that its subclasses share: the performance flag, the issue mask, the
 * limits on history length, and the script lines that feed the status and graph pages. A minimal
 * subclass supplies two metrics. BuildCounterList has to run before any page line appears, because
 * the lines are made from the list of metrics it fills.
 */
#include "analyser/foundation/Device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/foundation/Metric.h"
#include "analyser/foundation/MonitoredDevice.h"

namespace {

// The smallest concrete device: two graph metrics that it holds itself.
class TwoMetricDevice : public Device {
 public:
  TwoMetricDevice()
      : Device("Probe"),
        m_Bytes("<!=T_Bytes=KZRMSG>Bytes/Sec<!/T_Bytes>"),
        m_Util("<!=T_Util=KZRMSG>Utilization<!/T_Util>") {}

  std::vector<std::string> GetConfigDetails() override { return {}; }
  bool BuildCounterList() override {
    // Emptying the list first keeps a second call from entering each metric twice.
    ClearCounters();
    // The list holds pointers to this object's own members, so they are good only as long as the
    // device lives.
    m_GraphMetrics.push_back(&m_Bytes);
    m_GraphMetrics.push_back(&m_Util);
    return true;
  }
  void SetHistoryLength(int32_t samples) override {
    // The base class keeps its own clamped length; the metrics are handed the number as given.
    Device::SetHistoryLength(samples);
    m_Bytes.SetHistoryLength(samples);
    m_Util.SetHistoryLength(samples);
  }
  bool ComputeMetrics() override { return true; }
  bool AnalyzePerformance() override { return true; }
  std::vector<std::string> GetConfigSQL(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> GetMetricsSQL(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  int32_t GetConfigIssues() override { return m_iConfigIssues; }
  // Lets a test set the mask directly, without a real configuration check.
  void SetIssues(int32_t mask) { m_iConfigIssues = mask; }

  Metric m_Bytes;
  Metric m_Util;
};

TEST(DeviceTest, StartsWithKnownPerformanceAndNoIssues) {
  TwoMetricDevice d;
  EXPECT_TRUE(d.IsPerformanceKnown());
  EXPECT_FALSE(d.HasUnknownPerformance());
  EXPECT_EQ(d.GetConfigIssues(), 0);
  EXPECT_FALSE(d.HasConfigIssues());
  EXPECT_EQ(d.GetLocation(), "Unknown Location");
  EXPECT_EQ(d.GetContext(), nullptr);
  EXPECT_TRUE(d.GetGraphMetrics().empty());
  EXPECT_EQ(d.GetTreeLabel(), "Generic Object");

  EXPECT_FALSE(d.SetPerformanceKnown(false));
  EXPECT_FALSE(d.IsPerformanceKnown());
  EXPECT_TRUE(d.MarkPerformanceKnown());
  EXPECT_TRUE(d.IsPerformanceKnown());
}

TEST(DeviceTest, HasConfigIssuesWhenAnIssueBitBesidesBit31IsSet) {
  struct Case {
    int32_t mask;
    bool issues;
  };
  // Bit 31 overrides the rest: INT32_MIN | 4 reports no issues although bit 2 is set, and so does
  // -1 with every bit set. Only masks above zero report issues.
  const std::vector<Case> cases = {
      {0, false}, {1, true}, {0x40000000, true}, {INT32_MIN, false}, {INT32_MIN | 4, false}, {-1, false},
  };
  for (const Case& c : cases) {
    TwoMetricDevice d;
    d.SetIssues(c.mask);
    EXPECT_EQ(d.HasConfigIssues(), c.issues) << c.mask;
  }
}

TEST(DeviceTest, HistoryLengthIsClampedToTwoThroughTwentyFive) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {1, 2}, {26, 25}, {25, 25}, {2, 2}, {10, 10}, {0, 2}, {-4, 2}, {INT32_MAX, 25},
  };
  for (auto [given, stored] : cases) {
    TwoMetricDevice d;
    d.SetHistoryLength(given);
    EXPECT_EQ(d.GetHistoryLength(), stored) << given;
  }
}

TEST(DeviceTest, NoGraphMetricsGiveNoPageLines) {
  TwoMetricDevice d;
  EXPECT_TRUE(d.GetStatusDetails().empty());
  EXPECT_TRUE(d.GetGraphDetails().empty());
}

TEST(DeviceTest, StatusAndGraphLinesFollowThePageOrder) {
  TwoMetricDevice d;
  d.BuildCounterList();
  // The length limits the statistics, not the drawn points: with 3, the status figures come from
  // the last three samples, yet all four appear in the graph.
  d.SetHistoryLength(3);
  for (double v : {1.0, 5.0, 2.0, 8.0}) d.m_Bytes.AddSample(v);
  d.m_Util.AddSample(0.25);
  d.m_Util.AddSample(0.5);

  const std::vector<std::string> status = d.GetStatusDetails();
  ASSERT_EQ(status.size(), 2u);
  // The figures are latest, average, minimum and maximum. Over 5, 2 and 8 the average is 15 / 3 =
  // 5 and the minimum 2; the first sample, 1, no longer counts. Angle brackets in the name are
  // written as \x3c and \x3e.
  EXPECT_EQ(status[0], "Status[0] = new StatusDetails('\\x3c!=T_Bytes=KZRMSG\\x3eBytes/Sec\\x3c!/T_Bytes\\x3e', 8.000, "
                       "5.000, 2.000, 8.000)\n");
  EXPECT_EQ(status[1],
            "Status[1] = new StatusDetails('\\x3c!=T_Util=KZRMSG\\x3eUtilization\\x3c!/T_Util\\x3e', 0.5000, "
            "0.3750, 0.2500, 0.5000)\n");

  const std::vector<std::string> graph = d.GetGraphDetails();
  ASSERT_EQ(graph.size(), 4u);
  // Points are whole numbers after scaling, and the factor is the last argument of the matching
  // GraphDetails: 10 turns 1, 5, 2, 8 into 10, 50, 20, 80, while 100 turns 0.25 into 25.
  EXPECT_EQ(graph[0], "ArrayValues = '10,50,20,80' \n");
  EXPECT_EQ(graph[1], "Graph[0] = new GraphDetails('\\x3c!=T_Bytes=KZRMSG\\x3eBytes/Sec\\x3c!/T_Bytes\\x3e', 8.000, "
                      "5.000, 2.000, 8.000, ArrayValues, 10)\n");
  EXPECT_EQ(graph[2], "ArrayValues = '25,50' \n");
  EXPECT_EQ(graph[3], "Graph[1] = new GraphDetails('\\x3c!=T_Util=KZRMSG\\x3eUtilization\\x3c!/T_Util\\x3e', 0.5000, "
                      "0.3750, 0.2500, 0.5000, ArrayValues, 100)\n");

  // The values as recorded, which the drawn points round.
  EXPECT_EQ(d.GetGraphValueLines(), (std::vector<std::string>{"GraphValues[0] = '1.000,5.000,2.000,8.000';\n",
                                                              "GraphValues[1] = '0.2500,0.5000';\n"}));

  EXPECT_TRUE(d.ClearCounters());
  EXPECT_TRUE(d.GetStatusDetails().empty());
  EXPECT_TRUE(d.GetGraphValueLines().empty());
  EXPECT_EQ(d.m_Bytes.GetCount(), 4);  // the list refers; the metrics stay
}

}  // namespace
