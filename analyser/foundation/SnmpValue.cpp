/*
 * Converts one binding of an agent's answer into a typed value and reads it back through getters
 * that check the type code. FromVarBind picks a setter by the ASN.1 type; octet strings and IP
 * addresses first pass a text test that decides between type 4 and type 5. A setter writes the
 * type code and only the fields that go with it, so a reused object can still hold older contents
 * in the others, and a getter must look at the type before it reads a field.
 */
#include "analyser/foundation/SnmpValue.h"

#include <cstdio>
#include <vector>

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Utilities.h"
#include "platform/snmp/SnmpMgr.h"

namespace {

[[noreturn]] void ThrowWrongType() { throw CKZRException(CKZRException::kSnmpWrongType, 0); }

bool IsPlainTextByte(uint8_t b) { return (b >= 0x09 && b <= 0x0D) || (b >= 0x20 && b <= 0x7E); }

void ApplyOctetRule(const std::vector<uint8_t>& bytes, SnmpValue& out) {
  UIntList list(bytes.begin(), bytes.end());
  if (SnmpValue::IsText(bytes.data(), bytes.size())) {
    std::string text(bytes.begin(), bytes.end());
    TrimRight(text);
    out.SetOctetString(text, list);
  } else {
    out.SetIpAddress(list);
  }
}

}  // namespace

int32_t SnmpValue::AsInteger() const {
  switch (m_iType) {
    case kInteger: return m_iInteger;
    case kCounter:
    case kTimeTicks:
    // Above 2^31-1 the result is negative: 4294967295 gives -1. AsUnsigned keeps such numbers.
    case kGauge: return static_cast<int32_t>(m_uNumber);
    default: ThrowWrongType();
  }
}

uint32_t SnmpValue::AsUnsigned() const {
  switch (m_iType) {
    case kInteger: return static_cast<uint32_t>(m_iInteger);
    case kCounter:
    case kTimeTicks:
    case kGauge: return m_uNumber;
    default: ThrowWrongType();
  }
}

std::string SnmpValue::AsString() const {
  if (m_iType != kOctetString) ThrowWrongType();
  return m_sOctets;
}

std::string SnmpValue::AsText() const {
  if (m_iType == kOctetString) return m_sOctets;
  if (m_iType != kBytes) ThrowWrongType();
  std::string raw;
  raw.reserve(m_Bytes.size());
  for (const uint32_t b : m_Bytes) raw += static_cast<char>(static_cast<uint8_t>(b));
  // Only bytes outside UTF-8 are replaced here; a control byte such as 0x1B is valid UTF-8 and
  // stays in the text.
  std::string text = ReplaceInvalidUtf8(raw);
  TrimRight(text);
  return text;
}

UIntList SnmpValue::AsIpAddress() const {
  // Every type with bit 0 or bit 2 set: all but 0 and 2.
  if ((m_iType & 0x5) == 0) ThrowWrongType();
  // Types 3, 6 and 7 pass the bit test above but hold a number. m_Bytes could be left from an
  // earlier value, so an empty list is returned instead.
  if (m_iType == kCounter || m_iType == kTimeTicks || m_iType == kGauge) return {};
  return m_Bytes;
}

uint32_t SnmpValue::AsTimeTicks() const {
  if (m_iType != kTimeTicks) ThrowWrongType();
  return m_uNumber;
}

void SnmpValue::SetInteger(int32_t value) {
  m_iType = kInteger;
  m_iInteger = value;
}

void SnmpValue::SetCounter(uint32_t value) {
  m_iType = kCounter;
  m_uNumber = value;
}

void SnmpValue::SetTimeTicks(uint32_t value) {
  m_iType = kTimeTicks;
  m_uNumber = value;
}

void SnmpValue::SetGauge(uint32_t value) {
  m_iType = kGauge;
  m_uNumber = value;
}

void SnmpValue::SetOctetString(const std::string& text, const UIntList& bytes) {
  m_iType = kOctetString;
  m_sOctets = text;
  m_Bytes = bytes;
}

void SnmpValue::SetIpAddress(const UIntList& bytes) {
  m_iType = kBytes;
  m_Bytes = bytes;
}

bool SnmpValue::IsText(const uint8_t* bytes, size_t count) {
  // No bytes at all count as text, so an empty octet string becomes type 4 with an empty text.
  size_t i = 0;
  while (i < count) {
    if (IsPlainTextByte(bytes[i])) {
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(bytes + i, count - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool SnmpValue::FromVarBind(const kzr::snmp::AsnAny& value, SnmpValue& out) {
  using namespace kzr::snmp;
  // Reset first because null and unhandled types call no setter; the result is then false even if
  // `out` held a value before.
  out.m_iType = kNone;
  switch (value.asnType) {
    case kAsnInteger: out.SetInteger(value.number); break;
    case kAsnOctetString:
    case kAsnIpAddress: ApplyOctetRule(value.string, out); break;
    case kAsnNull: break;
    case kAsnCounter32: out.SetCounter(value.unsignedNumber); break;
    case kAsnGauge32: out.SetGauge(value.unsignedNumber); break;
    case kAsnTimeTicks: out.SetTimeTicks(value.unsignedNumber); break;
    default:
      std::printf("Unhandled SNMP Type: %d\n", static_cast<int>(value.asnType));
      std::fflush(stdout);
      break;
  }
  return out.m_iType != kNone;
}
