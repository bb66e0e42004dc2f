// The run cycle's schedule with the test's clock: due times after a load,
// overflow checks between samples, the agent's new-data marker and sample
// interval, and the delays after failures. The device operations whose
// results decide the path (load, collect, overflow check, configuration
// check) are scripted; the agent objects of the run (new-data marker, sample
// interval) are read from the simulator, the statuses go to the database.
#include <gtest/gtest.h>

#include <functional>

#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "analyser/foundation/GenericObject.h"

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

  bool LoadConfig(SnmpSession& /*session*/) override {
    if (!IsConfigInvalid()) return false;
    ++loads;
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
  // The samples due at +120 and +180 were never taken: the log says so.
  EXPECT_NE(LogText().find("runner - 2 samples due from " + Sortable(kStart + 120) + " skipped: the sample due at " +
                           Sortable(kStart + 60) + " was taken only at " + Sortable(kStart + 200) +
                           ", its run lasted until " + Sortable(kStart + 200)),
            std::string::npos)
      << LogText();
}

// A sample whose run lasts past the next due times: those samples are not
// taken, and one line says how many and from when. A run that ends before
// the next due time, or in its second (that sample comes a second late),
// logs nothing of the kind.
TEST_F(ServerScheduleTest, SamplesDueWhileARunLastsAreLoggedAsSkipped) {
  struct Case {
    uint32_t runSeconds;
    const char* skipped;  // the line's start after the name, or none
    uint32_t nextSample;  // after the run, from the start
  };
  const Case cases[] = {
      {59, nullptr, 120},
      {60, nullptr, 121},
      {61, "Sample due at +120", 122},
      {130, "2 samples due from +120", 191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runSeconds);
    m_server = MakeServer<ScriptedServer>("RUN1", kCommunity, "runner", 1, 0);
    Load();
    const size_t logged = LogText().size();
    m_server->onCollect = [&] { m_now += c.runSeconds; };
    RunAt(kStart + 60);
    EXPECT_EQ(m_server->GetNextSample(), kStart + c.nextSample);
    const std::string log = LogText().substr(logged);
    if (c.skipped == nullptr) {
      EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
      continue;
    }
    std::string line = std::string("runner - ") + c.skipped + " skipped: the run of the sample of " +
                       Sortable(kStart + 60) + " lasted until " + Sortable(kStart + 60 + c.runSeconds) + "\n";
    line.replace(line.find("+120"), 4, Sortable(kStart + 120));
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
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
