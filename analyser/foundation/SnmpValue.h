#pragma once
// The value of one variable binding as an agent returned it: a type code,
// the typed contents and the identifier that came back with it. Typed getters
// of the wrong type throw CKZRException kind 3 (error code 0).
#include <cstdint>
#include <string>

#include "analyser/foundation/SnmpOid.h"

namespace kzr::snmp {
struct AsnAny;
}

class SnmpValue {
 public:
  // Type codes.
  enum Type : int32_t {
    kNone = 0,         // nothing read: request failed, no such object, unhandled type
    kInteger = 2,      // INTEGER
    kCounter = 3,      // Counter32
    kOctetString = 4,  // OCTET STRING or IpAddress whose bytes all read as text
    kBytes = 5,        // IpAddress, or an OCTET STRING holding a byte that is not text
    kTimeTicks = 6,    // TimeTicks, hundredths of a second
    kGauge = 7,        // Gauge32
  };

  SnmpValue() = default;

  int32_t GetType() const { return m_iType; }

  // Type 2: the integer; types 3, 6, 7: the number's bits as int32 (a gauge
  // above 2^31 reads negative); otherwise throws.
  int32_t AsInteger() const;
  // The same types as AsInteger, read as unsigned 32 bits (an INTEGER keeps
  // its bits). For speeds and gauges from Counter32/Gauge32 objects, which
  // must not turn negative from 2^31 on.
  uint32_t AsUnsigned() const;
  // Type 4 only: the text, trailing white space removed.
  std::string AsString() const;
  // An agent's text: type 4 as AsString; type 5 (an octet string with a
  // control byte or a byte that is no UTF-8) as its bytes with each byte
  // that belongs to no UTF-8 character replaced by U+FFFD and trailing white
  // space removed, so that a name with an escape byte still loads and is
  // valid UTF-8 wherever it goes (escaped for each). Other types throw.
  std::string AsText() const;
  // Every type but 0 and 2: the bytes (empty for types 3, 6, 7).
  UIntList AsIpAddress() const;
  // Type 6 only.
  uint32_t AsTimeTicks() const;
  // The identifier the agent returned (empty for a value of type 0 that never
  // had one).
  SnmpOid GetOid() const { return m_ReturnedOid; }

  void SetInteger(int32_t value);
  void SetCounter(uint32_t value);
  void SetTimeTicks(uint32_t value);
  void SetGauge(uint32_t value);
  void SetOctetString(const std::string& text, const UIntList& bytes);
  void SetIpAddress(const UIntList& bytes);
  void SetOid(SnmpOid oid) { m_ReturnedOid = std::move(oid); }
  // Marks the value as holding nothing (type 0); other fields stay.
  void SetNone() { m_iType = kNone; }

  // Converts the value part of a returned binding into `out`; true when the
  // result has a type other than 0. An unhandled ASN.1 type gives type 0 and
  // the line "Unhandled SNMP Type: %d\n" on the standard output.
  //
  // Octet strings and IP addresses: every byte goes to the byte list; the
  // value is text (type 4, trailing white space trimmed) when every byte is
  // 0x09-0x0D or 0x20-0x7E or belongs to a well-formed UTF-8 sequence of
  // two to four bytes, else bytes (type 5).
  static bool FromVarBind(const kzr::snmp::AsnAny& value, SnmpValue& out);

  // Whether `bytes` read as text by the rule above.
  static bool IsText(const uint8_t* bytes, size_t count);

 private:
  int32_t m_iType = kNone;
  int32_t m_iInteger = 0;
  uint32_t m_uNumber = 0;
  std::string m_sOctets;
  SnmpOid m_ReturnedOid;
  UIntList m_Bytes;
};
