// A crowd of web clients that ask for a large file and read nothing of its
// answer, from several addresses, beside two servers that the service
// records every second. The service starts with fewer descriptors than its
// web server could use: a soft open-file limit that it raises, or a hard
// one that leaves its web server fewer connections (872 beside what the
// service keeps for its recording, which grows with the machine's cores:
// 1,024 on 8 cores). It never reaches its
// limit, every sample due meanwhile is stored or logged, and the recording
// goes on after the crowd has gone. And a stop while the crowd holds
// its answers unread ends the service within seconds, its last samples
// stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analyser/engine/ServerManager.h"
#include "analyser/engine/tests/faults/FaultTests.h"
#include "tests/support/DbFixture.h"
#include "tests/support/HostileNeighbours.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/SnmpSimulator.h"

using kzr::test::ServiceInstallation;

namespace {

// The crowd: 8 addresses of 62 clients each (within the web server's share
// of 64 an address), each asking for a file of 2 MiB, for 15 s.
constexpr int kAddresses = 8;
constexpr int kPerAddress = 62;
constexpr auto kCrowdTime = std::chrono::seconds(15);

struct LimitCase {
  const char* name;
  rlim_t soft;  // with a hard limit, the hard limit
  rlim_t hard;  // beside the recording's reserve; 0: the test's own
};

// The hard limit of `limits` for the service, beside the descriptors it
// keeps for its recording on this machine.
rlim_t HardLimit(const LimitCase& limits) {
  return limits.hard == 0 ? 0 : limits.hard + static_cast<rlim_t>(GetServerManager()->DescriptorReserve());
}

class CrowdedGate : public ::testing::TestWithParam<LimitCase> {};

// The service's installation with the crowd's large file, and the two
// servers it records, on simulated agents whose data changes every second.
struct RecordingBesideACrowd {
  RecordingBesideACrowd() {
    kzr::test::WriteFile(install.Htm() + "/big.bin", std::string(2 * 1024 * 1024, 'x'));
    for (size_t i = 0; i < std::size(kRecordedServers); ++i) {
      ServiceInstallation::AddServer(static_cast<int>(i + 1), kRecordedServers[i].serial, kRecordedServers[i].name,
                                     kRecordedServers[i].name, sim.Address());
    }
  }
  ServiceInstallation install;
  kzr::test::TempDir agents;
  kzr::test::SnmpSimulator sim{kzr::test::FastAgents(agents, 1)};
  NewDataTicker ticker{sim};
};

struct PageTimes {
  int asked = 0;
  int failed = 0;      // not answered 200 within 30 s
  double slowest = 0;  // seconds
};

// A page asked every half second until `done`, each on a connection of its
// own from another machine (127.0.0.2): the pages may wait while the crowd
// holds the connections; how long is printed, not bounded.
PageTimes AskEveryHalfSecond(int port, const std::string& path, const std::atomic<bool>& done) {
  PageTimes times;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  while (!done) {
    const auto asked = std::chrono::steady_clock::now();
    kzr::test::RawClient client(kzr::test::RawClient::Connect(port, "127.0.0.2"), false, std::chrono::seconds(30));
    const std::string answer = client.Ok() && client.Send(request) ? client.ReadAnswer() : "";
    ++times.asked;
    if (answer.rfind("HTTP/1.1 200 ", 0) != 0) ++times.failed;
    times.slowest =
        std::max(times.slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return times;
}

// Whether each server has `count` samples stored from `since` on.
bool StoredSince(time_t since, long count = 1) {
  for (const RecordedServer& s : kRecordedServers) {
    const std::vector<time_t> stored = SampleTraces("", s).stored;
    if (std::count_if(stored.begin(), stored.end(), [&](time_t t) { return t >= since; }) < count) return false;
  }
  return true;
}

TEST_P(CrowdedGate, TheServiceKeepsDescriptorsForTheRecordingAndEveryDueSampleLeavesATrace) {
  FreshDatabase();
  RecordingBesideACrowd recording;
  ServiceInstallation& install = recording.install;
  kzr::test::WriteFile(install.Htm() + "/small.htm", "<html>small</html>");
  const rlim_t hard = HardLimit(GetParam());
  const rlim_t soft = hard != 0 ? hard : GetParam().soft;
  install.SetOpenFileLimits(soft, hard);
  const std::string errors = install.Dir().File("stderr.txt");
  const pid_t pid = install.Start("", nullptr, errors);
  ASSERT_GT(pid, 0);
  kzr::test::StopAtEnd stop(pid);
  ASSERT_TRUE(kzr::test::WaitFor([] { return StoredSince(0, 2); }, 120)) << install.Log();
  const size_t limit = kzr::test::OpenFileLimit(pid);
  const int filesBefore = kzr::test::OpenFiles(pid);

  const time_t crowdStart = std::time(nullptr);
  int peak = 0;
  int opened = 0, ended = 0;
  PageTimes pages;
  {
    kzr::test::LargeFileCrowd crowd(install.HttpPort(), "/KZR/big.bin", kAddresses, kPerAddress);
    std::atomic<bool> done{false};
    std::thread pager([&] { pages = AskEveryHalfSecond(install.HttpPort(), "/KZR/small.htm", done); });
    for (auto until = std::chrono::steady_clock::now() + kCrowdTime; std::chrono::steady_clock::now() < until;) {
      peak = std::max(peak, kzr::test::OpenFiles(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done = true;
    pager.join();
    opened = crowd.Opened();
    ended = crowd.Ended();
  }
  const time_t crowdEnd = std::time(nullptr);

  // The recording goes on: a sample of each server after the crowd.
  const bool resumed = kzr::test::WaitFor([&] { return StoredSince(crowdEnd + 1); }, 60);
  stop.Release();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(kzr::test::WaitExit(pid, 90), 0);
  const std::string log = install.Log();
  EXPECT_TRUE(resumed) << log;

  std::printf("%s: open-file limit %zu (started with %llu, hard %llu); files %d before the crowd, %d at the peak; "
              "the crowd opened %d connections, %d of them ended by the service; a small page asked %d times "
              "meanwhile from another address, the slowest answer %.2f s, %d not answered 200\n",
              GetParam().name, limit, static_cast<unsigned long long>(soft), static_cast<unsigned long long>(hard),
              filesBefore, peak, opened, ended, pages.asked, pages.slowest, pages.failed);
  EXPECT_GT(opened, kAddresses * kPerAddress / 2);
  EXPECT_LT(static_cast<size_t>(peak), limit) << "the service reached its open-file limit";
  // Said at start: the limit raised, or, where the hard limit leaves less,
  // how many connections the web server takes and why, on the start-up
  // line too.
  if (hard != 0) {
    EXPECT_EQ(limit, hard);
    EXPECT_NE(log.find("Open files: at most "), std::string::npos) << log;
    const std::string said = kzr::test::ReadFile(errors);
    EXPECT_NE(said.find("KZR: at most "), std::string::npos) << said;
    EXPECT_NE(said.find(" of one client address, not 64: the open-file limit of " + std::to_string(limit) +
                        " (the hard limit) leaves no more beside the "),
              std::string::npos)
        << said;
  } else {
    EXPECT_NE(log.find("Open files: open-file limit " + std::to_string(limit) + " (raised from " +
                       std::to_string(GetParam().soft) + "): 512 connections at most, 64 of one client address, "),
              std::string::npos)
        << log;
  }

  for (const RecordedServer& s : kRecordedServers) {
    SCOPED_TRACE(s.name);
    const SampleTraces traces(log, s);
    time_t lastBefore = 0;
    time_t firstAfter = std::numeric_limits<time_t>::max();
    for (time_t t : traces.stored) {
      if (t < crowdStart) lastBefore = std::max(lastBefore, t);
      if (t > crowdEnd) firstAfter = std::min(firstAfter, t);
    }
    ASSERT_GT(lastBefore, 0);
    ASSERT_LT(firstAfter, std::numeric_limits<time_t>::max());
    EXPECT_EQ(traces.Seconds(lastBefore, firstAfter, 0), "") << "nothing stored or logged of these due times\n" << log;
    EXPECT_EQ(traces.Seconds(lastBefore, firstAfter, 2), "") << "more than one trace of these due times\n" << log;
    const auto inCrowd = [&](time_t t) { return t >= crowdStart && t <= crowdEnd; };
    std::printf("%s: during the crowd's %d s, %d samples stored, %d logged as not stored, %d logged as skipped\n",
                s.name, static_cast<int>(crowdEnd - crowdStart),
                static_cast<int>(std::count_if(traces.stored.begin(), traces.stored.end(), inCrowd)),
                static_cast<int>(std::count_if(traces.notStored.begin(), traces.notStored.end(),
                                               [&](const auto& entry) { return inCrowd(entry.first); })),
                static_cast<int>(std::count_if(traces.skipped.begin(), traces.skipped.end(), inCrowd)));
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, CrowdedGate,
                         ::testing::Values(
                             // The soft limit a systemd service gets without LimitNOFILE is 1,024.
                             LimitCase{"SoftLimit600", 600, 0}, LimitCase{"HardLimitBelowTheGate", 0, 872}),
                         [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

// SIGTERM while the crowd holds every answer it asked for unread (the
// sockets full): the service ends within seconds, as the web server gives
// an answer under way a second's grace and then cuts it, not after the
// minute in which a client that takes nothing is said to have stalled; the
// samples due until the stop are each stored or logged, the last ones
// stored, and the database is whole.
TEST(StoppedBesideACrowdedGate, TheServiceEndsWithinSecondsWithItsLastSamplesStored) {
  FreshDatabase();
  RecordingBesideACrowd recording;
  ServiceInstallation& install = recording.install;
  const std::string errors = install.Dir().File("stderr.txt");
  const pid_t pid = install.Start("", nullptr, errors);
  ASSERT_GT(pid, 0);
  kzr::test::StopAtEnd stop(pid);
  ASSERT_TRUE(kzr::test::WaitFor([] { return StoredSince(0, 2); }, 120)) << install.Log();

  const time_t crowdStart = std::time(nullptr);
  int opened = 0;
  int status = -1;
  time_t signalled = 0;
  std::chrono::milliseconds took{};
  {
    kzr::test::LargeFileCrowd crowd(install.HttpPort(), "/KZR/big.bin", kAddresses, kPerAddress);
    // Most of it connected, and a while for the answers to fill the sockets.
    EXPECT_TRUE(kzr::test::WaitFor([&] { return crowd.Opened() >= kAddresses * kPerAddress * 3 / 4; }, 60));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    opened = crowd.Opened();
    stop.Release();
    signalled = std::time(nullptr);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    status = kzr::test::WaitExit(pid, 120);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  const std::string log = install.Log();
  const std::string said = kzr::test::ReadFile(errors);
  std::printf("stopped beside a crowd of %d connections that do not read in %lld ms\n", opened,
              static_cast<long long>(took.count()));
  EXPECT_EQ(status, 0) << log;
  EXPECT_LT(took, std::chrono::seconds(10)) << "the stop waited for the clients that do not read";
  EXPECT_NE(said.find("HTTP server: stopped; "), std::string::npos) << said;
  for (const RecordedServer& s : kRecordedServers) {
    SCOPED_TRACE(s.name);
    const SampleTraces traces(log, s);
    time_t last = 0;
    for (time_t t : traces.stored) last = std::max(last, t);
    EXPECT_GE(last, signalled - 3) << "the last samples before the stop were not stored\n" << log;
    EXPECT_EQ(traces.Seconds(crowdStart, signalled - 2, 0), "") << "nothing stored or logged of these due times\n"
                                                                << log;
    EXPECT_EQ(traces.Seconds(crowdStart, signalled - 2, 2), "") << "more than one trace of these due times\n" << log;
  }
  EXPECT_EQ(Inconsistency(), "");
}

}  // namespace
