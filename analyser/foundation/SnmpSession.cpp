/*
 * Sends SNMP requests to one agent through the platform's manager calls and hands the answers back
 * as SnmpValue objects. The getters and the column walk all end in Request, which sends one
 * binding as GET or GET-NEXT and converts the answer; a failure there becomes a value of type 0,
 * which the typed getters turn into an exception. OpenSession has to come first, because without a
 * session Request sends nothing. Time-out and retries are shared by the whole process and are read
 * when a session opens.
 */
#include "analyser/foundation/SnmpSession.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "platform/snmp/SnmpMgr.h"

namespace {

// Atomic because sessions on different threads may open at once while these are set. A change does
// not touch a session that is already open.
std::atomic<int32_t> g_timeoutMs{SnmpSession::kDefaultTimeoutMs};
std::atomic<int32_t> g_retries{SnmpSession::kDefaultRetries};

std::string WithoutLeadingDot(const std::string& text) {
  return (!text.empty() && text.front() == '.') ? text.substr(1) : text;
}

}  // namespace

SnmpRequestOid::SnmpRequestOid(std::string text) : m_sText(std::move(text)) {
  // The size is read from the member because `text` has already been moved from. It is tested
  // before the parse, so a text that is too long never reaches the manager.
  m_bValid = m_sText.size() <= SnmpSession::kMaxTextLength && kzr::snmp::SnmpMgrStrToOid(m_sText, &m_Ids);
}

SnmpSession::~SnmpSession() {
  if (m_hSession != nullptr) {
    kzr::snmp::SnmpMgrClose(m_hSession);
    m_hSession = nullptr;
  }
}

bool SnmpSession::OpenSession() {
  if (m_hSession != nullptr) {
    std::fputs("OpenSession() on open session\n", stdout);
    std::fflush(stdout);
    kzr::snmp::SnmpMgrClose(m_hSession);
    m_hSession = nullptr;
  }
  // Tested after the old session was closed, so a refused text leaves no session open. No system
  // call has failed here, hence EINVAL instead of errno.
  if (m_sAgent.size() > kMaxTextLength || m_sCommunity.size() > kMaxTextLength) {
    throw CKZRException(CKZRException::kSnmpOpenFailed, EINVAL);
  }
  m_hSession = kzr::snmp::SnmpMgrOpen(m_sAgent, m_sCommunity, g_timeoutMs.load(), g_retries.load());
  if (m_hSession == nullptr) {
    throw CKZRException(CKZRException::kSnmpOpenFailed, static_cast<uint32_t>(errno));
  }
  return true;
}

bool SnmpSession::CloseSession() {
  if (m_hSession == nullptr) return true;
  if (!kzr::snmp::SnmpMgrClose(m_hSession)) {
    throw CKZRException(CKZRException::kSnmpCloseFailed, static_cast<uint32_t>(errno));
  }
  m_hSession = nullptr;
  return true;
}

SnmpValue SnmpSession::SNMPGet(const SnmpRequestOid& oid) { return Request(oid, true); }

SnmpValue SnmpSession::SNMPGetValue(const SnmpRequestOid& oid) { return Request(oid, false); }

int32_t SnmpSession::SNMPGetInt(const SnmpRequestOid& oid) { return Request(oid, true).AsInteger(); }

uint32_t SnmpSession::SNMPGetUnsigned(const SnmpRequestOid& oid) { return Request(oid, true).AsUnsigned(); }

std::string SnmpSession::SNMPGetString(const SnmpRequestOid& oid) { return Request(oid, true).AsText(); }

UIntList SnmpSession::SNMPGetIpAddress(const SnmpRequestOid& oid) { return Request(oid, true).AsIpAddress(); }

uint32_t SnmpSession::SNMPGetTimeTicks(const SnmpRequestOid& oid) { return Request(oid, true).AsTimeTicks(); }

SnmpValue SnmpSession::Request(const SnmpRequestOid& oid, bool exact) {
  using namespace kzr::snmp;
  SnmpValue value;
  bool succeeded = false;
  // Cleared before any check, so a request that cannot be sent does not keep the answer flag of
  // the one before it.
  m_bLastAnswered = false;
  if (m_hSession != nullptr && oid.IsValid()) {
    SnmpVarBind answer;
    int32_t errorStatus = 0;
    int32_t errorIndex = 0;
    if (SnmpMgrRequestOne(m_hSession, exact ? kPduGet : kPduGetNext, oid.Ids(), &answer, &errorStatus, &errorIndex)) {
      // Set before the status is looked at: an agent that reports an error is still not a silent
      // one.
      m_bLastAnswered = true;
      if (errorStatus == kErrNoError) {
        if (SnmpValue::FromVarBind(answer.value, value)) {
          SetReturnedOid(answer, value);
          succeeded = true;
        }
      } else if (errorStatus != kErrNoSuchName) {
        // noSuchName is kept out of the log because it is an ordinary answer for a missing object
        // or the end of a walk.
        if (IsLoggingEnabled()) {
          LogMessage("Snmp Error on " + oid.GetText() + " for agent " + m_sAgent);
        }
      }
    }
  }
  if (!succeeded) value.SetNone();
  return value;
}

int32_t SnmpSession::WalkColumn(const std::string& columnOid, const ColumnVisitor& visit) {
  int32_t rows = 0;
  std::string current = columnOid;
  while (true) {
    const SnmpValue value = SNMPGetValue(current);
    if (value.GetType() == SnmpValue::kNone) break;
    const SnmpOid returned = value.GetOid();
    if (!IsUnderColumn(columnOid, returned.GetText())) break;
    if (!IsGreater(returned.GetText(), current)) break;
    // Counted before the visit, so the row at which `visit` returns false is part of the result.
    ++rows;
    if (!visit(returned, value)) break;
    current = returned.GetText();
  }
  return rows;
}

bool SnmpSession::IsUnderColumn(const std::string& column, const std::string& returned) {
  std::string col = WithoutLeadingDot(column);
  while (!col.empty() && col.back() == '.') col.pop_back();
  // An empty text, or one made of dots alone, names no column, so nothing lies under it.
  if (col.empty()) return false;
  const std::string ret = WithoutLeadingDot(returned);
  col += '.';
  // The returned text must be strictly longer: the column's identifier with nothing after the dot
  // is no row.
  return ret.size() > col.size() && ret.compare(0, col.size(), col) == 0;
}

bool SnmpSession::IsGreater(const std::string& a, const std::string& b) {
  // The dot is removed because SnmpOid reads a leading dot as an extra first number 0, which would
  // shift one list against the other.
  const SnmpOid oidA(WithoutLeadingDot(a));
  const SnmpOid oidB(WithoutLeadingDot(b));
  return std::lexicographical_compare(oidB.Numbers().begin(), oidB.Numbers().end(), oidA.Numbers().begin(),
                                      oidA.Numbers().end());
}

void SnmpSession::SetReturnedOid(const kzr::snmp::SnmpVarBind& binding, SnmpValue& value) {
  value.SetOid(SnmpOid::FromReturned(binding.name.ids));
}

void SnmpSession::SetOpenParameters(int32_t timeoutMs, int32_t retries) {
  g_timeoutMs = timeoutMs;
  g_retries = retries;
}

void SnmpSession::ResetOpenParameters() { SetOpenParameters(kDefaultTimeoutMs, kDefaultRetries); }
