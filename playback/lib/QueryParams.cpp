/*
 * Cuts a request's text into pairs once, at construction, and answers look-ups by walking the kept
 * list from the front. Only values pass through Decode; names are stored and compared as they
 * came, escapes included.
 */
#include "playback/lib/QueryParams.h"

#include "platform/text/AsciiText.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

QueryParams::QueryParams(const char* text) {
  if (text == nullptr) return;
  const std::string all(text);
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t eq = all.find('=', pos);
    if (eq == std::string::npos || eq == pos) break;
    std::string name = all.substr(pos, eq - pos);
    size_t end = all.find('&', eq + 1);
    if (end == std::string::npos) end = all.find('\n', eq + 1);
    std::string value = all.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    Decode(value);
    m_Pairs.emplace_back(std::move(name), std::move(value));
    // With "a=1&b=2" the first round has `eq` 1 and `end` 3, so `pos` becomes 4, where "b" begins.
    pos = end == std::string::npos ? all.size() : end + 1;
  }
}

std::string QueryParams::GetValue(const std::string& name) const {
  for (const auto& pair : m_Pairs) {
    if (kzr::text::SameNoCase(pair.first, name)) return pair.second;
  }
  return std::string();
}

void QueryParams::Decode(std::string& value) {
  for (char& c : value) {
    // Done before the escapes are read, so a plus sign sent as "%2B" survives.
    if (c == '+') c = ' ';
  }
  size_t at = value.find('%');
  while (at != std::string::npos) {
    if (at + 2 < value.size() && HexDigit(value[at + 1]) >= 0 && HexDigit(value[at + 2]) >= 0) {
      const char byte = static_cast<char>(HexDigit(value[at + 1]) * 16 + HexDigit(value[at + 2]));
      if (byte == '\0') {
        value.resize(at);
        return;
      }
      value[at] = byte;
      // "%2541" becomes "%41" here, and the search resumes at the "4".
      value.erase(at + 1, 2);
    }
    at = value.find('%', at + 1);
  }
}
