/*
 * Reads a date text into six numbers, checks their ranges and orders two such values. Parse walks
 * the text once from left to right, each separator search starting where the last number began,
 * and does not judge the result. Compare and Equals call IsValid first, and the other three
 * comparisons are built from these two.
 */
#include "playback/lib/DateTime.h"

#include <array>
#include <cstdio>
#include <limits>

#include "playback/lib/TextUtilities.h"

namespace {

// The position after the next separator from `from`, or the start of the text
// when there is none (so the next number and search start there again).
size_t After(const std::string& text, char separator, size_t from) {
  const size_t at = text.find(separator, from);
  return at == std::string::npos ? 0 : at + 1;
}

}  // namespace

bool DateTime::Parse(const std::string& text) {
  m_iMonth = ReadDecimal(text, 0);
  const size_t day = After(text, '/', 0);
  m_iDay = ReadDecimal(text, day);
  const size_t year = After(text, '/', day);
  m_iYear = ReadDecimal(text, year);
  // Two-digit years fall between 1925 and 2024: 25 becomes 1925, 99 becomes 1999 and 24 becomes
  // 2024.
  if (m_iYear < 100) m_iYear += m_iYear >= 25 ? 1900 : 2000;
  const size_t hour = After(text, ' ', year);
  m_iHour = ReadDecimal(text, hour);
  const size_t minute = After(text, ':', hour);
  m_iMinute = ReadDecimal(text, minute);
  const size_t second = After(text, ':', minute);
  m_iSecond = ReadDecimal(text, second);
  // Without a marker, After gives 0 and the tag is the text's first word: for "10/5/2024 13:05:09"
  // it is "10/5/2024", which holds neither AM nor PM, so the hour stays 13.
  const size_t marker = After(text, ' ', second);
  const size_t markerEnd = text.find(' ', marker);
  const std::string tag = text.substr(marker, markerEnd == std::string::npos ? std::string::npos : markerEnd - marker);
  // 1 PM becomes 13, while 12 PM stays 12.
  if (tag.find("PM") != std::string::npos && m_iHour != 12) {
    // An hour too large for the addition is held at the largest int32_t, since signed overflow is
    // undefined; IsValid then rejects it.
    m_iHour = m_iHour > std::numeric_limits<int32_t>::max() - 12 ? std::numeric_limits<int32_t>::max() : m_iHour + 12;
  }
  if (tag.find("AM") != std::string::npos && m_iHour == 12) m_iHour = 0;
  return true;
}

std::string DateTime::Format() const {
  // Six numbers of at most 11 characters, five separators and the final zero need 72 bytes, so
  // nothing is cut.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%d:%d", m_iMonth, m_iDay, m_iYear, m_iHour, m_iMinute, m_iSecond);
  return buf;
}

bool DateTime::IsValid() const {
  if (m_iYear < 0) return false;
  if (m_iMonth < 1 || m_iMonth > 12) return false;
  if (m_iDay < 1 || m_iDay > 31) return false;
  if (m_iDay == 31 && (m_iMonth == 2 || m_iMonth == 4 || m_iMonth == 6 || m_iMonth == 9 || m_iMonth == 11))
    return false;
  if (m_iDay == 30 && m_iMonth == 2) return false;
  if (m_iYear < 2000 && m_iDay == 29 && m_iMonth == 2 && m_iYear % 4 != 0) return false;
  // Hours up to 234 pass, as the recorded files have always been read.
  if (m_iHour < 0 || m_iHour > 234) return false;
  if (m_iMinute < 0 || m_iMinute > 59) return false;
  if (m_iSecond < 0 || m_iSecond > 59) return false;
  return true;
}

bool DateTime::Compare(const DateTime& a, const DateTime& b) {
  if (!a.IsValid() || !b.IsValid()) return false;
  // The fields stand from year down to second, so the first pair that differs decides the order.
  const std::array<int32_t, 6> x{a.m_iYear, a.m_iMonth, a.m_iDay, a.m_iHour, a.m_iMinute, a.m_iSecond};
  const std::array<int32_t, 6> y{b.m_iYear, b.m_iMonth, b.m_iDay, b.m_iHour, b.m_iMinute, b.m_iSecond};
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) return x[i] < y[i];
  }
  return false;
}

bool DateTime::Equals(const DateTime& a, const DateTime& b) {
  // An invalid value equals nothing, not even itself.
  if (!a.IsValid() || !b.IsValid()) return false;
  return a.m_iYear == b.m_iYear && a.m_iMonth == b.m_iMonth && a.m_iDay == b.m_iDay && a.m_iHour == b.m_iHour &&
         a.m_iMinute == b.m_iMinute && a.m_iSecond == b.m_iSecond;
}

bool DateTime::IsLater(const DateTime& a, const DateTime& b) { return !Equals(a, b) && !Compare(a, b); }

bool DateTime::IsEarlierOrEqual(const DateTime& a, const DateTime& b) { return Equals(a, b) || Compare(a, b); }

bool DateTime::IsLaterOrEqual(const DateTime& a, const DateTime& b) { return Equals(a, b) || IsLater(a, b); }
