/*
 * Turns date-time texts into DateTimeValue and writes such values back in display form and in the
 * sortable form for SQL. A text is cut at its first blank; SplitNumbers breaks each half into
 * numbers, and ParseDatePart and ParseTimePart decide what they mean and check their ranges.
 * Format accepts each half separately and keeps one it can't read, while ParseDateTime needs both
 * halves to be valid. Nothing is shared between calls.
 */
#include "tools/common/DateForms.h"

#include <cstdio>
#include <vector>

#include "platform/text/AsciiText.h"

namespace kzr::tools {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must already be 1 to 12; ParseDatePart checks that before it
// calls.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Splits digits separated by single separator characters; false on
// anything else. Each number keeps its digit count.
bool SplitNumbers(const std::string& text, const std::string& separators, std::vector<int>& numbers,
                  std::vector<size_t>& widths) {
  numbers.clear();
  widths.clear();
  size_t i = 0;
  while (true) {
    size_t start = i;
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // A seventh digit in a row refuses the whole text, so a number is at most 999999 and fits an
      // int.
      if (i - start >= 6) return false;
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    // No digits where a number must start: this refuses an empty text and a leading, doubled or
    // trailing separator.
    if (i == start) return false;
    numbers.push_back(static_cast<int>(value));
    widths.push_back(i - start);
    if (i == text.size()) return true;
    if (separators.find(text[i]) == std::string::npos) return false;
    ++i;
  }
}

std::string Replace(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// Hours 0 and 12 both show as 12, told apart by AM and PM: 00:05:09 gives "12:05:09 AM" and
// 13:05:09 gives "01:05:09 PM".
std::string Time12(const DateTimeValue& v) {
  int h = v.hour % 12;
  if (h == 0) h = 12;
  char out[32];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d %s", h, v.minute, v.second, v.hour < 12 ? "AM" : "PM");
  return out;
}

// Rewrites each half only if it parses. "2024-3-5" has no time, takes "00:00:00" and becomes
// "2024/03/05 12:00:00 AM"; "2024-02-30 x" becomes "2024/02/30 x".
std::string Format(const std::string& text, bool monthFirst) {
  const size_t blank = text.find(' ');
  std::string datePart = blank == std::string::npos ? text : text.substr(0, blank);
  std::string timePart = blank == std::string::npos ? "00:00:00" : text.substr(blank + 1);
  datePart = Replace(Replace(datePart, '.', '/'), '-', '/');
  if (std::optional<DateTimeValue> t = ParseTimePart(timePart)) timePart = Time12(*t);
  if (std::optional<DateTimeValue> d = ParseDatePart(datePart)) {
    char out[32];
    if (monthFirst) {
      std::snprintf(out, sizeof out, "%02d/%02d/%04d", d->month, d->day, d->year);
    } else {
      std::snprintf(out, sizeof out, "%04d/%02d/%02d", d->year, d->month, d->day);
    }
    datePart = out;
  }
  return datePart + " " + timePart;
}

}  // namespace

std::optional<DateTimeValue> ParseDatePart(const std::string& text) {
  std::vector<int> n;
  std::vector<size_t> w;
  if (!SplitNumbers(text, "/.-", n, w) || n.size() != 3) return std::nullopt;
  DateTimeValue v;
  size_t yearWidth;
  // The digit count of the first number, not its value, chooses the order: "2024-3-5" is year
  // first, while "3/5/24" is month first.
  if (w[0] >= 3) {
    v.year = n[0];
    v.month = n[1];
    v.day = n[2];
    yearWidth = w[0];
  } else {
    v.month = n[0];
    v.day = n[1];
    v.year = n[2];
    yearWidth = w[2];
  }
  // Only a year written with one or two digits gets a century: 29 becomes 2029 and 30 becomes
  // 1930. "0024" has four digits, stays 24 and is refused by the next check.
  if (yearWidth <= 2) v.year += v.year < 30 ? 2000 : 1900;
  // The month has to pass here before DaysInMonth uses it as an index.
  if (v.year < 100 || v.year > 9999 || v.month < 1 || v.month > 12) return std::nullopt;
  if (v.day < 1 || v.day > DaysInMonth(v.year, v.month)) return std::nullopt;
  return v;
}

std::optional<DateTimeValue> ParseTimePart(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  int meridiem = 0;  // 1 AM, 2 PM
  if (t.size() >= 2) {
    const std::string tail = kzr::text::UpperCase(t.substr(t.size() - 2));
    if (tail == "AM" || tail == "PM") {
      meridiem = tail == "AM" ? 1 : 2;
      // Blanks before the mark go too, since SplitNumbers accepts none: "3:04 PM" is cut to
      // "3:04".
      t.resize(t.size() - 2);
      while (!t.empty() && t.back() == ' ') t.pop_back();
    }
  }
  std::vector<int> n;
  std::vector<size_t> w;
  if (!SplitNumbers(t, ":.", n, w)) return std::nullopt;
  // A fourth number is a fraction of the second (".000" as SQLite keeps it).
  const size_t lastColon = t.rfind(':'), lastDot = t.rfind('.');
  if (n.size() == 4 && lastColon != std::string::npos && lastDot != std::string::npos && lastDot > lastColon) {
    n.pop_back();
  }
  if (n.empty() || n.size() > 3 || (n.size() == 1 && meridiem == 0)) return std::nullopt;
  DateTimeValue v;
  v.hour = n[0];
  v.minute = n.size() > 1 ? n[1] : 0;
  v.second = n.size() > 2 ? n[2] : 0;
  if (v.minute > 59 || v.second > 59) return std::nullopt;
  // With a mark, 12 first becomes 0 and PM then adds 12: "12:05 AM" is hour 0, "12:05 PM" is hour
  // 12 and "3:05 PM" is hour 15.
  if (meridiem != 0) {
    if (v.hour > 12) return std::nullopt;
    if (v.hour == 12) v.hour = 0;
    if (meridiem == 2) v.hour += 12;
  } else if (v.hour > 23) {
    return std::nullopt;
  }
  return v;
}

std::string FormatDate(const std::string& text) { return Format(text, false); }
std::string FormatDateMdy(const std::string& text) { return Format(text, true); }

// A date alone counts as midnight, but a time that is present and can't be read makes the whole
// text fail.
std::optional<DateTimeValue> ParseDateTime(const std::string& text) {
  const size_t blank = text.find(' ');
  std::optional<DateTimeValue> d = ParseDatePart(blank == std::string::npos ? text : text.substr(0, blank));
  std::optional<DateTimeValue> t = ParseTimePart(blank == std::string::npos ? "00:00:00" : text.substr(blank + 1));
  if (!d || !t) return std::nullopt;
  // The date half came back with its time fields at zero, so the time is copied into it.
  d->hour = t->hour;
  d->minute = t->minute;
  d->second = t->second;
  return d;
}

std::optional<std::string> SortableDate(const std::string& text) {
  std::optional<DateTimeValue> v = ParseDateTime(text);
  if (!v) return std::nullopt;
  return SortableDate(*v);
}

// Zero-padded fields of fixed width, largest unit first, make text order equal time order for
// years up to 9999. The value is written as given, without a range check.
std::string SortableDate(const DateTimeValue& v) {
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute, v.second);
  return out;
}

std::string ShortDateText(const DateTimeValue& v, Language language) {
  char out[32];
  if (language == Language::kJapanese) {
    std::snprintf(out, sizeof out, "%04d/%02d/%02d", v.year, v.month, v.day);
  } else {
    std::snprintf(out, sizeof out, "%d/%d/%04d", v.month, v.day, v.year);
  }
  return out;
}

// Five past midnight is "0:05:00" in Japanese and "12:05:00 AM" otherwise; the hour is not padded
// in either.
std::string LongTimeText(const DateTimeValue& v, Language language) {
  char out[32];
  if (language == Language::kJapanese) {
    std::snprintf(out, sizeof out, "%d:%02d:%02d", v.hour, v.minute, v.second);
  } else {
    const int h = v.hour % 12 == 0 ? 12 : v.hour % 12;
    std::snprintf(out, sizeof out, "%d:%02d:%02d %s", h, v.minute, v.second, v.hour < 12 ? "AM" : "PM");
  }
  return out;
}

std::string GeneralDateText(const DateTimeValue& v, Language language) {
  if (v.hour == 0 && v.minute == 0 && v.second == 0) return ShortDateText(v, language);
  return ShortDateText(v, language) + " " + LongTimeText(v, language);
}

}  // namespace kzr::tools
