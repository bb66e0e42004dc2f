/*
 * Represents one logical interface of a server, either a single port or a team, and links its
 * member ports to the network interface record that carries its traffic. Traffic rates are taken
 * from that record's octet counters, while issues and descriptions come from the members. The team
 * type, number and speed have to be set before ports are added, because they are handed on to the
 * ports, and the map index before the configuration is re-checked. Ports and interface are held by
 * plain pointer and are not owned here.
 */
#include "analyser/devices/nic/NICTeam.h"

#include "analyser/devices/nic/IPAddressList.h"
#include "analyser/devices/nic/NICAdapter.h"
#include "analyser/devices/nic/NICPort.h"
#include "analyser/devices/nic/NetworkInterface.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"

namespace {

const char kUnknownNicText[] = "<!=KNTT_Unknown_Nic=KZRMSG>Unknown NIC<!/KNTT_Unknown_Nic>";

// False for a single port as well as for an unknown type, so callers that treat the two
// differently test for kSinglePort first.
bool IsTeamKind(int32_t type) {
  return type == NICTeam::kFaultTolerant || type == NICTeam::kSwitchAssisted || type == NICTeam::kTransmitBalancing;
}

std::string Int64ToString(int64_t n) { return std::to_string(n); }

}  // namespace

NICTeam::NICTeam() : Device("NICTeam") {}

NICTeam::~NICTeam() = default;

std::string NICTeam::GetTreeLabel() {
  return "<!=KNTT_Network_Team_Tree=KZRMSG>Network Team<!/KNTT_Network_Team_Tree>";
}

// The result is cached: 1 as soon as one member is not connected, otherwise 0, also without
// members. AddTeamPort does not reset the cache, so the members must be in place before the first
// call.
int32_t NICTeam::GetConfigIssues() {
  if (!m_bIssuesComputed) {
    m_iConfigIssues = 0;
    for (const NICPort* port : m_TeamPorts) {
      if (port->GetLinkStatus() != NICPort::kLinkConnected) m_iConfigIssues = 1;
    }
    m_bIssuesComputed = true;
  }
  return m_iConfigIssues;
}

std::vector<std::string> NICTeam::GetConfigDetails() { return {}; }

bool NICTeam::BuildCounterList() { return true; }

bool NICTeam::ComputeMetrics() {
  m_bRatesValid = false;
  // A rate needs two readings of a counter, so both directions must be past their first sample.
  // Until then the old numbers stay in the fields, and only m_bRatesValid tells that they do not
  // count.
  if (m_pInterface != nullptr && !m_pInterface->GetInOctets().IsFirstSample() &&
      !m_pInterface->GetOutOctets().IsFirstSample()) {
    m_dBytesReceivedPerSec = m_pInterface->GetInOctets().GetValue();
    m_dBytesSentPerSec = m_pInterface->GetOutOctets().GetValue();
    m_bRatesValid = true;
  }
  return true;
}

bool NICTeam::AnalyzePerformance() { return true; }

std::vector<std::string> NICTeam::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> NICTeam::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

// Compares the agent's present values with the loaded ones and returns true on a difference or a
// failed read. The new values are not stored, so the difference persists until the configuration
// is loaded again.
bool NICTeam::InValidateConfig(SnmpSession& session) {
  // Number of the request in progress, for the log: 2 means that the port quantity could not be
  // read.
  int32_t read = 1;
  try {
    const int32_t type = session.SNMPGetInt(m_sTeamTypeOid);
    read = 2;
    const int32_t qty = session.SNMPGetInt(m_sPortQtyOid);
    read = 3;
    // A speed from 2^31 bit/s on must not read negative.
    const int64_t bps = session.SNMPGetUnsigned(m_sOperatingBpsOid);
    if (type == m_iTeamType && qty == m_iPortQty && bps == m_iOperatingBps) return false;

    // The result of the opening line decides whether the detail lines are built at all.
    if (LogSubjectMessage(session.GetAgent(), "In NICTEAM invalidate config - Begin")) {
      LogMessage("new iTeam Type = " + IntToString(type) + " - old m_iTeam Type = " + IntToString(m_iTeamType));
      LogMessage("new Port Qty = " + IntToString(qty) + " - old m_iPortQty = " + IntToString(m_iPortQty));
      LogMessage("new iOperatingBps = " + Int64ToString(bps) +
                 " - old m_iOperatingBps = " + Int64ToString(m_iOperatingBps));
      LogSubjectMessage(session.GetAgent(), "In NICTEAM invalidate config - End");
    }
    return true;
  } catch (const CKZRException&) {
    // A logical interface that no longer answers is a changed configuration.
    if (IsLoggingEnabled()) {
      LogSubjectMessage(session.GetAgent(), "NICTeam::InValidateConfig SNMPGet " + IntToString(read) + " failed");
    }
    return true;
  }
}

void NICTeam::BindInterface(NetworkInterface* networkInterface) {
  m_pInterface = networkInterface;
  if (networkInterface != nullptr) {
    networkInterface->SetLinked(true);
    networkInterface->SetTeam(this);
  }
}

// Each connected port receives the speed of the whole logical interface, not a share: at
// 2000000000 bit/s with two connected members, both are set to 2000000000. A port without link
// keeps its own speed and is not counted. The port must not be null.
void NICTeam::AddTeamPort(NICPort* port) {
  m_TeamPorts.push_back(port);
  port->SetTeam(this);
  port->SetTeamRole(m_iTeamType);
  if (port->GetLinkStatus() == NICPort::kLinkConnected) {
    port->SetSpeed(m_iOperatingBps);
    ++m_iConnectedPorts;
  }
}

// Builds the three addresses that InValidateConfig reads; map index 3 appends ".3" to each column.
void NICTeam::SetMapIndex(int32_t mapIndex) {
  m_iMapIndex = mapIndex;
  const std::string row = "." + IntToString(mapIndex);
  m_sTeamTypeOid = kTeamTypeColumn + row;
  m_sPortQtyOid = kPortQtyColumn + row;
  m_sOperatingBpsOid = kOperatingBpsColumn + row;
}

// Type kFaultTolerant with number 2 gives "NFT-2"; a single port or an unknown type gives an empty
// string.
std::string NICTeam::GetTeamName() const {
  switch (m_iTeamType) {
    case kFaultTolerant: return "NFT-" + IntToString(m_iTeamNumber);
    case kSwitchAssisted: return "SLB-" + IntToString(m_iTeamNumber);
    case kTransmitBalancing: return "TLB-" + IntToString(m_iTeamNumber);
    default: return std::string();
  }
}

std::string NICTeam::GetSupportName() const {
  // Without a member there is no port to name, so a single port then falls through to the
  // unknown-NIC text.
  if (m_iTeamType == kSinglePort && !m_TeamPorts.empty()) {
    const NICPort* first = m_TeamPorts.front();
    const std::string name = "<!=KNTT_Port=KZRMSG>Port <!/KNTT_Port>" + IntToString(first->GetPortNumber()) +
                             "<!=KNTT_Of_2=KZRMSG> of <!/KNTT_Of_2>";
    NICAdapter* adapter = first->GetAdapter();
    return name + (adapter != nullptr ? adapter->GetTreeLabel() : std::string(kUnknownNicText));
  }
  if (IsTeamKind(m_iTeamType)) return "<!=KNTT_Team=KZRMSG>Team <!/KNTT_Team>" + GetTeamName();
  return kUnknownNicText;
}

void NICTeam::AppendDescription(std::vector<std::string>& lines) const {
  if (m_iTeamType == kSinglePort) return;
  if (!IsTeamKind(m_iTeamType)) {
    lines.push_back(GetTeamName() + "<!=KNTT_Unknown_Support=KZRMSG> has unknown support.<!/KNTT_Unknown_Support>");
    return;
  }
  std::string sentence;
  switch (m_iTeamType) {
    case kFaultTolerant:
      sentence = "<!=KNTT_Network_Fault_Tolerant_Team=KZRMSG>is a Network Fault Tolerant "
                 "team.<!/KNTT_Network_Fault_Tolerant_Team>";
      break;
    case kSwitchAssisted:
      sentence = "<!=KNTT_Switch_Assisted_Load_Balancing_Team=KZRMSG>is a Switch Assisted Load "
                 "Balancing team.<!/KNTT_Switch_Assisted_Load_Balancing_Team>";
      break;
    // Only kTransmitBalancing can arrive here, as the checks above have returned for the other
    // types.
    default:
      sentence = "<!=KNTT_Transmit_Load_Balancing_Team=KZRMSG>is a Transmit Load Balancing "
                 "team.<!/KNTT_Transmit_Load_Balancing_Team>";
      break;
  }
  lines.push_back("<b>" + GetTeamName() + "</b> " + sentence);
  for (const NICPort* port : m_TeamPorts) port->AppendTeamMemberLine(lines);
}

// The list belongs to the bound interface and is valid only as long as that record; null when none
// is bound.
IPAddressList* NICTeam::GetIpAddressList() const {
  return m_pInterface != nullptr ? &m_pInterface->GetIpAddresses() : nullptr;
}

uint32_t NICTeam::GetFirstAddressNumber() const {
  const IPAddressList* list = GetIpAddressList();
  return list != nullptr ? list->GetFirstAddressNumber() : IPAddressList::kNoAddress;
}
