#pragma once
// What the device classes measure and show: an SnmpCounter with a display
// name and a ring of its last 25 values, over which it keeps the minimum,
// maximum and average of the newest m_iHistoryLength values and the peak of
// all values held. Devices either sample a metric over SNMP (Sample) or hand
// it a computed value (AddSample).
//
// Metrics live as members of their devices (or are owned by them) and are
// not copied. No locking: the worker that holds the server's lock writes,
// page handlers holding the same lock read. No allocation per sample.
#include <array>
#include <cstdint>
#include <string>

#include "analyser/foundation/SnmpCounter.h"

class Metric : public SnmpCounter {
 public:
  static constexpr int32_t kRingSize = 25;

  // Name "Not Defined", no identifier, divisor 1, gauge mode.
  Metric();
  // The device classes' usual form; a sampled metric gets its identifier
  // later with SetOid.
  explicit Metric(const std::string& name);
  explicit Metric(int32_t divisor);
  Metric(const std::string& oid, const std::string& name);
  Metric(const std::string& oid, const std::string& name, int32_t divisor);
  Metric(const Metric&) = delete;
  Metric& operator=(const Metric&) = delete;

  // The counter's Sample; when it succeeds, AddSample with the counter's value.
  bool Sample(SnmpSession& session) override;
  // The counter's Reset; statistics 0, ring emptied. The current value and
  // the history length stay.
  void Reset() override;
  // Enters a value (a negative or non-number value as 0): it becomes the
  // current value, goes into the ring and updates the statistics.
  virtual void AddSample(double value);

  // Stores 25 for 25 and above, else the value as given (0, 1 or a negative
  // number included).
  void SetHistoryLength(int32_t length);
  int32_t GetHistoryLength() const { return m_iHistoryLength; }

  // The held values, oldest first, each multiplied by `scale`, rounded
  // (RoundToInt) and joined by ","; empty when none is held.
  std::string GetScaledValueList(double scale) const;
  // The held values, oldest first, as FormatNumber writes them (the form in
  // which a sample stores them), joined by ","; empty when none is held.
  std::string GetValueList() const;
  // The graph scale for the peak, as text (stored into `text`) and number.
  double ChooseGraphScale(std::string& text) const;

  const std::string& GetDisplayName() const { return m_sDisplayName; }
  void SetDisplayName(const std::string& name) { m_sDisplayName = name; }
  double GetMinimum() const { return m_dMinimum; }
  double GetMaximum() const { return m_dMaximum; }
  double GetAverage() const { return m_dAverage; }
  double GetPeak() const { return m_dPeak; }
  // Number of values held, 0 to 25.
  int32_t GetCount() const { return m_iCount; }
  // The value `back` places before the newest (0 = newest); 0 when not held.
  double GetHeldValue(int32_t back) const;

 private:
  std::string m_sDisplayName = "Not Defined";
  double m_dMinimum = 0;
  double m_dMaximum = 0;
  double m_dAverage = 0;
  double m_dPeak = 0;
  int32_t m_iHistoryLength = 0;
  std::array<double, kRingSize> m_Ring{};
  int32_t m_iNewest = -1;
  int32_t m_iOldest = -1;
  int32_t m_iCount = 0;
};
