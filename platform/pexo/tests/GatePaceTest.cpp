// The pace of a gate connection, on a clock of the test's own: what it
// moved counts over the 4 s after it was seen to move, and no longer, so
// that a connection that moves nothing more is slow about 4 s after it last
// moved, whatever it moved before; one that moves steadily is judged by its
// steady pace.
#include "platform/pexo/GatePace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using kzr::pexo::GatePace;
using kzr::pexo::GateSlots;
using Clock = GatePace::Clock;
using std::chrono::milliseconds;

// A time on the test's clock, in milliseconds from its start.
Clock::time_point At(int64_t ms) { return Clock::time_point() + std::chrono::hours(1) + milliseconds(ms); }

// And back.
int64_t Ms(Clock::time_point at) { return std::chrono::duration_cast<milliseconds>(at - At(0)).count(); }

// A burst that the client's socket takes at once, 10 ms into its pace, and
// then nothing: slow about 4 s after it, however large, and never before a
// burst of a window's worth at the least pace has had its 4 s.
TEST(GatePaceTest, ABurstCountsForTheFourSecondsAfterItAndNoLonger) {
  for (const uint64_t burst : {2 * 1024, 24 * 1024, 128 * 1024}) {
    SCOPED_TRACE(std::to_string(burst) + " bytes");
    GatePace pace;
    pace.Start(At(0), 1000);
    pace.Count(At(10), 1000 + burst);
    // What the slots are told once the loop has seen it (and at each look
    // after it that finds nothing more moved: an ask it refused).
    for (const int64_t look : {10, 1500, 3000}) {
      pace.Count(At(look), 1000 + burst);
      EXPECT_LE(Ms(pace.SlowFrom()), 10 + 4000 + 100) << "told at " << look << " ms";
      if (burst >= 4 * static_cast<uint64_t>(GateSlots::kMinimumPace)) {
        EXPECT_GE(Ms(pace.SlowFrom()), 10 + 4000) << "told at " << look << " ms";
      }
    }
    if (burst >= 4 * static_cast<uint64_t>(GateSlots::kMinimumPace)) {
      pace.Count(At(3900), 1000 + burst);
      EXPECT_FALSE(pace.Slow(At(3900))) << "a late reader's burst counts for its 4 s";
    }
    pace.Count(At(4200), 1000 + burst);
    EXPECT_TRUE(pace.Slow(At(4200)));
    EXPECT_EQ(pace.Pace(At(4200)), 0u);
    // Looked at much later (a write's next look), the same.
    pace.Count(At(15000), 1000 + burst);
    EXPECT_TRUE(pace.Slow(At(15000)));
    EXPECT_LE(Ms(pace.SlowFrom()), 10 + 4000 + 100);
  }
}

// Steady movement, seen every 125 ms: at 512 bytes a second it is slow
// from its first second on; at 2 KiB a second never, until it stops, and
// then within 4 s.
TEST(GatePaceTest, SteadyMovementIsJudgedByItsPace) {
  struct Case {
    const char* name;
    uint64_t perLook;  // bytes every 125 ms
    bool slow;
  };
  for (const Case& c : std::vector<Case>{{"512 B/s", 64, true}, {"2 KiB/s", 256, false}}) {
    SCOPED_TRACE(c.name);
    GatePace pace;
    pace.Start(At(0), 0);
    uint64_t moved = 0;
    for (int64_t now = 125; now <= 12000; now += 125) {
      moved += c.perLook;
      pace.Count(At(now), moved);
      if (now < 1000) {
        EXPECT_FALSE(pace.Slow(At(now))) << "before its first second, at " << now << " ms";
        continue;
      }
      if (c.slow) {
        EXPECT_TRUE(pace.Slow(At(now))) << "at " << now << " ms";
        EXPECT_LE(Ms(pace.SlowFrom()), now);
        EXPECT_LT(pace.Pace(At(now)), GateSlots::kMinimumPace) << "at " << now << " ms";
      } else {
        EXPECT_FALSE(pace.Slow(At(now))) << "at " << now << " ms";
        EXPECT_GT(Ms(pace.SlowFrom()), now);
        // What moved in a part of the window counts from the last time the
        // loop saw it move there: a little more than 2 KiB at times.
        EXPECT_GE(pace.Pace(At(now)), 1900u) << "at " << now << " ms";
        EXPECT_LE(pace.Pace(At(now)), 2400u) << "at " << now << " ms";
      }
    }
    // It stops: slow within the 4 s after it last moved.
    EXPECT_LE(Ms(pace.SlowFrom()), 12000 + 4000 + 100);
    pace.Count(At(16200), moved);
    EXPECT_TRUE(pace.Slow(At(16200)));
  }
}

}  // namespace
