/*
 * Turns identifiers and typed values into net-snmp requests, and the answers back into the
 * caller's own types. Opening checks the agent address, sets the library up once and returns a
 * heap-allocated session, which the caller must give back to SnmpMgrClose. In between, both
 * request functions go through Exchange, which builds the PDU, waits for the answer and decodes
 * it. Requests take no lock here, while opening and closing share one mutex. The version setting
 * is cached behind a second mutex and looked up at an open that names no version.
 */
#include "platform/snmp/SnmpMgr.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include <sys/stat.h>

#include "platform/registry/Registry.h"
#include "platform/text/AsciiText.h"

namespace kzr::snmp {

// Callers see only a pointer to this type. A session handed out by SnmpMgrOpenVersion has a
// non-null handle, because a failed open destroys the object instead of returning it.
struct SnmpMgrSession {
  void* handle = nullptr;  // net-snmp single-session handle
};

namespace {

// The analyser's settings key; the SNMP version is a platform setting there.
constexpr const char* kSettingsKey = "software\\Orvan\\Brenmar Performance Analyzer";
// Used by the text parser and by AddBinding, whose fixed array has exactly this many elements.
constexpr size_t kMaxSubIds = MAX_OID_LEN;

// Opening and closing touch the library's shared state; requests on
// different sessions run concurrently.
std::mutex& SessionTableMutex() {
  static std::mutex m;
  return m;
}

// A thread that arrives while another is still initialising waits in call_once until the library
// is ready.
void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No MIB files (identifiers are numeric), no configuration files, no
    // persistent state files.
    setenv("MIBS", "", 1);
    // These options and the MIBS variable have to be in place before init_snmp, which acts on
    // them.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    init_snmp("kzr");
  });
}

}  // namespace

void SnmpMgrInitialize() { InitLibraryOnce(); }

namespace {

bool IsHostChar(char c) { return kzr::text::IsLetterOrDigit(c) || c == '-' || c == '.' || c == '_'; }

// The limit of five characters keeps strtol far from overflow, and the range test then refuses
// what still fits, such as "65536" or "0". Since *port is written before the range test, it means
// something only when the result is true.
bool ParsePort(const std::string& text, long* port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  *port = std::strtol(text.c_str(), nullptr, 10);
  return *port >= 1 && *port <= 65535;
}

// The agent address as a net-snmp peer name with an explicit UDP transport,
// so that an address from a page or the database cannot pick another
// transport (a local socket path, TCP) by its prefix. Empty when refused.
std::string PeerName(const std::string& agent) {
  std::string host;
  std::string portText;
  bool v6 = false;
  if (!agent.empty() && agent.front() == '[') {
    const size_t close = agent.find(']');
    // No closing bracket, or nothing between the brackets as in "[]:161".
    if (close == std::string::npos || close == 1) return {};
    host = agent.substr(1, close - 1);
    for (char c : host) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') return {};
    }
    const std::string rest = agent.substr(close + 1);
    // After the bracket comes either nothing or a colon with a port, so "[::1]x" is refused.
    if (!rest.empty()) {
      if (rest.front() != ':') return {};
      portText = rest.substr(1);
      if (portText.empty()) return {};
    }
    v6 = true;
  } else {
    const size_t colon = agent.find(':');
    host = agent.substr(0, colon);
    if (colon != std::string::npos) {
      portText = agent.substr(colon + 1);
      // A trailing colon is an error and does not fall back to the default port.
      if (portText.empty()) return {};
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostChar)) return {};
  }
  long port = 161;
  if (!portText.empty() && !ParsePort(portText, &port)) return {};
  const std::string portPart = ":" + std::to_string(port);
  return v6 ? "udp6:[" + host + "]" + portPart : "udp:" + host + portPart;
}

// The version setting as it is compared: without blanks, in lower case; ""
// when it is not set.
std::string VersionSetting() {
  std::optional<std::string> value =
      kzr::registry::ReadValue(kzr::registry::kLocalMachine, kSettingsKey, "SnmpVersion");
  if (!value) return std::string();
  std::string v = kzr::text::LowerCase(*value);
  v.erase(std::remove_if(v.begin(), v.end(), kzr::text::IsBlank), v.end());
  return v;
}

bool ReadSettingsSayV2c() { return VersionSetting() == "2c"; }

// The version setting, read again only when the settings file changed (its
// path, identity, size or time): every session open asks for it, and reading
// and parsing the file each time cost more than the session's requests.
bool SettingsSayV2c() {
  // The default size of -1 belongs to no existing file, so a fresh Seen matches nothing and forces
  // a read.
  struct Seen {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool v2c = false;
  };
  static std::mutex lock;
  static Seen seen;
  const std::string path = kzr::registry::SettingsFilePath();
  struct stat st {};
  // The stat comes before the read on purpose of order: if the file changes in between, the cache
  // keeps the older stamp with the newer value, and the next call sees a difference and reads
  // again.
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Held during the read as well, so threads that notice the same change wait for one another
  // instead of updating the cache at once.
  std::lock_guard<std::mutex> hold(lock);
  if (exists && path == seen.path && st.st_dev == seen.device && st.st_ino == seen.inode && st.st_size == seen.size &&
      st.st_mtim.tv_sec == seen.modified.tv_sec && st.st_mtim.tv_nsec == seen.modified.tv_nsec) {
    return seen.v2c;
  }
  // When the file cannot be examined, the reset entry keeps its defaults and matches nothing, so
  // the next call reads the setting again.
  seen = Seen{};
  seen.v2c = ReadSettingsSayV2c();
  if (exists) {
    seen.path = path;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.modified = st.st_mtim;
  }
  return seen.v2c;
}

// Copies the value out of the library's memory, so the result stays valid after Exchange frees the
// response. Only the member that belongs to the type is filled; the others keep their defaults.
void ToAsnAny(const netsnmp_variable_list* var, AsnAny* out) {
  *out = AsnAny{};
  out->asnType = var->type;
  switch (var->type) {
    // Net-snmp keeps these values in a long. The signed type is narrowed to int32_t and the
    // counters to uint32_t, so that a gauge of 4000000000 does not turn negative.
    case ASN_INTEGER: out->number = static_cast<int32_t>(*var->val.integer); break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS: out->unsignedNumber = static_cast<uint32_t>(*var->val.integer); break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      // An empty string leaves the vector empty, while asnType still tells it apart from a NULL
      // value.
      if (var->val.string != nullptr && var->val_len > 0) {
        out->string.assign(var->val.string, var->val.string + var->val_len);
      }
      break;
    case ASN_OBJECT_ID:
      // The length counts bytes, not sub-identifiers: with an 8-byte oid, 72 bytes are 9 of them.
      for (size_t i = 0; i < var->val_len / sizeof(oid); ++i) {
        out->object.ids.push_back(static_cast<uint32_t>(var->val.objid[i]));
      }
      break;
    case ASN_COUNTER64:
      // The library holds the two 32-bit halves apart; high 1 and low 5 give 4294967301.
      out->counter64 =
          (static_cast<uint64_t>(var->val.counter64->high) << 32) | static_cast<uint64_t>(var->val.counter64->low);
      break;
    default:  // NULL, version-2c exception values and types we carry no value for
      break;
  }
}

bool IsExceptionValue(uint8_t type) {
  return type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW;
}

// Adds one binding of a request to the PDU; false when the value cannot be
// encoded. `value` is read for SET only.
bool AddBinding(netsnmp_pdu* pdu, uint8_t requestType, const AsnObjectIdentifier& id, const AsnAny& v) {
  // This must come before the copy, since `name` has room for kMaxSubIds elements and no more.
  if (id.ids.empty() || id.ids.size() > kMaxSubIds) return false;
  oid name[MAX_OID_LEN];
  std::copy(id.ids.begin(), id.ids.end(), name);
  const size_t len = id.ids.size();
  // GET and GET-NEXT carry a NULL in place of each value, so `v` is not looked at.
  if (requestType != kPduSet) {
    return snmp_add_null_var(pdu, name, len) != nullptr;
  }
  switch (v.asnType) {
    case kAsnInteger: {
      // The library expects integers as a long and copies them, so the address of a local is
      // enough.
      long n = v.number;
      return snmp_pdu_add_variable(pdu, name, len, ASN_INTEGER, &n, sizeof(n)) != nullptr;
    }
    case kAsnCounter32:
    case kAsnGauge32:
    case kAsnTimeTicks: {
      unsigned long n = v.unsignedNumber;
      // The type can be passed on as it is, because the kAsn constants are the wire tags that
      // net-snmp uses too.
      return snmp_pdu_add_variable(pdu, name, len, v.asnType, &n, sizeof(n)) != nullptr;
    }
    case kAsnOctetString:
    case kAsnIpAddress:
    case kAsnOpaque:
      // An IpAddress is four bytes by definition.
      if (v.asnType == kAsnIpAddress && v.string.size() != 4) return false;
      return snmp_pdu_add_variable(pdu, name, len, v.asnType, v.string.data(), v.string.size()) != nullptr;
    case kAsnNull: return snmp_add_null_var(pdu, name, len) != nullptr;
    // Object identifiers and Counter64 values are decoded from answers but not encoded for a SET;
    // they end here, and Exchange reports EINVAL.
    default: return false;
  }
}

// Sends one request whose bindings `add` puts into the PDU and reads the
// answer's bindings into `returned`, its error status and index into the
// outputs. False with errno set when nothing usable came back.
template <typename AddFn>
bool Exchange(LPSNMP_MGR_SESSION session, uint8_t requestType, AddFn add, std::vector<SnmpVarBind>& returned,
              int32_t* errorStatus, int32_t* errorIndex) {
  int command;
  switch (requestType) {
    case kPduGet: command = SNMP_MSG_GET; break;
    case kPduGetNext: command = SNMP_MSG_GETNEXT; break;
    case kPduSet: command = SNMP_MSG_SET; break;
    default: errno = EINVAL; return false;
  }
  netsnmp_pdu* pdu = snmp_pdu_create(command);
  if (pdu == nullptr) {
    errno = ENOMEM;
    return false;
  }
  // Until it is sent, the PDU belongs to this function. Freeing it also releases the bindings
  // added before the one that failed.
  if (!add(pdu)) {
    snmp_free_pdu(pdu);
    errno = EINVAL;
    return false;
  }

  netsnmp_pdu* response = nullptr;
  const int status = snmp_sess_synch_response(session->handle, pdu, &response);  // frees pdu
  if (status != STAT_SUCCESS || response == nullptr) {
    if (response != nullptr) snmp_free_pdu(response);
    // Only a time-out keeps its own code; other failures to get an answer become EIO.
    errno = status == STAT_TIMEOUT ? ETIMEDOUT : EIO;
    return false;
  }

  int32_t statusOut = static_cast<int32_t>(response->errstat);
  int32_t indexOut = static_cast<int32_t>(response->errindex);
  // Counts from 1, as the protocol's error index does.
  int32_t position = 0;
  for (netsnmp_variable_list* var = response->variables; var != nullptr; var = var->next_variable) {
    ++position;
    SnmpVarBind& vb = returned.emplace_back();
    vb.name.ids.assign(var->name, var->name + var->name_length);
    // ToAsnAny is skipped for an exception, so the binding keeps its name and the default NULL
    // value.
    if (IsExceptionValue(var->type)) {
      // A version-2c agent's "no such object / instance" and "end of view"
      // read as a version-1 agent's noSuchName for this binding.
      if (statusOut == kErrNoError) {
        // Only the first exception gets here, since the status is no longer kErrNoError
        // afterwards, and an error reported by the agent itself is kept. If the second of two
        // objects is missing under version 2c, the result is kErrNoSuchName with index 2.
        statusOut = kErrNoSuchName;
        indexOut = position;
      }
    } else {
      ToAsnAny(var, &vb.value);
    }
  }
  // The bindings were copied above. The two outputs are written only from here on, so a failed
  // exchange leaves them as they were.
  snmp_free_pdu(response);
  *errorStatus = statusOut;
  *errorIndex = indexOut;
  return true;
}

}  // namespace

SnmpVersion SnmpMgrSettingsVersion() { return SettingsSayV2c() ? SnmpVersion::kV2c : SnmpVersion::kV1; }

// Reads the setting directly, not through the cache, and quotes it in its normalised form: "V3" is
// reported as "v3".
std::string SnmpMgrVersionSettingTrouble() {
  const std::string v = VersionSetting();
  if (v.empty() || v == "1" || v == "2c") return std::string();
  return kzr::registry::SettingMessage("SnmpVersion=" + v + " is neither 1 nor 2c", "the SNMP version is", kSettingsKey,
                                       {"SnmpVersion"}, "1");
}

LPSNMP_MGR_SESSION SnmpMgrOpen(const std::string& agent, const std::string& community, int32_t timeoutMs,
                               int32_t retries) {
  return SnmpMgrOpenVersion(agent, community, timeoutMs, retries, SnmpMgrSettingsVersion());
}

LPSNMP_MGR_SESSION SnmpMgrOpenVersion(const std::string& agent, const std::string& community, int32_t timeoutMs,
                                      int32_t retries, SnmpVersion version) {
  const std::string peer = PeerName(agent);
  // Checked before the library is touched, so a refused address costs no initialisation.
  if (peer.empty() || timeoutMs < 0 || retries < 0) {
    errno = EINVAL;
    return nullptr;
  }
  InitLibraryOnce();

  // The settings structure takes non-const pointers. The copies have to live until snmp_sess_open
  // returns, which duplicates what the session needs.
  std::string peerCopy = peer;
  std::string communityCopy = community;
  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = version == SnmpVersion::kV2c ? SNMP_VERSION_2c : SNMP_VERSION_1;
  settings.peername = peerCopy.data();
  settings.community = reinterpret_cast<u_char*>(communityCopy.data());
  settings.community_len = communityCopy.size();
  settings.timeout = static_cast<long>(timeoutMs) * 1000L;  // microseconds
  settings.retries = retries;

  // Allocated before the net-snmp session is opened, so that running out of memory cannot leave an
  // open session without an owner. If the open fails, unique_ptr frees the object.
  std::unique_ptr<SnmpMgrSession> session(new (std::nothrow) SnmpMgrSession);
  if (!session) {
    errno = ENOMEM;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(SessionTableMutex());
    errno = 0;
    session->handle = snmp_sess_open(&settings);
  }
  if (session->handle == nullptr) {
    // The session's own error comes first, then errno, which was cleared before the call so that
    // an old value cannot show up. EHOSTUNREACH fills in when neither is set, so a failure always
    // leaves errno non-zero.
    const int err = settings.s_errno != 0 ? settings.s_errno : errno;
    errno = err != 0 ? err : EHOSTUNREACH;
    return nullptr;
  }
  return session.release();
}

// The pointer is dangling after a successful close, so no request may still be running on the
// session or start later.
bool SnmpMgrClose(LPSNMP_MGR_SESSION session) {
  if (session == nullptr || session->handle == nullptr) {
    errno = EINVAL;
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(SessionTableMutex());
    snmp_sess_close(session->handle);  // frees the net-snmp session whatever it returns
  }
  delete session;
  return true;
}

// Each turn of the loop reads one number and the dot after it. The result is built in a local
// vector and moved out at the end, so a refused text leaves *oidOut unchanged.
bool SnmpMgrStrToOid(const std::string& text, AsnObjectIdentifier* oidOut) {
  if (oidOut == nullptr) return false;
  size_t pos = (!text.empty() && text.front() == '.') ? 1 : 0;
  std::vector<uint32_t> ids;
  while (true) {
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
      value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
      // Testing after each digit keeps `value` far below the 64-bit limit, however long the digits
      // run on.
      if (value > 0xFFFFFFFFull) return false;
      ++pos;
    }
    // A trailing dot ends here too: after "1.3." the loop starts a new part at the end of the text
    // and finds no digit.
    if (pos == start) return false;  // empty part or a non-digit
    ids.push_back(static_cast<uint32_t>(value));
    if (ids.size() > kMaxSubIds) return false;
    if (pos == text.size()) break;
    if (text[pos] != '.') return false;
    ++pos;
  }
  // The wire encoding packs the first two sub-identifiers together, so a single one has no regular
  // form.
  if (ids.size() < 2) return false;
  oidOut->ids = std::move(ids);
  return true;
}

bool SnmpMgrRequest(LPSNMP_MGR_SESSION session, uint8_t requestType, SnmpVarBindList* bindings, int32_t* errorStatus,
                    int32_t* errorIndex) {
  if (session == nullptr || bindings == nullptr || errorStatus == nullptr || errorIndex == nullptr ||
      bindings->list.empty()) {
    errno = EINVAL;
    return false;
  }
  // The answer is gathered apart from the caller's list, which the lambda still reads while the
  // PDU is built and which must survive a failure.
  std::vector<SnmpVarBind> returned;
  returned.reserve(bindings->list.size());
  const bool answered = Exchange(
      session, requestType,
      [&](netsnmp_pdu* pdu) {
        for (const SnmpVarBind& vb : bindings->list) {
          // One binding that cannot be encoded stops the whole request before anything is sent.
          if (!AddBinding(pdu, requestType, vb.name, vb.value)) return false;
        }
        return true;
      },
      returned, errorStatus, errorIndex);
  if (answered) bindings->list = std::move(returned);
  return answered;
}

bool SnmpMgrRequestOne(LPSNMP_MGR_SESSION session, uint8_t requestType, const AsnObjectIdentifier& name,
                       SnmpVarBind* answer, int32_t* errorStatus, int32_t* errorIndex) {
  // SET is refused because this function has no value to send with the name.
  if (session == nullptr || answer == nullptr || errorStatus == nullptr || errorIndex == nullptr ||
      requestType == kPduSet) {
    errno = EINVAL;
    return false;
  }
  std::vector<SnmpVarBind> returned;
  // Stands in for the value that AddBinding ignores for GET and GET-NEXT.
  const AsnAny none;
  const bool answered = Exchange(
      session, requestType, [&](netsnmp_pdu* pdu) { return AddBinding(pdu, requestType, name, none); }, returned,
      errorStatus, errorIndex);
  if (!answered) return false;
  if (returned.empty()) {
    *answer = SnmpVarBind{};
  } else {
    *answer = std::move(returned.front());
  }
  return true;
}

// Clearing alone would keep the vector's capacity; shrink_to_fit asks for that memory back as
// well.
void SnmpUtilVarBindListFree(SnmpVarBindList* bindings) {
  if (bindings == nullptr) return;
  bindings->list.clear();
  bindings->list.shrink_to_fit();
}

// Existing bindings up to `count` keep their names and values, and shrinking drops them from the
// end.
bool SnmpUtilMemReAlloc(SnmpVarBindList* bindings, uint32_t count) {
  if (bindings == nullptr) return false;
  try {
    bindings->list.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace kzr::snmp
