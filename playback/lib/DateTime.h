#pragma once
// A date and time as the recorded file and the playback pages write it:
// "mm/dd/yyyy hh:mm:ss AM" (or a 24-hour time without the marker). Parse
// never fails; a text that is no date gives fields that IsValid rejects, and
// the comparisons treat such a value as described at each of them.
#include <cstdint>
#include <string>

class DateTime {
 public:
  DateTime() = default;  // every field 0: not a valid value

  // Fills the six fields from the text; always true.
  bool Parse(const std::string& text);
  // "m/d/yyyy h:m:s" in plain decimals, 24-hour clock, no marker.
  std::string Format() const;
  bool IsValid() const;

  int32_t GetYear() const { return m_iYear; }
  int32_t GetMonth() const { return m_iMonth; }
  int32_t GetDay() const { return m_iDay; }
  int32_t GetHour() const { return m_iHour; }
  int32_t GetMinute() const { return m_iMinute; }
  int32_t GetSecond() const { return m_iSecond; }

  // True when a is earlier than b; false when either is invalid.
  static bool Compare(const DateTime& a, const DateTime& b);
  // False when either is invalid.
  static bool Equals(const DateTime& a, const DateTime& b);
  // Neither Equals nor Compare: true when either is invalid.
  static bool IsLater(const DateTime& a, const DateTime& b);
  // Equals or Compare: false when either is invalid.
  static bool IsEarlierOrEqual(const DateTime& a, const DateTime& b);
  // Equals or IsLater: true when either is invalid.
  static bool IsLaterOrEqual(const DateTime& a, const DateTime& b);

 private:
  int32_t m_iYear = 0;
  int32_t m_iMonth = 0;
  int32_t m_iDay = 0;
  int32_t m_iHour = 0;
  int32_t m_iMinute = 0;
  int32_t m_iSecond = 0;
};
