#include "platform/pexo/RequestHead.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pexo/HttpText.h"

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
    const std::string_view item = Trimmed(value.substr(0, comma));
    // A list may hold empty items ("a, , b").
    if (!item.empty()) {
      if (!IsToken(item)) return false;
      codings->push_back(item);
    }
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A Host value: uri-host [":" port], where uri-host is a bracketed IPv6
// address (or a future form "v<hex>.<text>") or a registered name (letters,
// digits, "-._~", percent codes and "!$&'()*+,;="), and port is digits.
// An empty value is the form for a target without an authority.
bool IsHostValue(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(1, close - 1);
    const std::string_view after = value.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
    if (!host.empty() && (host.front() == 'v' || host.front() == 'V')) {
      const size_t dot = host.find('.');
      if (dot == std::string_view::npos || dot == 1 || dot + 1 == host.size()) return false;
      for (char c : host.substr(1, dot - 1)) {
        if (!IsHexDigit(c)) return false;
      }
      for (char c : host.substr(dot + 1)) {
        if (!IsLetterOrDigit(c) && std::string_view("-._~!$&'()*+,;=:").find(c) == std::string_view::npos) {
          return false;
        }
      }
    } else {
      in6_addr address;
      if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return false;
    }
  } else {
    const size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
      host = value.substr(0, colon);
      port = value.substr(colon + 1);
    }
    for (size_t i = 0; i < host.size(); ++i) {
      const char c = host[i];
      if (c == '%') {
        if (i + 2 >= host.size() || !IsHexDigit(host[i + 1]) || !IsHexDigit(host[i + 2])) return false;
        i += 2;
      } else if (!IsLetterOrDigit(c) && std::string_view("-._~!$&'()*+,;=").find(c) == std::string_view::npos) {
        return false;
      }
    }
  }
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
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
  int hostLines = 0;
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
    const std::string_view value = Trimmed(line.substr(colon + 1));
    for (char c : value) {
      if (!IsVisible(static_cast<unsigned char>(c)) && !IsBlank(c)) return Refused(400);
    }
    if (SameNoCase(name, "Content-Length")) {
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
    } else if (SameNoCase(name, "Transfer-Encoding")) {
      ++codingLines;
      codingValue = value;
      if (!Codings(value, &codings)) return Refused(400);
    } else if (SameNoCase(name, "Expect")) {
      // An HTTP/1.0 client knows no "100 Continue": its expectation is ignored.
      framing.expectContinue = !http10 && SameNoCase(value, "100-continue");
    } else if (SameNoCase(name, "Host")) {
      if (++hostLines > 1 || !IsHostValue(value)) return Refused(400);
    }
  }
  // HTTP/1.1 names the server in one Host line, so that every check of the
  // name reads the same one.
  if (!http10 && hostLines == 0) return Refused(400);

  if (codingLines > 0) {
    if (hasLength || http10 || codings.empty() || !SameNoCase(codings.back(), "chunked")) return Refused(400);
    for (size_t i = 0; i + 1 < codings.size(); ++i) {
      if (SameNoCase(codings[i], "chunked")) return Refused(400);
    }
    if (codings.size() > 1) return Refused(501);
    // The library knows chunks only by one line that says just that.
    if (codingLines > 1 || !SameNoCase(codingValue, "chunked")) return Refused(400);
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
