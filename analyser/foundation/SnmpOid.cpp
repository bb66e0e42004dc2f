/*
 * Builds an object identifier from dotted text or from the numbers of a reply, keeping both text
 * and numbers. The two ways agree: ".1.3" parses to 0, 1, 3 because the empty part before the
 * first dot reads as 0, and FromReturned puts the same 0 in front of 1, 3.
 */
#include "analyser/foundation/SnmpOid.h"

#include <cctype>
#include <charconv>

#include "platform/text/AsciiText.h"

namespace {

// One part of a dotted text, read as strtol would, but over the full
// unsigned 32-bit range.
uint32_t ParsePart(const std::string& part) {
  size_t i = 0;
  while (i < part.size() && kzr::text::IsBlank(part[i])) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
    negative = part[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])) != 0) {
    // Adding stops once the value passes 32 bits, so a long run of digits cannot overflow the
    // 64-bit sum and ends as 4294967295.
    if (value <= 0xFFFFFFFFull) value = value * 10 + static_cast<uint64_t>(part[i] - '0');
    ++i;
  }
  if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
  const uint32_t result = static_cast<uint32_t>(value);
  // A minus sign wraps modulo 2^32: "-1" gives 4294967295.
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

}  // namespace

SnmpOid::SnmpOid(const std::string& text) : m_sText(text) {
  // The numbers end at the first NUL character, while m_sText keeps the whole text.
  const std::string view = text.substr(0, text.find('\0'));
  size_t pos = 0;
  // A trailing dot adds no part, but an empty part in the middle does: "1.3." gives 1, 3 and
  // "1..3" gives 1, 0, 3.
  while (pos < view.size()) {
    const size_t dot = view.find('.', pos);
    const size_t end = dot == std::string::npos ? view.size() : dot;
    m_Numbers.push_back(ParsePart(view.substr(pos, end - pos)));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
}

SnmpOid SnmpOid::FromReturned(const UIntList& ids) {
  SnmpOid oid;
  if (ids.empty()) return oid;
  oid.m_Numbers.reserve(ids.size() + 1);
  oid.m_Numbers.push_back(0);
  oid.m_sText.reserve(ids.size() * 4);
  // The dot and at most ten digits of a 32-bit number fit, so the conversion cannot run out of
  // room.
  char part[16];
  part[0] = '.';
  for (uint32_t id : ids) {
    oid.m_Numbers.push_back(id);
    const char* end = std::to_chars(part + 1, part + sizeof part, id).ptr;
    oid.m_sText.append(part, static_cast<size_t>(end - part));
  }
  return oid;
}
