#include "platform/pexo/OpenFileLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using kzr::pexo::GateLimits;
using kzr::pexo::OpenFilePlan;
using kzr::pexo::PlanOpenFiles;

// With the gate's own limits (512 connections, 64 request threads) beside
// 152 descriptors kept and 20 held: 700 beside the connections, 1,724
// wanted. The soft limit is raised to that, up to the hard limit and never
// lowered; a hard limit below it leaves the gate fewer connections (8 at
// the fewest).
TEST(OpenFileLimitTest, RaisesTheSoftLimitAndTakesFewerConnectionsWhereTheHardLimitLeavesLess) {
  struct Case {
    size_t soft, hard;
    size_t limit, connections;
  } const cases[] = {
      {1024, 524288, 1724, 512},  // systemd's default limits
      {600, 20000, 1724, 512},   {65536, 65536, 65536, 512}, {1724, 1724, 1724, 512}, {1024, 1024, 1024, 162},
      {600, 1024, 1024, 162},    {800, 800, 800, 50},        {256, 256, 256, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard));
    const OpenFilePlan plan = PlanOpenFiles(GateLimits(), 152, 20, c.soft, c.hard);
    EXPECT_EQ(plan.wanted, 1724u);
    EXPECT_EQ(plan.limit, c.limit);
    EXPECT_EQ(plan.connections, c.connections);
    EXPECT_EQ(plan.most, 512u);
    // The gate, at two descriptors a connection, never takes the reserve
    // (but at the fewest connections).
    if (c.connections > kzr::pexo::kFewestConnections) {
      EXPECT_LE(plan.held + kzr::pexo::kGateOwnFiles + 64 * kzr::pexo::kFilesPerRequestThread + 2 * plan.connections +
                    plan.reserve,
                plan.limit);
    }
  }
}

TEST(OpenFileLimitTest, TheProcessLimitIsRaisedAsPlanned) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  GateLimits limits;
  limits.maxConnections = 100;
  limits.requestThreads = 4;
  const OpenFilePlan plan = kzr::pexo::TakeOpenFiles(limits, 30);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(plan.before, 200u);
  EXPECT_GT(plan.held, 2u);
  EXPECT_EQ(plan.limit, plan.held + kzr::pexo::kGateOwnFiles + 4 * kzr::pexo::kFilesPerRequestThread + 200 + 30);
  EXPECT_EQ(now.rlim_cur, plan.limit);
  EXPECT_EQ(plan.connections, 100u);
}

}  // namespace
