/*
 * Converts between doubles and the number texts of the tools' files with to_chars and from_chars,
 * which ignore the locale. Values that are not finite become 0 in both directions.
 */
#include "tools/common/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kzr::tools {

std::string FormatNumber(double value) {
  if (!std::isfinite(value)) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string text(buf, r.ptr);
  if (text.find('e') == std::string::npos) return text;
  // Written out in full: the files show these numbers as they are.
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  // Enough decimals for 15 significant digits: 1.5e-7 has exponent -7 and gets 21, trimmed below
  // to "0.00000015".
  const int decimals = std::clamp(14 - exponent, 0, 40);
  r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  text.assign(buf, r.ptr);
  // Without a point the zeros belong to the whole number and must stay.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

double ValueNumber(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  double v = 0;
  const char* first = text.data() + start;
  // from_chars takes a minus sign but no plus sign.
  if (*first == '+') ++first;
  auto r = std::from_chars(first, text.data() + text.size(), v);
  return r.ec == std::errc() && std::isfinite(v) ? v : 0;
}

}  // namespace kzr::tools
