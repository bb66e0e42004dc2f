/*
 * Decodes a request's parameter text and looks values up in it. The constructors run UrlDecode
 * over the whole text once, and GetValue and GetList then search that one decoded string on each
 * call; no table of pairs is built. LeadingNumber turns a value found this way into an integer, so
 * a missing key, which reads as an empty string, becomes 0.
 */
#include "analyser/web/QueryString.h"

#include <limits>

namespace {

// The value of one character of a "%xy" sequence: a hexadecimal digit's
// value, or the character's own code.
unsigned HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c;
}

}  // namespace

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      // "%4A" gives 16 * 4 + 10 = 74, the letter J. "%zz" gives 16 * 122 + 122 = 2074, which the
      // modulo brings down to 26.
      const unsigned value =
          (16 * HexValue(static_cast<unsigned char>(text[i + 1])) + HexValue(static_cast<unsigned char>(text[i + 2]))) %
          256;
      if (value != 0) out += static_cast<char>(value);
      i += 2;
    } else if (c == '%') {
      // Too short for a sequence: the rest is kept as it is.
      out.append(text, i, std::string::npos);
      break;
    } else {
      out += c;
    }
  }
  return out;
}

QueryString::QueryString(const char* text) : m_sText(UrlDecode(text != nullptr ? text : "")) {}

QueryString::QueryString(const std::string& text) : m_sText(UrlDecode(text)) {}

std::string QueryString::GetValue(const std::string& key) const {
  if (key.empty()) return "";
  const size_t at = m_sText.find(key);
  if (at == std::string::npos) return "";
  // The 1 steps over the "=". In "device_key=12&x=3" the key starts at 0, so the value starts at
  // 11, ends before the "&" at 13 and reads "12".
  const size_t start = at + key.size() + 1;
  if (start >= m_sText.size()) return "";
  const size_t end = m_sText.find('&', start);
  return m_sText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> QueryString::GetList(const std::string& key) const {
  std::vector<std::string> values;
  if (key.empty()) return values;
  size_t from = 0;
  for (;;) {
    const size_t at = m_sText.find(key, from);
    if (at == std::string::npos) break;
    const size_t start = at + key.size() + 1;
    if (start >= m_sText.size()) break;
    const size_t end = m_sText.find('&', start);
    std::string value = m_sText.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!value.empty()) values.push_back(std::move(value));
    if (end == std::string::npos) break;
    // Resuming at the "&" rather than after the key means that text inside a value is not matched
    // as another key.
    from = end;
  }
  return values;
}

int32_t LeadingNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once the value passes 2147483648, further digits are read but not added, so a long number
    // cannot overflow 64 bits. "-2147483648" still comes out exactly.
    if (value <= kLimit) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
