#pragma once
// How fast a connection of the request gate moves (GateSlots.h): what it
// moved over its last GateSlots::kPaceWindow, and from when, moving no
// more, it would be too slow to keep its slot when the gate is full. The
// connection counts what it moved (GateConnection::Moved) and passes it in
// with the time it saw it: the arithmetic reads no clock of its own.
//
// What it moved counts over the kPaceWindow after it was seen to move, and
// no longer: a burst (a socket that takes a whole answer's worth at once)
// keeps the connection from being slow for the window after it, never
// more, so that one that then moves nothing is slow a window after it last
// moved, however large its burst.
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
  // GateSlots::kMinimumPace, having been under way for GateSlots::kStall
  // (at the latest a window after it was last seen to move).
  Clock::time_point SlowFrom() const;
  // Whether, as of `now`, it has been under way for GateSlots::kStall at
  // least and moves slower than GateSlots::kMinimumPace.
  bool Slow(Clock::time_point now) const;
  Clock::time_point UnderWaySince() const { return m_UnderWaySince; }

 private:
  // The bytes moved in the window that ends at `at` (moving no more since
  // the last count), and the window's length.
  uint64_t InWindow(Clock::time_point at) const;
  static std::chrono::microseconds Span(std::chrono::microseconds underWay);
  // Whether `bytes` over `span` is slower than GateSlots::kMinimumPace.
  static bool TooSlow(uint64_t bytes, std::chrono::microseconds span);

  // When what it moved grew, a step for each part (kPaceWindow / 8) of the
  // time since it is under way in which it did, oldest first from
  // m_Oldest: the count after the last growth seen in that part, and when
  // it was seen. What it moved in a part counts from the last time seen in
  // it (a little longer than it moved, never shorter). The steps kept
  // reach a window back and a part before it, which is all a window needs.
  struct Step {
    Clock::time_point at;
    int64_t part = 0;
    uint64_t moved = 0;
  };
  static constexpr auto kPart = GateSlots::kPaceWindow / 8;
  static constexpr size_t kSteps = 10;
  std::array<Step, kSteps> m_Steps;
  size_t m_Count = 0;
  size_t m_Oldest = 0;
  Clock::time_point m_UnderWaySince;
  uint64_t m_Started = 0;  // what it had moved when it started
  uint64_t m_Moved = 0;
};

}  // namespace kzr::pexo
