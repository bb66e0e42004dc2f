#pragma once
// How fast a connection of the request gate moves (GateSlots.h): what it
// moved over its last GateSlots::kPaceWindow, and from when, moving no
// more, it would be too slow to keep its slot when the gate is full. The
// connection counts what it moved (GateConnection::Moved) and passes it in
// with the time it saw it: the arithmetic reads no clock of its own.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/pexo/GateSlots.h"

namespace kzr::pexo {

class GatePace {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts anew: under way from `now`, having moved `moved` so far, so that
  // all it moves from now on counts (a first burst included).
  void Start(Clock::time_point now, uint64_t moved);
  // It has moved `moved` in all, as seen at `now` (never less than before;
  // a smaller count is taken as the last one).
  void Count(Clock::time_point now, uint64_t moved);
  // What it moved over its last GateSlots::kPaceWindow (or since it is
  // under way, when that is less), a second (over GateSlots::kStall at
  // least), in bytes, as of `now` (the time of the last count or later:
  // moving no more since).
  uint32_t Pace(Clock::time_point now) const;
  // From when, moving no more, it would be slower than
  // GateSlots::kMinimumPace, having been under way for GateSlots::kStall.
  Clock::time_point SlowFrom() const;
  // Whether, as of `now`, it has been under way for GateSlots::kStall at
  // least and moves slower than GateSlots::kMinimumPace.
  bool Slow(Clock::time_point now) const;
  Clock::time_point UnderWaySince() const { return m_UnderWaySince; }

 private:
  // The counts of what it moved seen at a few moments of its last
  // kPaceWindow and a little before (one a kPaceWindow / 8 at most, the
  // oldest first from m_Newest + 1).
  struct Sample {
    Clock::time_point at;
    uint64_t moved = 0;
  };
  static constexpr size_t kSamples = 10;
  std::array<Sample, kSamples> m_Samples;
  size_t m_Count = 0;
  size_t m_Newest = 0;
  Clock::time_point m_UnderWaySince;
  uint64_t m_Moved = 0;
};

}  // namespace kzr::pexo
