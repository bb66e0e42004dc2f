/*
 * Exercises the sampling of a monitored device against a simulated SNMP agent. A typical test
 * hands metrics to ProbeSubsystem, marks the configuration valid, then calls InitializeMetrics for
 * baselines or CollectMetrics for values. Both walk the metric list in order and stop at the first
 * failure, which marks the configuration invalid again; while it is invalid, both return false and
 * read nothing. The simulator outlives the single test, so its values are set afresh before each
 * one.
 */
#include "analyser/foundation/MonitoredDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/Metric.h"
#include "analyser/foundation/tests/tree/TreeTestEnv.h"

namespace {

using treetest::kGenErr;
using treetest::kMissing;
using treetest::kSetCounter;
using treetest::kSetGauge;
using treetest::kSetInteger;
constexpr const char* kSysUpTime = ".1.3.6.1.2.1.1.3.0";

// A metric in rate mode, as the network counters run.
class RateMetric : public Metric {
 public:
  // In rate mode the first reading serves only as a baseline, and a later sample gives the change
  // per second since then.
  RateMetric(const std::string& oid, const std::string& name) : Metric(oid, name) { m_bRate = true; }
};

// A subsystem-like device that samples the metrics it is given and records
// how the base marks its configuration.
class ProbeSubsystem : public MonitoredDevice {
 public:
  ProbeSubsystem() : MonitoredDevice("Probe") {}

  bool InValidateConfig(SnmpSession&) override { return false; }
  bool GetConfigSummary(std::vector<std::string>&) override { return true; }
  std::vector<std::string> GetConfigDetails() override { return {}; }
  bool BuildCounterList() override { return true; }
  bool ComputeMetrics() override { return true; }
  bool AnalyzePerformance() override { return true; }
  std::vector<std::string> GetConfigSQL(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> GetMetricsSQL(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  // Records the flag and then passes it on. The call to the base has to stay, because this class
  // keeps no flag of its own for IsConfigInvalid to report.
  void SetConfigInvalid(bool invalid) override {
    m_invalidations.push_back(invalid);
    MonitoredDevice::SetConfigInvalid(invalid);
  }

  // Owned here; the sampled list only refers to them.
  Metric& Own(std::unique_ptr<Metric> metric) {
    m_owned.push_back(std::move(metric));
    // The list receives the metric's address, which stays the same when m_owned grows, since only
    // the unique_ptr is moved. The returned reference is good for as long as the device lives.
    AddMetric(m_owned.back().get());
    return *m_owned.back();
  }

  std::vector<bool> m_invalidations;
  std::vector<std::unique_ptr<Metric>> m_owned;
};

class MonitoredDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& sim = treetest::Simulator();
    // The values are set before every test because tests may change them, as the last one does
    // with the counter. The codes 0x42 and 0x41 are the SNMP types Gauge32 and Counter32.
    ASSERT_TRUE(sim.SetUnsigned("settable", kSetGauge, 0x42, 2500));
    ASSERT_TRUE(sim.SetUnsigned("settable", kSetCounter, 0x41, 1000));
    ASSERT_TRUE(sim.SetInteger("settable", kSetInteger, 42));
    m_session = treetest::OpenSession("settable");
  }
  std::unique_ptr<SnmpSession> m_session;
};

TEST_F(MonitoredDeviceTest, StartsInvalidWithBaseDefaults) {
  ProbeSubsystem d;
  EXPECT_TRUE(d.IsConfigInvalid());
  EXPECT_EQ(d.GetMetricCount(), 0);
  EXPECT_TRUE(d.LoadConfig(*m_session));
  EXPECT_TRUE(d.SetupMetrics());
  EXPECT_TRUE(d.IsConfigInvalid());  // the base load does not validate

  // Discover keeps the context for the device's own use.
  auto* context = reinterpret_cast<HostAgentVersion*>(&d);
  // The context is the device's own address under another type and not a real HostAgentVersion, so
  // this works only as long as Discover keeps the pointer without reading through it.
  EXPECT_TRUE(d.Discover(*m_session, context));
  EXPECT_EQ(d.GetContext(), context);
  d.SetContext(nullptr);
  EXPECT_EQ(d.GetContext(), nullptr);
}

TEST_F(MonitoredDeviceTest, AnInvalidConfigurationReadsNothing) {
  ProbeSubsystem d;
  Metric& gauge = d.Own(std::make_unique<Metric>(kSetGauge, "Gauge"));
  EXPECT_FALSE(d.InitializeMetrics(*m_session));
  EXPECT_FALSE(d.CollectMetrics(*m_session));
  EXPECT_EQ(gauge.GetCount(), 0);
  EXPECT_EQ(gauge.GetValue(), 0.0);
  // Refusing to read is not treated as a new failure: the configuration was already invalid, and
  // SetConfigInvalid is not called again.
  EXPECT_TRUE(d.m_invalidations.empty());
}

// With no metric to fail, both calls succeed and the configuration stays valid, so an empty list
// is not an error.
TEST_F(MonitoredDeviceTest, AnEmptyListWithAValidConfigurationSucceeds) {
  ProbeSubsystem d;
  d.SetConfigInvalid(false);
  EXPECT_TRUE(d.InitializeMetrics(*m_session));
  EXPECT_TRUE(d.CollectMetrics(*m_session));
  EXPECT_FALSE(d.IsConfigInvalid());
}

TEST_F(MonitoredDeviceTest, CollectMetricsSamplesEveryMetricInOrder) {
  ProbeSubsystem d;
  // The last argument is a divisor: the raw 2500 from the agent becomes 25.0. The integer metric
  // is given none and keeps its 42.
  Metric& gauge = d.Own(std::make_unique<Metric>(kSetGauge, "Gauge", 100));
  Metric& integer = d.Own(std::make_unique<Metric>(kSetInteger, "Integer"));
  d.SetConfigInvalid(false);
  EXPECT_TRUE(d.InitializeMetrics(*m_session));
  EXPECT_TRUE(d.CollectMetrics(*m_session));
  EXPECT_DOUBLE_EQ(gauge.GetValue(), 25.0);
  EXPECT_DOUBLE_EQ(integer.GetValue(), 42.0);
  // The count is 1 after both calls, so InitializeMetrics took no sample of this plain metric.
  EXPECT_EQ(gauge.GetCount(), 1);
  EXPECT_EQ(d.GetMetric(0), &gauge);
  EXPECT_EQ(d.GetMetric(1), &integer);
  EXPECT_EQ(d.GetMetric(-1), nullptr);
  EXPECT_EQ(d.GetMetric(2), nullptr);
  EXPECT_FALSE(d.IsConfigInvalid());

  EXPECT_TRUE(d.ClearMetricList());
  EXPECT_EQ(d.GetMetricCount(), 0);
  EXPECT_EQ(gauge.GetCount(), 1);  // the list refers; the metrics stay
}

TEST_F(MonitoredDeviceTest, TheFirstFailingSampleInvalidatesAndStops) {
  // An object that is missing and one answered with an error have to end the same way.
  for (const char* failing : {kMissing, kGenErr}) {
    SCOPED_TRACE(failing);
    ProbeSubsystem d;
    Metric& first = d.Own(std::make_unique<Metric>(kSetGauge, "First"));
    d.Own(std::make_unique<Metric>(failing, "Second"));
    Metric& third = d.Own(std::make_unique<Metric>(kSetInteger, "Third"));
    d.SetConfigInvalid(false);
    // The call above was recorded as well, so the record is emptied to leave only what
    // CollectMetrics causes.
    d.m_invalidations.clear();

    EXPECT_FALSE(d.CollectMetrics(*m_session));
    EXPECT_EQ(first.GetCount(), 1);
    EXPECT_EQ(third.GetCount(), 0);  // never read
    EXPECT_TRUE(d.IsConfigInvalid());
    EXPECT_EQ(d.m_invalidations, std::vector<bool>{true});  // through the virtual slot

    // The first pass left the device invalid, so a caller must mark the configuration valid again
    // before sampling can resume; until then even the working first metric is not read.
    EXPECT_FALSE(d.CollectMetrics(*m_session));  // invalid now: nothing read
    EXPECT_EQ(first.GetCount(), 1);
  }
}

TEST_F(MonitoredDeviceTest, TheFirstFailingStartInvalidatesAndStops) {
  auto& sim = treetest::Simulator();
  // A rate needs a clock besides the counter, and the agent's uptime provides it, so it is set
  // before the baselines are taken. The type 0x43 is TimeTicks, counted in hundredths of a second.
  ASSERT_TRUE(sim.SetUnsigned("settable", kSysUpTime, 0x43, 10000));
  ProbeSubsystem d;
  Metric& first = d.Own(std::make_unique<RateMetric>(kSetCounter, "First"));
  d.Own(std::make_unique<RateMetric>(kMissing, "Second"));
  Metric& third = d.Own(std::make_unique<RateMetric>(kSetCounter, "Third"));
  d.SetConfigInvalid(false);
  d.m_invalidations.clear();

  EXPECT_FALSE(d.InitializeMetrics(*m_session));
  EXPECT_TRUE(d.IsConfigInvalid());
  EXPECT_EQ(d.m_invalidations, std::vector<bool>{true});

  // The first counter took its baseline, so its next sample is a rate; the
  // third never started, so its next sample only takes a baseline.
  ASSERT_TRUE(sim.SetUnsigned("settable", kSysUpTime, 0x43, 16000));
  // The uptime moved from 10000 to 16000, which is 6000 hundredths or 60 seconds, and the counter
  // from 1000 to 61000. That gives 60000 / 60 = 1000.0 per second for the first metric.
  ASSERT_TRUE(sim.SetUnsigned("settable", kSetCounter, 0x41, 61000));
  ASSERT_TRUE(first.Sample(*m_session));
  ASSERT_TRUE(third.Sample(*m_session));
  EXPECT_DOUBLE_EQ(first.GetValue(), 1000.0);
  EXPECT_DOUBLE_EQ(third.GetValue(), 0.0);
}

}  // namespace
