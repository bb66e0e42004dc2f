/*
 * Turns successive readings of one SNMP object into a value. In rate mode Start, or the first
 * Sample after a Reset, takes a baseline; PollWrap then counts each drop of the counter, and the
 * next Sample computes the rate and makes its own reading the new baseline. m_uLastRaw holds the
 * reading of the last baseline or sample, m_uLastPolled the one that the next drop is judged
 * against.
 */
#include "analyser/foundation/SnmpCounter.h"

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"

namespace {

// The agent's clock, parsed once for every counter.
const SnmpRequestOid& SysUpTime() {
  static const SnmpRequestOid oid(SnmpCounter::kSysUpTimeOid);
  return oid;
}

}  // namespace

SnmpCounter::SnmpCounter(int32_t divisor, bool rate) : m_iDivisor(divisor), m_bRate(rate) {}

SnmpCounter::SnmpCounter(const std::string& oid, int32_t divisor, bool rate)
    : m_Oid(oid), m_iDivisor(divisor), m_bRate(rate) {}

bool SnmpCounter::Start(SnmpSession& session) {
  if (!m_bRate) {
    m_uLastRaw = 0;
    m_bFirstSample = false;
    return true;
  }
  // When a read fails, m_bFirstSample keeps its state, so on a fresh or reset counter the next
  // Sample takes the baseline instead.
  try {
    const uint32_t raw = session.SNMPGetUnsigned(m_Oid);
    m_uLastRaw = raw;
    m_uLastPolled = raw;
    m_uLastUpTime = session.SNMPGetTimeTicks(SysUpTime());
    m_iWraps = 0;
    m_bFirstSample = false;
  } catch (const CKZRException&) {
    return false;
  }
  return true;
}

bool SnmpCounter::PollWrap(SnmpSession& session) {
  if (!m_bRate) return true;
  try {
    const uint32_t raw = session.SNMPGetUnsigned(m_Oid);
    if (raw < m_uLastPolled) ++m_iWraps;
    m_uLastPolled = raw;
  } catch (const CKZRException&) {
    return false;
  }
  return true;
}

bool SnmpCounter::Sample(SnmpSession& session) {
  try {
    const uint32_t prev = m_uLastRaw;
    if (!m_bRate) {
      const SnmpValue reading = session.SNMPGet(m_Oid);
      const uint32_t raw = reading.AsUnsigned();
      m_uLastRaw = raw;
      // The same 32 bits, all set, give -1 for an INTEGER and 4294967295 for the unsigned types.
      const double number = reading.GetType() == SnmpValue::kInteger ? static_cast<double>(static_cast<int32_t>(raw))
                                                                     : static_cast<double>(raw);
      m_dValue = number / m_iDivisor;
      m_bFirstSample = false;
      return true;
    }
    const uint32_t up = session.SNMPGetTimeTicks(SysUpTime());
    const uint32_t raw = session.SNMPGetUnsigned(m_Oid);
    m_uLastRaw = raw;
    if (m_bFirstSample) {
      m_uLastPolled = raw;
      m_uLastUpTime = up;
      m_iWraps = 0;
      m_bFirstSample = false;
      return true;
    }
    // The unsigned difference survives a wrap of the clock: from 4294967290 to 194 is 200 ticks,
    // or 2 seconds. A clock that went back, as after an agent restart, comes out negative and
    // gives the value 0 below.
    const double seconds = static_cast<int32_t>(up - m_uLastUpTime) * 0.01;
    if (seconds <= 0) {
      m_dValue = 0;
      m_uLastUpTime = up;
      return true;
    }
    if (raw < m_uLastPolled) ++m_iWraps;
    // The modulo difference already contains one wrap when the reading ends below the last sample,
    // so that wrap is taken off the count. From 4294967000 through a poll of 500 to 1000, the
    // count goes from 1 to 0 and the delta is 1296; over 10 seconds with divisor 1 that is 129.6.
    if (raw < prev) --m_iWraps;
    const uint32_t delta = raw - prev;  // modulo 2^32
    const double wraps = m_iWraps > 0 ? m_iWraps : 0;
    m_dValue = (static_cast<double>(delta) + wraps * 4294967296.0) / seconds / m_iDivisor;
    m_uLastPolled = raw;
    m_iWraps = 0;
    m_uLastUpTime = up;
  } catch (const CKZRException&) {
    return false;
  }
  return true;
}

// m_uLastPolled can stay, because the next baseline overwrites it and clears any wraps counted
// until then.
void SnmpCounter::Reset() {
  m_bFirstSample = true;
  m_uLastRaw = 0;
  m_uLastUpTime = 0;
  m_iWraps = 0;
}
