#pragma once
// An SNMP object identifier kept both as the dotted text a caller gave and as
// its list of numbers; the numbers serve table walks, which take row indexes
// from the end of identifiers that an agent returned.
#include <cstdint>
#include <string>
#include <vector>

// A list of unsigned 32-bit numbers with value semantics. For octet strings
// and IP addresses each element holds one byte (0 to 255) in received order.
using UIntList = std::vector<uint32_t>;

class SnmpOid {
 public:
  SnmpOid() = default;
  // Stores the text and parses it: each part between dots is read as a
  // decimal number (leading white space and a sign allowed, digits up to the
  // first other character, none gives 0; a negative number wraps modulo
  // 2^32, a number beyond 2^32-1 is held as 2^32-1). An empty part gives 0,
  // so a leading dot gives a first number 0; a trailing dot adds nothing. The
  // text ends at a NUL character.
  explicit SnmpOid(const std::string& text);
  // The identifier an agent returned, as SnmpOid(".n1.n2...") would hold it
  // (text with a leading dot, so the numbers start with 0; nothing for no
  // numbers), built without
  // writing and parsing the text again.
  static SnmpOid FromReturned(const UIntList& ids);

  // The text as stored (never rebuilt from the numbers).
  const std::string& GetText() const { return m_sText; }
  int32_t Count() const { return static_cast<int32_t>(m_Numbers.size()); }
  // The number at `index`, counted from 0; throws std::out_of_range when the
  // index is not below Count().
  uint32_t At(uint32_t index) const { return m_Numbers.at(index); }
  const UIntList& Numbers() const { return m_Numbers; }

 private:
  std::string m_sText;
  UIntList m_Numbers;
};
