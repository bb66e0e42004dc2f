#include "platform/pexo/GatePace.h"

#include <algorithm>

namespace kzr::pexo {

void GatePace::Start(Clock::time_point now, uint64_t moved) {
  m_UnderWaySince = now;
  m_Moved = moved;
  m_Samples[0] = Sample{now, moved};
  m_Count = 1;
  m_Newest = 0;
}

void GatePace::Count(Clock::time_point now, uint64_t moved) {
  m_Moved = std::max(m_Moved, moved);
  // A few moments of the window are enough to tell what it moved over it:
  // each keeps the count seen first in its part, so that what moved after
  // it counts until a window has passed.
  if (now - m_Samples[m_Newest].at >= GateSlots::kPaceWindow / 8) {
    m_Newest = (m_Newest + 1) % kSamples;
    m_Samples[m_Newest] = Sample{now, m_Moved};
    m_Count = std::min(m_Count + 1, kSamples);
  }
}

uint32_t GatePace::Pace(Clock::time_point now) const {
  // From the newest moment a whole window ago, or the oldest one kept.
  const Sample* from = nullptr;
  for (size_t i = 0; i < m_Count; ++i) {
    from = &m_Samples[(m_Newest + kSamples - i) % kSamples];
    if (now - from->at >= GateSlots::kPaceWindow) break;
  }
  const auto span = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(now - from->at), GateSlots::kStall);
  const uint64_t pace = (m_Moved - from->moved) * 1000 / static_cast<uint64_t>(span.count());
  return static_cast<uint32_t>(std::min<uint64_t>(pace, UINT32_MAX));
}

GatePace::Clock::time_point GatePace::SlowFrom() const {
  // Each moment kept is where the window begins for a while: the oldest
  // until the next is a window old, each later one from when it is a
  // window old until the next is. Over that while, what it has moved since
  // that moment must last at the minimum pace; the first while in which it
  // does not is when it becomes slow.
  for (size_t i = 0; i < m_Count; ++i) {
    const size_t at = (m_Newest + kSamples + 1 + i - m_Count) % kSamples;
    const Sample& sample = m_Samples[at];
    const auto lasts = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(m_Moved - sample.moved) / static_cast<double>(GateSlots::kMinimumPace)));
    Clock::time_point from = sample.at + lasts;
    if (i > 0) from = std::max(from, sample.at + GateSlots::kPaceWindow);
    const bool newest = i + 1 == m_Count;
    if (newest || from < m_Samples[(at + 1) % kSamples].at + GateSlots::kPaceWindow) {
      return std::max(from, m_UnderWaySince + GateSlots::kStall);
    }
  }
  return m_UnderWaySince + GateSlots::kStall;
}

bool GatePace::Slow(Clock::time_point now) const {
  return now - m_UnderWaySince >= GateSlots::kStall && Pace(now) < GateSlots::kMinimumPace;
}

}  // namespace kzr::pexo
