/*
 * Copies a text into its log form in one pass, with Utf8SequenceLength deciding which bytes from
 * 0x80 up may stay.
 */
#include "platform/text/LogText.h"

size_t Utf8SequenceLength(const uint8_t* p, size_t left) {
  const uint8_t b0 = p[0];
  size_t len;
  // Only the second byte has a narrower range after some lead bytes: 0xE0 0x80 would be overlong,
  // 0xED 0xA0 begins a surrogate, 0xF0 0x80 is overlong again and 0xF4 0x90 passes U+10FFFF.
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return len;
}

std::string LogSafeText(const std::string& text, LogTextPlace place) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = bytes[i];
    const bool quoting = place == LogTextPlace::kQuoted && (b == '"' || b == '\\');
    if (b >= 0x20 && b < 0x7F && !quoting) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const size_t len = b >= 0x80 ? Utf8SequenceLength(bytes + i, text.size() - i) : 0;
    // U+0080 to U+009F (0xC2 0x80-0x9F) are control characters too: escaped
    // byte by byte below.
    if (len != 0 && !(b == 0xC2 && bytes[i + 1] <= 0x9F)) {
      out.append(text, i, len);
      i += len;
      continue;
    }
    // One byte is escaped and the scan resumes at the next, so 0xC3 followed by '(' gives \xc3 and
    // then a plain '('.
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    ++i;
  }
  return out;
}
