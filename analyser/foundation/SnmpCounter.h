#pragma once
// One numeric SNMP object read at every sample and turned into a value.
// Gauge mode: the reading divided by the divisor. Rate mode: the object is a
// 32-bit counter and the value its increase per second against the agent's
// own clock (sysUpTime), divided by the divisor; wraps between samples are
// counted by PollWrap, which the owner calls often enough that the counter
// cannot wrap twice unseen.
//
// Start, PollWrap and Sample return false when a read fails (CKZRException
// from the session) and true otherwise. Used by the thread that runs the
// owning server; no locking of its own.
#include <cstdint>
#include <string>

#include "analyser/foundation/SnmpSession.h"

class SnmpCounter {
 public:
  // The agent's clock, hundredths of a second.
  static constexpr const char* kSysUpTimeOid = ".1.3.6.1.2.1.1.3.0";

  SnmpCounter() = default;
  SnmpCounter(int32_t divisor, bool rate);
  SnmpCounter(const std::string& oid, int32_t divisor, bool rate);
  virtual ~SnmpCounter() = default;

  // The identifier is parsed here, once, not at every reading.
  void SetOid(const std::string& oid) { m_Oid = SnmpRequestOid(oid); }
  const std::string& GetOid() const { return m_Oid.GetText(); }
  int32_t GetDivisor() const { return m_iDivisor; }
  bool IsRate() const { return m_bRate; }
  double GetValue() const { return m_dValue; }

  // The first reading after a load: rate mode takes the baseline (the object,
  // then sysUpTime); gauge mode reads nothing.
  virtual bool Start(SnmpSession& session);
  // Rate mode: reads the object and counts a wrap when it went down.
  virtual bool PollWrap(SnmpSession& session);
  // Reads the object (rate mode: sysUpTime first) and computes the value. A
  // rate-mode sample without a baseline only takes one and keeps the value.
  // Gauge mode: an INTEGER reading keeps its sign; a Counter32, Gauge32 or
  // TimeTicks reading counts as unsigned, so a gauge from 2^31 on stays
  // positive.
  virtual bool Sample(SnmpSession& session);
  // The next rate-mode Sample takes a baseline; the value stays.
  virtual void Reset();

 protected:
  SnmpRequestOid m_Oid;
  int32_t m_iDivisor = 1;
  bool m_bRate = false;
  double m_dValue = 0;
  uint32_t m_uLastRaw = 0;
  uint32_t m_uLastUpTime = 0;
  bool m_bFirstSample = true;
  int32_t m_iWraps = 0;
  uint32_t m_uLastPolled = 0;
};
