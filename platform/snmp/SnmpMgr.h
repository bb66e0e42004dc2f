#pragma once
// SNMP manager functions: one manager session per agent, GET / GET-NEXT /
// SET of a list of variable bindings, dotted identifier texts, binding lists.
//
// Built on net-snmp's single-session API. The library is set up once per
// process with no MIB files and no configuration or persistent files, so
// identifiers are numeric only. Each open session owns one net-snmp session
// and may be used by one thread at a time; different sessions may be used by
// different threads at once.
//
// SNMP version: 1 unless the setting "SnmpVersion" under the analyser's key
// reads "2c". Both versions report a missing object and the end of the
// agent's objects the same way: error status kErrNoSuchName with the index
// of the binding, as a version-1 agent answers. (Version-2c exception values
// noSuchObject, noSuchInstance and endOfMibView are turned into that.)
//
// "Last error": the functions that fail set errno.
#include <cstdint>
#include <string>
#include <vector>

namespace kzr::snmp {

// ASN.1 tags of the values, as they appear on the wire.
enum AsnType : uint8_t {
  kAsnInteger = 0x02,
  kAsnOctetString = 0x04,
  kAsnNull = 0x05,
  kAsnObjectIdentifier = 0x06,
  kAsnIpAddress = 0x40,
  kAsnCounter32 = 0x41,
  kAsnGauge32 = 0x42,
  kAsnTimeTicks = 0x43,
  kAsnOpaque = 0x44,
  kAsnCounter64 = 0x46,
};

// Request types (PDU tags).
enum PduType : uint8_t {
  kPduGet = 0xA0,
  kPduGetNext = 0xA1,
  kPduSet = 0xA3,
};

// Error statuses of an answer (the version-1 set; version-2c statuses above
// 5 come through unchanged).
enum ErrorStatus : int32_t {
  kErrNoError = 0,
  kErrTooBig = 1,
  kErrNoSuchName = 2,
  kErrBadValue = 3,
  kErrReadOnly = 4,
  kErrGenErr = 5,
};

struct AsnObjectIdentifier {
  std::vector<uint32_t> ids;  // sub-identifiers in order; idLength is ids.size()
};

// One typed value. Which member holds it follows asnType.
struct AsnAny {
  uint8_t asnType = kAsnNull;
  int32_t number = 0;           // INTEGER
  uint32_t unsignedNumber = 0;  // Counter32, Gauge32, TimeTicks
  uint64_t counter64 = 0;       // Counter64
  std::vector<uint8_t> string;  // OCTET STRING, IpAddress, Opaque
  AsnObjectIdentifier object;   // OBJECT IDENTIFIER
};

struct SnmpVarBind {
  AsnObjectIdentifier name;
  AsnAny value;
};

struct SnmpVarBindList {
  std::vector<SnmpVarBind> list;  // len is list.size()
};

// An open manager session (opaque).
struct SnmpMgrSession;
using LPSNMP_MGR_SESSION = SnmpMgrSession*;

enum class SnmpVersion { kV1, kV2c };

// Initialises the SNMP library (once per process; opening a session does it
// too). The library sets the process's locale while it initialises: a
// program calls this before it starts threads that connect to databases,
// whose drivers read the locale.
void SnmpMgrInitialize();

// The version that SnmpMgrOpen speaks now, from the settings (see above).
SnmpVersion SnmpMgrSettingsVersion();
// What is wrong with the version setting, which the service checks at its
// start (SnmpMgrOpen takes any other value as 1): "" for 1, 2c or none;
// otherwise the value, what is allowed and where the setting lives.
std::string SnmpMgrVersionSettingTrouble();

// Opens a session with `agent` ("host", "a.b.c.d", "[v6addr]", each with an
// optional ":port"; port 161 otherwise) and `community`, waiting `timeoutMs`
// for each attempt and retrying `retries` times. The version comes from the
// settings (see above). Returns nullptr and sets errno when the address is
// refused or the session cannot be made; a host that cannot be resolved is
// refused here.
LPSNMP_MGR_SESSION SnmpMgrOpen(const std::string& agent, const std::string& community, int32_t timeoutMs,
                               int32_t retries);
// The same with the version given, for callers that must not depend on the
// settings (the test simulator's readiness probe).
LPSNMP_MGR_SESSION SnmpMgrOpenVersion(const std::string& agent, const std::string& community, int32_t timeoutMs,
                                      int32_t retries, SnmpVersion version);

// Closes and frees the session. False (errno EINVAL) for a null session.
bool SnmpMgrClose(LPSNMP_MGR_SESSION session);

// Converts a dotted numeric text (".1.3.6.1.2.1.1.3.0" or "1.3.6.1.2.1.1.3.0")
// into an identifier. False for anything else: empty parts, non-digits, a
// sub-identifier above 2^32-1, more than 128 sub-identifiers, fewer than two.
bool SnmpMgrStrToOid(const std::string& text, AsnObjectIdentifier* oid);

// Sends one request of `requestType` (kPduGet, kPduGetNext or kPduSet) with
// the bindings of `bindings` (their values are ignored for GET and GET-NEXT)
// and waits for the answer with the session's time-out and retries. On an
// answer: true, the answer's error status and error index (1-based, 0 when
// none), and `bindings` replaced by the returned bindings. False when no
// answer came (errno ETIMEDOUT) or the request could not be sent or built
// (errno EIO or EINVAL); `bindings` is then unchanged.
bool SnmpMgrRequest(LPSNMP_MGR_SESSION session, uint8_t requestType, SnmpVarBindList* bindings, int32_t* errorStatus,
                    int32_t* errorIndex);

// GET or GET-NEXT of one identifier, given by reference: the same request
// as SnmpMgrRequest with a list of one binding, without building the list.
// On an answer: true, the error status and index, and `answer` set to the
// first returned binding (nameless and NULL-valued when none came back).
// False as SnmpMgrRequest; kPduSet is refused (errno EINVAL).
bool SnmpMgrRequestOne(LPSNMP_MGR_SESSION session, uint8_t requestType, const AsnObjectIdentifier& name,
                       SnmpVarBind* answer, int32_t* errorStatus, int32_t* errorIndex);

// Frees the bindings of the list (the list itself is the caller's).
void SnmpUtilVarBindListFree(SnmpVarBindList* bindings);
// Grows or shrinks the list to `count` bindings (new ones are NULL-valued
// and nameless). False when memory runs short; the list is then unchanged.
bool SnmpUtilMemReAlloc(SnmpVarBindList* bindings, uint32_t count);

}  // namespace kzr::snmp
