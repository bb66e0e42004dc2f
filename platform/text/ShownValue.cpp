/*
 * Cuts the raw value first and escapes it afterwards, so the bound counts bytes of the value and
 * no escape is split.
 */
#include "platform/text/ShownValue.h"

#include <openssl/sha.h>

#include <cstdio>

std::string ShownValue(const std::string& value, LogTextPlace place, size_t bound) {
  size_t end = value.size();
  if (end > bound) {
    // Cut between two characters: a well-formed one across the bound goes
    // (bytes that form none are cut where the bound falls).
    end = bound;
    // Steps back over at most three continuation bytes to a possible lead byte. With 63 letters,
    // 0xC3 0xA9 and bound 64, start becomes 63; 63 + 2 passes 64, so end becomes 63.
    size_t start = end;
    while (start > 0 && end - start < 3 && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) --start;
    const size_t length =
        Utf8SequenceLength(reinterpret_cast<const uint8_t*>(value.data()) + start, value.size() - start);
    if (length > 0 && start + length > end) end = start;
  }
  const char* quote = place == LogTextPlace::kQuoted ? "\"" : "";
  std::string shown = quote + LogSafeText(value.substr(0, end), place) + quote;
  if (end < value.size()) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The digest covers the whole unescaped value.
    SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
    char hex[17];
    for (size_t i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    shown += "... (" + std::to_string(value.size()) + " bytes, SHA-256 " + hex + ")";
  }
  return shown;
}
