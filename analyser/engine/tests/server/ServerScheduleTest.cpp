// The run cycle's schedule with the test's clock: due times after a load,
// overflow checks between samples, the agent's new-data marker and sample
// interval, and the delays after failures. The device operations whose
// results decide the path (load, collect, overflow check, configuration
// check) are scripted; the agent objects of the run (new-data marker, sample
// interval) are read from the simulator, the statuses go to the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <map>
#include <random>
#include <regex>
#include <utility>
#include <vector>

#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "analyser/foundation/GenericObject.h"
#include "analyser/foundation/KZRException.h"

namespace kzr::test {
namespace {

constexpr const char* kCommunity = "serverrun";

class ScriptedServer : public ServerDevice {
 public:
  using ServerDevice::ServerDevice;

  bool loadOk = true;
  bool collectOk = true;
  bool overflowOk = true;
  bool changed = false;
  int32_t overflowInterval = 20;
  int loads = 0, collects = 0, overflowChecks = 0;
  std::function<void()> onCollect;  // what time the collect takes, say
  std::function<void()> onLoad;     // and the load

  bool LoadConfig(SnmpSession& /*session*/) override {
    if (!IsConfigInvalid()) return false;
    ++loads;
    if (onLoad) onLoad();
    ReleaseConfig();
    if (!loadOk) {
      SetState(kStateLoadFailed);
      HandleCriticalError(true);
      return false;
    }
    SetOverflowCheckInterval(overflowInterval);
    SetState(kStateOk);
    SetConfigInvalid(false);
    return true;
  }
  bool InValidateConfig(SnmpSession& /*session*/) override {
    if (IsConfigInvalid() || !changed) return false;
    SetConfigInvalid(true);
    return true;
  }
  bool CollectMetrics(SnmpSession& /*session*/) override {
    ++collects;
    if (onCollect) onCollect();
    return collectOk;
  }
  bool CheckMetricOverflow(SnmpSession& /*session*/) override {
    ++overflowChecks;
    return overflowOk;
  }
  bool ComputeMetrics() override { return true; }
  bool AnalyzePerformance() override { return true; }
};

class ServerScheduleTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    SnmpSimulator& sim = ServerEnvironment::Sim();
    ASSERT_TRUE(sim.SetInteger(kCommunity, ServerDevice::kSampleIntervalOid, 60));
    SetMarker();
    m_server = MakeServer<ScriptedServer>("RUN1", kCommunity, "runner", 1, 0);
  }
  // A new value of the agent's new-data marker.
  void SetMarker() {
    ASSERT_TRUE(
        ServerEnvironment::Sim().SetOctets(kCommunity, ServerDevice::kNewDataOid, "m" + std::to_string(++m_marker)));
  }
  // Sets the clock and runs the server as a worker does.
  void RunAt(uint32_t t) {
    m_now = t;
    Run(*m_server, t);
  }
  void Load() {
    RunAt(kStart);
    ASSERT_FALSE(m_server->IsConfigInvalid());
  }

  std::unique_ptr<ScriptedServer> m_server;
  int m_marker = 0;
};

TEST_F(ServerScheduleTest, LoadThenOverflowChecksBetweenSamples) {
  Load();
  EXPECT_EQ(m_server->GetNextOverflowCheck(), kStart + 20);
  EXPECT_EQ(m_server->GetNextSample(), kStart + 60);
  EXPECT_EQ(m_server->NextRunTime(), kStart + 20);
  EXPECT_FALSE(m_server->IsSampleDue(kStart + 19));
  EXPECT_TRUE(m_server->IsSampleDue(kStart + 20));

  RunAt(kStart + 20);  // overflow check
  RunAt(kStart + 40);  // overflow check
  EXPECT_EQ(m_server->overflowChecks, 2);
  EXPECT_EQ(m_server->collects, 0);
  EXPECT_EQ(m_server->GetErrorClass(), ServerDevice::kErrorLastRunOk);
  EXPECT_EQ(m_server->NextRunTime(), kStart + 60);  // next overflow check equals the sample

  RunAt(kStart + 60);  // equal times: the sample runs
  EXPECT_EQ(m_server->collects, 1);
  EXPECT_EQ(m_server->overflowChecks, 2);
  EXPECT_EQ(m_server->GetSampleTime(), Sortable(kStart + 60));
  EXPECT_EQ(m_server->GetNextSample(), kStart + 120);  // phase kept
  EXPECT_EQ(m_server->GetNextOverflowCheck(), kStart + 80);
  EXPECT_EQ(m_server->NextRunTime(), kStart + 80);
}

TEST_F(ServerScheduleTest, NoNewDataRetriesEverySecond) {
  Load();
  RunAt(kStart + 60);
  ASSERT_EQ(m_server->collects, 1);
  // The marker stays: retried every second, no sample, no state change.
  for (uint32_t t = kStart + 120; t < kStart + 123; ++t) {
    RunAt(t);
    EXPECT_EQ(m_server->GetNextSample(), t + 1);
    EXPECT_EQ(m_server->NextRunTime(), t + 1);
    EXPECT_EQ(m_server->GetState(), m_server->GetPrevState());
  }
  EXPECT_EQ(m_server->collects, 1);
  SetMarker();
  RunAt(kStart + 123);
  EXPECT_EQ(m_server->collects, 2);
}

TEST_F(ServerScheduleTest, ARunBehindTheScheduleSamplesAgainAtOnce) {
  Load();
  m_now = kStart + 200;  // the sample due at +60 runs only now
  Run(*m_server, kStart + 200);
  EXPECT_EQ(m_server->collects, 1);
  EXPECT_EQ(m_server->GetNextSample(), kStart + 201);
  EXPECT_EQ(m_server->NextRunTime(), kStart + 201);
  // The sample of +200 is the one due at +180; those due at +60 and +120
  // were never taken: the log says so.
  EXPECT_NE(LogText().find("runner - 2 samples due from " + Sortable(kStart + 60) +
                           " skipped: the next run began only at " + Sortable(kStart + 200) + "\n"),
            std::string::npos)
      << LogText();
}

// A server's runs on a timeline of milliseconds, read by its clock in whole
// seconds as the system's clock is read: each run is taken some time after
// the server fell due (a worker's sleep, busy workers) or after the run
// before it ended, the agent has new data or not, and a sample's collect and
// store take their time; a collect may fail, a run may throw, the
// configuration may change on the server, and a configuration released by a
// critical error is loaded again when the server is next due. Every due
// time must get its sample (taken before the due time after it) or be named
// in a log line, whatever fraction of a second a run lasted.
class SampleAccountingTest : public ServerScheduleTest {
 protected:
  // How a sample's run ends.
  enum Outcome {
    kSampled,
    kThrows,        // the collect throws once its time is over, as a worker then sees it
    kNotCollected,  // the collect fails (a subsystem's counters could not be read)
    kChanged,       // the configuration check finds the configuration changed on the server
    kThrowsAfter,   // the run throws after the sample was taken and stored (the publication, say)
  };
  struct Step {
    uint32_t pickMs;      // after the server fell due, or after the last run ended when that is later
    uint32_t runMs;       // the sample's collect and store, or the configuration's load
    bool newData = true;  // the agent has new data
    Outcome outcome = kSampled;
  };

  // Loads a server whose agent reports `interval` seconds, then runs the
  // steps (a step that falls on a released configuration loads it again);
  // the sample times and the due times that the log names as skipped are
  // kept, as offsets from the load.
  void Drive(int32_t interval, const std::vector<Step>& steps) {
    ASSERT_TRUE(ServerEnvironment::Sim().SetInteger(kCommunity, ServerDevice::kSampleIntervalOid, interval));
    m_server = MakeServer<ScriptedServer>("RUN1", kCommunity, "runner", 1, 0);
    m_server->overflowInterval = 100000;  // every run a sample's
    m_clockThrows = false;
    m_server->SetClock([this] {
      if (m_clockThrows) {
        m_clockThrows = false;
        throw std::runtime_error("the run failed after its sample");
      }
      return static_cast<uint32_t>(m_ms / 1000);
    });
    m_ms = uint64_t{kStart} * 1000;
    const size_t logged = LogText().size();
    Run(*m_server, kStart);
    ASSERT_FALSE(m_server->IsConfigInvalid());
    m_interval = static_cast<uint32_t>(interval);
    m_samples.clear();
    uint64_t ended = m_ms;
    bool newData = false;  // since the agent was last asked: a load does not ask
    for (const Step& step : steps) {
      m_ms = std::max(uint64_t{m_server->NextRunTime()} * 1000, ended) + step.pickMs;
      if (step.newData) SetMarker();
      newData = newData || step.newData;
      const size_t collects = m_samples.size();
      const bool loads = m_server->IsConfigInvalid();
      m_server->onLoad = [&, step] { m_ms += step.runMs; };
      m_server->onCollect = [&, step] {
        m_ms += step.runMs;
        if (step.outcome == kThrows) throw std::runtime_error("collect failed");
        if (step.outcome == kNotCollected) return;
        m_samples.push_back(Offset(m_server->GetSampleTime()));
        m_clockThrows = step.outcome == kThrowsAfter;  // the clock's next reader comes after the store
      };
      m_server->collectOk = step.outcome != kNotCollected;
      m_server->changed = step.outcome == kChanged;
      try {
        Run(*m_server, static_cast<uint32_t>(m_ms / 1000));
      } catch (const std::runtime_error&) {
        // What the worker does with a run that throws.
        m_server->FailRun();
        m_server->CloseSession();
      }
      const bool sampled = !loads && newData && (step.outcome == kSampled || step.outcome == kThrowsAfter);
      EXPECT_EQ(m_samples.size(), collects + (sampled ? 1 : 0));
      if (!loads) newData = false;
      EXPECT_FALSE(m_clockThrows);
      m_clockThrows = false;
      ended = m_ms;
    }
    m_log = LogText().substr(logged);
    m_named.clear();
    const std::regex line(
        R"(runner - (?:Sample due at|(\d+) samples due from) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) skipped: )");
    for (auto it = std::sregex_iterator(m_log.begin(), m_log.end(), line); it != std::sregex_iterator(); ++it) {
      const int count = (*it)[1].matched ? std::stoi((*it)[1]) : 1;
      for (int i = 0; i < count; ++i) m_named.push_back(Offset((*it)[2]) + static_cast<uint32_t>(i) * m_interval);
    }
  }
  // Seconds after the load of a sortable (local) time.
  static uint32_t Offset(const std::string& sortable) {
    return static_cast<uint32_t>(kzr::test::LocalSeconds(sortable) - static_cast<std::time_t>(kStart));
  }
  // The samples ("s61") and the due times named as skipped ("n120") in
  // order of time.
  std::string Timeline() const {
    std::vector<std::pair<uint32_t, std::string>> events;
    for (uint32_t t : m_samples) events.push_back({t, "s" + std::to_string(t)});
    for (uint32_t t : m_named) events.push_back({t, "n" + std::to_string(t)});
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& e : events) text += (text.empty() ? "" : " ") + e.second;
    return text;
  }

  // "3..5 9": the seconds, in runs.
  static std::string Spans(const std::vector<uint32_t>& seconds) {
    std::string text;
    for (size_t i = 0; i < seconds.size();) {
      size_t j = i;
      while (j + 1 < seconds.size() && seconds[j + 1] == seconds[j] + 1) ++j;
      text += (text.empty() ? "" : " ") + std::to_string(seconds[i]) +
              (j > i ? ".." + std::to_string(seconds[j]) : std::string());
      i = j + 1;
    }
    return text;
  }

  uint64_t m_ms = 0;
  bool m_clockThrows = false;  // the clock's next read throws
  uint32_t m_interval = 0;
  std::vector<uint32_t> m_samples;
  std::vector<uint32_t> m_named;
  std::string m_log;
};

TEST_F(SampleAccountingTest, EveryDueTimeGetsItsSampleOrALine) {
  struct Case {
    const char* what;
    int32_t interval;
    std::vector<Step> steps;
    const char* timeline;
  };
  const Case cases[] = {
      {"a run that ends within its interval", 60, {{0, 59900}, {0, 100}}, "s60 s120"},
      {"a run that ends a fraction of a second into the next interval", 60, {{300, 59900}, {0, 100}}, "s60 n120 s121"},
      {"a run of exactly the interval", 60, {{0, 60000}, {0, 100}}, "s60 n120 s121"},
      {"a run of a second more", 60, {{0, 61000}, {0, 100}}, "s60 n120 s122"},
      {"a run of several intervals and a fraction", 60, {{0, 185300}, {0, 100}}, "s60 n120 n180 n240 s246"},
      {"a run taken late, within its interval", 60, {{59000, 100}, {0, 100}}, "s119 s120"},
      {"a run taken after the next due time", 60, {{61500, 100}, {0, 100}}, "n60 s121 s122"},
      {"no new data, then new data a second later", 60, {{0, 100}, {0, 0, false}, {0, 100}, {0, 100}}, "s60 s121 s181"},
      {"no new data, asked again late",
       60,
       {{0, 100}, {0, 0, false}, {0, 0, false}, {59000, 0, false}, {0, 100}, {0, 100}},
       "s60 n120 s182 s242"},
      {"a run that fails", 60, {{0, 100}, {0, 500, true, kThrows}, {0, 100}}, "s60 n120 s180"},
      {"a collect that fails", 60, {{0, 100}, {0, 500, true, kNotCollected}, {0, 100}}, "s60 n120 s180"},
      {"a run that throws after its sample", 60, {{0, 100}, {0, 100, true, kThrowsAfter}, {0, 100}}, "s60 s120 s180"},
      // A second failure in a row is critical: the configuration is released
      // and loaded again 300 s on, here in 2 s; the first sample comes an
      // interval after the load.
      {"two collects that fail, then the load",
       60,
       {{0, 100}, {0, 500, true, kNotCollected}, {0, 500, true, kNotCollected}, {0, 2000}, {0, 100}},
       "s60 n120 n180 n240 n300 n360 n420 n480 s542"},
      {"two runs that fail, then the load",
       60,
       {{0, 100}, {0, 500, true, kThrows}, {0, 500, true, kThrows}, {0, 100}, {0, 100}},
       "s60 n120 n180 n240 n300 n360 n420 n480 s540"},
      {"the configuration changed on the server, then the load",
       60,
       {{0, 100}, {0, 0, true, kChanged}, {30000, 100}, {0, 100}},
       "s60 n120 n180 n240 n300 n360 n420 s510"},
      {"one-second runs within their second", 1, {{0, 900}, {0, 900}, {0, 900}}, "s1 s2 s3"},
      {"a run a tenth of a second into the next second", 1, {{500, 600}, {0, 100}}, "s1 n2 s3"},
      {"a run of several seconds and a fraction", 1, {{300, 3400}, {0, 100}}, "s1 n2 n3 n4 s5"},
      {"a run taken a second late (a worker's sleep)", 1, {{1200, 100}, {0, 100}}, "n1 s2 s3"},
      {"no new data for a second", 1, {{0, 100}, {0, 0, false}, {0, 100}, {0, 100}}, "s1 n2 s3 s4"},
      {"a run that fails after two seconds and a half",
       1,
       {{0, 100}, {0, 2500, true, kThrows}, {0, 100}},
       "s1 n2 n3 n4 s5"},
      {"a collect that fails after two seconds and a half",
       1,
       {{0, 100}, {0, 2500, true, kNotCollected}, {0, 100}},
       "s1 n2 n3 n4 s5"},
      {"a run that throws after its sample, a second late",
       1,
       {{0, 100}, {0, 1200, true, kThrowsAfter}, {0, 100}},
       "s1 s2 n3 s4"},
      {"no new data for three seconds, asked again late once",
       1,
       {{0, 100}, {0, 0, false}, {0, 0, false}, {1500, 0, false}, {0, 100}},
       "s1 n2 n3 n4 n5 s6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive(c.interval, c.steps);
    EXPECT_EQ(Timeline(), c.timeline) << m_log;
  }

  // The lines say why.
  Drive(60, {{0, 60000}});
  EXPECT_NE(m_log.find("runner - Sample due at " + Sortable(kStart + 120) + " skipped: the run of the sample of " +
                       Sortable(kStart + 60) + " lasted until " + Sortable(kStart + 120) + "\n"),
            std::string::npos)
      << m_log;
  Drive(1, {{0, 100}, {0, 0, false}, {2500, 100}});
  EXPECT_NE(
      m_log.find("runner - 3 samples due from " + Sortable(kStart + 2) + " skipped: the agent had no new data at " +
                 Sortable(kStart + 2) + ", and the next run began only at " + Sortable(kStart + 5) + "\n"),
      std::string::npos)
      << m_log;
  Drive(1, {{0, 100}, {0, 0, false}, {0, 100}});
  EXPECT_NE(m_log.find("runner - Sample due at " + Sortable(kStart + 2) + " skipped: the agent had no new data at " +
                       Sortable(kStart + 2) + "\n"),
            std::string::npos)
      << m_log;
  Drive(60, {{0, 100}, {0, 500, true, kNotCollected}});
  EXPECT_NE(m_log.find("runner - Sample due at " + Sortable(kStart + 120) + " skipped: the sample of " +
                       Sortable(kStart + 120) + " could not be collected\n"),
            std::string::npos)
      << m_log;
  Drive(60, {{0, 100}, {0, 0, true, kChanged}, {30000, 100}});
  EXPECT_NE(m_log.find("runner - Sample due at " + Sortable(kStart + 120) + " skipped: a critical error at " +
                       Sortable(kStart + 120) + " released the configuration\n"),
            std::string::npos)
      << m_log;
  EXPECT_NE(m_log.find("runner - 5 samples due from " + Sortable(kStart + 180) +
                       " skipped: the configuration was loaded again only at " + Sortable(kStart + 450) + "\n"),
            std::string::npos)
      << m_log;
}

// Runs of every length, taken late or not, with and without new data, now
// and then one that fails, throws or finds the configuration changed (and
// the loads after them), at a one-second interval: each second from the
// first due time to the last sample has exactly one sample or one line that
// names it.
TEST_F(SampleAccountingTest, AtOneSecondEachSecondHasASampleOrALine) {
  std::mt19937 random(69);
  std::vector<Step> steps;
  int failures = 0;  // the ways a run fails, in turn
  for (int i = 0; i < 150; ++i) {
    const uint32_t pick = random() % 4 == 0 ? random() % 2500 : random() % 300;
    const uint32_t run = random() % 10 == 0 ? 1000 + random() % 4000 : 50 + random() % 1100;
    const bool newData = i == 0 || random() % 6 != 0;
    const Outcome outcome = i > 0 && random() % 12 == 0 ? static_cast<Outcome>(1 + failures++ % 4) : kSampled;
    steps.push_back({pick, run, newData, outcome});
  }
  steps.push_back({0, 100});
  Drive(1, steps);
  ASSERT_FALSE(m_samples.empty());
  std::map<uint32_t, int> traces;
  for (uint32_t t : m_samples) ++traces[t];
  for (uint32_t t : m_named) ++traces[t];
  std::vector<uint32_t> untraced, twice;
  for (uint32_t t = 1; t <= m_samples.back(); ++t) {
    if (traces[t] == 0) untraced.push_back(t);
    if (traces[t] > 1) twice.push_back(t);
  }
  EXPECT_EQ(Spans(untraced), "") << untraced.size() << " of " << m_samples.back() << " due times without a trace\n"
                                 << Timeline();
  EXPECT_EQ(Spans(twice), "") << twice.size() << " due times with two traces\n" << Timeline();
  EXPECT_GT(m_named.size(), 20u);
  EXPECT_GT(m_samples.size(), 100u);
}

TEST_F(ServerScheduleTest, FailedSamplesAfterAGoodOne) {
  Load();
  RunAt(kStart + 60);
  ASSERT_EQ(m_server->GetErrorClass(), ServerDevice::kErrorLastRunOk);

  // First failure: not analysed, configuration kept, the next sample as usual.
  m_server->collectOk = false;
  SetMarker();
  RunAt(kStart + 120);
  EXPECT_EQ(m_server->GetState(), ServerDevice::kStateSampleFailed);
  EXPECT_EQ(m_server->GetStatus(), kStatusNotAnalysed);
  EXPECT_EQ(m_server->GetAnalysisMsgId(), kMsgConfigNotLoaded);
  EXPECT_FALSE(m_server->IsConfigInvalid());
  EXPECT_EQ(m_server->GetNextSample(), kStart + 180);

  // Second failure in a row: critical, released, 300 s.
  SetMarker();
  RunAt(kStart + 180);
  EXPECT_EQ(m_server->GetStatus(), kStatusCritical);
  EXPECT_TRUE(m_server->IsConfigInvalid());
  EXPECT_EQ(m_server->NextRunTime(), kStart + 180 + ServerDevice::kCriticalErrorDelay);
  EXPECT_EQ(Rows(DbFixture::kMgmtDsn, "SELECT perfstatus FROM kzrstatus WHERE devicekey = 1"),
            std::vector<std::string>{"5"});

  // Only a loader takes it then, after the delay.
  EXPECT_FALSE(m_server->IsConfigDue(kStart + 479));
  EXPECT_TRUE(m_server->IsConfigDue(kStart + 480));
  EXPECT_FALSE(m_server->IsSampleDue(kStart + 480));
}

TEST_F(ServerScheduleTest, FailedOverflowChecks) {
  Load();
  RunAt(kStart + 20);  // a good check: error class 1
  m_server->overflowOk = false;
  RunAt(kStart + 40);
  EXPECT_EQ(m_server->GetState(), ServerDevice::kStateOverflowCheckFailed);
  EXPECT_FALSE(m_server->IsConfigInvalid());
  EXPECT_EQ(m_server->GetNextOverflowCheck(), kStart + 50);
  EXPECT_EQ(m_server->NextRunTime(), kStart + 50);
  EXPECT_NE(LogText().find("runner - CheckMetricOverflow failed."), std::string::npos);
  EXPECT_NE(LogText().find("runner - ScheduleSample in 10 seconds."), std::string::npos);

  RunAt(kStart + 50);  // a second failure is critical
  EXPECT_TRUE(m_server->IsConfigInvalid());
  EXPECT_EQ(m_server->NextRunTime(), kStart + 50 + ServerDevice::kCriticalErrorDelay);
}

TEST_F(ServerScheduleTest, InvalidatedConfigurationAndFailedLoad) {
  Load();
  m_server->changed = true;
  RunAt(kStart + 60);
  EXPECT_EQ(m_server->GetState(), ServerDevice::kStateConfigInvalidated);
  EXPECT_EQ(m_server->collects, 0);
  EXPECT_EQ(m_server->NextRunTime(), kStart + 60 + ServerDevice::kCriticalErrorDelay);

  m_server->loadOk = false;
  RunAt(kStart + 360);
  EXPECT_EQ(m_server->GetState(), ServerDevice::kStateLoadFailed);
  EXPECT_EQ(m_server->NextRunTime(), kStart + 360 + ServerDevice::kCriticalErrorDelay);
  EXPECT_EQ(m_server->loads, 2);
}

TEST_F(ServerScheduleTest, FailedSessionOpen) {
  struct Case {
    int32_t errorClass;
    uint32_t delay;
    int32_t status;
  };
  // Before any good run the failure is critical; right after a good run it
  // only waits 5 s.
  for (const Case& c : {Case{ServerDevice::kErrorNoRunYet, ServerDevice::kCriticalErrorDelay, 4},
                        Case{ServerDevice::kErrorLastRunOk, ServerDevice::kSnmpOpenRetryDelay, 0}}) {
    auto server = MakeServer<ScriptedServer>("RUN2", kCommunity, "unreachable", 2, 0);
    server->SetIpAddress("not an address!");
    server->SetErrorClass(c.errorClass);
    EXPECT_FALSE(server->OpenSNMP());
    EXPECT_EQ(server->GetState(), ServerDevice::kStateSnmpOpenFailed);
    EXPECT_EQ(server->NextRunTime(), kStart + c.delay);
    EXPECT_EQ(server->GetStatus(), c.status);
    EXPECT_EQ(server->GetErrorClass(), ServerDevice::kErrorHandled);
    EXPECT_TRUE(server->IsActive()) << "an unreachable server stays monitored";
  }
  EXPECT_NE(LogText().find("unreachable - Open SNMP Session failed"), std::string::npos);
}

// A session that the process cannot open because a crowd holds every
// descriptor is no failure of the agent: the server keeps its configuration
// and its status, each due sample meanwhile leaves its line with the
// reason, and the next due time after the descriptors are free again gets
// its sample. Two such runs in a row are shown: the second, too, keeps the
// configuration (none is released for 300 s) and leaves its line in the log.
TEST_F(ServerScheduleTest, ASessionWithoutDescriptorsKeepsTheServerAndItsNextSample) {
  struct Case {
    int32_t mode;
    const char* key;
    const char* name;
    const char* line;  // of the due time whose session did not open, after the name
  } cases[] = {
      {0, "RUN3", "crowded", "Sample due at %s skipped: the agent's session could not be opened at %s: "},
      {1, "RUN4", "crowdedlog", "Sample of %s not stored: the agent's session could not be opened: "},
  };
  // The sanitizers check an object's type the first time with a pipe of
  // their own: the session's exception is made once while descriptors are free.
  EXPECT_EQ(CKZRException(CKZRException::kSnmpOpenFailed, EMFILE).OsError(), static_cast<uint32_t>(EMFILE));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_now = kStart;
    auto server = MakeServer<ScriptedServer>(c.key, kCommunity, c.name, 3, c.mode);
    Run(*server, kStart);
    SetMarker();
    m_now = kStart + 60;
    Run(*server, m_now);
    ASSERT_EQ(server->collects, 1);
    ASSERT_EQ(server->GetErrorClass(), ServerDevice::kErrorLastRunOk);
    const int32_t status = server->GetStatus();

    // Two due samples in a row without a descriptor.
    for (uint32_t due : {kStart + 120, kStart + 180}) {
      m_now = due;
      ASSERT_TRUE(server->IsSampleDue(due));
      {
        NoFreeDescriptors none;
        ASSERT_TRUE(none.Held());
        EXPECT_FALSE(server->OpenSNMP());
      }
      EXPECT_EQ(server->GetState(), ServerDevice::kStateSnmpOpenFailed);
      EXPECT_FALSE(server->IsConfigInvalid());
      EXPECT_EQ(server->GetStatus(), status);
      EXPECT_EQ(server->GetErrorClass(), ServerDevice::kErrorLastRunOk);
      EXPECT_EQ(server->GetNextSample(), due + 60);
      EXPECT_EQ(server->GetSampleTime(), Sortable(kStart + 60));  // the last sample taken
      char line[256];
      std::snprintf(line, sizeof line, c.line, Sortable(due).c_str(), Sortable(due).c_str());
      const std::string log = LogText();
      const size_t at = log.find(std::string(c.name) + " - " + line);
      ASSERT_NE(at, std::string::npos) << log;
      EXPECT_NE(log.find("Too many open files", at), std::string::npos) << log;
    }
    EXPECT_EQ(server->collects, 1);

    // The descriptors are free again: the next due time has its sample.
    SetMarker();
    m_now = kStart + 240;
    ASSERT_TRUE(server->IsSampleDue(m_now));
    Run(*server, m_now);
    EXPECT_EQ(server->collects, 2);
    EXPECT_EQ(server->GetSampleTime(), Sortable(kStart + 240));
    EXPECT_EQ(server->GetState(), ServerDevice::kStateOk);
    EXPECT_EQ(server->NextRunTime(), kStart + 260);
  }
}

TEST_F(ServerScheduleTest, AgentSampleInterval) {
  SnmpSimulator& sim = ServerEnvironment::Sim();
  Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Sample_Seconds, "
      "Is_Monitored) VALUES (1, 'RUN1', 0, 1)");
  struct Case {
    const char* community;
    int32_t reported;  // -1: the agent does not have the object
    int32_t before;
    int32_t after;
    bool changed;
  };
  const Case cases[] = {
      {kCommunity, 30, 60, 30, true},                                    // a new interval is taken and written back
      {kCommunity, 30, 30, 30, false}, {kCommunity, 0, 0, 120, true},    // nothing from the agent or the row: 120
      {kCommunity, 0, 45, 45, false},  {"settable", -1, 45, 45, false},  // not readable: unchanged
  };
  for (const Case& c : cases) {
    if (c.reported >= 0) {
      ASSERT_TRUE(sim.SetInteger(kCommunity, ServerDevice::kSampleIntervalOid, c.reported));
    }
    Own("UPDATE KZR_Monitored_Servers SET Sample_Seconds = -5");
    auto server = MakeServer<ScriptedServer>("RUN1", c.community, "runner", 1, 0);
    server->SetSampleSeconds(c.before);
    ASSERT_TRUE(server->OpenSNMP());
    EXPECT_EQ(server->CheckSampleInterval(), c.changed) << c.reported << "/" << c.before;
    server->CloseSession();
    EXPECT_EQ(server->GetSampleSeconds(), c.after);
    EXPECT_EQ(OwnRows("SELECT Sample_Seconds FROM KZR_Monitored_Servers"),
              std::vector<std::string>{c.changed ? std::to_string(c.after) : "-5"});
  }
}

TEST_F(ServerScheduleTest, ChangedIntervalMarksANewSession) {
  Load();
  RunAt(kStart + 60);
  m_server->SetNewSessionFlag(false);
  ASSERT_TRUE(ServerEnvironment::Sim().SetInteger(kCommunity, ServerDevice::kSampleIntervalOid, 90));
  SetMarker();
  RunAt(kStart + 120);
  EXPECT_TRUE(m_server->IsNewSession());
  EXPECT_EQ(m_server->GetSampleSeconds(), 90);
  EXPECT_EQ(m_server->GetNextSample(), kStart + 210);
  EXPECT_NE(LogText().find("runner - Sampling frequency changed - session resetting"), std::string::npos);
}

TEST_F(ServerScheduleTest, DeviceGoneFromTheManagementDatabase) {
  Load();
  Mgmt("DELETE FROM devices WHERE devicekey = 1");
  RunAt(kStart + 60);
  EXPECT_FALSE(m_server->IsActive());
  EXPECT_NE(LogText().find("runner - Device does not exist in QX 7 table - setting is monitored flag to false"),
            std::string::npos);
}

}  // namespace
}  // namespace kzr::test
