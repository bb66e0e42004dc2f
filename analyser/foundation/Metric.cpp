/*
 * Keeps a ring of recent values and derives statistics, text lists and a graph scale from it.
 * Sampled and computed values both enter through AddSample, which updates the ring first and the
 * statistics from it. The lists read the ring through GetHeldValue, while ChooseGraphScale looks
 * at the peak alone.
 */
#include "analyser/foundation/Metric.h"

#include <cmath>

#include "analyser/foundation/Utilities.h"

Metric::Metric() = default;

Metric::Metric(const std::string& name) : m_sDisplayName(name) {}

Metric::Metric(int32_t divisor) : SnmpCounter(divisor, false) {}

Metric::Metric(const std::string& oid, const std::string& name) : SnmpCounter(oid, 1, false), m_sDisplayName(name) {}

Metric::Metric(const std::string& oid, const std::string& name, int32_t divisor)
    : SnmpCounter(oid, divisor, false), m_sDisplayName(name) {}

bool Metric::Sample(SnmpSession& session) {
  const bool ok = SnmpCounter::Sample(session);
  if (ok) AddSample(m_dValue);
  return ok;
}

void Metric::Reset() {
  SnmpCounter::Reset();
  m_dMinimum = 0;
  m_dMaximum = 0;
  m_dAverage = 0;
  m_dPeak = 0;
  m_iNewest = -1;
  m_iOldest = -1;
  // The old numbers stay in m_Ring, but a count of 0 keeps GetHeldValue from returning them.
  m_iCount = 0;
}

void Metric::AddSample(double v) {
  const double value = (std::isnan(v) || v < 0) ? 0 : v;
  m_dValue = value;

  if (m_iCount == 0) {
    m_iOldest = 0;
    m_iNewest = 0;
    m_iCount = 1;
  } else {
    m_iNewest = (m_iNewest + 1) % kRingSize;
    // Once the ring is full the newest value overwrites the oldest: with the newest at index 24,
    // the next goes to index 0 and the oldest moves to 1.
    if (m_iCount == kRingSize) {
      m_iOldest = (m_iOldest + 1) % kRingSize;
    } else {
      ++m_iCount;
    }
  }
  m_Ring[static_cast<size_t>(m_iNewest)] = value;

  // With length 0 the value is held, but the statistics stay as they were, the peak included.
  if (m_iHistoryLength == 0) return;
  if (m_iHistoryLength > 0 && m_iCount < 2) {
    m_dMinimum = m_dMaximum = m_dAverage = m_dPeak = value;
    return;
  }
  double minimum = value;
  double maximum = value;
  double peak = value;
  double sum = 0;
  // A negative history length counts no value: minimum and maximum are the
  // new value, the average 0; the peak still covers every value held.
  const int32_t n = m_iHistoryLength < m_iCount ? m_iHistoryLength : m_iCount;
  // Length 2 with 10, 4, 6 held (newest last) gives minimum 4, maximum 6, average 5 and peak 10.
  for (int32_t i = 0; i < m_iCount; ++i) {
    const double x = GetHeldValue(i);
    if (i < n) {
      sum += x;
      if (x < minimum) minimum = x;
      if (x > maximum) maximum = x;
    }
    if (x > peak) peak = x;
  }
  m_dMinimum = minimum;
  m_dMaximum = maximum;
  m_dPeak = peak;
  m_dAverage = n > 0 ? sum / n : 0;
}

// The statistics follow a new length only from the next AddSample.
void Metric::SetHistoryLength(int32_t length) { m_iHistoryLength = length >= kRingSize ? kRingSize : length; }

double Metric::GetHeldValue(int32_t back) const {
  if (back < 0 || back >= m_iCount) return 0;
  int32_t index = m_iNewest - back;
  // Wraps below index 0: newest at 3 and back 5 give -2, which becomes 23.
  if (index < 0) index += kRingSize;
  return m_Ring[static_cast<size_t>(index)];
}

std::string Metric::GetScaledValueList(double scale) const {
  std::string list;
  for (int32_t k = m_iCount - 1; k >= 0; --k) {
    if (!list.empty()) list += ',';
    list += IntToString(RoundToInt(GetHeldValue(k) * scale));
  }
  return list;
}

std::string Metric::GetValueList() const {
  std::string list;
  for (int32_t k = m_iCount - 1; k >= 0; --k) {
    if (k != m_iCount - 1) list += ',';
    list += FormatNumber(GetHeldValue(k));
  }
  return list;
}

double Metric::ChooseGraphScale(std::string& text) const {
  struct Band {
    double upTo;  // peaks up to and including this value
    const char* text;
    double scale;
  };
  static constexpr Band kBands[] = {
      {0.001, "100000", 100000},
      {0.01, "10000", 10000},
      {0.1, "1000", 1000},
      {1, "100", 100},
      {10, "10", 10},
      {100, "1", 1},
      {1000, "0.1", 0.1},
      {10000, "0.01", 0.01},
      {100000, "0.001", 0.001},
      {1000000, "0.0001", 0.0001},
      {1e7, "0.00001", 1e-5},
      {1e8, "0.000001", 1e-6},
      {1e9, "0.0000001", 1e-7},
      {1e10, "0.00000001", 1e-8},
      {1e11, "0.000000001", 1e-9},
  };
  const double p = m_dPeak;
  if (p >= 0.00005) {
    // The bands must stay in ascending order, since the first that fits wins: a peak of 250 takes
    // the 1000 band, scale 0.1, and scales to 25. Peaks below 0.00005 or above 1e11 get scale 1.
    for (const Band& band : kBands) {
      if (p <= band.upTo) {
        text = band.text;
        return band.scale;
      }
    }
  }
  text = "1";
  return 1;
}
