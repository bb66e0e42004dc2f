#include "platform/pexo/GatePace.h"

#include <algorithm>

namespace kzr::pexo {
namespace {

using std::chrono::microseconds;

microseconds Micros(GatePace::Clock::duration d) { return std::chrono::duration_cast<microseconds>(d); }

}  // namespace

void GatePace::Start(Clock::time_point now, uint64_t moved) {
  m_UnderWaySince = now;
  m_Started = moved;
  m_Moved = moved;
  m_Count = 0;
  m_Oldest = 0;
}

void GatePace::Count(Clock::time_point now, uint64_t moved) {
  if (moved <= m_Moved) return;
  m_Moved = moved;
  const int64_t part = (now - m_UnderWaySince) / kPart;
  if (m_Count > 0) {
    Step& newest = m_Steps[(m_Oldest + m_Count - 1) % kSteps];
    if (newest.part == part) {
      newest.at = now;
      newest.moved = moved;
      return;
    }
  }
  if (m_Count == kSteps) {
    m_Oldest = (m_Oldest + 1) % kSteps;
    --m_Count;
  }
  m_Steps[(m_Oldest + m_Count) % kSteps] = Step{now, part, moved};
  ++m_Count;
}

uint64_t GatePace::InWindow(Clock::time_point at) const {
  const Clock::time_point from = at - GateSlots::kPaceWindow;
  if (from < m_UnderWaySince) return m_Moved - m_Started;
  // What it had moved by the window's start: the last step seen by then.
  uint64_t before = m_Started;
  for (size_t i = 0; i < m_Count; ++i) {
    const Step& step = m_Steps[(m_Oldest + i) % kSteps];
    if (step.at > from) break;
    before = step.moved;
  }
  return m_Moved - before;
}

microseconds GatePace::Span(microseconds underWay) {
  return std::clamp<microseconds>(underWay, GateSlots::kStall, GateSlots::kPaceWindow);
}

bool GatePace::TooSlow(uint64_t bytes, microseconds span) {
  return bytes * 1000000 < static_cast<uint64_t>(GateSlots::kMinimumPace) * static_cast<uint64_t>(span.count());
}

uint32_t GatePace::Pace(Clock::time_point now) const {
  const microseconds span = Span(Micros(now - m_UnderWaySince));
  const uint64_t pace = InWindow(now) * 1000000 / static_cast<uint64_t>(span.count());
  return static_cast<uint32_t>(std::min<uint64_t>(pace, UINT32_MAX));
}

bool GatePace::Slow(Clock::time_point now) const {
  return now - m_UnderWaySince >= GateSlots::kStall && TooSlow(InWindow(now), Span(Micros(now - m_UnderWaySince)));
}

GatePace::Clock::time_point GatePace::SlowFrom() const {
  // Moving no more, what is in its window only goes down (a step leaves it
  // a window after it was seen) and the window only grows (to kPaceWindow):
  // once slow, it stays so. From its last step on (before it, it moved
  // more than it would have), the first moment it is slow, looked for
  // between the moments where what is in its window changes.
  const Clock::time_point newest = m_Count > 0 ? m_Steps[(m_Oldest + m_Count - 1) % kSteps].at : m_UnderWaySince;
  Clock::time_point at = std::max(newest, m_UnderWaySince + GateSlots::kStall);
  for (size_t i = 0;; ++i) {
    // Until the next change: a step leaving the window, or the window's
    // start leaving the start of its pace.
    Clock::time_point next = Clock::time_point::max();
    for (size_t s = 0; s < m_Count; ++s) {
      const Clock::time_point leaves = m_Steps[(m_Oldest + s) % kSteps].at + GateSlots::kPaceWindow;
      if (leaves > at) {
        next = leaves;
        break;
      }
    }
    const Clock::time_point whole = m_UnderWaySince + GateSlots::kPaceWindow;
    if (whole > at) next = std::min(next, whole);
    const uint64_t bytes = InWindow(at);
    if (TooSlow(bytes, Span(Micros(at - m_UnderWaySince)))) return at;
    if (at < whole) {
      // The window still grows: slow once it is long enough for its bytes
      // at the least pace.
      const Clock::time_point enough = m_UnderWaySince + microseconds(bytes * 1000000 / GateSlots::kMinimumPace + 1);
      if (enough < next) return std::max(enough, at);
    }
    // With no step left in the window and the window whole, it holds
    // nothing: slow then at the latest.
    if (next == Clock::time_point::max() || i > kSteps + 1) return at;
    at = next;
  }
}

}  // namespace kzr::pexo
