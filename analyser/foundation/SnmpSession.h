#pragma once
// An SNMP manager session with one agent (address and community): the only
// road to the monitored servers' agents. Single objects are read by GET,
// tables are walked by GET-NEXT (use WalkColumn). A session is used by one
// thread at a time and does no locking; different sessions may be used by
// different threads at once.
//
// Failures: OpenSession throws CKZRException kind 0 (errno as the error
// code), CloseSession kind 1. SNMPGet and SNMPGetValue never throw; a failed
// request (no answer, no such object, an error status, an unhandled type)
// gives a value of type 0. The typed getters turn a type-0 value or a value
// of another type into CKZRException kind 3 with error code 0.
#include <cstdint>
#include <functional>
#include <string>

#include "analyser/foundation/SnmpValue.h"
#include "platform/snmp/SnmpMgr.h"

// An identifier to request: the dotted text and the numbers the manager
// reads from it, parsed once when it is made. Devices make theirs when the
// configuration loads, so that the requests of every sample send numbers
// without reading text again. A text passed where one is expected is
// parsed for that request only.
class SnmpRequestOid {
 public:
  SnmpRequestOid() = default;
  SnmpRequestOid(std::string text);  // NOLINT(google-explicit-constructor): texts stay usable
  SnmpRequestOid(const char* text) : SnmpRequestOid(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  const std::string& GetText() const { return m_sText; }
  // False for a text the manager refuses (see SnmpMgrStrToOid) or longer
  // than SnmpSession::kMaxTextLength: no request is sent for it.
  bool IsValid() const { return m_bValid; }
  const kzr::snmp::AsnObjectIdentifier& Ids() const { return m_Ids; }

 private:
  std::string m_sText;
  kzr::snmp::AsnObjectIdentifier m_Ids;
  bool m_bValid = false;
};

class SnmpSession {
 public:
  // Longest agent address, community and identifier text accepted.
  static constexpr size_t kMaxTextLength = 99;
  // Time-out of one attempt and retries after it, as every session opens.
  static constexpr int32_t kDefaultTimeoutMs = 3000;
  static constexpr int32_t kDefaultRetries = 2;

  SnmpSession() = default;
  // Closes the manager session when it is still open.
  ~SnmpSession();
  SnmpSession(const SnmpSession&) = delete;
  SnmpSession& operator=(const SnmpSession&) = delete;

  void SetAgent(const std::string& agent) { m_sAgent = agent; }
  std::string GetAgent() const { return m_sAgent; }
  void SetCommunity(const std::string& community) { m_sCommunity = community; }
  bool IsOpen() const { return m_hSession != nullptr; }

  // Opens the manager session with the agent and community. An address or
  // community longer than kMaxTextLength, or one the manager refuses, throws
  // kind 0. On a session that is still open it writes "OpenSession() on open
  // session\n" to the standard output, closes the old one and opens anew.
  bool OpenSession();
  // Closes the manager session; true and nothing done when none is open.
  bool CloseSession();

  // GET; type 0 when nothing was read.
  SnmpValue SNMPGet(const SnmpRequestOid& oid);
  // GET-NEXT: the next object after `oid`, with its identifier (GetOid);
  // type 0 when nothing was read (also past the agent's last object).
  SnmpValue SNMPGetValue(const SnmpRequestOid& oid);
  // GET, then the SnmpValue getter of the same name; throw kind 3.
  int32_t SNMPGetInt(const SnmpRequestOid& oid);
  uint32_t SNMPGetUnsigned(const SnmpRequestOid& oid);
  // GET, then AsText: every text an agent reports, control bytes and bytes
  // that are no UTF-8 included (a card name with an escape byte must not
  // keep its server from loading); kind 3 for a value that is no text.
  std::string SNMPGetString(const SnmpRequestOid& oid);
  UIntList SNMPGetIpAddress(const SnmpRequestOid& oid);
  uint32_t SNMPGetTimeTicks(const SnmpRequestOid& oid);

  // The routine behind every getter: GET when `exact`, else GET-NEXT. An
  // error status other than noSuchName logs "Snmp Error on <oid> for agent
  // <agent>" when logging is on.
  SnmpValue Request(const SnmpRequestOid& oid, bool exact);
  // Whether the agent answered the last request (with a value or an error
  // status): false when no answer came within the time-out and retries, or
  // when no request could be sent. A value of type 0 alone cannot tell a
  // silent agent from a missing object.
  bool LastRequestAnswered() const { return m_bLastAnswered; }

  // Walks one table column by GET-NEXT, starting at `columnOid` and going on
  // from each returned identifier, calling `visit` with each row's returned
  // identifier and value. Every device walk goes through here. It stops
  //   - when the agent returns nothing (type 0: end of its objects, no
  //     answer, an unhandled type),
  //   - at the first identifier that does not lie under the column (see
  //     IsUnderColumn: column ".1.3.6.1.1" does not take ".1.3.6.1.10.x"),
  //   - at an identifier not greater than the one asked for (a faulty agent
  //     must not loop a worker forever),
  //   - when `visit` returns false.
  // Exceptions from `visit` (for example kind 3 from a GET of another column)
  // pass through. Returns the number of rows visited.
  using ColumnVisitor = std::function<bool(const SnmpOid& returned, const SnmpValue& value)>;
  int32_t WalkColumn(const std::string& columnOid, const ColumnVisitor& visit);

  // True when `returned` lies under `column`: it begins with the column's
  // identifier followed by "." (a leading dot on either text is ignored).
  static bool IsUnderColumn(const std::string& column, const std::string& returned);
  // True when identifier `a` sorts after `b` in SNMP order (a leading dot on
  // either text is ignored).
  static bool IsGreater(const std::string& a, const std::string& b);

  // Stores the returned binding's identifier (".1.3.6..." form) in `value`.
  static void SetReturnedOid(const kzr::snmp::SnmpVarBind& binding, SnmpValue& value);

  // Time-out and retries of every later open in this process; tests shorten
  // them to probe silent agents. ResetOpenParameters restores 3000 ms and 2.
  static void SetOpenParameters(int32_t timeoutMs, int32_t retries);
  static void ResetOpenParameters();

 private:
  std::string m_sAgent;
  std::string m_sCommunity;
  kzr::snmp::SnmpMgrSession* m_hSession = nullptr;
  bool m_bLastAnswered = false;
};
