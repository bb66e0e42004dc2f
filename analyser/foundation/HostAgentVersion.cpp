/*
 * Finds the agent host's row in the SNMP software table, reduces the version text beside it to one
 * integer and compares that with a minimum per OS type. The row's two OIDs are kept between calls,
 * so a later update needs just two reads while the row stays where it was. The minimum checks send
 * no request: they use the stored OS type and number, so SetOsType and UpdateAgentVersion have to
 * come first.
 */
#include "analyser/foundation/HostAgentVersion.h"

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"

const char* const kAgentHostProcessName = "TvMgHost.exe";

namespace {

struct Minimum {
  int32_t osType;
  const char* ataText;
  int32_t ataNumber;
  const char* storageText;
  int32_t storageNumber;
};
constexpr Minimum kMinimums[] = {
    {15, "6.30.0.0", 63000, "6.20.0.0", 62000},
    {17, "6.31.0.0", 63100, "6.31.0.0", 63100},
    {3, "6.10.0.2", 61002, "6.10.0.1", 61001},
};

const Minimum* FindMinimum(int32_t osType) {
  for (const Minimum& m : kMinimums) {
    if (m.osType == osType) return &m;
  }
  return nullptr;
}

}  // namespace

bool HostAgentVersion::UpdateAgentVersion(SnmpSession& session) {
  // The kept OID is an index into a table that may be renumbered, so the name is read again before
  // the version beside it is believed.
  bool rowStillNamesAgent = false;
  if (!m_sAgentRowOid.empty()) {
    try {
      rowStillNamesAgent = session.SNMPGetString(m_sAgentRowOid) == kAgentHostProcessName;
    } catch (const CKZRException&) {
      rowStillNamesAgent = false;
    }
  }
  if (!rowStillNamesAgent) {
    m_sAgentRowOid.clear();
    m_sVersionOid.clear();
    try {
      session.WalkColumn(kNameColumn, [this](const SnmpOid& returned, const SnmpValue& value) {
        if (value.AsText() != kAgentHostProcessName) return true;
        m_sAgentRowOid = returned.GetText();
        // Both columns share the row index: a name OID ending in .7 leads to the version OID
        // ending in .8.7.
        m_sVersionOid = std::string(kVersionColumnPrefix) +
                        std::to_string(returned.At(static_cast<uint32_t>(returned.Count() - 1)));
        return false;
      });
    } catch (const CKZRException&) {
      return false;
    }
  }
  if (m_sVersionOid.empty()) return false;

  std::string text;
  try {
    text = session.SNMPGetString(m_sVersionOid);
  } catch (const CKZRException&) {
    return false;
  }
  if (!m_sVersion.empty()) return text == m_sVersion;

  m_sVersion = text;
  int64_t number = 0;
  for (char c : text) {
    if (c == '.') continue;
    if (c < '0' || c > '9') {
      m_iVersion = 0;
      return false;
    }
    // A longer text than any real version saturates rather than overflowing.
    number = number * 10 + (c - '0');
    if (number > INT32_MAX) number = INT32_MAX;
  }
  m_iVersion = static_cast<int32_t>(number);
  return true;
}

bool HostAgentVersion::MeetsStorageAgentMinimum() {
  const Minimum* m = FindMinimum(m_iOsType);
  if (m == nullptr) return false;
  // The required text is stored whether or not the check passes; an OS type without a row leaves
  // the earlier text in place.
  m_sAtaRequiredVersion = m->ataText;
  return m_iVersion >= m->ataNumber;
}

bool HostAgentVersion::MeetsArrayAgentMinimum() {
  const Minimum* m = FindMinimum(m_iOsType);
  if (m == nullptr) return false;
  m_sStorageRequiredVersion = m->storageText;
  return m_iVersion >= m->storageNumber;
}
