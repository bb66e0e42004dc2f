#include "platform/pexo/RequestHead.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kzr::pexo {
namespace {

// A token character: what names (methods, header names, codings) are made of.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Visible characters, and text bytes at 0x80 and above.
bool IsVisible(unsigned char c) { return (c > 0x20 && c < 0x7f) || c >= 0x80; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
  }
  return true;
}

// "GET /path HTTP/1.1": the method and whether the version is 1.0.
bool RequestLine(std::string_view line, std::string_view* method, bool* http10) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  *method = line.substr(0, first);
  if (!IsToken(*method)) return false;
  const std::string_view rest = line.substr(first + 1);
  const size_t second = rest.find(' ');
  if (second == std::string_view::npos || second == 0) return false;
  for (char c : rest.substr(0, second)) {
    if (!IsVisible(static_cast<unsigned char>(c))) return false;
  }
  const std::string_view version = rest.substr(second + 1);
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.') return false;
  if (version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') return false;
  *http10 = version == "HTTP/1.0";
  return true;
}

// The codings of a Transfer-Encoding value, in order; false when one is not
// a plain token (a coding with parameters included).
bool Codings(std::string_view value, std::vector<std::string_view>* codings) {
  for (;;) {
    const size_t comma = value.find(',');
    const std::string_view item = TrimBlanks(value.substr(0, comma));
    // A list may hold empty items ("a, , b").
    if (!item.empty()) {
      if (!IsToken(item)) return false;
      codings->push_back(item);
    }
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

HeadFraming Refused(int status) {
  HeadFraming framing;
  framing.refuse = status;
  return framing;
}

}  // namespace

HeadFraming CheckRequestHead(std::string_view head, uint64_t maxBody) {
  // Every line ends with CRLF, and the head with an empty line.
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return Refused(400);
  for (size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '\0') return Refused(400);
    if (c == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return Refused(400);
    if (c == '\n' && (i == 0 || head[i - 1] != '\r')) return Refused(400);
  }

  size_t at = head.find("\r\n");
  std::string_view method;
  bool http10 = false;
  if (!RequestLine(head.substr(0, at), &method, &http10)) return Refused(400);

  HeadFraming framing;
  bool hasLength = false;
  int codingLines = 0;
  std::string_view codingValue;
  std::vector<std::string_view> codings;
  for (at += 2;;) {
    const size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    // A folded line, or blanks between the request line and the first header.
    if (IsBlank(line.front())) return Refused(400);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Refused(400);
    const std::string_view name = line.substr(0, colon);
    if (!IsToken(name)) return Refused(400);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    for (char c : value) {
      if (!IsVisible(static_cast<unsigned char>(c)) && !IsBlank(c)) return Refused(400);
    }
    if (EqualNoCase(name, "Content-Length")) {
      if (hasLength || value.empty()) return Refused(400);
      hasLength = true;
      for (char c : value) {
        if (c < '0' || c > '9') return Refused(400);
        // Anything past the bound is refused as too large: stop counting there.
        if (framing.length <= maxBody) {
          const uint64_t digit = static_cast<uint64_t>(c - '0');
          framing.length = framing.length > (UINT64_MAX - digit) / 10 ? UINT64_MAX : framing.length * 10 + digit;
        }
      }
    } else if (EqualNoCase(name, "Transfer-Encoding")) {
      ++codingLines;
      codingValue = value;
      if (!Codings(value, &codings)) return Refused(400);
    } else if (EqualNoCase(name, "Expect")) {
      framing.expectContinue = EqualNoCase(value, "100-continue");
    }
  }

  if (codingLines > 0) {
    if (hasLength || http10 || codings.empty() || !EqualNoCase(codings.back(), "chunked")) return Refused(400);
    for (size_t i = 0; i + 1 < codings.size(); ++i) {
      if (EqualNoCase(codings[i], "chunked")) return Refused(400);
    }
    if (codings.size() > 1) return Refused(501);
    // The library knows chunks only by one line that says just that.
    if (codingLines > 1 || !EqualNoCase(codingValue, "chunked")) return Refused(400);
    framing.chunked = true;
  }
  const bool hasBody = framing.chunked || framing.length > 0;
  if (hasBody && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") {
    return Refused(400);
  }
  if (framing.length > maxBody) return Refused(413);
  return framing;
}

}  // namespace kzr::pexo
