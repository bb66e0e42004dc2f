/*
 * Trims and converts text, rounds and formats numbers, reads registry strings and writes the local
 * time. The number functions build on one another: FormatNumber picks the decimals by the size of
 * the number, RoundToDecimals scales it, and RoundToInt64 rounds it and stops at the limits of the
 * type instead of overflowing. TrimRight and RemoveBlanks change the caller's string in place.
 */
#include "analyser/foundation/Utilities.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/text/AsciiText.h"

namespace {

std::string Printf(const char* fmt, long long n) {
  char buf[32];
  // A 64-bit number takes at most 20 characters with its sign, so the buffer holds it and `len`
  // needs no limit, unlike in PrintfDouble.
  int len = std::snprintf(buf, sizeof buf, fmt, n);
  if (len <= 0) return "0";
  return std::string(buf, static_cast<size_t>(len));
}

std::string PrintfDouble(const char* fmt, double x) {
  char buf[20];
  int len = std::snprintf(buf, sizeof buf, fmt, x);
  if (len <= 0) return "0";
  // snprintf returns the length the whole text would have had, so it is limited to the 19
  // characters that fit beside the NUL.
  if (len >= static_cast<int>(sizeof buf)) len = static_cast<int>(sizeof buf) - 1;
  return std::string(buf, static_cast<size_t>(len));
}

}  // namespace

// Shortens the caller's string and also returns a copy of the result; a text of blanks alone
// becomes empty.
std::string TrimRight(std::string& text) {
  size_t end = text.size();
  while (end > 0 && kzr::text::IsBlank(text[end - 1])) --end;
  text.resize(end);
  return text;
}

void RemoveBlanks(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!kzr::text::IsBlank(c)) out.push_back(c);
  }
  text.swap(out);
}

int64_t RoundToInt64(double x) {
  if (!std::isfinite(x)) return 0;
  // 2^63 as a double; beyond it the conversion to an integer is undefined.
  constexpr double kLimit = 9223372036854775808.0;
  if (x >= kLimit) return std::numeric_limits<int64_t>::max();
  // -2^63 itself fits the type, so only numbers below it are caught, while 2^63 is already too
  // large.
  if (x < -kLimit) return std::numeric_limits<int64_t>::min();
  const int64_t t = static_cast<int64_t>(x);  // toward zero
  // For numbers from 0 up, the part cut off decides: 2.4 gives 2 and 2.5 gives 3. Adding 0.5
  // before the cut would be less exact, as 0.49999999999999994 + 0.5 is already 1 in a double.
  if (x - static_cast<double>(t) >= 0.5 && t < std::numeric_limits<int64_t>::max()) return t + 1;
  return t;
}

int32_t RoundToInt(double x) {
  const int64_t r = RoundToInt64(x);
  // The 64-bit result is limited, not cast straight away, so 3000000000 gives 2147483647 instead
  // of wrapping to a negative number.
  if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

double RoundToDecimals(double x, int32_t decimals) {
  if (x == 0.0 || std::isnan(x)) return 0.0;
  switch (decimals) {
    case 1: return static_cast<double>(RoundToInt64(x * 10.0)) * 0.1;
    // Scale, round, scale back: 3.14159 becomes 314.159, then 314, then 3.14.
    case 2: return static_cast<double>(RoundToInt64(x * 100.0)) * 0.01;
    case 3: return static_cast<double>(RoundToInt64(x * 1000.0)) * 0.001;
    case 4: return static_cast<double>(RoundToInt64(x * 10000.0)) * 0.0001;
    default:
      if (decimals <= 0) return static_cast<double>(RoundToInt64(x));
      return 0.0;
  }
}

std::string FormatNumber(double x) {
  // The format is chosen from x before any rounding (999.96 shows as 1000.0).
  if (!std::isfinite(x) || x < 0.0001) return "0";
  // Larger numbers get fewer decimals, so about four digits show: 5.6789 gives 5.679, 56.789 gives
  // 56.79 and 1234.6 gives 1235. Negative numbers have already returned "0".
  if (x < 1) return PrintfDouble("%.4f", RoundToDecimals(x, 4));
  if (x < 10) return PrintfDouble("%.3f", RoundToDecimals(x, 3));
  if (x < 100) return PrintfDouble("%.2f", RoundToDecimals(x, 2));
  if (x < 1000) return PrintfDouble("%.1f", RoundToDecimals(x, 1));
  return Printf("%lld", static_cast<long long>(RoundToInt64(x)));
}

std::string IntToString(int32_t n) { return Printf("%lld", n); }
std::string IntToString2(int32_t n) { return Printf("%02lld", n); }
std::string IntToString3(int32_t n) { return Printf("%03lld", n); }

std::string ReadRegistryString(HKEY root, const std::string& subkey, const std::string& name) {
  std::optional<std::string> v = kzr::registry::ReadValue(root, subkey, name);
  // A missing value reads as one blank, the same as an empty one, so callers cannot tell the two
  // apart.
  if (!v) return " ";
  // An empty string value (one byte with its NUL) reads as one blank.
  const size_t nul = v->find('\0');
  // The stored data may include its terminating NUL, which std::string would count as text.
  if (nul != std::string::npos) v->resize(nul);
  if (v->empty()) return " ";
  return *v;
}

std::string FormatLocalTime(std::string& sortable) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
  const std::string year = IntToString(tm.tm_year + 1900);
  const std::string month = IntToString2(tm.tm_mon + 1);
  const std::string day = IntToString2(tm.tm_mday);
  const std::string clock = IntToString2(tm.tm_hour) + ":" + IntToString2(tm.tm_min) + ":" + IntToString2(tm.tm_sec);
  // Year first and padded with zeros, so that sorting these texts sorts them by time; the returned
  // form puts the month first.
  sortable = year + "-" + month + "-" + day + " " + clock;
  return month + "/" + day + "/" + year + " " + clock;
}

// No length is checked: `dest` must have room for three bytes per source unit and the NUL.
void Utf16ToUtf8(const char16_t* source, char* dest) {
  auto put = [&dest](uint32_t b) { *dest++ = static_cast<char>(static_cast<unsigned char>(b)); };
  for (const char16_t* p = source; *p != 0; ++p) {
    const uint32_t u = *p;
    if (u < 0x80) {
      put(u);
    } else if (u < 0x800) {
      put(0xC0 | (u >> 6));
      put(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // The next unit is read only when it is not the terminator (checked above).
      const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      // Skips the second half of the pair, which is already in `cp`. For example 0xD83D 0xDE00
      // gives U+1F600, written as F0 9F 98 80.
      ++p;
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      // Every other unit, a lone surrogate included, in its three-byte form.
      put(0xE0 | (u >> 12));
      put(0x80 | ((u >> 6) & 0x3F));
      put(0x80 | (u & 0x3F));
    }
  }
  *dest = 0;
}

std::string Utf16ToUtf8(const std::u16string& source) {
  // Three bytes per unit is the most needed, since a surrogate pair makes four bytes out of two
  // units; the extra byte is for the NUL.
  std::string out(source.size() * 3 + 1, '\0');
  Utf16ToUtf8(source.c_str(), out.data());
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

std::string ReplaceInvalidUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = bytes[i] < 0x80 ? 1 : Utf8SequenceLength(bytes + i, text.size() - i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right after a bad byte survives: 0xFF
      // followed by "A" gives U+FFFD and "A".
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}
