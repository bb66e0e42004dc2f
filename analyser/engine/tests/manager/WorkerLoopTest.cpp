// The workers' loop with real runs: servers on the simulated agent
// "serverrun" (new-data marker, sample interval), statuses and settings in
// the databases, and one clock, set by the test, for the manager's passes
// and the servers' schedules. The device operations that decide a run's
// path (load, overflow check, collect) are scripted; everything around
// them (session, settings, schedule, state lines) is the service's own.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/engine/ServerDevice.h"
#include "analyser/engine/ServerManager.h"
#include "analyser/engine/tests/manager/ManagerTestSupport.h"
#include "analyser/foundation/Lock.h"
#include "tests/support/SnmpSimulator.h"

namespace kzr::test {
namespace {

constexpr uint32_t kStart = 1700000000;
constexpr const char* kCommunity = "serverrun";

// One run as a worker started it.
struct RunEntry {
  std::string server;
  int32_t worker;
  bool load;  // the configuration was not loaded when the run began

  bool operator==(const RunEntry& o) const { return server == o.server && worker == o.worker && load == o.load; }
};

// The runs of a test in the order the workers started them, and how many
// have ended (their schedule is set then).
class Journal {
 public:
  void Start(RunEntry entry) {
    std::lock_guard<std::mutex> guard(m_Guard);
    m_Runs.push_back(std::move(entry));
  }
  void End() {
    std::lock_guard<std::mutex> guard(m_Guard);
    ++m_iEnded;
  }
  std::vector<RunEntry> Runs() const {
    std::lock_guard<std::mutex> guard(m_Guard);
    return m_Runs;
  }
  size_t Started() const {
    std::lock_guard<std::mutex> guard(m_Guard);
    return m_Runs.size();
  }
  size_t Ended() const {
    std::lock_guard<std::mutex> guard(m_Guard);
    return m_iEnded;
  }

 private:
  mutable std::mutex m_Guard;
  std::vector<RunEntry> m_Runs;
  size_t m_iEnded = 0;
};

// Holds the runs that reach it while it is closed.
class Gate {
 public:
  void Close() {
    std::lock_guard<std::mutex> guard(m_Guard);
    m_bOpen = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(m_Guard);
      m_bOpen = true;
    }
    m_Opened.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(m_Guard);
    m_Opened.wait(lock, [this] { return m_bOpen; });
  }

 private:
  std::mutex m_Guard;
  std::condition_variable m_Opened;
  bool m_bOpen = true;
};

// Which workers asked a server whether it is due, and how often.
class Askers {
 public:
  void Note() {
    std::lock_guard<std::mutex> guard(m_Guard);
    ++m_Asks[ServerManager::CurrentWorkerIndex()];
  }
  std::map<int32_t, int> Asks() const {
    std::lock_guard<std::mutex> guard(m_Guard);
    return m_Asks;
  }
  std::set<int32_t> Workers() const {
    std::set<int32_t> workers;
    for (const auto& ask : Asks()) workers.insert(ask.first);
    return workers;
  }

 private:
  mutable std::mutex m_Guard;
  std::map<int32_t, int> m_Asks;
};

// A server of the loop: its runs are journalled, its gate can hold a run,
// its due checks note the asking worker.
class LoopServer : public ServerDevice {
 public:
  LoopServer(const std::string& key, Journal& journal, int32_t overflowInterval)
      : ServerDevice(key, SnmpSimulator::Shared().Address(), kCommunity),
        m_Journal(journal),
        m_iOverflowInterval(overflowInterval) {}

  void DoWork(uint32_t now) override {
    m_Journal.Start({GetName(), ServerManager::CurrentWorkerIndex(), IsConfigInvalid()});
    gate.Pass();
    ServerDevice::DoWork(now);
    m_Journal.End();
  }
  bool IsConfigDue(uint32_t now) override {
    configAskers.Note();
    return ServerDevice::IsConfigDue(now);
  }
  bool IsSampleDue(uint32_t now) override {
    sampleAskers.Note();
    return ServerDevice::IsSampleDue(now);
  }

  bool LoadConfig(SnmpSession& /*session*/) override {
    if (!IsConfigInvalid()) return false;
    ReleaseConfig();
    SetOverflowCheckInterval(m_iOverflowInterval);
    SetState(kStateOk);
    SetConfigInvalid(false);
    return true;
  }
  bool InValidateConfig(SnmpSession& /*session*/) override { return false; }
  bool CheckMetricOverflow(SnmpSession& /*session*/) override { return true; }
  bool CollectMetrics(SnmpSession& /*session*/) override {
    if (onCollect) onCollect();
    return true;
  }
  bool ComputeMetrics() override { return true; }
  bool AnalyzePerformance() override { return true; }

  Gate gate;
  std::function<void()> onCollect;  // set before the server is due
  Askers configAskers;
  Askers sampleAskers;

 private:
  Journal& m_Journal;
  const int32_t m_iOverflowInterval;
};

// A server that is never due, with the next run time the test gives it; its
// due checks note the asking worker, so that a test sees the passes.
class ParkedServer : public ServerDevice {
 public:
  explicit ParkedServer(const std::string& key) : ServerDevice(key) {}
  void Park(uint32_t nextRun) { SetNextRunTime(nextRun); }
  bool IsConfigDue(uint32_t /*now*/) override { return false; }
  bool IsSampleDue(uint32_t /*now*/) override {
    askers.Note();
    return false;
  }
  Askers askers;
};

class WorkerLoopTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    SnmpSimulator& sim = SnmpSimulator::Shared();
    ASSERT_TRUE(sim.SetInteger(kCommunity, ServerDevice::kSampleIntervalOid, 60));
    ASSERT_TRUE(sim.SetOctets(kCommunity, ServerDevice::kNewDataOid, "marker"));
    StartLog();
  }
  void TearDown() override {
    // A failed expectation may leave a run held at its gate.
    for (const auto& s : m_Servers) s->gate.Open();
    m_Manager.Destroy();
    ManagerTest::TearDown();
  }

  // Servers named S0, S1, ... with the given overflow-check intervals (all
  // below the agent's 60 s sample interval), added as the web interface
  // adds them: after Start, when the loaders are known. (A server in the
  // list at Start may be passed over by the first passes, which run before
  // the loader count is set.)
  void AddServers(const std::vector<int32_t>& overflowIntervals) {
    for (int32_t interval : overflowIntervals) {
      const int32_t n = static_cast<int32_t>(m_Servers.size());
      auto s = std::make_shared<LoopServer>("SN-LOOP-" + std::to_string(n), m_Journal, interval);
      s->SetName("S" + std::to_string(n));
      s->SetDeviceKey(100 + n);
      s->SetMode(0);
      s->SetActive(true);
      s->SetClock([this] { return m_Now.load(); });
      Mgmt("INSERT INTO devices (devicekey, name) VALUES (" + std::to_string(100 + n) + ", 'loop')");
      m_Servers.push_back(s);
      m_Manager.AddServer(s);
    }
  }
  void Start(int32_t workers) {
    m_Manager.SetWorkerCountForStart(workers);
    m_Manager.SetIdleSleepMs(5);
    m_Manager.SetClock([this] { return m_Now.load(); });
    ASSERT_TRUE(m_Manager.Start());
  }
  // Moves the clock on and waits until `runs` runs in all have ended.
  bool RunUntil(uint32_t now, size_t runs) {
    m_Now = now;
    return WaitFor([&] { return m_Journal.Ended() >= runs; });
  }
  // The servers' names in the order of their runs, from run `from` on.
  std::string Order(size_t from = 0) const {
    const std::vector<RunEntry> runs = m_Journal.Runs();
    std::string order;
    for (size_t i = from; i < runs.size(); ++i) order += (order.empty() ? "" : " ") + runs[i].server;
    return order;
  }
  std::vector<RunEntry> Runs(size_t from, size_t to) const {
    const std::vector<RunEntry> runs = m_Journal.Runs();
    return std::vector<RunEntry>(runs.begin() + static_cast<std::ptrdiff_t>(from),
                                 runs.begin() + static_cast<std::ptrdiff_t>(to));
  }

  std::atomic<uint32_t> m_Now{kStart};
  Journal m_Journal;
  std::vector<std::shared_ptr<LoopServer>> m_Servers;
  ServerManager m_Manager;
};

// One worker: each pass goes on from the entry after the one it last took,
// takes the first due server and ends there; a server that is not due, or
// whose lock someone holds, is passed over and keeps its turn for a later
// pass.
TEST_F(WorkerLoopTest, OneWorkerTakesTheServersInTurn) {
  Start(1);
  AddServers({10, 10, 20, 20});
  ASSERT_EQ(m_Manager.LoaderCount(), 1);

  // The first pass starts at the first entry.
  ASSERT_TRUE(RunUntil(kStart, 4)) << Order();
  EXPECT_EQ(Order(), "S0 S1 S2 S3");
  for (const RunEntry& r : m_Journal.Runs()) EXPECT_TRUE(r.load) << r.server;

  // S0 and S1 check their counters 10 s on, S2 and S3 20 s on.
  ASSERT_TRUE(RunUntil(kStart + 10, 6)) << Order();
  EXPECT_EQ(Order(4), "S0 S1");

  // All four are due: the walk goes on after S1, where the last one ended.
  ASSERT_TRUE(RunUntil(kStart + 20, 10)) << Order();
  EXPECT_EQ(Order(6), "S2 S3 S0 S1");

  // A request thread holds S0: S1 goes first, S0 once it is free. (The
  // worker tries each lock in its pass under the list lock, so the lock is
  // taken under it here too: otherwise the worker's passing look at S0 can
  // hold it for that moment.)
  {
    LockHolder hold(m_Manager.GetListLock());
    ASSERT_TRUE(m_Servers[0]->TryLock());
  }
  ASSERT_TRUE(RunUntil(kStart + 30, 11)) << Order();
  EXPECT_EQ(Order(10), "S1");
  m_Servers[0]->Unlock();
  ASSERT_TRUE(WaitFor([&] { return m_Journal.Ended() == 12; }));
  EXPECT_EQ(Order(10), "S1 S0");

  // S1 is disconnected. The worker drops it while nothing is due, and the
  // entry that moves into its place keeps its turn: the next walk, after
  // S0, finds S2 first.
  m_Servers[1]->SetActive(false);
  ASSERT_TRUE(WaitFor([&] {
    LockHolder hold(m_Manager.GetListLock());
    return m_Manager.Count() == 3;
  }));
  ASSERT_TRUE(RunUntil(kStart + 40, 15)) << Order();
  EXPECT_EQ(Order(12), "S2 S3 S0");

  // Every run was the one worker's; the schedule was the servers' own.
  for (const RunEntry& r : m_Journal.Runs()) EXPECT_EQ(r.worker, 0) << r.server;
  EXPECT_EQ(m_Journal.Started(), 15u);
}

// Three workers, one loader: every server is loaded by worker 0; once
// loaded, every due server is served once per turn by whichever worker
// comes first.
TEST_F(WorkerLoopTest, ThePoolServesEveryDueServerOncePerTurn) {
  Start(3);
  AddServers({10, 10, 10, 10, 10, 10});
  ASSERT_EQ(m_Manager.WorkerCount(), 3);
  ASSERT_EQ(m_Manager.LoaderCount(), 1);

  ASSERT_TRUE(RunUntil(kStart, 6)) << Order();
  EXPECT_EQ(Order(), "S0 S1 S2 S3 S4 S5");
  for (const RunEntry& r : m_Journal.Runs()) {
    EXPECT_TRUE(r.load);
    EXPECT_EQ(r.worker, 0) << r.server;
  }

  for (uint32_t turn : {10u, 20u}) {
    SCOPED_TRACE(turn);
    const size_t before = m_Journal.Ended();
    ASSERT_TRUE(RunUntil(kStart + turn, before + 6)) << Order();
    // Each server once; a second run would need the clock to move on.
    std::multiset<std::string> served;
    for (const RunEntry& r : Runs(before, m_Journal.Started())) {
      EXPECT_FALSE(r.load) << r.server;
      served.insert(r.server);
    }
    EXPECT_EQ(served, (std::multiset<std::string>{"S0", "S1", "S2", "S3", "S4", "S5"}));
  }
}

// A server whose configuration must be loaded waits for the loader, even
// while the other workers are idle: they pass it over without asking
// whether it is due for a load.
TEST_F(WorkerLoopTest, OnlyTheLoaderLoadsAConfiguration) {
  Start(3);
  AddServers({10, 10, 10});
  ASSERT_EQ(m_Manager.LoaderCount(), 1);
  ASSERT_TRUE(RunUntil(kStart, 3)) << Order();

  // Each worker is held in a run of its own.
  for (const auto& s : m_Servers) s->gate.Close();
  m_Now = kStart + 10;
  ASSERT_TRUE(WaitFor([&] { return m_Journal.Started() == 6; }));
  std::map<int32_t, std::shared_ptr<LoopServer>> heldBy;
  for (const RunEntry& r : Runs(3, 6)) heldBy[r.worker] = m_Servers[static_cast<size_t>(r.server[1] - '0')];
  ASSERT_EQ(heldBy.size(), 3u);

  // A new server, due for its load at once.
  auto fresh = std::make_shared<LoopServer>("SN-LOOP-NEW", m_Journal, 10);
  fresh->SetName("NEW");
  fresh->SetDeviceKey(200);
  fresh->SetMode(0);
  fresh->SetActive(true);
  fresh->SetClock([this] { return m_Now.load(); });
  Mgmt("INSERT INTO devices (devicekey, name) VALUES (200, 'new')");
  m_Manager.AddServer(fresh);

  // Workers 1 and 2 are let go; they look at the new server and leave it.
  heldBy[1]->gate.Open();
  heldBy[2]->gate.Open();
  ASSERT_TRUE(WaitFor([&] {
    const std::set<int32_t> askers = fresh->sampleAskers.Workers();
    return askers.count(1) == 1 && askers.count(2) == 1;
  }));
  EXPECT_EQ(m_Journal.Started(), 6u);
  EXPECT_TRUE(fresh->configAskers.Workers().empty());

  // The loader, let go, loads it.
  heldBy[0]->gate.Open();
  ASSERT_TRUE(WaitFor([&] { return m_Journal.Ended() == 7; }));
  EXPECT_EQ(m_Journal.Runs().back(), (RunEntry{"NEW", 0, true}));
  EXPECT_EQ(fresh->configAskers.Workers(), std::set<int32_t>{0});
}

// At a one-second interval, on the test's clock: a run that a worker takes
// only a second after it fell due, one that goes on for two seconds, and an
// agent without new data for a second leave their due times named in the
// log; every other second has its sample.
TEST_F(WorkerLoopTest, AtOneSecondEachDueTimeHasASampleOrALine) {
  SnmpSimulator& sim = SnmpSimulator::Shared();
  ASSERT_TRUE(sim.SetInteger(kCommunity, ServerDevice::kSampleIntervalOid, 1));
  Start(2);
  AddServers({3600});
  LoopServer& server = *m_Servers[0];
  std::mutex guard;
  std::vector<std::string> samples;
  std::atomic<uint32_t> runFor{0};  // seconds a sample's run takes
  server.onCollect = [&] {
    std::lock_guard<std::mutex> hold(guard);
    samples.push_back(server.GetSampleTime());
    m_Now += runFor.load();
  };
  int marker = 0;
  const auto newData = [&] {
    return sim.SetOctets(kCommunity, ServerDevice::kNewDataOid, "n" + std::to_string(++marker));
  };
  ASSERT_TRUE(RunUntil(kStart, 1));  // the load
  ASSERT_TRUE(newData());
  ASSERT_TRUE(RunUntil(kStart + 1, 2));
  ASSERT_TRUE(newData());
  ASSERT_TRUE(RunUntil(kStart + 3, 3));  // no worker took it at +2
  ASSERT_TRUE(newData());
  runFor = 2;
  ASSERT_TRUE(RunUntil(kStart + 4, 4));  // until +6
  runFor = 0;
  ASSERT_TRUE(RunUntil(kStart + 7, 5));  // the agent has nothing new
  ASSERT_TRUE(newData());
  ASSERT_TRUE(RunUntil(kStart + 8, 6));

  const auto at = [](uint32_t t) {
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(text);
  };
  EXPECT_EQ(samples, (std::vector<std::string>{at(kStart + 1), at(kStart + 3), at(kStart + 4), at(kStart + 8)}));
  const std::string log = LogText();
  for (const std::string& line : {
           "S0 - Sample due at " + at(kStart + 2) + " skipped: the next run began only at " + at(kStart + 3),
           "S0 - 2 samples due from " + at(kStart + 5) + " skipped: the run of the sample of " + at(kStart + 4) +
               " lasted until " + at(kStart + 6),
           "S0 - Sample due at " + at(kStart + 7) + " skipped: the agent had no new data at " + at(kStart + 7),
       }) {
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
  }
  size_t skipped = 0;
  for (size_t p = log.find(" skipped: "); p != std::string::npos; p = log.find(" skipped: ", p + 1)) ++skipped;
  EXPECT_EQ(skipped, 3u) << log;
}

// Half the workers, at least one, are loaders.
TEST_F(WorkerLoopTest, LoaderCounts) {
  struct Case {
    int32_t workers;
    int32_t loaders;
    const char* line;
  };
  const Case cases[] = {
      {1, 1, "1 threads (1 loaders) created"}, {2, 1, "2 threads (1 loaders) created"},
      {3, 1, "3 threads (1 loaders) created"}, {4, 2, "4 threads (2 loaders) created"},
      {6, 3, "6 threads (3 loaders) created"}, {7, 3, "7 threads (3 loaders) created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers);
    StartLog();
    ServerManager m;
    m.SetWorkerCountForStart(c.workers);
    ASSERT_TRUE(m.Start());
    EXPECT_EQ(m.WorkerCount(), c.workers);
    EXPECT_EQ(m.LoaderCount(), c.loaders);
    m.Destroy();
    EXPECT_NE(LogText().find(c.line), std::string::npos) << LogText();
  }
}

// ---- the status lines ----

class StatusLinesTest : public ManagerTest {
 protected:
  static constexpr uint32_t kLineTime = kStart + 300;  // the first lines' time

  void SetUp() override {
    ManagerTest::SetUp();
    StartLog();
  }
  void Start(ServerManager& m, int32_t workers) {
    m.SetWorkerCountForStart(workers);
    m.SetIdleSleepMs(5);
    m.SetClock([this] { return m_Now.load(); });
    ASSERT_TRUE(m.Start());
  }
  std::shared_ptr<ParkedServer> Park(ServerManager& m, const std::string& name, uint32_t nextRun) {
    auto s = std::make_shared<ParkedServer>("SN-" + name);
    s->SetName(name);
    s->SetDeviceKey(m.Count() + 1);
    s->SetActive(true);
    s->Park(nextRun);
    m.AddServer(s);
    return s;
  }
  // The status lines of the log, without their time stamps.
  std::vector<std::string> StatusLines() const {
    std::vector<std::string> lines;
    std::istringstream in(LogText());
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("Service status: ");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }
  // Waits for the first status line, then for the pass that wrote it to end
  // (it holds the list lock while it writes its lines).
  bool WaitForStatus(ServerManager& m, size_t lines) {
    if (!WaitFor([&] { return StatusLines().size() >= lines; })) return false;
    LockHolder hold(m.GetListLock());
    return true;
  }
  // Waits until every worker has made a whole pass over the list, begun
  // after the call (the probe is asked in every pass).
  bool WaitForPassesOfAll(ServerManager& m, const ParkedServer& probe) {
    std::map<int32_t, int> before;
    {
      LockHolder hold(m.GetListLock());  // no pass is under way
      before = probe.askers.Asks();
    }
    return WaitFor([&] {
      const std::map<int32_t, int> now = probe.askers.Asks();
      for (int32_t w = 0; w < m.WorkerCount(); ++w) {
        const auto b = before.find(w);
        const auto n = now.find(w);
        if (n == now.end() || (b != before.end() && n->second <= b->second)) return false;
      }
      return true;
    });
  }

  std::atomic<uint32_t> m_Now{kStart};
};

// What the lines say, for next run times around the time of the lines: a
// time of 0 is immediate, an earlier one waiting, the latest is named when
// it is 2 s ahead or more, the longest waiting when it has waited 2 s or
// more; of equal times the first in the list is named.
TEST_F(StatusLinesTest, CountsAndThresholds) {
  constexpr uint32_t T = kLineTime;
  struct Server {
    const char* name;
    uint32_t nextRun;
  };
  struct Case {
    const char* what;
    std::vector<Server> servers;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no servers", {}, {"Service status: 0 Servers, 0 Waiting, 0 Immediate, 0 Allocs"}},
      {"one second either way",
       {{"behind", T - 1}, {"ahead", T + 1}},
       {"Service status: 2 Servers, 1 Waiting, 0 Immediate, 0 Allocs"}},
      {"two seconds either way",
       {{"behind", T - 2}, {"ahead", T + 2}},
       {"Service status: 2 Servers, 1 Waiting, 0 Immediate, 0 Allocs, ahead scheduled in 2 seconds",
        "Service status: behind has been waiting 2 seconds"}},
      {"due now, immediate, waiting",
       {{"now", T}, {"new", 0}, {"late", T - 5}, {"later", T - 40}, {"next", T + 1}},
       {"Service status: 5 Servers, 2 Waiting, 1 Immediate, 0 Allocs",
        "Service status: later has been waiting 40 seconds"}},
      {"only immediate ones",
       {{"first", 0}, {"second", 0}},
       {"Service status: 2 Servers, 0 Waiting, 2 Immediate, 0 Allocs"}},
      {"equal times name the first",
       {{"a", T + 9}, {"b", T + 9}, {"c", T - 3}, {"d", T - 3}},
       {"Service status: 4 Servers, 2 Waiting, 0 Immediate, 0 Allocs, a scheduled in 9 seconds",
        "Service status: c has been waiting 3 seconds"}},
      {"far ahead",
       {{"far", T + 3600}, {"near", T + 60}},
       {"Service status: 2 Servers, 0 Waiting, 0 Immediate, 0 Allocs, far scheduled in 3600 seconds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartLog();
    m_Now = kStart;
    ServerManager m;
    for (const Server& s : c.servers) Park(m, s.name, s.nextRun);
    Start(m, 2);
    m_Now = T;
    ASSERT_TRUE(WaitForStatus(m, 1));
    EXPECT_EQ(StatusLines(), c.lines);
    m.Destroy();
  }
}

// One worker writes the lines of a period, whichever comes first; the next
// lines are due 300 s after the time of the last ones.
TEST_F(StatusLinesTest, OncePerPeriodFromTheLastLines) {
  ServerManager m;
  auto probe = Park(m, "probe", 0);
  Start(m, 3);
  const std::vector<std::string> line = {"Service status: 1 Servers, 0 Waiting, 1 Immediate, 0 Allocs"};

  ASSERT_TRUE(WaitForPassesOfAll(m, *probe));
  m_Now = kStart + 299;
  ASSERT_TRUE(WaitForPassesOfAll(m, *probe));
  EXPECT_TRUE(StatusLines().empty());

  m_Now = kStart + 320;
  ASSERT_TRUE(WaitForStatus(m, 1));
  ASSERT_TRUE(WaitForPassesOfAll(m, *probe));
  EXPECT_EQ(StatusLines(), line);

  m_Now = kStart + 619;  // 300 s after the schedule, 299 s after the lines
  ASSERT_TRUE(WaitForPassesOfAll(m, *probe));
  EXPECT_EQ(StatusLines(), line);

  m_Now = kStart + 620;
  ASSERT_TRUE(WaitForStatus(m, 2));
  ASSERT_TRUE(WaitForPassesOfAll(m, *probe));
  EXPECT_EQ(StatusLines(), std::vector<std::string>(2, line[0]));
  m.Destroy();
}

}  // namespace
}  // namespace kzr::test
