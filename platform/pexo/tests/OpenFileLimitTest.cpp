#include "platform/pexo/OpenFileLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace {

using kzr::pexo::GateLimits;
using kzr::pexo::OpenFilePlan;
using kzr::pexo::PlanOpenFiles;

// With the gate's own limits (512 connections, 64 of one address, 128 that
// may wait for a slot, 64 request threads at 6 descriptors each) beside 152
// descriptors kept and 20 held: 188 beside the gate, 1,724 wanted. The soft
// limit is raised to that, up to the hard limit and never lowered; a hard
// limit below it shrinks the gate as a whole, its threads in proportion to
// the room, its connections what the threads leave and an address's share
// the part of them it is of a full gate, but never less than what a browser
// opens at once (4 threads, 8 connections and 6 of an address at the
// fewest, under a hard limit of 232, the least: 60 for that gate beside the
// 172).
TEST(OpenFileLimitTest, RaisesTheSoftLimitAndShrinksTheGateWhereTheHardLimitLeavesLess) {
  using kzr::pexo::kFilesPerRequestThread;
  using kzr::pexo::kGateOwnFiles;
  struct Case {
    size_t soft, hard;
    size_t limit, threads, connections, perAddress;
  } const cases[] = {
      {1024, 524288, 1724, 64, 512, 64},  // systemd's default limits
      {600, 20000, 1724, 64, 512, 64},   {65536, 65536, 65536, 64, 512, 64}, {1724, 1724, 1724, 64, 512, 64},
      {1723, 1723, 1723, 63, 512, 64},   {1024, 1024, 1024, 34, 281, 35},    {600, 1024, 1024, 34, 281, 35},
      {800, 800, 800, 25, 205, 25},      {512, 512, 512, 13, 109, 13},       {256, 256, 256, 4, 19, 6},
      {232, 232, 232, 4, 8, 6},          {360, 360, 360, 7, 58, 7},          {616, 616, 616, 17, 145, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard));
    const OpenFilePlan plan = PlanOpenFiles(GateLimits(), 152, 20, c.soft, c.hard);
    EXPECT_EQ(plan.wanted, 1724u);
    EXPECT_EQ(plan.limit, c.limit);
    EXPECT_EQ(plan.threads, c.threads);
    EXPECT_EQ(plan.connections, c.connections);
    EXPECT_EQ(plan.perAddress, c.perAddress);
    EXPECT_EQ(plan.most, 512u);
    EXPECT_EQ(plan.mostThreads, 64u);
    EXPECT_EQ(plan.mostPerAddress, 64u);
    // No address holds a larger part of the gate than of a full one, but
    // for what a browser opens.
    EXPECT_GE(plan.perAddress, kzr::pexo::kFewestPerAddress);
    if (plan.perAddress > kzr::pexo::kFewestPerAddress) {
      EXPECT_LE(plan.perAddress * plan.most, plan.mostPerAddress * std::max<size_t>(plan.connections, 8));
    }
    // The gate never takes the reserve, and what the limit leaves beside
    // the reserve goes to it.
    EXPECT_EQ(plan.least, 232u);
    EXPECT_TRUE(plan.Enough());
    const size_t used = plan.held + kGateOwnFiles + plan.threads * kFilesPerRequestThread +
                        kzr::pexo::ConnectionFiles(plan.connections) + plan.reserve;
    EXPECT_LE(used, plan.limit);
    if (plan.connections < plan.most && plan.connections > kzr::pexo::kFewestConnections) {
      EXPECT_LE(plan.limit - used, 2u);
    }
  }
}

// A limit that leaves less than the smallest gate (its own 16, 4 request
// threads at 6 and 8 connections at 2, and 4 that may wait) beside the
// reserve and what the process holds is not enough: the server does not
// start. The least grows with the reserve (the service's with its cores)
// and what the process holds.
TEST(OpenFileLimitTest, ALimitBelowTheSmallestGateBesideTheReserveIsNotEnough) {
  EXPECT_EQ(kzr::pexo::LeastGateFiles(GateLimits()), 60u);
  struct Case {
    size_t reserve, held, soft, hard;
    size_t least;
    bool enough;
  } const cases[] = {
      {152, 20, 64, 64, 232, false},   {152, 20, 128, 128, 232, false}, {152, 20, 200, 200, 232, false},
      {152, 20, 231, 231, 232, false}, {152, 20, 232, 232, 232, true},  {152, 20, 1024, 524288, 232, true},
      {248, 30, 256, 256, 338, false}, {248, 30, 338, 338, 338, true},  {64, 12, 136, 136, 136, true},
      {64, 12, 135, 135, 136, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reserve) + " kept, " + std::to_string(c.held) + " held, " + std::to_string(c.soft) +
                 "/" + std::to_string(c.hard));
    const OpenFilePlan plan = PlanOpenFiles(GateLimits(), c.reserve, c.held, c.soft, c.hard);
    EXPECT_EQ(plan.least, c.least);
    EXPECT_EQ(plan.leastGate, 60u);
    EXPECT_EQ(plan.Enough(), c.enough);
  }
}

// A share set below what a browser opens stays as it is set, in a small
// gate as in a full one.
TEST(OpenFileLimitTest, ASmallerShareSetStaysAsSet) {
  GateLimits limits;
  limits.connectionsPerAddress = 2;
  for (size_t hard : {200, 512, 65536}) {
    EXPECT_EQ(PlanOpenFiles(limits, 152, 20, hard, hard).perAddress, 2u) << hard;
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
  EXPECT_EQ(plan.limit, plan.held + kzr::pexo::kGateOwnFiles + 4 * kzr::pexo::kFilesPerRequestThread +
                            kzr::pexo::ConnectionFiles(100) + 30);
  EXPECT_EQ(now.rlim_cur, plan.limit);
  EXPECT_EQ(plan.connections, 100u);
  EXPECT_EQ(plan.threads, 4u);
}

}  // namespace

// What the programs say of the plan: whatever the limit cuts, a line that
// begins "at most" and names what it cuts beside its bound, and only that
// (a share that the setting gives and the limit leaves whole has no "not");
// nothing cut, the limit and what it gives.
TEST(OpenFileLimitTest, WhatIsSaidOfThePlanIsWhatTheLimitCuts) {
  GateLimits fourEach;
  fourEach.connectionsPerAddress = 4;
  const std::string recording = " descriptors kept for the recording";
  const struct {
    GateLimits limits;
    size_t reserve, held, soft, hard;
    std::string said;
  } cases[] = {
      {GateLimits(), 152, 20, 1024, 524288,
       "open-file limit 1724 (raised from 1024): 512 connections at most, 64 of one client address, 152" + recording},
      {GateLimits(), 152, 20, 65536, 65536,
       "open-file limit 65536: 512 connections at most, 64 of one client address, 152" + recording},
      {GateLimits(), 152, 20, 600, 1024,
       "at most 281 connections at once, not 512, 35 of one client address, not 64: the open-file limit of 1024 (the "
       "hard limit) leaves no more beside the 152" +
           recording + " (34 request threads, not 64)"},
      {GateLimits(), 152, 20, 256, 256,
       "at most 19 connections at once, not 512, 6 of one client address, not 64: the open-file limit of 256 (the "
       "hard limit) leaves no more beside the 152" +
           recording + " (4 request threads, not 64)"},
      // The request threads alone.
      {GateLimits(), 152, 20, 1723, 1723,
       "at most 63 request threads at once, not 64 (512 connections, 64 of one client address): the open-file limit "
       "of 1723 (the hard limit) leaves no more beside the 152" +
           recording},
      // A share of 4 set, which the smallest gate leaves whole.
      {fourEach, 64, 7, 131, 131,
       "at most 8 connections at once, not 512, 4 of one client address: the open-file limit of 131 (the hard "
       "limit) leaves no more beside the 64 descriptors kept for the recording (4 request threads, not 64)"},
      {fourEach, 152, 20, 1024, 524288,
       "open-file limit 1724 (raised from 1024): 512 connections at most, 4 of one client address, 152" + recording},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard));
    EXPECT_EQ(kzr::pexo::OpenFilesText(PlanOpenFiles(c.limits, c.reserve, c.held, c.soft, c.hard), "the recording"),
              c.said);
  }
}
